#include "app/UserFolders.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "app/Launcher.h"
#include "platform/AskingUser.h"

namespace tarnwick::app {

QSettings ProgramSettings() {
  const platform::AskingUser user = platform::FindAskingUser();
  if (!user.onBehalf || user.home.empty())
    return QSettings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName());
  // HOME and XDG_CONFIG_HOME are root's under pkexec.
  const QString path = QString::fromStdString(user.home) + QStringLiteral("/.config/") +
                       QString::fromLatin1(kRegistryKeyWord) + QLatin1Char('/') + QApplication::applicationName() +
                       QStringLiteral(".conf");
  return QSettings(path, QSettings::IniFormat);
}

void SaveProgramSettings(QSettings& settings) {
  if (!platform::FindAskingUser().onBehalf) {
    settings.sync();
    return;
  }
  const QString file = settings.fileName();
  platform::MakeFoldersOfAskingUser(QFileInfo(file).absolutePath().toStdString());
  settings.sync();
  platform::GiveToAskingUser(file.toStdString());
}

QString AskingUserHome() {
  const platform::AskingUser user = platform::FindAskingUser();
  return user.home.empty() ? QDir::homePath() : QString::fromStdString(user.home);
}

}  // namespace tarnwick::app
