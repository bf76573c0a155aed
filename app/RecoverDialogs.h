// Recovery from the browser: where to put the checked files (the
// destination dialog with its checks and warnings), the progress of a batch
// with its Cancel, the result of a batch, and "Recover file" for a single
// file with its own Save As and progress. The recovery writer does the
// copying on a worker thread; these dialogs only ask, show and cancel.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/Messages.h"
#include "scan/FileNode.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;
class QFileSystemModel;
class QTimer;

namespace tarnwick {
class IStorageDev;
}

namespace tarnwick::app {

// Texts of the recovery dialogs.
enum RecoverText : int {
  kTextAborting = 194,
  kTextRecovering = 195,
  kTextRecoverFileFailed = 196,
  kTextEncryptedNeedsNtfs = 217,
  kTextCheckFilesFirst = 229,
  kTextFatFileTooBig = 256,
  kTextNotEnoughSpace = 257,
  kTextSaveCancelled = 305,
  kTextSaveCompleted = 306,
  kTextFilesRecovered = 307,
  kTextTotalRecovered = 308,
  kTextFilesSavedIn = 309,
  kTextSpaceLine = 312,
  kTextSelectedLine = 313,
  kTextQuitSaving = 323,
  kTextDestinationOnSource = 328,
  kTextRecoverCompleted = 329,
  kTextDestinationNoDisk = 335,
  kTextDestinationUnknown = 347,
  kTextSelectPathTitle = 2060,
  kTextPath = 2061,
  kTextSavingFilesTitle = 2062,
  kTextEstimatedTimeLeft = 2063,
  kTextSavedDataSize = 2064,
  kTextTotalDataSize = 2065,
  kTextSavingFileName = 2066,
  kTextSavingResultTitle = 2068,
  kTextOpenSavedPath = 2069,
  kTextAbort = 2070,
  kTextAllFiles = 2071,
  kTextNoFileManager = 3000,
};

// Every modal dialog of the browser runs through here; a test's sink is
// handed each dialog once it is shown and answers it (accept, reject,
// fill fields). Empty: the user answers.
using DialogSink = std::function<void(QDialog&)>;
void SetDialogSink(DialogSink sink);
int ExecDialog(QDialog& dialog);
// Opens a folder in the file manager (false when none answered); tests
// replace it.
void SetOpenFolderHandler(std::function<bool(const QString&)> handler);
bool OpenFolder(const QString& path);
// Opens the folder, or says where it is (in a message whose path can be
// selected and copied) when no file manager answers.
void OpenFolderOrSayWhere(const QString& path, QWidget* parent);

// The message of a destination check's code (CheckDestination), and its icon.
QString DestinationMessage(int code);
bool DestinationMessageIsWarning(int code);
// The device or image file a device reads (empty when it has none).
std::string SourcePathOf(IStorageDev& device);

// Batch progress: the bar counts bytes below 1 GiB, else MiB; a total of
// 0 gives a range of 1.
struct ProgressScale {
  int range = 1;
  std::uint64_t divisor = 1;
};
ProgressScale ScaleFor(std::uint64_t totalBytes);
QString ClockText(std::int64_t seconds);  // "%02d:%02d:%02d"
// The destination as the completion dialog's link shows it.
QString ShortPathText(const QString& path);

// What the destination dialog's OK needs to know about the result.
struct RecoverySource {
  CFileSystemNode* root = nullptr;  // the result root; checked nodes are recovered
  IStorageDev* device = nullptr;
  std::string sourcePath;  // where device reads from (the same-drive warning)
};

// The Recover command: a message when nothing is checked, else the
// destination dialog. True when a batch ran (completed or cancelled).
bool ChooseDestinationAndRecover(QWidget* parent, const RecoverySource& source);
// "Recover file": Save As for one file, checks, progress, result message.
bool RecoverOneFile(QWidget* parent, const RecoverySource& source, const CFileNode& node);

class CSelPathSaveFilesDlg : public QDialog {
 public:
  CSelPathSaveFilesDlg(const RecoverySource& source, QWidget* parent = nullptr);
  ~CSelPathSaveFilesDlg() override;
  QLineEdit* PathEdit() const { return path_; }
  QLabel* SpaceLabel() const { return space_; }
  QTreeView* FolderTree() const { return tree_; }
  // Shows path in the Path field and goes to it in the tree, which keeps it
  // in sight while the folders fill in, until the user takes the tree.
  void SetPath(const QString& path);
  // OK: checks and warnings, said over the dialog, which stays up with
  // what was typed after a refusal; an accepted destination closes it.
  void accept() override;
  // After an accepted destination: the batch and its result, over parent.
  void Recover(QWidget* parent);
  bool Cancelled() const { return cancelled_; }
  bool Ran() const { return ran_; }

 private:
  void RefreshSpace();
  void KeepSoughtInSight();
  void QueueKeepSoughtInSight();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  QString chosen_;
  // The folder the tree is kept at (empty once the user has taken the
  // tree): the model lists folders in the background and sorts them late,
  // so rows above it come and move after the tree went to it.
  QString sought_;
  bool keepQueued_ = false;
  RecoverySource source_;
  SelectionStats stats_;
  bool anyHuge_ = false;
  bool cancelled_ = false;
  bool ran_ = false;
  QLineEdit* path_ = nullptr;
  QLabel* space_ = nullptr;
  QTreeView* tree_ = nullptr;
  QFileSystemModel* folders_ = nullptr;
};

// Runs the batch while shown; exec() answers Accepted when it completed,
// Rejected when cancelled.
class CRecoveringDlg : public QDialog {
 public:
  CRecoveringDlg(const RecoverySource& source, const std::string& destination, std::uint64_t totalBytes,
                 QWidget* parent = nullptr);
  ~CRecoveringDlg() override;
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }
  QLabel* TotalLabel() const { return total_; }
  bool WasCancelled() const { return cancelled_; }
  std::size_t FailedCount() const { return failed_; }
  void reject() override;  // Cancel, Escape: asks first

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CPendingQuestion question_;
  struct Work;
  void StartWork();
  void Tick();
  void Finish();
  RecoverySource source_;
  std::string destination_;
  std::uint64_t totalBytes_;
  ProgressScale scale_;
  std::shared_ptr<Work> work_;
  bool started_ = false;
  bool cancelled_ = false;
  std::size_t failed_ = 0;
  QProgressBar* bar_ = nullptr;
  QLabel* left_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* saved_ = nullptr;
  QLabel* total_ = nullptr;
  QLabel* file_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer* clock_ = nullptr;
  QTimer* poll_ = nullptr;
};

class CSaveCompleteDlg : public QDialog {
 public:
  CSaveCompleteDlg(const QString& destination, int files, std::uint64_t bytes, bool cancelled,
                   QWidget* parent = nullptr);
  QLabel* Headline() const { return headline_; }
  QPushButton* OpenButton() const { return open_; }
  QStringList Lines() const;

 private:
  QLabel* headline_ = nullptr;
  QPushButton* open_ = nullptr;
  QList<QLabel*> lines_;
};

}  // namespace tarnwick::app
