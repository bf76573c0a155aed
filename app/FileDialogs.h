// Qt's own file dialog as the program shows it: in the interface language
// and its locale (sizes as the lists write them, dates in the lists'
// format, folders called as the lists call them), the name filters without
// their patterns, columns as wide as their texts, and the dialog as large
// as the main window, within its own least size.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace tarnwick::app {

void PrepareFileDialog(QFileDialog& dialog);

// Asks for an existing file (Qt's own dialog, prepared so); empty when the
// user cancels.
QString AskFileToOpen(QWidget* parent, const QString& title, const QString& folder, const QString& filters);

}  // namespace tarnwick::app
