#include "app/PartitionSearchDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "app/BuildTreeDialog.h"
#include "app/Config.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/ScanDialog.h"
#include "app/WizardTexts.h"
#include "flows/PartitionFlow.h"
#include "platform/Log.h"

namespace tarnwick::app {

namespace {

// The bar's range is an int.
int BarValue(std::uint64_t value) { return static_cast<int>(std::min<std::uint64_t>(value, 0x7fffffff)); }

// A quick search's progress repaints at most this often; no step is lost.
constexpr qint64 kStepRepaintMs = 500;

QLabel* BoldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont bold = label->font();
  bold.setWeight(QFont::DemiBold);
  label->setFont(bold);
  label->setWordWrap(true);
  return label;
}

}  // namespace

CQuickScanDialog::CQuickScanDialog(QWidget* parent, const QString& deviceName) : QDialog(parent) {
  setObjectName(QStringLiteral("QuickScanDialog"));
  setWindowTitle(LoadText(kTextQuickScanTitle));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a progress window is never resized
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  status_ = BoldLabel(FormatText(LoadText(kTextSearchingLost), deviceName), this);
  status_->setMinimumWidth(420);
  layout->addWidget(status_);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);
  bar_->setTextVisible(true);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(LoadText(kTextElapsedTime), this));
  elapsed_ = new QLabel(ClockText(0), this);
  row->addWidget(elapsed_);
  row->addStretch(1);
  cancel_ = new QPushButton(LoadText(kTextCancel), this);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CQuickScanDialog::RequestCancel);
  row->addWidget(cancel_);
  layout->addLayout(row);
  clock_.start();
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this,
          [this] { elapsed_->setText(ClockText(static_cast<double>(clock_.elapsed()) / 1000.0)); });
  timer->start(1000);
}

void CQuickScanDialog::SetRange(std::uint64_t low, std::uint64_t high) {
  low_ = low;
  high_ = std::max(low, high);
  position_ = low;
  bar_->setRange(BarValue(low_), BarValue(high_));
  bar_->setValue(BarValue(low_));
}

void CQuickScanDialog::SetStep(std::uint64_t step) { step_ = step; }

void CQuickScanDialog::Step(std::uint64_t steps) { SetPosition(std::min(high_, position_ + steps * step_)); }

void CQuickScanDialog::SetPosition(std::uint64_t position) {
  position_ = position;
  bar_->setValue(BarValue(position_));
}

void CQuickScanDialog::RequestCancel() {
  if (stop_.load()) return;
  question_.Ask(LoadText(kTextStopScanning), GetConfig().GetProductName(), this, [this] {
    stop_.store(true);
    cancel_->setEnabled(false);
    cancel_->setText(LoadText(kTextCancelling));
    status_->setText(LoadText(kTextCancelling));
  });
}

void CQuickScanDialog::hideEvent(QHideEvent* event) {
  question_.Withdraw();
  QDialog::hideEvent(event);
}

void CQuickScanDialog::reject() { RequestCancel(); }

void CQuickScanDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  RequestCancel();
}

namespace {

// The search's reports, handed to the dialog on the interface thread. Steps
// are counted here and delivered together at most every 500 ms.
class QuickScanReports : public IPartitionSearchCallback {
 public:
  explicit QuickScanReports(CQuickScanDialog* dialog) : dialog_(dialog), stop_(dialog->StopFlag()) {
    sinceStep_.start();
  }
  void Step() override {
    ++pending_;
    if (sinceStep_.elapsed() >= kStepRepaintMs) Flush();
  }
  bool IsCancelled() override { return stop_.load(); }
  void SetStep(std::uint64_t step) override {
    Post([step](CQuickScanDialog* d) { d->SetStep(step); });
  }
  void SetRange(std::uint64_t low, std::uint64_t high) override {
    Post([low, high](CQuickScanDialog* d) { d->SetRange(low, high); });
  }
  void SetPosition(std::uint64_t position) override {
    Post([position](CQuickScanDialog* d) { d->SetPosition(position); });
  }
  void Flush() {
    sinceStep_.restart();
    if (pending_ == 0) return;
    const std::uint64_t steps = pending_;
    pending_ = 0;
    Post([steps](CQuickScanDialog* d) { d->Step(steps); });
  }

 private:
  void Post(std::function<void(CQuickScanDialog*)> change) {
    QMetaObject::invokeMethod(
        dialog_.data(),
        [d = dialog_, change = std::move(change)] {
          if (!d.isNull()) change(d.data());
        },
        Qt::QueuedConnection);
  }

  QPointer<CQuickScanDialog> dialog_;
  std::atomic<bool>& stop_;
  QElapsedTimer sinceStep_;
  std::uint64_t pending_ = 0;
};

}  // namespace

std::optional<LostPartitionList> RunLostPartitionSearchWithDialog(QWidget* mainWindow, IStorageDev& disk,
                                                                  const QString& deviceName) {
  CQuickScanDialog dialog(mainWindow, deviceName);
  CMainWindowLock lock(mainWindow, [&dialog] { dialog.RequestCancel(); });
  dialog.show();
  QuickScanReports reports(&dialog);
  LostPartitionList found;
  bool cancelled = false;
  QEventLoop loop;
  std::thread worker([&] {
    found = RunLostPartitionSearch(disk, reports, &cancelled);
    reports.Flush();
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  QApplication::removePostedEvents(&dialog);
  dialog.hide();
  if (cancelled || dialog.IsCancelled()) {
    WriteLog(2, "lost-partition search of %s cancelled", deviceName.toUtf8().constData());
    return std::nullopt;
  }
  WriteLog(2, "lost-partition search of %s: %d found", deviceName.toUtf8().constData(), static_cast<int>(found.size()));
  return found;
}

// --- Preparing Full Scan --------------------------------------------------------------

namespace {
int gPreparingMs = 1500;
}

int CPreparingFullScanDlg::DefaultDurationMs() { return gPreparingMs; }
void CPreparingFullScanDlg::SetDefaultDurationMs(int ms) { gPreparingMs = ms; }

CPreparingFullScanDlg::CPreparingFullScanDlg(QWidget* parent, int durationMs) : QDialog(parent) {
  setObjectName(QStringLiteral("PreparingFullScanDialog"));
  setWindowTitle(LoadText(kTextPreparingFullScanTitle));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a progress window is never resized
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  auto* text = BoldLabel(LoadText(kTextPreparingFullScan), this);
  text->setMinimumWidth(420);
  layout->addWidget(text);
  bar_ = new QProgressBar(this);
  constexpr int kSteps = 20;
  bar_->setRange(0, kSteps);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  cancel_ = new QPushButton(LoadText(kTextCancel), this);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel_);
  layout->addLayout(row);
  timer_ = new QTimer(this);
  timer_->setInterval(std::max(1, durationMs / kSteps));
  connect(timer_, &QTimer::timeout, this, [this] {
    bar_->setValue(bar_->value() + 1);
    if (bar_->value() >= bar_->maximum()) {
      timer_->stop();
      accept();
    }
  });
  timer_->start();
}

}  // namespace tarnwick::app
