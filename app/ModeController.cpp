/*
 * Keeps the wizard's pages in a vector, bottom first, alongside the QStackedWidget that displays
 * them, and sets the file types to carve when the mode changes. Pushing, popping and going home
 * change the vector first and then let ShowTop bring its last page to the front. Pages taken off
 * are removed from the widget and destroyed.
 */
#include "app/ModeController.h"

#include <QApplication>
#include <QStackedWidget>
#include <QWidget>

#include "app/Config.h"
#include "app/Languages.h"
#include "flows/MediaFlow.h"
#include "raw/FileTypeRegistry.h"
#include "scan/ScanOptions.h"

namespace tarnwick::app {

namespace {

struct ModeInfo {
  int titleText;
  const char* icon;
};
// Indexed by the RecoveryMode number, so the rows have to stay in the order of that enumeration.
constexpr ModeInfo kModes[] = {
    {kTextModeDeleted, "UNDELETE.PNG"},
    {kTextModeFull, "DamagedRecoverySmall.png"},
    {kTextModePartition, "LostRecoverySmall.png"},
    {kTextModeMedia, "MediaRecoverySmall.png"},
};

// A number outside 0 to 3 gets the row of kModeFull. That includes kCurrentMode (5), which is why
// GetModeTitle swaps it for the stored mode first.
const ModeInfo& Info(int mode) { return kModes[(mode >= 0 && mode <= kModeMedia) ? mode : kModeFull]; }

// Destroys pages under the wait cursor (a result page may free a large tree).
void DestroyPages(std::vector<QWidget*> pages) {
  if (pages.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (QWidget* page : pages) delete page;
  QApplication::restoreOverrideCursor();
}

}  // namespace

CDRRecModeController::CDRRecModeController(QStackedWidget* stack) : stack_(stack) {}

CDRRecModeController::~CDRRecModeController() {
  // Top first.
  while (!pages_.empty()) {
    // addWidget made the stack widget the pages' parent, so it would delete them too; the
    // controller therefore has to go while the stack still lives.
    delete pages_.back();
    pages_.pop_back();
  }
}

QString CDRRecModeController::GetModeIcon() const { return QString::fromLatin1(Info(mode_).icon); }

QString CDRRecModeController::GetModeTitle(int mode) const {
  return LoadText(Info(mode == kCurrentMode ? mode_ : mode).titleText);
}

void CDRRecModeController::SetMode(int mode) {
  mode_ = mode;
  std::vector<int>& types = GetScanOptions().rawFileTypes;
  types.clear();
  if (mode == kModeMedia) {
    types = PhotoEditionTypes();
    return;
  }
  for (const FileTypeEntry& e : FileTypeRegistry()) types.push_back(e.type);
}

void CDRRecModeController::PushPage(QWidget* page) {
  pages_.push_back(page);
  stack_->addWidget(page);
  ShowTop();
}

bool CDRRecModeController::PopPage() {
  if (pages_.size() <= 1) return false;
  QWidget* top = pages_.back();
  pages_.pop_back();
  // The page below is shown before the old one leaves the stack, so the widget never has to pick a
  // new current page itself.
  ShowTop();
  stack_->removeWidget(top);
  DestroyPages({top});
  return true;
}

void CDRRecModeController::GoHome() {
  if (pages_.size() <= 1) return;
  std::vector<QWidget*> above(pages_.begin() + 1, pages_.end());
  pages_.resize(1);
  ShowTop();
  // With pages A, B, C and D, above holds B, C and D; they are destroyed as D, C, B, and A stays.
  for (QWidget* page : above) stack_->removeWidget(page);
  // Top first.
  DestroyPages(std::vector<QWidget*>(above.rbegin(), above.rend()));
}

QWidget* CDRRecModeController::TopPage() const { return pages_.empty() ? nullptr : pages_.back(); }

void CDRRecModeController::ShowTop() {
  if (pages_.empty()) return;
  stack_->setCurrentWidget(pages_.back());
  pages_.back()->update();
}

PhotoRecModeController::PhotoRecModeController(QStackedWidget* stack) : CDRRecModeController(stack) {}

// The title is the same whatever mode is asked for.
QString PhotoRecModeController::GetModeTitle(int /*mode*/) const { return LoadText(kTextPhotoRecovery); }

void PhotoRecModeController::SetMode(int mode) {
  mode_ = mode;
  std::vector<int>& types = GetScanOptions().rawFileTypes;
  for (int type : PhotoEditionTypes()) types.push_back(type);
}

}  // namespace tarnwick::app
