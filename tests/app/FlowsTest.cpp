// The recovery modes of the general edition on the offscreen platform: the
// home page with its four modes, deleted, full and partition recovery run
// from a row's "SCAN" button over real file-system images, the progress
// dialogs ("Building directory tree", "Quick scan lost partitons",
// "Preparing Full Scan", "Full Scan") and a cancel at each, and the two
// partition pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/BuildTreeDialog.h"
#include "app/HomePage.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/PartitionPages.h"
#include "app/PartitionSearchDialogs.h"
#include "app/ScanFlows.h"
#include "flows/FullFlow.h"
#include "scan/ScanOptions.h"
#include "scan/SearchedPartitionInfo.h"
#include "storage/StorageDev.h"
#include "support/TestSupport.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
  const test::CommandResult r = test::RunCommand({"xz", "-dc", (fs::path(TARNWICK_FIXTURES_DIR) / name).string()});
  EXPECT_EQ(r.exitCode, 0) << name;
  return r.out;
}

// An image in memory whose reads wait while the gate is closed.
class GateDevice : public IStorageDev {
 public:
  explicit GateDevice(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return open_; });
    }
    if (first + count > GetSectorCount() || count > GetSectorCount()) return false;
    std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
    return true;
  }
  std::uint64_t GetSectorCount() override { return bytes_.size() / 512; }
  int GetDeviceKind() const override { return kDevKindDisk; }
  void SetOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }

 private:
  std::string bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

DeviceListSources NoMachineDisks(const test::TempDir& dir) {
  DeviceListSources s;
  s.sysBlockDir = dir.path() / "no-sys-block";
  s.devDir = (dir.path() / "no-dev").string();
  s.mountInfo = dir.path() / "no-mountinfo";
  s.byUuidDir = dir.path() / "no-by-uuid";
  s.floppies = {};
  return s;
}

// Pictures planted 64 KiB apart on zeros: a disk without any file system.
std::string PicturesOnly() {
  std::string image(64 * 1024, '\0');
  for (const char* name : {"picture.png", "picture87a.gif"}) {
    image += test::ReadFile(fs::path(TARNWICK_FIXTURES_DIR) / "pictures" / name);
    image.resize((image.size() / 65536 + 1) * 65536, '\0');
  }
  image.resize(image.size() + 65536, '\0');
  return image;
}

// A disk whose table is gone: zeros, with the FAT12 volume of the fixtures
// (files and folders) at cylinder 1 of the 255 x 63 geometry.
std::string DiskWithLostFat12() {
  std::string disk(16065 * 512, '\0');
  disk += Fixture("fat/fat12.img.xz");
  disk.resize(disk.size() + 2048 * 512, '\0');
  return disk;
}

QWidget* VisibleDialog(const char* objectName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(objectName) && w->isVisible()) return w;
  return nullptr;
}

class FlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextCatalog::Instance().Reset();
    saved_ = GetScanOptions();
    SetMessageSink([this](const Message& m) { messages.push_back(m); });
    SetQuestionSink([this](const Message& m) {
      questions.push_back(m);
      return answer;
    });
    CPreparingFullScanDlg::SetDefaultDurationMs(40);
    stack = new QStackedWidget;
    (new QVBoxLayout(&main))->addWidget(stack);
    controller = std::make_unique<CDRRecModeController>(stack);
    home = new CDRPageHome2(*controller, NoMachineDisks(dir));
    controller->PushPage(home);
    main.resize(970, 680);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  }
  void TearDown() override {
    controller.reset();
    SetMessageSink({});
    SetQuestionSink({});
    GetScanOptions() = saved_;
  }
  GateDevice* AddImage(std::string bytes, const QString& name) {
    auto device = std::make_unique<GateDevice>(std::move(bytes));
    GateDevice* raw = device.get();
    home->AddImageDevice(std::move(device), name);
    return raw;
  }
  // Presses Cancel on a dialog once it is up, while the device holds the
  // worker, then lets the worker go on.
  void CancelWhenShown(const char* dialogName, GateDevice* gate) {
    if (gate != nullptr) gate->SetOpen(false);
    auto* timer = new QTimer(&main);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [this, timer, dialogName, gate] {
      QWidget* dialog = VisibleDialog(dialogName);
      if (dialog == nullptr) return;
      timer->stop();
      sawDialog = true;
      contentDisabled = !stack->isEnabled();
      QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
      if (gate != nullptr) gate->SetOpen(true);
    });
    timer->start();
  }
  // A disk image file opened as the user opens one.
  void OpenFile(const std::string& bytes, const std::string& name) {
    test::WriteFile(dir / name, bytes);
    ASSERT_TRUE(home->OpenImage(QString::fromStdString((dir / name).string())));
  }
  bool ResultShown() const {
    QWidget* top = controller->TopPage();
    return controller->PageCount() == 2 && top != home && dynamic_cast<CFullScanPartitionPage*>(top) == nullptr &&
           dynamic_cast<CDRLostPartitionPage*>(top) == nullptr;
  }

  test::TempDir dir;
  QWidget main;
  QStackedWidget* stack = nullptr;
  std::unique_ptr<CDRRecModeController> controller;
  CDRPageHome2* home = nullptr;
  std::vector<Message> messages;
  std::vector<Message> questions;
  bool answer = true;
  bool sawDialog = false;
  bool contentDisabled = false;

 private:
  ScanOptions saved_;
};

// --- Home page ----------------------------------------------------------------------

TEST_F(FlowsTest, HomePageOffersFourModesAndListsDevicesByMode) {
  EXPECT_EQ(controller->GetMode(), kModeFull);
  EXPECT_TRUE(home->ModeButton(kModeFull)->isChecked());
  const QString titles[] = {QStringLiteral("Deleted Recovery"), QStringLiteral("Full Recovery"),
                            QStringLiteral("Partition Recovery"), QStringLiteral("Digital Media Recovery")};
  for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(home->ModeButton(mode)->text(), titles[mode]);

  AddImage(Fixture("fat/fat12.img.xz"), QStringLiteral("fat12.img"));
  AddImage(std::string(1024 * 1024, '\0'), QStringLiteral("blank.img"));
  // Full recovery lists volumes, unknown ones too.
  ASSERT_EQ(home->Model()->GetRowCount(), 2);
  EXPECT_EQ(home->RowKind(0), 0);
  EXPECT_EQ(home->RowKind(1), 7);
  EXPECT_EQ(home->List()->Adapter()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Volume"));
  const QString fullInfo = home->Description()->text();

  // Deleted recovery hides the volume of unknown file system.
  home->ModeButton(kModeDeleted)->click();
  EXPECT_EQ(controller->GetMode(), kModeDeleted);
  EXPECT_FALSE(home->ModeButton(kModeFull)->isChecked());
  ASSERT_EQ(home->Model()->GetRowCount(), 1);
  EXPECT_TRUE(
      QString::fromStdU16String(home->Model()->GetText(0, kDeviceColumnName)).startsWith(QStringLiteral("fat12.img")));
  EXPECT_NE(home->Description()->text(), fullInfo);

  // Partition recovery lists disks.
  home->ModeButton(kModePartition)->click();
  EXPECT_EQ(home->Model()->GetRowCount(), 2);
  EXPECT_EQ(home->List()->Adapter()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Device"));
  home->ModeButton(kModeMedia)->click();
  EXPECT_EQ(controller->GetModeTitle(kCurrentMode), QStringLiteral("Digital Media Recovery"));
}

// --- Deleted recovery ------------------------------------------------------------------

TEST_F(FlowsTest, DeletedRecoveryBuildsTheTreeAndShowsIt) {
  for (const char* fixture : {"fat/fat12.img.xz", "exfat/deleted.img.xz", "ntfs/deleted.img.xz"}) {
    SCOPED_TRACE(fixture);
    home->SelectMode(kModeDeleted);
    AddImage(Fixture(fixture), QString::fromLatin1(fixture));
    const int row = home->Model()->GetRowCount() - 1;
    home->List()->ClickButton(row, kDeviceColumnOperation);
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    EXPECT_TRUE(ResultShown());
    EXPECT_TRUE(stack->isEnabled());
    controller->GoHome();
  }
}

TEST_F(FlowsTest, DeletedRecoveryOfAnUnknownFileSystemSays280) {
  std::string bitlocker(1024 * 1024, '\0');
  std::memcpy(bitlocker.data() + 3, "-FVE-FS-", 8);
  bitlocker[510] = '\x55';
  bitlocker[511] = '\xaa';
  home->SelectMode(kModeDeleted);
  AddImage(bitlocker, QStringLiteral("locked.img"));
  ASSERT_EQ(home->Model()->GetRowCount(), 1);
  EXPECT_EQ(home->RowKind(0), 9);
  home->ScanRow(0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("The file system cannot be recognized."));
  EXPECT_EQ(messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(controller->PageCount(), 1);

  // A full recovery without a device says so.
  RunFullRecovery(*controller, &main, nullptr, QStringLiteral("none"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, QStringLiteral("FullScan pDevice==NULL return"));
  EXPECT_EQ(controller->PageCount(), 1);
}

TEST_F(FlowsTest, CancellingTheTreeBuildShowsNothing) {
  home->SelectMode(kModeDeleted);
  GateDevice* gate = AddImage(Fixture("fat/fat16.img.xz"), QStringLiteral("fat16.img"));
  CancelWhenShown("BuildDirectoryDialog", gate);
  home->ScanRow(0);
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(contentDisabled);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, QStringLiteral("Abort building?"));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(controller->PageCount(), 1);
  EXPECT_TRUE(stack->isEnabled());
}

// Counts the times a widget of that name is shown.
class ShowCounter : public QObject {
 public:
  explicit ShowCounter(QString name) : name_(std::move(name)) { qApp->installEventFilter(this); }
  ~ShowCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == name_) ++shown;
    return false;
  }
  int shown = 0;

 private:
  QString name_;
};

TEST_F(FlowsTest, MediaRecoveryBuildsTheVolumesTreeWithTheBorderlessDialog) {
  home->SelectMode(kModeMedia);
  EXPECT_EQ(GetScanOptions().rawFileTypes.empty(), false);
  OpenFile(Fixture("fat/fat12.img.xz"), "card.img");
  ShowCounter borderless(QStringLiteral("BuildDirectoryNoneBorder"));
  ShowCounter scan(QStringLiteral("FullScanDialog"));
  home->ScanRow(home->Model()->GetRowCount() - 1);
  EXPECT_EQ(scan.shown, 1);
  EXPECT_EQ(borderless.shown, 1);
  EXPECT_EQ(VisibleDialog("BuildDirectoryNoneBorder"), nullptr);
  EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
  EXPECT_TRUE(ResultShown());
}

// --- Build dialog -----------------------------------------------------------------------

TEST_F(FlowsTest, BuildDialogTakesReportsFromAWorkerAndAsksBeforeCancelling) {
  CBuildDirectoryDlg dialog(&main);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Building directory tree"));
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Building directory tree..."));
  EXPECT_EQ(dialog.Bar()->maximum(), 100);
  EXPECT_EQ(dialog.ElapsedLabel()->text(), QStringLiteral("00:00:00"));
  EXPECT_EQ(ElapsedText(3723000), QStringLiteral("01:02:03"));
  CDIRBuildCallback callback(&dialog);
  std::thread worker([&] {
    callback.BeginStage(u"Reading", 40);
    // Reports that come thick and fast are handed on together.
    for (int i = 0; i < 10; ++i) callback.Advance(1);
    callback.Advance(5);
  });
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Reading"));
  EXPECT_EQ(dialog.Bar()->maximum(), 40);
  callback.Flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.Bar()->value(), 15);

  answer = false;
  dialog.CancelButton()->click();
  EXPECT_FALSE(dialog.IsCancelled());
  EXPECT_EQ(callback.PollCancel(), 0);
  answer = true;
  QTest::keyClick(&dialog, Qt::Key_Escape);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].text, QStringLiteral("Abort building?"));
  EXPECT_TRUE(dialog.IsCancelled());
  EXPECT_FALSE(dialog.CancelButton()->isEnabled());
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Cancelling..."));
  EXPECT_EQ(callback.PollCancel(), kBuildCancelled);
  EXPECT_EQ(callback.Advance(1), kBuildCancelled);
  dialog.RequestCancel();
  EXPECT_EQ(questions.size(), 2u);

  // The exFAT build's bar: the rounded percentage, forward only.
  CBuildDirectoryNoneBorder borderless(&main);
  EXPECT_TRUE(borderless.windowFlags().testFlag(Qt::FramelessWindowHint));
  CRecoverProgressImpl exfat(&borderless);
  exfat.BeginStage(u"exFAT", 3);
  exfat.Advance(1);
  EXPECT_EQ(exfat.Shown(), 33);
  exfat.SetPosition(0);
  EXPECT_EQ(exfat.Shown(), 33);
  exfat.Advance(2);
  EXPECT_EQ(exfat.Shown(), 67);
  QCoreApplication::processEvents();
  EXPECT_EQ(borderless.Bar()->maximum(), 100);
  EXPECT_EQ(borderless.Bar()->value(), 67);
}

// Both build dialogs, and the question of their Cancel, open centred over
// their parents (under a window manager too, where a window's place is the
// manager's unless the program asks for one). No keeps the build going.
TEST_F(FlowsTest, BuildDialogsAndTheirQuestionOpenCentredOverTheirParents) {
  SetQuestionSink({});
  main.resize(640, 420);  // inside the smallest screen (the offscreen one is 800 x 600)
  main.move(60, 70);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  for (const BuildProgressKind kind : {BuildProgressKind::kBorderless, BuildProgressKind::kTree}) {
    const char* name = kind == BuildProgressKind::kBorderless ? "BuildDirectoryNoneBorder" : "BuildDirectoryDialog";
    SCOPED_TRACE(name);
    std::atomic<bool> release{false};
    QRect dialogFrame;
    QRect questionFrame;
    QTimer::singleShot(300, [&] {
      QWidget* dialog = VisibleDialog(name);
      if (dialog == nullptr) return release.store(true);
      // A window manager places and frames a window a moment after it is
      // shown (later on a loaded machine): the frames are read once they
      // are centred, or after a few seconds.
      const auto centred = [](QWidget* w, QPoint over) {
        return (w->frameGeometry().center() - over).manhattanLength() <= 6;
      };
      (void)QTest::qWaitFor([&] { return centred(dialog, main.frameGeometry().center()); }, 3000);
      dialogFrame = dialog->frameGeometry();
      dialog->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
      QTimer::singleShot(300, [&, centred] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          auto* box = qobject_cast<QMessageBox*>(w);
          if (box == nullptr || !box->isVisible() || box->text() != QStringLiteral("Abort building?")) continue;
          (void)QTest::qWaitFor([&] { return centred(box, dialogFrame.center()); }, 3000);
          questionFrame = box->frameGeometry();
          box->button(QMessageBox::No)->click();
        }
        release.store(true);
      });
    });
    const bool cancelled = RunBuildWithDialog(&main, kind, [&](IDIRBuildCallback& callback) {
      while (!release.load()) {
        callback.PollCancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    EXPECT_FALSE(cancelled);
    ASSERT_TRUE(dialogFrame.isValid());
    ASSERT_TRUE(questionFrame.isValid());
    const QPoint centre = main.frameGeometry().center();
    EXPECT_LE((dialogFrame.center() - centre).manhattanLength(), 6)
        << dialogFrame.x() << "," << dialogFrame.y() << " " << dialogFrame.width() << "x" << dialogFrame.height();
    EXPECT_LE((questionFrame.center() - dialogFrame.center()).manhattanLength(), 6)
        << questionFrame.x() << "," << questionFrame.y() << " " << questionFrame.width() << "x"
        << questionFrame.height();
  }
}

// --- Full recovery ------------------------------------------------------------------------

TEST_F(FlowsTest, FullRecoveryBuildsTheSuggestedPartitionsWithoutShowingThem) {
  AddImage(Fixture("ntfsfull/requick.img.xz"), QStringLiteral("requick.img"));
  ASSERT_EQ(home->Model()->GetRowCount(), 1);
  home->ScanRow(0);
  EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
  EXPECT_TRUE(ResultShown());
  EXPECT_TRUE(controller->PopPage());  // Back from the result: the first page
  EXPECT_EQ(controller->TopPage(), home);
}

TEST_F(FlowsTest, FullRecoveryOfABlankDiskSaysNoFilesFoundAndCancelStops) {
  GateDevice* gate = AddImage(std::string(2 * 1024 * 1024, '\0'), QStringLiteral("blank.img"));
  home->ScanRow(0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("No files found"));
  EXPECT_EQ(controller->PageCount(), 1);

  messages.clear();
  CancelWhenShown("FullScanDialog", gate);
  home->ScanRow(0);
  EXPECT_TRUE(sawDialog);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, QStringLiteral("Do you want to stop scanning?"));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(controller->PageCount(), 1);
}

// --- Partition recovery ----------------------------------------------------------------------

TEST_F(FlowsTest, PartitionRecoveryListsLostPartitionsAndBuildsTheSelectedOne) {
  home->SelectMode(kModePartition);
  OpenFile(Fixture("partition/lost-wiped.img.xz"), "lost.img");
  OpenFile(DiskWithLostFat12(), "fat12-lost.img");
  home->ScanRow(0);
  auto* page = dynamic_cast<CDRLostPartitionPage*>(controller->TopPage());
  ASSERT_NE(page, nullptr);
  // The three volumes of the wiped disk (lost.manifest).
  ASSERT_EQ(page->Model()->GetRowCount(), 3);
  EXPECT_EQ(page->Model()->GetText(0, 0), u"Lost(LOSTFAT32-FAT32)");
  EXPECT_EQ(page->Model()->GetText(1, 0), u"Lost(LOSTNTFS-NTFS)");
  EXPECT_EQ(page->Model()->GetText(2, 0), u"Lost(LOSTFAT16-FAT16)");
  EXPECT_EQ(page->Model()->GetNumber(1, 1), 32130 * 512);
  EXPECT_EQ(page->List()->Adapter()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Lost Partition"));
  page->Buttons().next->click();  // nothing selected
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("Please select a partition to recover."));
  EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
  page->Buttons().back->click();  // no question on this page
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(controller->TopPage(), home);

  // The FAT12 volume with files: built and shown.
  messages.clear();
  home->ScanRow(1);
  page = dynamic_cast<CDRLostPartitionPage*>(controller->TopPage());
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->Model()->GetRowCount(), 1);
  EXPECT_EQ(page->Model()->GetText(0, 0), u"Lost(TARNWICK-FAT12)");
  page->SelectRow(0);
  EXPECT_EQ(page->Layout()->Selected(), 0);
  page->Buttons().next->click();
  EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
  ASSERT_EQ(controller->PageCount(), 3);
  controller->PopPage();
  EXPECT_EQ(controller->TopPage(), page);
}

TEST_F(FlowsTest, QuickSearchThatFindsNothingPreparesTheFullScan) {
  home->SelectMode(kModePartition);
  AddImage(PicturesOnly(), QStringLiteral("card.img"));
  // Cancelling "Preparing Full Scan" leaves the user on the first page.
  CancelWhenShown("PreparingFullScanDialog", nullptr);
  home->ScanRow(0);
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(controller->PageCount(), 1);
  EXPECT_TRUE(messages.empty());

  // Otherwise the full scan runs; with no partition the carved files show.
  home->ScanRow(0);
  EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
  EXPECT_TRUE(ResultShown());
}

TEST_F(FlowsTest, AFullScanOfPartitionRecoveryThatFindsNothingSays331) {
  home->SelectMode(kModePartition);
  AddImage(std::string(2 * 1024 * 1024, '\0'), QStringLiteral("blank.img"));
  home->ScanRow(0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("Can not find any files on this device."));
  EXPECT_EQ(controller->PageCount(), 1);
}

TEST_F(FlowsTest, CancellingTheQuickScanStaysOnTheFirstPage) {
  home->SelectMode(kModePartition);
  GateDevice* gate = AddImage(DiskWithLostFat12(), QStringLiteral("lost.img"));
  CancelWhenShown("QuickScanDialog", gate);
  home->ScanRow(0);
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(contentDisabled);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, QStringLiteral("Do you want to stop scanning?"));
  EXPECT_EQ(controller->PageCount(), 1);
  EXPECT_TRUE(messages.empty());
}

TEST_F(FlowsTest, QuickScanDialogTakesTheRangeAsItIs) {
  CQuickScanDialog dialog(&main, QStringLiteral("disk.img"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quick scan lost partitons"));
  dialog.SetRange(0, 123456);
  dialog.SetStep(1);
  dialog.Step();
  dialog.Step(9);
  EXPECT_EQ(dialog.Bar()->maximum(), 123456);
  EXPECT_EQ(dialog.Bar()->value(), 10);
  dialog.SetPosition(500);
  EXPECT_EQ(dialog.Bar()->value(), 500);
  // Enter closes nothing; Escape asks like Cancel.
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(questions.empty());
  EXPECT_FALSE(dialog.IsCancelled());
  QTest::keyClick(&dialog, Qt::Key_Escape);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, QStringLiteral("Do you want to stop scanning?"));
  EXPECT_TRUE(dialog.IsCancelled());
  EXPECT_FALSE(dialog.CancelButton()->isEnabled());
}

// --- Full-scan partition page --------------------------------------------------------------

// A session with ten FAT32 candidates the engine suggests, one after the
// other on a blank disk.
std::shared_ptr<FullScanSession> TenCandidates(IStorageDev& disk) {
  auto session = std::make_shared<FullScanSession>(disk);
  for (int i = 0; i < 10; ++i) {
    ScoredCandidate c;
    c.partition = std::make_unique<CSearchedPartitionInfo>();
    c.partition->fileSystemType = 2;
    c.partition->firstSector = c.partition->originalFirstSector = 2048 + i * 1024;
    c.partition->sectorCount = 1024;
    c.partition->sectorsPerCluster = 8;
    c.score = 1.0 - i * 0.01;
    c.selected = true;
    session->Candidates().push_back(std::move(c));
  }
  return session;
}

TEST_F(FlowsTest, FullScanPartitionPageChecksAtMostEightAndAsksBeforeLeaving) {
  GateDevice* disk = AddImage(std::string(16 * 1024 * 1024, '\0'), QStringLiteral("disk.img"));
  auto* page = new CFullScanPartitionPage(*controller, TenCandidates(*disk), QStringLiteral("disk.img"));
  controller->PushPage(page);
  // Suggested only: 8 listed and checked.
  EXPECT_EQ(page->Model()->GetRowCount(), 8);
  EXPECT_EQ(page->Model()->CheckedCount(), 8u);
  EXPECT_EQ(page->List()->Adapter()->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Suggested"));
  page->ShowMoreButton()->click();
  EXPECT_EQ(page->Model()->GetRowCount(), 10);
  EXPECT_EQ(page->Model()->CheckedCount(), 8u);
  page->SelectRow(9);
  EXPECT_EQ(page->Layout()->Selected(), 9);
  EXPECT_FALSE(page->Layout()->grab().isNull());

  page->UncheckAllButton()->click();
  EXPECT_EQ(page->Model()->CheckedCount(), 0u);
  EXPECT_EQ(page->Next(), CFullScanPartitionPage::NextOutcome::kNoneChecked);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("Please check the partitions you want to recover."));
  EXPECT_EQ(messages[0].icon, MessageIcon::Warning);

  page->CheckAllButton()->click();
  page->Model()->ToggleCheck(9, kListUnchecked);  // nine checked
  EXPECT_EQ(page->Model()->CheckedCount(), 9u);
  page->Buttons().next->click();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, QStringLiteral("Please select no more than 8 partitions."));
  EXPECT_EQ(messages[1].icon, MessageIcon::Information);
  EXPECT_EQ(controller->PageCount(), 2);  // no scan

  // Back asks first; No stays.
  answer = false;
  page->Buttons().back->click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text,
            QStringLiteral("Are you sure you want to leave this interface? You'll need to do the scan again. "));
  EXPECT_EQ(controller->TopPage(), page);
  answer = true;
  page->Buttons().back->click();
  EXPECT_EQ(controller->TopPage(), home);
}

TEST_F(FlowsTest, LostPartitionPageFullScanShowsTheFullScanPartitionPage) {
  home->SelectMode(kModePartition);
  OpenFile(DiskWithLostFat12(), "fat12-lost.img");
  home->ScanRow(0);
  auto* lost = dynamic_cast<CDRLostPartitionPage*>(controller->TopPage());
  ASSERT_NE(lost, nullptr);
  lost->FullScanButton()->click();
  auto* page = dynamic_cast<CFullScanPartitionPage*>(controller->TopPage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(controller->PageCount(), 3);
  ASSERT_GT(page->Model()->GetRowCount(), 0);
  EXPECT_GT(page->Model()->CheckedCount(), 0u);
  EXPECT_LE(page->Model()->CheckedCount(), 8u);
  EXPECT_EQ(page->Next(), CFullScanPartitionPage::NextOutcome::kShown);
  EXPECT_EQ(controller->PageCount(), 4);
  EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

}  // namespace
}  // namespace tarnwick::app
