#include "app/BuildTreeDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <thread>

#include "app/Config.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/WizardTexts.h"
#include "results/ShownNames.h"

namespace tarnwick::app {

namespace {

// The bar's range is an int; a longer stage is shown scaled.
constexpr std::int64_t kBarLimit = 1 << 30;

int Scaled(std::int64_t value, std::int64_t total) {
  if (total <= kBarLimit) return static_cast<int>(std::clamp<std::int64_t>(value, 0, total));
  const double part = static_cast<double>(std::clamp<std::int64_t>(value, 0, total)) / static_cast<double>(total);
  return static_cast<int>(part * static_cast<double>(kBarLimit));
}

}  // namespace

QString ElapsedText(qint64 milliseconds) {
  const qint64 total = std::max<qint64>(0, milliseconds) / 1000;
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(total / 3600), static_cast<int>(total / 60 % 60),
                           static_cast<int>(total % 60));
}

CBuildDirectoryDlg::CBuildDirectoryDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("BuildDirectoryDialog"));
  setWindowTitle(LoadText(kTextBuildTreeTitle));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a progress window is never resized
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("Status"));
  QFont bold = status_->font();
  bold.setWeight(QFont::DemiBold);
  status_->setFont(bold);
  status_->setMinimumWidth(420);
  layout->addWidget(status_);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(true);
  layout->addWidget(bar_);

  auto* row = new QHBoxLayout;
  // The remaining time of a tree build cannot be told; its place stays hidden.
  auto* remainingLabel = new QLabel(LoadText(kTextRemainingTime), this);
  auto* remaining = new QLabel(this);
  remainingLabel->hide();
  remaining->hide();
  row->addWidget(remainingLabel);
  row->addWidget(remaining);
  row->addWidget(new QLabel(LoadText(kTextElapsedTime), this));
  elapsed_ = new QLabel(ElapsedText(0), this);
  elapsed_->setObjectName(QStringLiteral("Elapsed"));
  row->addWidget(elapsed_);
  row->addStretch(1);
  cancelButton_ = new QPushButton(LoadText(kTextCancel), this);
  cancelButton_->setObjectName(QStringLiteral("Cancel"));
  cancelButton_->setAutoDefault(false);
  connect(cancelButton_, &QPushButton::clicked, this, &CBuildDirectoryDlg::RequestCancel);
  row->addWidget(cancelButton_);
  layout->addLayout(row);

  clock_.start();
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &CBuildDirectoryDlg::RefreshElapsed);
  timer_->start();
  BeginStage(LoadText(kTextBuildingTree), 100);
}

void CBuildDirectoryDlg::BeginStage(const QString& text, std::int64_t total) {
  if (!cancel_.load()) status_->setText(text);
  total_ = std::max<std::int64_t>(0, total);
  position_ = 0;
  bar_->setRange(0, Scaled(total_, total_));
  bar_->setValue(0);
  clock_.restart();
  RefreshElapsed();
}

void CBuildDirectoryDlg::Advance(std::int64_t n) { SetPosition(position_ + n); }

void CBuildDirectoryDlg::SetPosition(std::int64_t position) {
  position_ = position;
  bar_->setValue(Scaled(position_, total_));
}

void CBuildDirectoryDlg::ResetProgress() {
  total_ = 0;
  position_ = 0;
  bar_->setRange(0, 0);
  bar_->setValue(0);
}

void CBuildDirectoryDlg::RefreshElapsed() { elapsed_->setText(ElapsedText(clock_.elapsed())); }

void CBuildDirectoryDlg::RequestCancel() {
  if (cancel_.load()) return;
  question_.Ask(LoadText(kTextAbortBuilding), GetConfig().GetProductName(), this, [this] {
    cancel_.store(true);
    cancelButton_->setEnabled(false);
    status_->setText(LoadText(kTextBuildCancelling));
  });
}

void CBuildDirectoryDlg::hideEvent(QHideEvent* event) {
  question_.Withdraw();
  QDialog::hideEvent(event);
}

void CBuildDirectoryDlg::reject() { RequestCancel(); }

void CBuildDirectoryDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  RequestCancel();
}

CBuildDirectoryNoneBorder::CBuildDirectoryNoneBorder(QWidget* parent) : CBuildDirectoryDlg(parent) {
  setObjectName(QStringLiteral("BuildDirectoryNoneBorder"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // A frame of its own stands in for the missing title bar.
  setStyleSheet(QStringLiteral("#BuildDirectoryNoneBorder { border: 1px solid palette(mid); }"));
  setAttribute(Qt::WA_StyledBackground, true);
}

// --- Callbacks ---------------------------------------------------------------------

CDIRBuildCallback::CDIRBuildCallback(CBuildDirectoryDlg* dialog) : dialog_(dialog), cancel_(dialog->CancelFlag()) {
  sincePoll_.start();
  sincePosition_.start();
}

void CDIRBuildCallback::Post(std::function<void(CBuildDirectoryDlg*)> change) {
  QPointer<CBuildDirectoryDlg> dialog = dialog_;
  if (dialog.isNull()) return;
  QMetaObject::invokeMethod(
      dialog.data(),
      [dialog, change = std::move(change)] {
        if (!dialog.isNull()) change(dialog.data());
      },
      Qt::QueuedConnection);
}

int CDIRBuildCallback::BeginStage(std::u16string_view text, std::int64_t total) {
  const QString status = QString::fromStdU16String(std::u16string(text));
  position_ = 0;
  dirty_ = false;
  sincePosition_.restart();
  Post([status, total](CBuildDirectoryDlg* d) { d->BeginStage(status, total); });
  return State();
}

int CDIRBuildCallback::Advance(std::int64_t n) {
  position_ += n;
  Deliver();
  return State();
}

int CDIRBuildCallback::SetPosition(std::int64_t position) {
  position_ = position;
  Deliver();
  return State();
}

int CDIRBuildCallback::ResetProgress() {
  position_ = 0;
  dirty_ = false;
  Post([](CBuildDirectoryDlg* d) { d->ResetProgress(); });
  return State();
}

int CDIRBuildCallback::PollCancel() {
  if (sincePoll_.elapsed() > kBuildRefreshMs) {
    sincePoll_.restart();
    Post([](CBuildDirectoryDlg* d) { d->RefreshElapsed(); });
  }
  if (dirty_ && sincePosition_.elapsed() >= kBuildRefreshMs) Flush();
  return State();
}

void CDIRBuildCallback::Deliver() {
  dirty_ = true;
  if (sincePosition_.elapsed() >= kBuildRefreshMs) Flush();
}

void CDIRBuildCallback::Flush() {
  if (!dirty_) return;
  dirty_ = false;
  sincePosition_.restart();
  const std::int64_t position = position_;
  Post([position](CBuildDirectoryDlg* d) { d->SetPosition(position); });
}

std::u16string CDIRBuildCallback::LoadText(int textId) {
  // Folder names are written into the destination as they are: in
  // English. The views show them translated (ShownName).
  if (NamesResultFolder(textId)) return IDIRBuildCallback::LoadText(textId);
  const QString text = app::LoadText(textId);
  return text.isEmpty() ? IDIRBuildCallback::LoadText(textId) : text.toStdU16String();
}

CShowOnFirstStage::CShowOnFirstStage(CBuildDirectoryDlg* dialog, QWidget* replaced)
    : CDIRBuildCallback(dialog), replaced_(replaced) {}

int CShowOnFirstStage::BeginStage(std::u16string_view text, std::int64_t total) {
  if (!shown_) {
    shown_ = true;
    Post([replaced = replaced_](CBuildDirectoryDlg* d) {
      if (!replaced.isNull()) replaced->hide();
      d->show();
    });
  }
  return CDIRBuildCallback::BeginStage(text, total);
}

CRecoverProgressImpl::CRecoverProgressImpl(CBuildDirectoryDlg* dialog) : CDIRBuildCallback(dialog) {}

int CRecoverProgressImpl::BeginStage(std::u16string_view text, std::int64_t total) {
  expected_ = total;
  done_ = 0;
  shown_ = 0;
  const QString status = QString::fromStdU16String(std::u16string(text));
  Post([status](CBuildDirectoryDlg* d) { d->BeginStage(status, 100); });
  return State();
}

int CRecoverProgressImpl::Advance(std::int64_t n) {
  done_ += n;
  if (expected_ > 0) {
    const auto percent = static_cast<int>(
        std::lround(std::min(100.0, static_cast<double>(done_) / static_cast<double>(expected_) * 100.0)));
    if (percent > shown_) {
      shown_ = percent;
      Post([percent](CBuildDirectoryDlg* d) { d->SetPosition(percent); });
    }
  }
  return State();
}

int CRecoverProgressImpl::SetPosition(std::int64_t position) {
  done_ = position;
  return Advance(0);
}

void CRecoverProgressImpl::Finished() {
  Post([](CBuildDirectoryDlg* d) { d->hide(); });
}

// --- Running a build ---------------------------------------------------------------------

namespace {
CMainWindowLock*& InnermostLock() {
  static CMainWindowLock* lock = nullptr;
  return lock;
}
}  // namespace

CMainWindowLock::CMainWindowLock(QWidget* mainWindow, std::function<void()> cancel)
    : window_(mainWindow), cancel_(std::move(cancel)), outer_(InnermostLock()) {
  InnermostLock() = this;
  if (window_ == nullptr) return;
  for (QWidget* child : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!child->isWindow()) child->setEnabled(false);
}

bool CMainWindowLock::CancelRunningWork() {
  for (CMainWindowLock* lock = InnermostLock(); lock != nullptr; lock = lock->outer_) {
    if (lock->cancel_) {
      lock->cancel_();
      return true;
    }
  }
  return InnermostLock() != nullptr;
}

CMainWindowLock::~CMainWindowLock() {
  InnermostLock() = outer_;
  if (window_ == nullptr) return;
  for (QWidget* child : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!child->isWindow()) child->setEnabled(true);
  window_->activateWindow();
  window_->raise();
}

bool RunBuildWithDialog(QWidget* mainWindow, BuildProgressKind kind,
                        const std::function<void(IDIRBuildCallback&)>& work) {
  std::unique_ptr<CBuildDirectoryDlg> dialog;
  if (kind == BuildProgressKind::kBorderless)
    dialog = std::make_unique<CBuildDirectoryNoneBorder>(mainWindow);
  else
    dialog = std::make_unique<CBuildDirectoryDlg>(mainWindow);
  CMainWindowLock lock(mainWindow, [d = dialog.get()] { d->RequestCancel(); });
  dialog->show();
  std::unique_ptr<CDIRBuildCallback> callback;
  CRecoverProgressImpl* exfat = nullptr;
  if (kind == BuildProgressKind::kExFat) {
    auto impl = std::make_unique<CRecoverProgressImpl>(dialog.get());
    exfat = impl.get();
    callback = std::move(impl);
  } else {
    callback = std::make_unique<CDIRBuildCallback>(dialog.get());
  }
  QEventLoop loop;
  std::thread worker([&] {
    work(*callback);
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  if (exfat != nullptr) exfat->Finished();
  // Reports still queued for the dialog go with it.
  QApplication::removePostedEvents(dialog.get());
  dialog->hide();
  return dialog->IsCancelled();
}

}  // namespace tarnwick::app
