#include "app/MainFrame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/BuildTreeDialog.h"
#include "app/Config.h"
#include "app/Dialogs.h"
#include "app/DrivePage.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/UserFolders.h"
#include "platform/Log.h"

namespace tarnwick::app {

namespace {

constexpr int kHeadBarHeight = 51;
constexpr const char* kWindowSizeKey = "windowSize";

const char* kHeadBarStyle = R"(
#HeadBar { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1d3557, stop:1 #2f5d8a); }
#HeadBar QLabel#Product { color: white; font-size: 15pt; font-weight: 600; }
#HeadBar QToolButton { color: white; border: none; padding: 4px 10px; border-radius: 4px; }
#HeadBar QToolButton:hover { background: rgba(255, 255, 255, 40); }
#HeadBar QToolButton::menu-indicator { image: none; width: 0px; }
#HeadBar QToolButton#Language { background: #1b2838; border: 1px solid #4a6a8a; padding: 2px 8px;
                                font-weight: 600; min-width: 28px; }
#HeadBar QToolButton#Language:hover { background: #2e8b57; border-color: #3cb371; }
)";

QString LanguageCaption(const LanguageEntry& e) { return QString::fromUtf16(e.caption); }

}  // namespace

CPhotoMainFrame::CPhotoMainFrame(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(kMainWindowClass));
  setWindowIcon(ProgramIcon());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildHeadBar();
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_, 1);
  controller_ = std::make_unique<PhotoRecModeController>(pages_);
  controller_->SetMode(kModeMedia);
  PushPage(new CPhotoPartiPage(*controller_));
  Retranslate();
  resize(kWidth, kHeight);
  setMinimumSize(kMinWidth, kMinHeight);
  // The size the window had when it was last closed.
  const QSize saved = ProgramSettings().value(QLatin1String(kWindowSizeKey)).toSize();
  if (saved.isValid()) resize(saved.expandedTo(QSize(kMinWidth, kMinHeight)));
}

void CPhotoMainFrame::BuildHeadBar() {
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("HeadBar"));
  bar->setFixedHeight(kHeadBarHeight);
  bar->setStyleSheet(QString::fromLatin1(kHeadBarStyle));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 0, 10, 0);
  row->setSpacing(6);

  auto* icon = new QLabel(bar);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  row->addWidget(icon);
  productLabel_ = new QLabel(bar);
  productLabel_->setObjectName(QStringLiteral("Product"));
  row->addWidget(productLabel_);
  row->addStretch(1);

  // The project has no web pages (reviews, support, updates, translations):
  // the head bar offers only what the program itself holds.
  helpMenu_ = new QMenu(this);
  helpButton_ = new QToolButton(bar);
  helpButton_->setObjectName(QStringLiteral("Help"));
  connect(helpButton_, &QToolButton::clicked, this, [this] { PopUnder(helpButton_, helpMenu_); });
  row->addWidget(helpButton_);

  languageMenu_ = new QMenu(this);
  languageButton_ = new QToolButton(bar);
  languageButton_->setObjectName(QStringLiteral("Language"));
  languageButton_->setCursor(Qt::PointingHandCursor);
  connect(languageButton_, &QToolButton::clicked, this, [this] {
    FillLanguageMenu();
    QAction* chosen = PopUnder(languageButton_, languageMenu_);
    if (chosen != nullptr) ChooseLanguage(chosen->data().toInt());
  });
  row->addWidget(languageButton_);

  static_cast<QVBoxLayout*>(layout())->addWidget(bar);
}

// The head bar's buttons sit at the window's right edge: their menus open
// below them, right-aligned with them, so that they stay over the window.
QAction* CPhotoMainFrame::PopUnder(QToolButton* button, QMenu* menu) {
  const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
  return menu->exec(QPoint(corner.x() - menu->sizeHint().width(), corner.y()));
}

void CPhotoMainFrame::FillLanguageMenu() {
  languageMenu_->clear();
  auto* group = new QActionGroup(languageMenu_);
  const int current = TextCatalog::Instance().lcid();
  for (const LanguageEntry& e : kLanguages) {
    QAction* action = languageMenu_->addAction(LanguageCaption(e));
    action->setData(e.menuNumber);
    action->setCheckable(true);
    action->setChecked(e.lcid == current);
    group->addAction(action);
  }
}

void CPhotoMainFrame::FillHelpMenu() {
  helpMenu_->clear();
  if (helpAction_ == nullptr) {
    helpAction_ = new QAction(QIcon::fromTheme(QStringLiteral("help-contents")), QString(), this);
    helpAction_->setShortcut(QKeySequence::HelpContents);
    addAction(helpAction_);  // F1 works while the menu is closed
    connect(helpAction_, &QAction::triggered, this, &CPhotoMainFrame::ShowHelp);
  }
  helpAction_->setText(LoadText(kTextOnlineHelp));
  helpMenu_->addAction(helpAction_);
  helpMenu_->addSeparator();
  connect(helpMenu_->addAction(QIcon::fromTheme(QStringLiteral("help-about")), LoadText(kTextAbout)),
          &QAction::triggered, this, &CPhotoMainFrame::ShowAbout);
}

bool CPhotoMainFrame::ChooseLanguage(int menuNumber) {
  if (menuNumber == kMenuAddYourLang) return false;  // no translation page to open
  QSettings settings = ProgramSettings();
  if (!TextCatalog::Instance().SelectLanguage(menuNumber, settings)) {
    ShowMessage(LoadText(kTextSetLocaleFailed), MessageIcon::Error, this);
    return false;
  }
  settings.setValue(QLatin1String(kSelectLangKey), menuNumber);
  SaveProgramSettings(settings);
  Retranslate();
  return true;
}

void CPhotoMainFrame::Retranslate() {
  setWindowTitle(GetConfig().GetMainTitle());
  productLabel_->setText(GetConfig().GetProductName());
  languageButton_->setText(TextCatalog::Instance().code());
  languageButton_->setToolTip(LoadText(kTextLanguageTip));
  helpButton_->setText(LoadText(kTextHelpMenu) + QStringLiteral(" \u25BE"));
  helpButton_->setToolTip(LoadText(kTextHelpTip));
  FillHelpMenu();
  FillLanguageMenu();
  for (int i = 0; i < pages_->count(); ++i) {
    if (auto* page = dynamic_cast<IShellPage*>(pages_->widget(i))) page->Retranslate();
  }
}

CPhotoMainFrame::~CPhotoMainFrame() {
  // The pages go before the stack that shows them.
  controller_.reset();
}

void CPhotoMainFrame::PushPage(QWidget* page) { controller_->PushPage(page); }

QWidget* CPhotoMainFrame::TopPage() const { return controller_->TopPage(); }

void CPhotoMainFrame::closeEvent(QCloseEvent* event) {
  // While a scan runs its progress window takes the request as a Cancel.
  if (CMainWindowLock::CancelRunningWork()) {
    event->ignore();
    return;
  }
  auto* page = dynamic_cast<IShellPage*>(TopPage());
  if (page != nullptr && !page->CanLeave()) {
    event->ignore();
    return;
  }
  QSettings settings = ProgramSettings();
  settings.setValue(QLatin1String(kWindowSizeKey), isMaximized() ? normalGeometry().size() : size());
  SaveProgramSettings(settings);
  event->accept();
}

namespace {
std::function<void(const QString&)>& AddressOpener() {
  static std::function<void(const QString&)> opener;
  return opener;
}
}  // namespace

void CPhotoMainFrame::SetAddressOpener(std::function<void(const QString&)> opener) {
  AddressOpener() = std::move(opener);
}

void CPhotoMainFrame::OpenAddress(const QString& address) {
  WriteLog(2, "opening %s", address.toUtf8().constData());
  if (AddressOpener()) {
    AddressOpener()(address);
    return;
  }
  QDesktopServices::openUrl(QUrl(address));
}

void CPhotoMainFrame::ShowHelp() {
  QDialog* help = CreateHelpWindow(this);
  help->show();
}

void CPhotoMainFrame::ShowAbout() { ShowAboutBox(this); }

}  // namespace tarnwick::app
