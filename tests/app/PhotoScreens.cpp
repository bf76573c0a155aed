// Shows every page and dialog of the photo edition for scripts/screenshots
// (run under Xvfb with a window manager) in one language at one window
// size, and saves what the screen shows into PNG files: the drive page with
// the card opened, the advanced settings, the scan, the browser (list,
// thumbnails, the type tree), the search and find dialogs, the preview, the
// destination, progress and completion dialogs, a message box, the help and
// language menus, the about box and the user guide. Each picture is the
// main window with its frame and what is open over it.
//   photo_screens OUTPUT_FOLDER LANGUAGE_NUMBER WIDTHxHEIGHT CARD_IMAGE
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

#include "app/BrowserPage.h"
#include "app/Config.h"
#include "app/Dialogs.h"
#include "app/DrivePage.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/ListView.h"
#include "app/MainFrame.h"
#include "app/RecoverDialogs.h"
#include "app/Messages.h"
#include "app/Shell.h"
#include "raw/FileTypeRegistry.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

QString gOut;
QString gSuffix;  // "-de-610"
CPhotoMainFrame* gFrame = nullptr;

void Wait(int ms) { QTest::qWait(ms); }

// The screen where the windows are, with their frames.
void Grab(const char* name, const std::vector<QWidget*>& windows) {
  QRect area;
  for (QWidget* w : windows) area = area.united(w->isWindow() ? w->frameGeometry() : w->geometry());
  QApplication::processEvents();
  const QPixmap shot = gFrame->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const QString path = gOut + QLatin1Char('/') + QLatin1String(name) + gSuffix + QStringLiteral(".png");
  shot.save(path);
  std::fprintf(stderr, "screenshots: %s (%dx%d)\n", path.toUtf8().constData(), shot.width(), shot.height());
}

using Wanted = std::function<bool(QWidget*)>;

// A window other than the main one that is up (a dialog, a menu) and is
// the one wanted.
QWidget* OpenWindow(const Wanted& wanted) {
  std::vector<QWidget*> candidates;
  if (QWidget* popup = QApplication::activePopupWidget()) candidates.push_back(popup);
  if (QWidget* modal = QApplication::activeModalWidget()) candidates.push_back(modal);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QDialog*>(w) != nullptr) candidates.push_back(w);
  for (QWidget* w : candidates)
    if (w != gFrame && w->isVisible() && (!wanted || wanted(w))) return w;
  return nullptr;
}

// Once a wanted window is up and framed, saves it over the main window and
// closes it through done (reject when none). Returns the watch, which ends
// by itself once it has found its window.
QPointer<QTimer> Watch(const char* name, const Wanted& wanted, const std::function<void(QWidget*)>& done = {},
                       int settleMs = 700) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* found = OpenWindow(wanted);
    if (found == nullptr) return;
    timer->stop();
    timer->deleteLater();
    const QPointer<QWidget> w(found);
    QTimer::singleShot(settleMs, [=] {
      if (w == nullptr || !w->isVisible()) {
        std::fprintf(stderr, "screenshots: %s closed before its picture\n", name);
        return;
      }
      Grab(name, {gFrame, w});
      if (done) {
        done(w);
      } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
        dialog->reject();
      } else {
        w->close();
      }
    });
  });
  timer->start(50);
  return timer;
}

// Runs action (which opens a window and may block in its loop) with a
// watch for the first window it opens; a watch that found nothing ends with
// the action.
void ShootOpened(const char* name, const std::function<void()>& action,
                 const std::function<void(QWidget*)>& done = {}, int settleMs = 700) {
  QPointer<QTimer> watch = Watch(name, {}, done, settleMs);
  action();
  Wait(settleMs + 300);
  if (watch != nullptr) {
    std::fprintf(stderr, "screenshots: %s did not open\n", name);
    watch->deleteLater();
  }
}

QAbstractButton* ButtonNamed(QWidget* top, const char* objectName) {
  return top->findChild<QAbstractButton*>(QLatin1String(objectName));
}

CFileNode* FindFolder(CFileNode* node, std::u16string_view name) {
  for (CFileNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->properties != nullptr && c->properties->GetNameView() == name) return c;
    if (CFileNode* found = FindFolder(c, name)) return found;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: photo_screens OUTPUT_FOLDER LANGUAGE_NUMBER WIDTHxHEIGHT CARD_IMAGE\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  const int language = std::atoi(argv[2]);
  const QStringList size = QString::fromLatin1(argv[3]).split(QLatin1Char('x'));
  const QString card = QString::fromLocal8Bit(argv[4]);
  InitResources();
  QApplication::setWindowIcon(ProgramIcon());
  ChooseIconTheme();
  QSettings settings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName());
  TextCatalog::Instance().SelectLanguage(language, settings);
  gSuffix = QLatin1Char('-') + TextCatalog::Instance().code().toLower() + QLatin1Char('-') + size.value(0);

  CPhotoMainFrame frame;
  gFrame = &frame;
  frame.resize(size.value(0).toInt(), size.value(1).toInt());
  frame.move(0, 0);
  frame.show();
  if (!QTest::qWaitForWindowExposed(&frame)) return 1;
  Wait(800);
  Grab("drive-page-empty", {&frame});

  auto* drives = dynamic_cast<CPhotoPartiPage*>(frame.TopPage());
  if (drives == nullptr) return 1;
  ShootOpened("help-menu", [&] { QTest::mouseClick(frame.findChild<QToolButton*>(QStringLiteral("Help")), Qt::LeftButton); });
  ShootOpened("language-menu", [&] { QTest::mouseClick(frame.LanguageButton(), Qt::LeftButton); });
  ShootOpened("advanced-settings", [&] { ButtonNamed(drives, "AdvancedSettings")->click(); });
  ShootOpened("open-image-dialog", [&] { ButtonNamed(drives, "OpenDiskImage")->click(); });
  ShootOpened("about", [&] { ShowAboutBox(&frame); });
  {
    QDialog* guide = CreateHelpWindow(&frame);
    guide->resize(frame.size());  // the guide at the size of the window
    guide->show();
    Wait(800);
    Grab("user-guide", {guide});
    guide->close();
  }
  if (!drives->OpenImage(card)) return 1;
  // The opened card's row (the machine's disks and volumes are around it),
  // at the foot of the list as it shows.
  int row = drives->Model()->GetRowCount() - 1;
  for (int r = 0; r < drives->Model()->GetRowCount(); ++r)
    if (QString::fromStdU16String(drives->Model()->GetText(r, kDeviceColumnName)) == QFileInfo(card).fileName()) row = r;
  Wait(300);
  drives->List()->scrollTo(drives->List()->Adapter()->index(row, 0), QAbstractItemView::PositionAtBottom);
  Wait(300);
  Grab("drive-page", {&frame});

  // The scan: its dialog while it runs, then the browser on the result.
  ShootOpened("full-scan", [&] { drives->ScanRow(row); }, [](QWidget*) {}, 150);
  auto* browser = dynamic_cast<CPhotoFileBrowserPage*>(frame.TopPage());
  if (browser == nullptr) {
    std::fprintf(stderr, "screenshots: the scan left no browser\n");
    return 1;
  }
  Wait(500);
  Grab("browser-root", {&frame});
  if (CFileNode* camera = FindFolder(browser->Root(), u"100CANON")) browser->ShowFolder(camera);
  Wait(500);
  Grab("browser-list", {&frame});
  browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
  for (int i = 0; i < browser->TypeTree()->topLevelItemCount(); ++i) browser->TypeTree()->topLevelItem(i)->setExpanded(true);
  Wait(400);
  Grab("browser-types", {&frame});
  if (CFileNode* camera = FindFolder(browser->Root(), u"100CANON")) browser->ShowFolder(camera);
  browser->ToggleThumbnails();
  Wait(2500);
  Grab("browser-thumbnails", {&frame});
  browser->ToggleThumbnails();
  ShootOpened("no-files-checked", [&] { browser->RecoverButton()->click(); });
  ShootOpened("search-dialog", [&] { ButtonNamed(browser, "SearchFiles")->click(); });
  ShootOpened("find-dialog", [&] { ButtonNamed(browser, "FindFile")->click(); });
  if (browser->CurrentModel() != nullptr && browser->CurrentModel()->GetRowCount() > 0) {
    ShootOpened("preview", [&] { browser->ActivateRow(0); }, {}, 1200);
  }
  browser->SelectAllToggle();
  // Recover: the destination (OK into the home folder), the progress, the
  // completion.
  SetOpenFolderHandler([](const QString&) { return true; });
  ShootOpened(
      "destination-dialog", [&] { browser->RecoverButton()->click(); },
      [](QWidget* w) {
        // After the picture, OK; the completion follows the copying.
        Watch("completion-dialog", [](QWidget* d) { return dynamic_cast<CSaveCompleteDlg*>(d) != nullptr; },
              [](QWidget* d) { static_cast<QDialog*>(d)->accept(); });
        static_cast<QDialog*>(w)->accept();
      });
  Wait(1500);
  return 0;
}
