#include "app/UserFolders.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

CQtSettingsOfAskingUser::CQtSettingsOfAskingUser() {
  const platform::AskingUser user = platform::FindAskingUser();
  if (!user.onBehalf || user.home.empty()) return;
  onBehalf_ = true;
  before_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // HOME is root's under pkexec; the folder is made first, so that Qt does
  // not make it as root.
  const QString config = QString::fromStdString(user.home) + QStringLiteral("/.config");
  platform::MakeFoldersOfAskingUser(config.toStdString());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

CQtSettingsOfAskingUser::~CQtSettingsOfAskingUser() {
  if (!onBehalf_) return;
  const QString file = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
  if (QFileInfo::exists(file)) platform::GiveToAskingUser(file.toStdString());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, before_);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, before_);
}

}  // namespace tarnwick::app
