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

}  // namespace tarnwick::app
