// The shell's dialogs: the user guide, the about box and the crash report.
#pragma once

#include <QDialog>

class QWidget;

namespace tarnwick::app {

// The user guide (docs/USER_GUIDE.md, carried as a resource), rendered as
// Markdown in a window of its own.
// Its text keeps to a column about kGuideColumnChars average characters
// wide; a wider window widens the margins.
QDialog* CreateHelpWindow(QWidget* parent);
inline constexpr int kGuideColumnChars = 110;
// The guide's Markdown text in the interface language: its translation
// docs/USER_GUIDE.<code>.md, else the English guide under a note, in the
// interface language, that it is shown in English.
QString UserGuideText();
// Where the guides are read from (":/docs" normally); tests point it at a
// folder of their own.
void SetUserGuideFolder(const QString& folder);

// Version, licence and where the log is.
void ShowAboutBox(QWidget* parent);
// The about box's text (rich text).
QString AboutText();

// The "-report" mode: says the worker stopped and where its log is. Nothing
// is sent anywhere. Returns the process's exit code.
int RunCrashReport();
// The report's text.
QString CrashReportText();

// The program's icon (bundled SVG).
QIcon ProgramIcon();

}  // namespace tarnwick::app
