// The folders of the person the program works for (platform/AskingUser.h):
// run as root through pkexec, that is the user who asked, not root.
#pragma once

#include <QSettings>
#include <QString>

namespace tarnwick::app {

// The program's settings (nSelectLang): ~/.config/QuillonPhoto/<program>.conf
// of the asking user; run as themselves, where Qt keeps a user's settings.
QSettings ProgramSettings();
// Writes a change out; run for another user, the file and the folders made
// for it are theirs.
void SaveProgramSettings(QSettings& settings);
// The asking user's home, where the file dialogs start.
QString AskingUserHome();

// Held around a Qt file dialog: the dialog keeps its history in Qt's own
// settings (QtProject.conf), which run for another user are that user's
// (in their ~/.config, given to them when the dialog has gone), never
// root's; afterwards Qt's settings are where they were. Run as oneself it
// does nothing.
class CQtSettingsOfAskingUser {
 public:
  CQtSettingsOfAskingUser();
  ~CQtSettingsOfAskingUser();
  CQtSettingsOfAskingUser(const CQtSettingsOfAskingUser&) = delete;
  CQtSettingsOfAskingUser& operator=(const CQtSettingsOfAskingUser&) = delete;

 private:
  bool onBehalf_ = false;
  QString before_;  // where Qt kept a user's settings before
};

}  // namespace tarnwick::app
