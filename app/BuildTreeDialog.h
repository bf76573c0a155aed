// The "Building directory tree" dialog and the run of a tree build on a
// worker thread. The builder reports through IDIRBuildCallback on its own
// thread; the callbacks here never touch a widget from there: every change
// reaches the dialog as a queued call on the interface thread, and the
// cancel flag is an atomic the dialog sets.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>

#include "app/Messages.h"
#include "scan/DirBuildCallback.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tarnwick::app {

// Tree builds refresh their elapsed time at most this often.
inline constexpr qint64 kBuildRefreshMs = 500;

// Elapsed time as "%02d:%02d:%02d".
QString ElapsedText(qint64 milliseconds);

class CBuildDirectoryDlg : public QDialog {
 public:
  explicit CBuildDirectoryDlg(QWidget* parent = nullptr);

  // The builder's reports, on the interface thread.
  void BeginStage(const QString& text, std::int64_t total);
  void Advance(std::int64_t n);
  void SetPosition(std::int64_t position);
  void ResetProgress();
  void RefreshElapsed();

  // Cancel: asks "Abort building?" without waiting; on Yes sets the flag,
  // disables Cancel and says "Cancelling...". Ignored while cancelling. The
  // question is withdrawn when the dialog goes (the build has ended).
  void RequestCancel();
  bool IsCancelled() const { return cancel_.load(); }
  std::atomic<bool>& CancelFlag() { return cancel_; }

  QProgressBar* Bar() const { return bar_; }
  QLabel* StatusLabel() const { return status_; }
  QLabel* ElapsedLabel() const { return elapsed_; }
  QPushButton* CancelButton() const { return cancelButton_; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  CPendingQuestion question_;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QTimer* timer_ = nullptr;
  QElapsedTimer clock_;
  std::int64_t total_ = 0;
  std::int64_t position_ = 0;
  std::atomic<bool> cancel_{false};
};

// The same dialog without a title bar: a framed panel over the main
// window (the media scan's builds).
class CBuildDirectoryNoneBorder : public CBuildDirectoryDlg {
 public:
  explicit CBuildDirectoryNoneBorder(QWidget* parent = nullptr);
};

// Forwards the reports of a builder to a dialog as queued calls. A builder
// may report every record it reads: the position is kept here and handed
// on at most every 500 ms, as is the elapsed time (by PollCancel).
class CDIRBuildCallback : public IDIRBuildCallback {
 public:
  explicit CDIRBuildCallback(CBuildDirectoryDlg* dialog);
  int BeginStage(std::u16string_view text, std::int64_t total) override;
  int Advance(std::int64_t n) override;
  int SetPosition(std::int64_t position) override;
  int ResetProgress() override;
  int PollCancel() override;
  std::u16string LoadText(int textId) override;
  // Hands on the position now, when it changed since it was last handed on.
  void Flush();

 protected:
  int State() const { return cancel_.load() ? kBuildCancelled : 0; }
  void Post(std::function<void(CBuildDirectoryDlg*)> change);

  QPointer<CBuildDirectoryDlg> dialog_;
  std::atomic<bool>& cancel_;
  QElapsedTimer sincePoll_;

 private:
  void Deliver();

  std::int64_t position_ = 0;
  bool dirty_ = false;
  QElapsedTimer sincePosition_;
};

// Shows its dialog when the builder begins its first stage, and hides
// another one then: the tree builds that follow a scan in the same run
// (the media scan's) take over from the scan's dialog.
class CShowOnFirstStage : public CDIRBuildCallback {
 public:
  CShowOnFirstStage(CBuildDirectoryDlg* dialog, QWidget* replaced);
  int BeginStage(std::u16string_view text, std::int64_t total) override;

 private:
  QPointer<QWidget> replaced_;
  bool shown_ = false;
};

// The exFAT build's progress: the bar shows the rounded percentage of the
// steps done out of the stage's total, and only moves forward.
class CRecoverProgressImpl : public CDIRBuildCallback {
 public:
  explicit CRecoverProgressImpl(CBuildDirectoryDlg* dialog);
  int BeginStage(std::u16string_view text, std::int64_t total) override;
  int Advance(std::int64_t n) override;
  int SetPosition(std::int64_t position) override;
  // The build has ended: the dialog closes.
  void Finished();
  int Shown() const { return shown_; }

 private:
  std::int64_t expected_ = 0;
  std::int64_t done_ = 0;
  int shown_ = 0;
};

// The main window's content is disabled while a progress dialog is up,
// then enabled again and the window brought to the front. (Disabling the
// window itself would disable its dialogs too.) The progress dialogs are
// not modal, so that the main window still hears a request to close: it is
// put to the work under way as its cancel (the dialog's question).
class CMainWindowLock {
 public:
  explicit CMainWindowLock(QWidget* mainWindow, std::function<void()> cancel = {});
  ~CMainWindowLock();
  CMainWindowLock(const CMainWindowLock&) = delete;
  CMainWindowLock& operator=(const CMainWindowLock&) = delete;
  // A request to close the main window while work runs: the innermost
  // work's cancel is run. False when no work runs.
  static bool CancelRunningWork();

 private:
  QWidget* window_;
  std::function<void()> cancel_;
  CMainWindowLock* outer_;
};

enum class BuildProgressKind {
  kTree,       // CDIRBuildCallback
  kExFat,      // CRecoverProgressImpl
  kBorderless  // CDIRBuildCallback on the borderless dialog
};

// Runs work on a worker thread while the dialog is shown and the main
// window is locked; returns when work has returned. True when the user
// cancelled (whatever work built is then to be discarded).
bool RunBuildWithDialog(QWidget* mainWindow, BuildProgressKind kind,
                        const std::function<void(IDIRBuildCallback&)>& work);

}  // namespace tarnwick::app
