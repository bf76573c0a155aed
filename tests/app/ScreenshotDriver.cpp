// Draws the recovery modes' pages and progress dialogs into PNG files for
// scripts/screenshots (run under Xvfb): the general edition's first page,
// the lost-partition and full-scan partition pages as real scans of a
// fixture disk leave them, and the three progress dialogs over the window
// as they look while they run. Without a window manager dialogs have no
// title bar, as in the other screenshots.
//   app_screens OUTPUT_FOLDER
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/BuildTreeDialog.h"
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

void Save(QWidget& window, QWidget* dialog, const char* name) {
  QApplication::processEvents();
  QTest::qWait(150);
  QPixmap shot = window.grab();
  if (dialog != nullptr) {
    dialog->adjustSize();
    const QPixmap over = dialog->grab();
    QPainter p(&shot);
    p.drawPixmap((shot.width() - over.width()) / 2, (shot.height() - over.height()) / 2, over);
  }
  const QString path = gOut + QLatin1Char('/') + QLatin1String(name);
  shot.save(path);
  std::fprintf(stderr, "screenshots: %s\n", path.toUtf8().constData());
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
  TextCatalog::Instance().Reset();
  // No message box may stop the run.
  SetMessageSink([](const Message& m) { std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData()); });
  SetQuestionSink([](const Message&) { return false; });
  CPreparingFullScanDlg::SetDefaultDurationMs(10);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tarnwick Pro"));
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
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "screenshots: the window was not shown\n");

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
