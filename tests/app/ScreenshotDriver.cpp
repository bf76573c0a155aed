// Shows the recovery modes' pages and progress dialogs for
// scripts/screenshots (run under Xvfb with a window manager) and saves what
// the screen shows into PNG files: the general edition's first page, the
// lost-partition and full-scan partition pages as real scans of a fixture
// disk leave them, and the three progress dialogs as real dialogs over the
// window while it is locked. Every picture is the window with its frame.
//   app_screens OUTPUT_FOLDER [CARD_IMAGE]
// With a card image, only the deleted-file listing of its first folder that
// holds files is saved instead (browser-deleted-en.png).
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/BrowserPage.h"
#include "app/BuildTreeDialog.h"
#include "app/Config.h"
#include "app/Dialogs.h"
#include "app/HomePage.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/PartitionPages.h"
#include "app/PartitionSearchDialogs.h"
#include "app/ScanDialog.h"
#include "app/Shell.h"
#include "storage/StorageDev.h"
#include "support/TestSupport.h"

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

QString gOut;

// Waits until the window manager has framed window and placed it.
void Settle(QWidget& window) {
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "screenshots: a window was not shown\n");
  for (int i = 0; i < 20 && window.frameGeometry() == window.geometry(); ++i) QTest::qWait(50);
  QTest::qWait(400);
}

// The screen where the window is, with its frame: the dialog, when there is
// one, is shown as the window's own dialog and is in the picture too.
void Save(QWidget& window, QDialog* dialog, const char* name) {
  QRect area = window.frameGeometry();
  if (dialog != nullptr) {
    dialog->adjustSize();
    dialog->show();
    Settle(*dialog);
    area = area.united(dialog->frameGeometry());
  }
  QApplication::processEvents();
  QTest::qWait(150);
  const QPixmap shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const QString path = gOut + QLatin1Char('/') + QLatin1String(name);
  shot.save(path);
  std::fprintf(stderr, "screenshots: %s (%dx%d)\n", path.toUtf8().constData(), shot.width(), shot.height());
  if (dialog != nullptr) dialog->hide();
}

// A fixture unpacked into folder, as the file the user opens.
QString Fixture(const std::string& name, const std::filesystem::path& folder, const std::string& as) {
  const std::string bytes = test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/" + name}).out;
  test::WriteFile(folder / as, bytes);
  return QString::fromStdString((folder / as).string());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: app_screens OUTPUT_FOLDER\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  InitResources();
  QApplication::setWindowIcon(ProgramIcon());
  ChooseIconTheme();
  TextCatalog::Instance().Reset();
  // No message box may stop the run.
  SetMessageSink([](const Message& m) { std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData()); });
  SetQuestionSink([](const Message&) { return false; });
  CPreparingFullScanDlg::SetDefaultDurationMs(10);

  QWidget window;
  window.setWindowTitle(CDRConfig().GetMainTitle());
  auto* stack = new QStackedWidget;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack);
  CDRRecModeController controller(stack);
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "tarnwick-screens-none";
  DeviceListSources none;
  none.sysBlockDir = empty / "sys";
  none.devDir = (empty / "dev").string();
  none.mountInfo = empty / "mountinfo";
  none.byUuidDir = empty / "uuid";
  none.floppies = {};
  auto* home = new CDRPageHome2(controller, none);
  controller.PushPage(home);
  window.resize(CPhotoMainFrame::kWidth, CPhotoMainFrame::kHeight);
  window.move(0, 0);
  window.show();
  Settle(window);

  if (argc >= 3) {
    // Deleted recovery of the card: the list of its first folder that holds
    // files, sorted by the time the photos were taken.
    home->SelectMode(kModeDeleted);
    home->OpenImage(QString::fromLocal8Bit(argv[2]));
    home->ScanRow(0);
    auto* browser = dynamic_cast<CPhotoFileBrowserPage*>(controller.TopPage());
    if (browser == nullptr) {
      std::fprintf(stderr, "screenshots: no file browser\n");
      return 1;
    }
    std::vector<CFileNode*> pending{browser->Root()};
    while (!pending.empty()) {
      CFileNode* node = pending.back();
      pending.pop_back();
      bool files = false;
      for (CFileNode* c = node->firstChild; c != nullptr; c = c->nextSibling)
        if (c->firstChild != nullptr)
          pending.push_back(c);
        else
          files = true;
      if (files) {
        browser->ShowFolder(node);
        break;
      }
    }
    Settle(window);
    Save(window, nullptr, "browser-deleted-en.png");
    return 0;
  }

  test::TempDir files;
  home->OpenImage(Fixture("partition/lost-wiped.img.xz", files.path(), "old-disk.img"));
  home->OpenImage(Fixture("fat/fat32.img.xz", files.path(), "usb-stick.img"));
  Save(window, nullptr, "home-full-en.png");
  home->SelectMode(kModeDeleted);

  {
    CMainWindowLock lock(&window);
    CBuildDirectoryDlg dialog(&window);
    dialog.BeginStage(QStringLiteral("Building FAT directory tree..."), 1000);
    dialog.SetPosition(420);
    Save(window, &dialog, "building-tree-en.png");
  }
  home->SelectMode(kModePartition);
  Save(window, nullptr, "home-partition-en.png");
  {
    CMainWindowLock lock(&window);
    CQuickScanDialog dialog(&window, QStringLiteral("old-disk.img"));
    dialog.SetRange(0, 3000);
    dialog.SetStep(1);
    dialog.Step(1240);
    Save(window, &dialog, "quick-scan-en.png");
  }
  {
    CMainWindowLock lock(&window);
    CPreparingFullScanDlg dialog(&window, 1000000);
    dialog.Bar()->setValue(7);
    Save(window, &dialog, "preparing-full-scan-en.png");
  }

  home->ScanRow(0);  // partition recovery of the disk: the lost-partition page
  auto* lost = dynamic_cast<CDRLostPartitionPage*>(controller.TopPage());
  if (lost == nullptr) {
    std::fprintf(stderr, "screenshots: no lost-partition page\n");
    return 1;
  }
  lost->SelectRow(1);
  Save(window, nullptr, "lost-partitions-en.png");
  lost->RunFullScan();
  auto* found = dynamic_cast<CFullScanPartitionPage*>(controller.TopPage());
  if (found == nullptr) {
    std::fprintf(stderr, "screenshots: no full-scan partition page\n");
    return 1;
  }
  found->SelectRow(0);
  Save(window, nullptr, "full-scan-partitions-en.png");
  return 0;
}
