// The recovery modes and the stack of wizard pages. The controller owns the
// pages: a page taken off the stack is destroyed. The first page stays at
// the bottom for the whole session; each scan or choice pushes one page,
// Back pops one, Home returns to the first.
#pragma once

#include <QString>
#include <vector>

class QStackedWidget;
class QWidget;

namespace tarnwick::app {

// The recovery modes, in their numbering.
enum RecoveryMode : int {
  kModeDeleted = 0,
  kModeFull = 1,
  kModePartition = 2,
  kModeMedia = 3,
};
// GetModeTitle's argument for "the current mode".
inline constexpr int kCurrentMode = 5;

class CDRRecModeController {
 public:
  // Pages are shown in stack (not owned; it outlives the controller's pages
  // only as long as the controller lives).
  explicit CDRRecModeController(QStackedWidget* stack);
  virtual ~CDRRecModeController();
  CDRRecModeController(const CDRRecModeController&) = delete;
  CDRRecModeController& operator=(const CDRRecModeController&) = delete;

  // The icon resource name of the current mode.
  virtual QString GetModeIcon() const;
  // The title of a mode (kCurrentMode: of the current one).
  virtual QString GetModeTitle(int mode) const;
  // Stores the mode and sets the file types carving looks for: every
  // category for modes 0 to 2, Graphics then Multimedia for mode 3.
  virtual void SetMode(int mode);
  int GetMode() const { return mode_; }

  // Hides the top page and shows page above it; the controller owns it.
  void PushPage(QWidget* page);
  // Destroys the top page and shows the one below; the first page is
  // never popped. False when only the first page is on the stack.
  bool PopPage();
  // Destroys every page above the first and shows the first.
  void GoHome();
  QWidget* TopPage() const;
  int PageCount() const { return static_cast<int>(pages_.size()); }
  QWidget* PageAt(int index) const { return pages_[static_cast<std::size_t>(index)]; }

 protected:
  int mode_ = kModeFull;

 private:
  void ShowTop();

  QStackedWidget* stack_;
  std::vector<QWidget*> pages_;  // bottom first
};

// The photo edition: fixed to digital media recovery, titled "Photo
// Recovery". Its SetMode appends the photo types without emptying the list
// first; it is called once, at start.
class PhotoRecModeController : public CDRRecModeController {
 public:
  explicit PhotoRecModeController(QStackedWidget* stack);
  QString GetModeTitle(int mode) const override;
  void SetMode(int mode) override;
};

}  // namespace tarnwick::app
