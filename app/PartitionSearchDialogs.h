// The progress dialogs of partition recovery: "Quick scan lost partitons"
// while the lost-partition search runs on a worker thread, and "Preparing
// Full Scan" between a search that found nothing and the full scan.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <optional>

#include "app/Messages.h"
#include "partition/LostPartitionSearch.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tarnwick::app {

class CQuickScanDialog : public QDialog {
 public:
  CQuickScanDialog(QWidget* parent, const QString& deviceName);

  // The search's reports, on the interface thread: the range is taken as
  // it is (no scaling).
  void SetRange(std::uint64_t low, std::uint64_t high);
  void SetStep(std::uint64_t step);
  void Step(std::uint64_t steps = 1);
  void SetPosition(std::uint64_t position);

  // Asks "Do you want to stop scanning?" without waiting; on Yes sets the
  // stop flag, disables Cancel and says "Cancelling...". Ignored while
  // stopping; withdrawn when the dialog goes (the search has ended).
  void RequestCancel();
  bool IsCancelled() const { return stop_.load(); }
  std::atomic<bool>& StopFlag() { return stop_; }

  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  CPendingQuestion question_;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QElapsedTimer clock_;
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
  std::uint64_t step_ = 1;
  std::uint64_t position_ = 0;
  std::atomic<bool> stop_{false};
};

// Runs the quick search for lost partitions of disk on a worker thread
// while the dialog is shown. Nothing when the user cancelled (what was
// found so far is dropped).
std::optional<LostPartitionList> RunLostPartitionSearchWithDialog(QWidget* mainWindow, IStorageDev& disk,
                                                                  const QString& deviceName);

// Says that the full scan is being prepared because the quick scan found
// no partition; its bar fills over `durationMs`, then the dialog accepts
// itself. Cancel rejects it.
class CPreparingFullScanDlg : public QDialog {
 public:
  explicit CPreparingFullScanDlg(QWidget* parent = nullptr, int durationMs = DefaultDurationMs());

  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }

  // How long the dialog stays up (tests shorten it).
  static int DefaultDurationMs();
  static void SetDefaultDurationMs(int ms);

 private:
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace tarnwick::app
