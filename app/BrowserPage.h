// The file browser: the page every recovery mode ends on. A tree of the
// result's folders (with check boxes and state badges) and a tree of file
// types on the left; on the right, tabs holding a list or a thumbnail grid
// of the chosen folder or type; a status line with the totals and the
// selection; commands to go up, check everything, preview, recover.
#pragma once

#include <QWidget>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/MainFrame.h"
#include "results/CarveVerdicts.h"
#include "results/FileListModel.h"
#include "results/NameSearch.h"
#include "scan/FileNode.h"

class QLabel;
class QPushButton;
class QResizeEvent;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnwick {
class IStorageDev;
}

namespace tarnwick::app {

class CDRRecModeController;
class CListView;
class CPreviewLoader;
class CWrappedNamesDelegate;
class ThumbThreadCache;
class FileThumbnailModel;

// Texts of the browser page.
enum BrowserText : int {
  kTextLeaveResults = 190,
  kTextHint = 243,
  kTextThumbnail = 248,
  kTextThumbnailTip = 249,
  kTextUpTip = 250,
  kTextSelectAllTip = 251,
  kTextDeselectAllTip = 252,
  kTextRecover = 254,
  kTextRecoverTip = 255,
  kTextLocate = 230,
  kTextTotalStatus = 327,
  kTextSelectedStatus = 348,
  kTextUp = 351,
  kTextSelectAll = 352,
  kTextDeselectAll = 353,
  kTextHome = 2072,
  kTextByPath = 2073,
  kTextByType = 2074,
  kTextRecoverFile = 2075,
  kTextPreviewFile = 2076,
  kTextFolderTab = 2077,
  kTextTypeTab = 2078,
};

// Type names as the registry describes them (folders are "File folder"),
// icons by kind of file.
class CDesktopFileTypeInfo : public CPlainFileTypeInfo {
 public:
  enum Icon : int { kFolder = 0, kPicture = 1, kMedia = 2, kOther = 3 };
  std::u16string TypeName(std::u16string_view extension, bool folder) const override;
  int Icon(std::u16string_view extension, bool folder) const override;
  static QIcon IconFor(int icon, bool folder);
};

// How browser pages opened from now on judge a carved file; empty (the
// default): JudgeCarvedFile on the scanned device. For tests that need a
// judge slower than the real one.
void SetVerdictJudge(CarveVerdictJobs::Judge judge);

class CPhotoFileBrowserPage : public QWidget, public IShellPage, public IFileListPage {
 public:
  CPhotoFileBrowserPage(CDRRecModeController& controller, FileSystemTreePtr root, IStorageDev& device,
                        const QString& deviceName, QWidget* parent = nullptr);
  ~CPhotoFileBrowserPage() override;

  bool CanLeave() override;
  void Retranslate() override;
  void RepaintTree() override;
  void UpdateSelectionSummary() override;

  // Commands.
  void ShowFolder(CFileNode* folder);
  void ShowType(int type);
  void ToggleThumbnails();
  void GoUp();
  void SelectAllToggle();
  void Recover();
  // "Search Files": the dialog, then RunSearchCriteria.
  void SearchFiles();
  // Runs a search; its files open in a new tab titled after the name. A
  // name with a forbidden character, or no file found, is a message.
  bool RunSearchCriteria(SearchCriteria criteria);
  // "Find File": the dialog, modal.
  void FindFile();
  // Walks to the next file whose name matches, from the current folder
  // and the selected file; selects it. False (with a message) when none.
  bool FindNextFile(const QString& text, bool matchCase, bool wholeWord);
  // Shows folder in the path view with file selected in its list and grid.
  void SelectFile(CFileNode* folder, CFileNode* file);
  // The file selected in the current list (null when none or a folder).
  CFileNode* SelectedFile() const;
  void Back();
  void Home();
  // Double-click on a row of the current tab: a folder opens, a file is
  // previewed.
  void ActivateRow(int modelRow);

  CFileSystemNode* Root() const { return root_.get(); }
  QTreeWidget* FolderTree() const { return folderTree_; }
  QTreeWidget* TypeTree() const { return typeTree_; }
  QTabWidget* Tabs() const { return tabs_; }
  CListView* CurrentList() const;
  ThumbThreadCache* CurrentGrid() const;
  FileListModel* CurrentModel() const;
  bool ShowsThumbnails() const;
  QLabel* Status() const { return status_; }
  QPushButton* SelectAllButton() const { return selectAll_; }
  QPushButton* RecoverButton() const { return recover_; }
  QPushButton* ThumbnailButton() const { return thumbnail_; }
  CFileNode* CurrentFolder() const { return currentFolder_; }
  // The verdicts of the carved files, judged on worker threads from the
  // page's opening on; the lists and grids are told in batches.
  CarveVerdictJobs* Verdicts() const { return verdicts_.get(); }
  // Stops judging (the files at hand are finished first).
  void StopVerdicts();
  // The preview worker (made with the first preview; null before).
  CPreviewLoader* PreviewLoader() const { return previewLoader_.get(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Tab;
  Tab& AddTab(const QString& title);
  Tab* Current() const;
  void SetRows(Tab& tab, std::unique_ptr<FileListModel> model);
  void BuildFolderTree();
  void BuildTypeTree();
  void RefreshChecks(QTreeWidgetItem* item);
  void ContextMenu(Tab& tab, int modelRow, QPoint global);
  // Previews the file of a row of tab; Previous and Next of the dialog go
  // through the tab's files in the order it shows them.
  void Preview(Tab& tab, int modelRow);
  // Selects a row in tab's list and grid.
  void SelectRow(Tab& tab, int displayRow, int modelRow);
  void RepaintLists();
  void UpdateSelectAllCaption();
  void ShowNewVerdicts();
  // The trees' column as wide as the names it shows, up to 45 % of
  // the page, until the user moves the divider.
  void FitTreeColumn();

  CDRRecModeController& controller_;
  FileSystemTreePtr root_;
  IStorageDev& device_;
  std::string sourcePath_;
  QString deviceName_;
  std::shared_ptr<const CDesktopFileTypeInfo> typeInfo_;
  std::vector<std::unique_ptr<Tab>> tabList_;
  std::unordered_map<const CFileNode*, QTreeWidgetItem*> folderItems_;
  CFileNode* currentFolder_ = nullptr;
  bool updatingChecks_ = false;
  std::unique_ptr<CarveVerdictJobs> verdicts_;
  // Reads the tree's nodes: it goes before root_.
  std::unique_ptr<CPreviewLoader> previewLoader_;
  QTimer* verdictTimer_ = nullptr;

  QLabel* pathHeader_ = nullptr;
  QLabel* typeHeader_ = nullptr;
  QTreeWidget* folderTree_ = nullptr;
  QTreeWidget* typeTree_ = nullptr;
  CWrappedNamesDelegate* typeNames_ = nullptr;
  QSplitter* splitter_ = nullptr;
  bool dividerPlaced_ = false;  // by the user, now or in an earlier run
  QTabWidget* tabs_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* find_ = nullptr;
  QPushButton* thumbnail_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* home_ = nullptr;
  QPushButton* recover_ = nullptr;
};

}  // namespace tarnwick::app
