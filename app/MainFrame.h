// The worker's main window: a head bar (product, help menu with the user
// guide and About, language button) above the wizard's stack of pages, which starts on the
// drive page of photo recovery.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace tarnwick::app {

class CDRRecModeController;

// What the main window asks of its pages.
class IShellPage {
 public:
  virtual ~IShellPage() = default;
  // Asked before the main window closes while the page is on top; false
  // keeps the window open.
  virtual bool CanLeave() = 0;
  // Sets every text again after a language switch.
  virtual void Retranslate() = 0;
};

class CPhotoMainFrame : public QWidget {
 public:
  static constexpr int kWidth = 970;
  static constexpr int kHeight = 680;
  static constexpr int kMinWidth = 610;
  static constexpr int kMinHeight = 480;

  explicit CPhotoMainFrame(QWidget* parent = nullptr);
  ~CPhotoMainFrame() override;

  // Pushes a page (the mode controller owns it); it must derive from
  // IShellPage.
  void PushPage(QWidget* page);
  QWidget* TopPage() const;
  // The mode controller with the wizard's page stack; the first page is
  // the drive page.
  CDRRecModeController& Controller() const { return *controller_; }
  // The language menu's entries: the languages.
  QMenu* LanguageMenu() const { return languageMenu_; }
  QMenu* HelpMenu() const { return helpMenu_; }
  QToolButton* LanguageButton() const { return languageButton_; }

  // What the language menu does with a choice: 127 (the translation page,
  // which does not exist) does nothing; a language is selected and, when its table loads, saved and
  // applied to the window; otherwise "Set locale failed." is shown.
  // Returns true when the language changed.
  bool ChooseLanguage(int menuNumber);
  // Sets title, head bar, menus and pages again in the active language.
  void Retranslate();

  // Opens an address in the default browser.
  static void OpenAddress(const QString& address);
  // Replaces the browser (tests watch the addresses); empty restores it.
  static void SetAddressOpener(std::function<void(const QString&)> opener);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildHeadBar();
  QAction* PopUnder(QToolButton* button, QMenu* menu);
  void FillLanguageMenu();
  void FillHelpMenu();
  void ShowHelp();
  void ShowAbout();

  QLabel* productLabel_ = nullptr;
  QToolButton* languageButton_ = nullptr;
  QToolButton* helpButton_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  // "Online help" with F1: made once, so that a rebuilt menu adds no second
  // F1 to the window.
  QAction* helpAction_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::unique_ptr<CDRRecModeController> controller_;
};

}  // namespace tarnwick::app
