// The advanced settings dialog: its one page is about carving (whether to
// carve, whether to carve only, the size given to a file whose end is not
// found, and which file types to look for). It works on a copy of the scan
// settings and writes the copy back on OK only.
#pragma once

#include <QDialog>

#include "scan/ScanOptions.h"

class QCheckBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnwick::app {

// The size edit's reading: the leading (signed) decimal number, 0 when the
// text does not start with one or it is negative, at most 2147483647.
std::int64_t ReadSizeText(const QString& text);

class CAdvancedSettingsDlg : public QDialog {
 public:
  // photoEdition: the type tree lists Graphics and Multimedia only.
  explicit CAdvancedSettingsDlg(QWidget* parent = nullptr, bool photoEdition = true);

  // "Default": 50000000, carving on, carving only off, every type checked.
  void RestoreDefaults();
  // OK: the page's values into the copy, the copy into the scan settings.
  void accept() override;

  QCheckBox* RecoverRaw() const { return recoverRaw_; }
  QCheckBox* RawOnly() const { return rawOnly_; }
  QLineEdit* SizeEdit() const { return size_; }
  QTreeWidget* TypeTree() const { return tree_; }

 private:
  void UpdateEnabled();

  ScanOptions copy_;
  QCheckBox* recoverRaw_ = nullptr;
  QCheckBox* rawOnly_ = nullptr;
  QLineEdit* size_ = nullptr;
  QTreeWidget* tree_ = nullptr;
};

}  // namespace tarnwick::app
