// The two searches of the file browser: "Search files", whose criteria
// (name, type, date, size, case) collect every matching file into a tab of
// its own, and "Find file by its name", which walks to the next file whose
// name matches. The matching itself is the engine's (results/NameSearch).
#pragma once

#include <QDialog>
#include <vector>

#include "results/NameSearch.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace tarnwick::app {

enum SearchText : int {
  kTextNoMatch = 106,
  kTextFindTitle = 184,
  kTextModified = 197,
  kTextCreated = 198,
  kTextAccessed = 199,
  kTextNoFilesMatching = 201,
  kTextSmallerThan = 202,
  kTextBiggerThan = 203,
  kTextAllFilesType = 204,
  kTextSearchFiles = 244,
  kTextSearchFilesTip = 245,
  kTextFindFile = 246,
  kTextFindFileTip = 247,
  kTextAnywhere = 324,
  kTextNameOrMask = 2079,
  kTextAutoSelect = 2080,
  kTextSearchLocation = 2081,
  kTextTypePanel = 2082,
  kTextDatePanel = 2083,
  kTextSizePanel = 2084,
  kTextOtherPanel = 2085,
  kTextCaseSensitive = 2086,
  kTextInLast = 2087,
  kTextMonths = 2088,
  kTextDays = 2089,
  kTextFrom = 2090,
  kTextUpTo = 2091,
  kTextKilobytes = 2092,
  kTextSearch = 2093,
  kTextFindName = 2094,
  kTextMatchCase = 2095,
  kTextWholeWord = 2096,
  kTextFindNext = 2097,
  kTextVerdictPanel = 4305,
  kTextIntact = 4306,
  kTextReassembled = 4307,
  kTextDamaged = 4308,
};

// One day and one month (30 days) in 100 ns units.
inline constexpr FileTime kFileTimeDay = 864'000'000'000ull;
inline constexpr FileTime kFileTimeMonth = 30 * kFileTimeDay;
// The current time as a FILETIME.
FileTime FileTimeNow();

class CSearchFilesDlg : public QDialog {
 public:
  // locations: the folders offered besides "(Anywhere)", with their names.
  CSearchFilesDlg(std::vector<std::pair<QString, CFileNode*>> locations, QWidget* parent = nullptr);
  // The criteria of the panels (not compiled; RunSearch does that).
  SearchCriteria Criteria(FileTime now = FileTimeNow()) const;

  QLineEdit* NameEdit() const { return name_; }
  QCheckBox* AutoSelect() const { return autoSelect_; }
  QComboBox* Location() const { return location_; }
  QGroupBox* TypePanel() const { return typePanel_; }
  QComboBox* TypeList() const { return types_; }
  QGroupBox* DatePanel() const { return datePanel_; }
  QComboBox* DateKind() const { return dateKind_; }
  QRadioButton* LastMonths() const { return lastMonths_; }
  QRadioButton* LastDays() const { return lastDays_; }
  QRadioButton* Range() const { return range_; }
  QSpinBox* Months() const { return months_; }
  QSpinBox* Days() const { return days_; }
  QDateTimeEdit* From() const { return from_; }
  QDateTimeEdit* UpTo() const { return upTo_; }
  QGroupBox* SizePanel() const { return sizePanel_; }
  QComboBox* SizeKind() const { return sizeKind_; }
  QSpinBox* Kilobytes() const { return kilobytes_; }
  QGroupBox* OtherPanel() const { return otherPanel_; }
  QCheckBox* CaseSensitive() const { return caseSensitive_; }
  // The "Verdict" panel: photographs intact, reassembled, damaged (one box each).
  QGroupBox* VerdictPanel() const { return verdictPanel_; }
  QCheckBox* VerdictBox(CarveVerdictKind kind) const {
    for (const auto& [box, k] : verdictBoxes_)
      if (k == kind) return box;
    return nullptr;
  }

 private:
  std::vector<CFileNode*> locations_;
  QLineEdit* name_ = nullptr;
  QCheckBox* autoSelect_ = nullptr;
  QComboBox* location_ = nullptr;
  QGroupBox* typePanel_ = nullptr;
  QComboBox* types_ = nullptr;
  QGroupBox* datePanel_ = nullptr;
  QComboBox* dateKind_ = nullptr;
  QRadioButton* lastMonths_ = nullptr;
  QRadioButton* lastDays_ = nullptr;
  QRadioButton* range_ = nullptr;
  QSpinBox* months_ = nullptr;
  QSpinBox* days_ = nullptr;
  QDateTimeEdit* from_ = nullptr;
  QDateTimeEdit* upTo_ = nullptr;
  QGroupBox* sizePanel_ = nullptr;
  QComboBox* sizeKind_ = nullptr;
  QSpinBox* kilobytes_ = nullptr;
  QGroupBox* verdictPanel_ = nullptr;
  std::vector<std::pair<QCheckBox*, CarveVerdictKind>> verdictBoxes_;
  QGroupBox* otherPanel_ = nullptr;
  QCheckBox* caseSensitive_ = nullptr;
};

// "Find file by its name": Find Next asks onFind with the text and the two
// check boxes; the browser walks and selects.
class CFindFileDlg : public QDialog {
 public:
  using FindHandler = std::function<bool(const QString& text, bool matchCase, bool wholeWord, bool restart)>;
  CFindFileDlg(FindHandler onFind, QWidget* parent = nullptr);
  QLineEdit* NameEdit() const { return name_; }
  QCheckBox* MatchCase() const { return matchCase_; }
  QCheckBox* WholeWord() const { return wholeWord_; }
  // What Find Next does; false when nothing was found.
  bool FindNextMatch();

 private:
  FindHandler onFind_;
  bool restart_ = true;  // the text or a check box changed
  QLineEdit* name_ = nullptr;
  QCheckBox* matchCase_ = nullptr;
  QCheckBox* wholeWord_ = nullptr;
};

}  // namespace tarnwick::app
