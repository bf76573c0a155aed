// The shell's dialogs: the user guide, the about box and the crash report.
#pragma once

#include <QDialog>

class QWidget;

namespace tarnwick::app {

// The user guide (docs/USER_GUIDE.md, carried as a resource), rendered as
// Markdown in a window of its own.
QDialog* CreateHelpWindow(QWidget* parent);
// The guide's Markdown text.
QString UserGuideText();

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
