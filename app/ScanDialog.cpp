#include "app/ScanDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <thread>

#include "app/BuildTreeDialog.h"
#include "app/Config.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "partition/PartitionTable.h"
#include "platform/Log.h"
#include "recovery/IntelligentSearch.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick::app {

void CScanProgressMeter::SetRange(std::uint64_t low, std::uint64_t high) {
  low_ = low;
  const std::uint64_t span = high > low ? high - low : 0;
  unit_ = 1;
  while (span / unit_ > 1000) unit_ *= 10;
  barMaximum_ = span / unit_;
  barValue_ = 0;
  lastAccepted_.reset();
}

bool CScanProgressMeter::AcceptPosition(std::uint64_t position, qint64 nowMs) {
  if (lastAccepted_ && nowMs - *lastAccepted_ < kScanRepaintMs) return false;
  lastAccepted_ = nowMs;
  barValue_ = std::min(barMaximum_, (position > low_ ? position - low_ : 0) / unit_);
  return true;
}

std::int64_t FilesFoundOf(const ScanCounters& counters) { return counters.Get(kCounterFilesIdentified); }

QString ClockText(double seconds) {
  const auto total = static_cast<long long>(seconds < 0 ? 0 : seconds);
  return QString::asprintf("%d:%d:%d", static_cast<int>(total / 3600), static_cast<int>(total / 60 % 60),
                           static_cast<int>(total % 60));
}

std::optional<double> TimeLeft(double elapsed, std::uint64_t done, std::uint64_t total) {
  // Too early for a fair rate: the first second, or nothing read yet.
  if (done == 0 || total == 0 || elapsed < 1.0 || done > total) return std::nullopt;
  return elapsed * static_cast<double>(total - done) / static_cast<double>(done);
}

CFullScanDialog::CFullScanDialog(QWidget* parent, const QString& deviceName) : QDialog(parent) {
  setObjectName(QStringLiteral("FullScanDialog"));
  setWindowTitle(LoadText(kTextFullScanTitle));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a progress window is never resized
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  status_ = new QLabel(FormatText(LoadText(kTextScanningDevice), deviceName), this);
  QFont bold = status_->font();
  bold.setWeight(QFont::DemiBold);
  status_->setFont(bold);
  status_->setWordWrap(true);
  layout->addWidget(status_);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);
  bar_->setTextVisible(true);
  bar_->setMinimumWidth(420);
  layout->addWidget(bar_);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(6);
  const int counterTexts[kShownCounters] = {kTextCounterFiles, kTextCounterFatFolders, kTextCounterNtfsRecords,
                                           kTextCounterExfatEntrySets};
  for (int i = 0; i < kShownCounters; ++i) {
    grid->addWidget(new QLabel(LoadText(counterTexts[i]), this), i, 0);
    counters_[static_cast<std::size_t>(i)] = new QLabel(QStringLiteral("0"), this);
    counters_[static_cast<std::size_t>(i)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(counters_[static_cast<std::size_t>(i)], i, 1);
  }
  grid->addWidget(new QLabel(LoadText(kTextElapsedTime), this), 0, 3);
  elapsed_ = new QLabel(ClockText(0), this);
  elapsed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(elapsed_, 0, 4);
  grid->addWidget(new QLabel(LoadText(kTextRemainingTime), this), 1, 3);
  left_ = new QLabel(LoadText(kTextCalculating), this);
  left_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(left_, 1, 4);
  grid->setColumnMinimumWidth(2, 24);
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(LoadText(kTextCancel), this);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CFullScanDialog::RequestCancel);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  clock_.start();
}

void CFullScanDialog::ApplyProgress(const FullScanProgress& progress, std::optional<qint64> nowMs) {
  const qint64 now = nowMs.value_or(clock_.elapsed());
  if (!ranged_ && progress.sectorCount > 0) {
    meter_.SetRange(0, progress.sectorCount);
    bar_->setRange(0, meter_.BarMaximum());
    ranged_ = true;
  }
  if (ranged_ && meter_.AcceptPosition(progress.sectorsDone, now)) {
    bar_->setValue(meter_.BarValue());
    elapsed_->setText(ClockText(progress.elapsedSeconds));
    const auto left = TimeLeft(progress.elapsedSeconds, progress.sectorsDone, progress.sectorCount);
    left_->setText(left ? ClockText(*left) : LoadText(kTextCalculating));
  }
  filesFound_ = FilesFoundOf(progress.counters);
  if (!lastCounters_ || now - *lastCounters_ >= kScanRepaintMs) {
    lastCounters_ = now;
    const QLocale locale;
    const std::size_t offsets[kShownCounters] = {kCounterFilesIdentified, kCounterFatFolders, kCounterNtfsFileRecords,
                                                 kCounterExfatEntrySets};
    for (int i = 0; i < kShownCounters; ++i)
      counters_[static_cast<std::size_t>(i)]->setText(
          locale.toString(static_cast<qlonglong>(progress.counters.Get(offsets[i]))));
  }
}

void CFullScanDialog::RequestCancel() {
  if (stop_.load()) return;
  question_.Ask(LoadText(kTextStopScanning), LoadText(kTextScanningInProgress), this, [this] {
    stop_.store(true);
    cancel_->setEnabled(false);
    cancel_->setText(LoadText(kTextCancelling));
    status_->setText(LoadText(kTextCancelling));
  });
}

void CFullScanDialog::hideEvent(QHideEvent* event) {
  question_.Withdraw();
  QDialog::hideEvent(event);
}

void CFullScanDialog::reject() { RequestCancel(); }

void CFullScanDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  RequestCancel();
}

void CFullScanDialogObserver::OnProgress(const FullScanProgress& progress) {
  QMetaObject::invokeMethod(
      dialog_, [d = dialog_, progress] { d->ApplyProgress(progress); }, Qt::QueuedConnection);
}

namespace {

// What the media scan knows of the device before it starts: the volumes of
// a disk's table, or the file system at the first sector of anything else.
MediaScanOptions OptionsFor(IStorageDev& device) {
  MediaScanOptions options;
  if (GetScanOptions().rawFilesOnly != 0) return options;
  options.withFileSystems = true;
  if (device.GetDeviceKind() == kDevKindDisk) {
    PartitionEntryList rows;
    CPartitionTableAnalyze::AnalyzePartitionTable(device, rows);
    for (const std::unique_ptr<PartitionEntry>& e : rows)
      options.volumes.push_back({e->type, e->firstSector, e->sectorCount});
  } else {
    FileSystemProbe probe;
    if (CPartitionTableAnalyze::DetectFileSystem(device, 0, probe)) options.deviceFileSystem = probe.type;
  }
  return options;
}

}  // namespace

std::optional<FlowResult> RunMediaScanWithDialog(QWidget* mainWindow, IStorageDev& device, const QString& deviceName) {
  CFullScanDialog dialog(mainWindow, deviceName);
  // The trees built after the scan report to the borderless build dialog.
  CBuildDirectoryNoneBorder build(mainWindow);
  std::optional<CMainWindowLock> lock(std::in_place, mainWindow, [&dialog, &build] {
    if (build.isVisible())
      build.RequestCancel();
    else
      dialog.RequestCancel();
  });
  dialog.show();
  FlowResult result;
  QEventLoop loop;
  CFullScanDialogObserver observer(&dialog);
  CShowOnFirstStage buildProgress(&build, &dialog);
  std::thread worker([&] {
    const MediaScanOptions options = OptionsFor(device);
    result = RunMediaScan(device, options, &observer, &buildProgress);
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  const bool cancelled = dialog.IsCancelled() || build.IsCancelled() || result.status == FlowStatus::kCancelled;
  QApplication::removePostedEvents(&build);
  build.hide();
  dialog.hide();
  lock.reset();
  if (cancelled) {
    WriteLog(2, "media scan of %s cancelled", deviceName.toUtf8().constData());
    return std::nullopt;
  }
  return result;
}

std::int64_t CountFiles(const CFileNode* node) {
  if (node == nullptr) return 0;
  std::int64_t count = 0;
  std::vector<const CFileNode*> pending{node};
  while (!pending.empty()) {
    const CFileNode* n = pending.back();
    pending.pop_back();
    for (const CFileNode* c = n->firstChild; c != nullptr; c = c->nextSibling) {
      const bool folder = c->properties == nullptr || (c->properties->GetAttributes() & kAttrDirectory) != 0;
      if (folder || c->firstChild != nullptr)
        pending.push_back(c);
      else
        ++count;
    }
  }
  return count;
}

}  // namespace tarnwick::app
