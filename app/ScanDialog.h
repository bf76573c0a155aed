// The "Full Scan" progress dialog and the run of a media scan on a worker
// thread. The scan thread never touches a widget: its progress reaches the
// dialog as queued calls on the interface thread, and it learns of a
// cancel through an atomic flag that the dialog sets.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <optional>

#include "app/Messages.h"
#include "flows/MediaFlow.h"
#include "scan/ScanCounters.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick {
struct FullScanProgress;
}

namespace tarnwick::app {

// Repaints of the scan dialog come at most this often.
inline constexpr qint64 kScanRepaintMs = 301;

// The bar's scaling and the pacing of position reports. A span of more
// than 1000 sectors is divided by the smallest power of ten that brings it
// to 1000 or below; a position that comes less than 301 ms after the last
// accepted one is dropped.
class CScanProgressMeter {
 public:
  void SetRange(std::uint64_t low, std::uint64_t high);
  // True when the position was taken (the bar is to be moved).
  bool AcceptPosition(std::uint64_t position, qint64 nowMs);
  std::uint64_t Unit() const { return unit_; }
  int BarMaximum() const { return static_cast<int>(barMaximum_); }
  int BarValue() const { return static_cast<int>(barValue_); }

 private:
  std::uint64_t low_ = 0;
  std::uint64_t unit_ = 1;
  std::uint64_t barMaximum_ = 0;
  std::uint64_t barValue_ = 0;
  std::optional<qint64> lastAccepted_;
};

// What "Files found" counts: the files the scan recognised by their
// content. The total of the scan's counters also holds every entry of the
// folders that the FAT scan met (".", "..", other files), and a photo
// found both ways would count twice; the result shows each photo once.
std::int64_t FilesFoundOf(const ScanCounters& counters);

// Hours, minutes and seconds as "%d:%d:%d".
QString ClockText(double seconds);
// The time left of a scan that has done `done` of `total` in `elapsed`
// seconds; nothing while no estimate can be made.
std::optional<double> TimeLeft(double elapsed, std::uint64_t done, std::uint64_t total);

class CFullScanDialog : public QDialog {
 public:
  CFullScanDialog(QWidget* parent, const QString& deviceName);

  // One report of the scan (on the interface thread). nowMs paces the
  // repaints; by default the dialog's own clock.
  void ApplyProgress(const FullScanProgress& progress, std::optional<qint64> nowMs = std::nullopt);
  // Cancel: asks first, without waiting; on Yes sets the stop flag,
  // disables Cancel and says "Cancelling...". Ignored while stopping. The
  // question is withdrawn when the dialog goes (the scan has ended).
  void RequestCancel();
  bool IsCancelled() const { return stop_.load(); }
  std::atomic<bool>& StopFlag() { return stop_; }
  // "Files found" of the latest report (the label repaints more rarely).
  std::int64_t FilesFound() const { return filesFound_; }

  const CScanProgressMeter& Meter() const { return meter_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }
  QLabel* ElapsedLabel() const { return elapsed_; }
  QLabel* TimeLeftLabel() const { return left_; }
  QLabel* CounterLabel(int index) const { return counters_[static_cast<std::size_t>(index)]; }
  static constexpr int kShownCounters = 4;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  CPendingQuestion question_;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* left_ = nullptr;
  std::array<QLabel*, kShownCounters> counters_{};
  QPushButton* cancel_ = nullptr;
  CScanProgressMeter meter_;
  bool ranged_ = false;
  std::optional<qint64> lastCounters_;
  std::int64_t filesFound_ = 0;
  QElapsedTimer clock_;
  std::atomic<bool> stop_{false};
};

// Hands a scan's reports to a "Full Scan" dialog on the interface thread
// and tells the scan when the dialog was cancelled.
class CFullScanDialogObserver : public IMediaScanObserver {
 public:
  explicit CFullScanDialogObserver(CFullScanDialog* dialog) : dialog_(dialog), stop_(dialog->StopFlag()) {}
  void OnProgress(const FullScanProgress& progress) override;
  bool IsCancelled() override { return stop_.load(); }

 private:
  CFullScanDialog* dialog_;
  std::atomic<bool>& stop_;
};

// Runs the media scan of device on a worker thread while the dialog is
// shown and what the main window shows is disabled; returns when the scan
// has ended.
// Nothing when the user cancelled (a partial result is discarded).
std::optional<FlowResult> RunMediaScanWithDialog(QWidget* mainWindow, IStorageDev& device, const QString& deviceName);

// Files (not folders) in a result tree.
std::int64_t CountFiles(const CFileNode* node);

}  // namespace tarnwick::app
