// The wizard of the photo edition on the offscreen platform: the mode
// controller's page stack and file types, the list control over an
// IListModel, the drive page over disk images, the "Full Scan" dialog's
// pacing, and media scans run from the "SCAN" button to their end and
// cancelled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/AdvancedSettings.h"
#include "app/BrowserPage.h"
#include "app/Config.h"
#include "app/DrivePage.h"
#include "app/FileDialogs.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/ListView.h"
#include "app/MainFrame.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/ScanDialog.h"
#include "flows/MediaFlow.h"
#include "raw/FileTypeRegistry.h"
#include "recovery/IntelligentSearch.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"
#include "support/TestSupport.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// --- Mode controller ----------------------------------------------------------

TEST(ModeController, PushPopAndHomeDestroyWhatLeavesTheStack) {
  QStackedWidget stack;
  auto controller = std::make_unique<CDRRecModeController>(&stack);
  QPointer<QWidget> first = new QWidget;
  QPointer<QWidget> second = new QWidget;
  QPointer<QWidget> third = new QWidget;
  controller->PushPage(first);
  EXPECT_FALSE(controller->PopPage());  // the first page stays
  controller->PushPage(second);
  controller->PushPage(third);
  EXPECT_EQ(controller->PageCount(), 3);
  EXPECT_EQ(stack.currentWidget(), third.data());
  EXPECT_TRUE(controller->PopPage());
  EXPECT_TRUE(third.isNull());
  EXPECT_EQ(stack.currentWidget(), second.data());
  QPointer<QWidget> fourth = new QWidget;
  controller->PushPage(fourth);
  controller->GoHome();
  EXPECT_EQ(controller->PageCount(), 1);
  EXPECT_TRUE(second.isNull());
  EXPECT_TRUE(fourth.isNull());
  EXPECT_EQ(stack.currentWidget(), first.data());
  EXPECT_EQ(controller->TopPage(), first.data());
  controller.reset();
  EXPECT_TRUE(first.isNull());
}

TEST(ModeController, SetModeChoosesTheFileTypesAndTitles) {
  QStackedWidget stack;
  std::vector<int> every;
  for (const FileTypeEntry& e : FileTypeRegistry()) every.push_back(e.type);
  const std::vector<int> photo = PhotoEditionTypes();
  ASSERT_FALSE(photo.empty());
  ASSERT_LT(photo.size(), every.size());

  CDRRecModeController general(&stack);
  general.SetMode(kModeDeleted);
  EXPECT_EQ(GetScanOptions().rawFileTypes, every);
  general.SetMode(kModeMedia);
  EXPECT_EQ(GetScanOptions().rawFileTypes, photo);  // emptied first
  EXPECT_EQ(general.GetMode(), kModeMedia);
  EXPECT_EQ(general.GetModeTitle(kCurrentMode), QStringLiteral("Digital Media Recovery"));
  EXPECT_EQ(general.GetModeTitle(kModePartition), QStringLiteral("Partition Recovery"));
  EXPECT_EQ(general.GetModeIcon(), QStringLiteral("MediaRecoverySmall.png"));
  general.SetMode(kModeFull);
  EXPECT_EQ(GetScanOptions().rawFileTypes, every);

  // The photo controller appends, once, at start.
  GetScanOptions().rawFileTypes.clear();
  PhotoRecModeController photoController(&stack);
  photoController.SetMode(kModeMedia);
  EXPECT_EQ(GetScanOptions().rawFileTypes, photo);
  EXPECT_EQ(photoController.GetModeTitle(kModeDeleted), QStringLiteral("Photo Recovery"));
  EXPECT_EQ(photoController.GetModeTitle(kCurrentMode), QStringLiteral("Photo Recovery"));
}

// --- List control --------------------------------------------------------------

class SmallModel : public IListModel {
 public:
  struct Row {
    std::u16string name;
    std::int64_t size;
    int check;
    Rgb color;
  };
  std::vector<Row> rows = {
      {u"b.jpg", 300, kListUnchecked, kDefaultTextColor},
      {u"a.png", 100, kListChecked, MakeRgb(0, 0, 255)},
      {u"c.gif", 200, kListPartlyChecked, MakeRgb(0, 160, 0)},
      {u"a.png", 100, kListNoCheckBox, kDefaultTextColor},
  };
  std::vector<std::pair<int, int>> toggles;

  int GetRowCount() const override { return static_cast<int>(rows.size()); }
  std::u16string GetText(int row, int column) const override {
    return column == 2 ? u"SCAN" : rows[static_cast<std::size_t>(row)].name;
  }
  std::int64_t GetNumber(int row, int /*column*/) const override { return rows[static_cast<std::size_t>(row)].size; }
  int GetCheckState(int row) const override { return rows[static_cast<std::size_t>(row)].check; }
  void ToggleCheck(int row, int state) override {
    toggles.emplace_back(row, state);
    rows[static_cast<std::size_t>(row)].check = state;
  }
  Rgb GetTextColor(int row) const override { return rows[static_cast<std::size_t>(row)].color; }
};

std::vector<ListColumn> SmallColumns() {
  return {{QStringLiteral("Name"), kColumnText, 120, nullptr},
          {QStringLiteral("Size"), kColumnSize, 80, nullptr},
          {QStringLiteral("Operation"), kColumnButton, 100, nullptr}};
}

std::vector<std::u16string> DisplayedNames(const CListModelAdapter& adapter) {
  std::vector<std::u16string> names;
  for (int r = 0; r < adapter.rowCount(); ++r)
    names.push_back(adapter.data(adapter.index(r, 0), Qt::DisplayRole).toString().toStdU16String());
  return names;
}

TEST(ListView, ShowsTheModelsCellsColoursAndCheckBoxes) {
  SmallModel model;
  CListView view;
  CListModelAdapter* adapter = view.SetListModel(&model, SmallColumns());
  ASSERT_EQ(adapter->rowCount(), 4);
  ASSERT_EQ(adapter->columnCount(), 3);
  EXPECT_EQ(adapter->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Size"));
  EXPECT_EQ(view.header()->sectionSize(0), 120);
  EXPECT_EQ(adapter->data(adapter->index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("300.0 B"));
  EXPECT_EQ(adapter->data(adapter->index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("SCAN"));
  EXPECT_EQ(adapter->data(adapter->index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
  EXPECT_EQ(adapter->data(adapter->index(2, 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 160, 0));
  EXPECT_EQ(adapter->data(adapter->index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(adapter->data(adapter->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(adapter->data(adapter->index(2, 0), Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_FALSE(adapter->data(adapter->index(3, 0), Qt::CheckStateRole).isValid());
  EXPECT_FALSE(adapter->flags(adapter->index(3, 0)).testFlag(Qt::ItemIsUserCheckable));
  EXPECT_TRUE(adapter->flags(adapter->index(0, 0)).testFlag(Qt::ItemIsUserCheckable));

  // Checking goes to the model, which decides.
  QSignalSpy changed(adapter, &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(adapter->setData(adapter->index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(adapter->setData(adapter->index(3, 0), Qt::Checked, Qt::CheckStateRole));
  ASSERT_EQ(model.toggles.size(), 1u);
  EXPECT_EQ(model.toggles[0], std::make_pair(0, kListChecked));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(adapter->data(adapter->index(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST(ListView, DateColumnsHoldAWholeDate) {
  SmallModel model;
  CListView view;
  std::vector<ListColumn> columns = SmallColumns();
  columns.push_back({QStringLiteral("Modified"), kColumnDate, 40, nullptr});
  view.SetListModel(&model, columns);
  EXPECT_EQ(view.header()->sectionSize(0), 120);  // the other columns keep their widths
  EXPECT_GT(view.header()->sectionSize(3), view.fontMetrics().horizontalAdvance(QStringLiteral("2026-12-14 20:42:47")));
}

TEST(ListView, HeaderClicksSortThroughTheModelWithoutMovingItsRows) {
  SmallModel model;
  CListView view;
  view.resize(400, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  CListModelAdapter* adapter = view.SetListModel(&model, SmallColumns());
  const auto click = [&](int section) {
    const int x = view.header()->sectionViewportPosition(section) + 5;
    QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
  };
  click(1);  // size, ascending; equal sizes keep their row order
  EXPECT_EQ(DisplayedNames(*adapter), (std::vector<std::u16string>{u"a.png", u"a.png", u"c.gif", u"b.jpg"}));
  EXPECT_EQ(adapter->ModelRow(0), 1);
  EXPECT_EQ(adapter->ModelRow(1), 3);
  click(1);  // descending: the exact reverse
  EXPECT_EQ(adapter->ModelRow(0), 0);
  EXPECT_EQ(adapter->ModelRow(2), 3);
  EXPECT_EQ(adapter->ModelRow(3), 1);
  click(0);  // by name
  EXPECT_EQ(DisplayedNames(*adapter), (std::vector<std::u16string>{u"a.png", u"a.png", u"b.jpg", u"c.gif"}));
  click(2);  // a button column does not order
  EXPECT_EQ(DisplayedNames(*adapter), (std::vector<std::u16string>{u"a.png", u"a.png", u"b.jpg", u"c.gif"}));
  // The model's rows are untouched, and a check lands on the row shown.
  EXPECT_EQ(model.rows[0].name, u"b.jpg");
  EXPECT_TRUE(adapter->setData(adapter->index(3, 0), Qt::Unchecked, Qt::CheckStateRole));
  ASSERT_FALSE(model.toggles.empty());
  EXPECT_EQ(model.toggles.back(), std::make_pair(2, kListUnchecked));
}

TEST(ListView, AClickOnAButtonCellReportsItsModelRow) {
  SmallModel model;
  CListView view;
  view.resize(400, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetListModel(&model, SmallColumns());
  std::vector<int> clicked;
  view.SetButtonHandler([&](int row, int column) {
    EXPECT_EQ(column, 2);
    clicked.push_back(row);
  });
  const QRect cell = view.CellRect(2, 2);
  ASSERT_TRUE(cell.isValid());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.CellRect(1, 0).center());  // not a button
  EXPECT_EQ(clicked, std::vector<int>{2});
}

// --- Full Scan dialog ---------------------------------------------------------------

TEST(ScanProgressMeter, ScalesTheSpanAndPacesPositions) {
  struct Case {
    std::uint64_t low, high, unit;
    int maximum;
  } cases[] = {
      {0, 0, 1, 0},           {0, 1000, 1, 1000},        {0, 1001, 10, 100},
      {0, 123456, 1000, 123}, {1000, 124456, 1000, 123}, {0, 1u << 30, 10000000, 107},
  };
  for (const Case& c : cases) {
    CScanProgressMeter meter;
    meter.SetRange(c.low, c.high);
    EXPECT_EQ(meter.Unit(), c.unit) << c.high;
    EXPECT_EQ(meter.BarMaximum(), c.maximum) << c.high;
  }
  CScanProgressMeter meter;
  meter.SetRange(0, 123456);
  EXPECT_TRUE(meter.AcceptPosition(50000, 1000));
  EXPECT_EQ(meter.BarValue(), 50);
  EXPECT_FALSE(meter.AcceptPosition(60000, 1100));  // 100 ms later: dropped
  EXPECT_EQ(meter.BarValue(), 50);
  EXPECT_FALSE(meter.AcceptPosition(60000, 1300));
  EXPECT_TRUE(meter.AcceptPosition(70000, 1301));
  EXPECT_EQ(meter.BarValue(), 70);
  EXPECT_TRUE(meter.AcceptPosition(999999999, 2000));  // never past the end
  EXPECT_EQ(meter.BarValue(), 123);
}

TEST(ScanProgressMeter, ClockAndTimeLeft) {
  EXPECT_EQ(ClockText(0), QStringLiteral("0:0:0"));
  EXPECT_EQ(ClockText(3725.9), QStringLiteral("1:2:5"));
  EXPECT_EQ(ClockText(-3), QStringLiteral("0:0:0"));
  EXPECT_FALSE(TimeLeft(0.5, 10, 100).has_value());
  EXPECT_FALSE(TimeLeft(10, 0, 100).has_value());
  ASSERT_TRUE(TimeLeft(10, 25, 100).has_value());
  EXPECT_DOUBLE_EQ(*TimeLeft(10, 25, 100), 30.0);
}

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextCatalog::Instance().Reset();
    SetMessageSink([this](const Message& m) { messages.push_back(m); });
    SetQuestionSink([this](const Message& m) {
      questions.push_back(m);
      return answer;
    });
  }
  void TearDown() override {
    SetMessageSink({});
    SetQuestionSink({});
  }
  std::vector<Message> messages;
  std::vector<Message> questions;
  bool answer = true;
};

TEST_F(WizardTest, FullScanDialogShowsCountersTimesAndAsksBeforeCancelling) {
  QWidget main;
  CFullScanDialog dialog(&main, QStringLiteral("card.img"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Full Scan"));
  EXPECT_EQ(dialog.TimeLeftLabel()->text(), QStringLiteral("Calculating..."));
  FullScanProgress p;
  p.sectorCount = 123456;
  p.sectorsDone = 12345;
  p.elapsedSeconds = 2;
  // Seven photos recognised; the FAT scan's folder entries make the total 12.
  p.counters.At(kCounterFilesIdentified) = 7;
  p.counters.At(kCounterTotalFilesFound) = 12;
  p.counters.At(kCounterFatFolders) = 3;
  p.counters.At(kCounterExfatEntrySets) = 41;
  dialog.ApplyProgress(p, 0);
  EXPECT_EQ(dialog.Bar()->maximum(), 123);
  EXPECT_EQ(dialog.Bar()->value(), 12);
  EXPECT_EQ(dialog.ElapsedLabel()->text(), QStringLiteral("0:0:2"));
  EXPECT_EQ(dialog.TimeLeftLabel()->text(), QStringLiteral("0:0:18"));
  EXPECT_EQ(dialog.CounterLabel(0)->text(), QStringLiteral("7"));
  EXPECT_EQ(dialog.CounterLabel(1)->text(), QStringLiteral("3"));
  EXPECT_EQ(dialog.CounterLabel(3)->text(), QStringLiteral("41"));
  p.sectorsDone = 60000;
  p.counters.At(kCounterFilesIdentified) = 9;
  dialog.ApplyProgress(p, 100);  // too soon: nothing repaints
  EXPECT_EQ(dialog.Bar()->value(), 12);
  EXPECT_EQ(dialog.CounterLabel(0)->text(), QStringLiteral("7"));
  dialog.ApplyProgress(p, 400);
  EXPECT_EQ(dialog.Bar()->value(), 60);
  EXPECT_EQ(dialog.CounterLabel(0)->text(), QStringLiteral("9"));

  // No: nothing changes. Yes: the flag is set, Cancel is disabled.
  answer = false;
  dialog.CancelButton()->click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, QStringLiteral("Do you want to stop scanning?"));
  EXPECT_EQ(questions[0].caption, QStringLiteral("Scanning in progress"));
  EXPECT_FALSE(dialog.IsCancelled());
  answer = true;
  QTest::keyClick(&dialog, Qt::Key_Escape);  // Escape asks too, it never just closes
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_TRUE(dialog.IsCancelled());
  EXPECT_FALSE(dialog.CancelButton()->isEnabled());
  EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("Cancelling..."));
  dialog.RequestCancel();  // a second press while stopping is ignored
  EXPECT_EQ(questions.size(), 2u);
}

// --- Drive page and media scans -------------------------------------------------------

// Lists no machine disks, so the tests see only their images.
DeviceListSources NoMachineDisks(const test::TempDir& dir) {
  DeviceListSources s;
  s.sysBlockDir = dir.path() / "no-sys-block";
  s.devDir = (dir.path() / "no-dev").string();
  s.mountInfo = dir.path() / "no-mountinfo";
  s.byUuidDir = dir.path() / "no-by-uuid";
  s.floppies = {};
  return s;
}

// A card image: zeros, with pictures that programs wrote planted at
// sector boundaries 64 KiB apart.
std::string CardImage(const std::vector<std::string>& pictures) {
  std::string image(64 * 1024, '\0');
  for (const std::string& name : pictures) {
    image += test::ReadFile(fs::path(TARNWICK_FIXTURES_DIR) / "pictures" / name);
    image.resize((image.size() / 65536 + 1) * 65536, '\0');
  }
  image.resize(image.size() + 65536, '\0');
  return image;
}

// An image in memory whose first read waits until the test opens the gate.
class GatedDevice : public IStorageDev {
 public:
  explicit GatedDevice(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [this] { return open_; });
    }
    if (first + count > GetSectorCount()) return false;
    std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
    return true;
  }
  std::uint64_t GetSectorCount() override { return bytes_.size() / 512; }
  int GetDeviceKind() const override { return kDevKindDisk; }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::string bytes_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A disk the user cannot open stays listed, says why and has no button; a
// loop device is named by the image behind it; the reasons follow the
// language.
TEST_F(WizardTest, DrivePageSaysWhyADiskCannotBeReadAndNamesLoopDevicesByTheirImage) {
  test::TempDir dir;
  DeviceListSources sources = NoMachineDisks(dir);
  fs::create_directories(dir / "sys" / "sdz");
  test::WriteFile(dir / "sys" / "sdz" / "size", "2097152\n");  // 1 GiB, no device node
  fs::create_directories(dir / "sys" / "loop7" / "loop");
  test::WriteFile(dir / "sys" / "loop7" / "size", "4096\n");
  test::WriteFile(dir / "sys" / "loop7" / "loop" / "backing_file", "/home/ann/sd-card.img (deleted)\n");
  fs::create_directories(dir / "dev");
  sources.sysBlockDir = dir / "sys";
  sources.devDir = (dir / "dev").string();
  QStackedWidget stack;
  PhotoRecModeController controller(&stack);
  auto* page = new CPhotoPartiPage(controller, sources);
  controller.PushPage(page);
  const FileTypeRecvListModel* model = page->Model();
  ASSERT_EQ(model->GetRowCount(), 2);
  CListModelAdapter* adapter = page->List()->Adapter();
  EXPECT_TRUE(QString::fromStdU16String(model->GetText(0, kDeviceColumnName)).endsWith(QStringLiteral("/sdz")));
  EXPECT_EQ(model->GetNumber(0, kDeviceColumnCapacity), std::int64_t{1} << 30);
  EXPECT_TRUE(QString::fromStdU16String(model->GetText(0, kDeviceColumnInformation))
                  .startsWith(QStringLiteral("Not usable: it cannot be opened.")));
  EXPECT_EQ(model->Device(0), nullptr);
  EXPECT_FALSE(adapter->ButtonShown(0));
  EXPECT_EQ(QString::fromStdU16String(model->GetText(1, kDeviceColumnName)),
            QStringLiteral("sd-card.img (%1/loop7)").arg(QString::fromStdString(sources.devDir)));
  EXPECT_NE(QString::fromStdU16String(model->GetText(1, kDeviceColumnInformation))
                .indexOf(QStringLiteral("Disk image file - /home/ann/sd-card.img")),
            -1);
  EXPECT_EQ(model->GetIcon(1), kIconImage);

  QSettings settings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName());
  ASSERT_TRUE(TextCatalog::Instance().SelectLanguage(7, settings));
  page->Retranslate();
  EXPECT_TRUE(QString::fromStdU16String(page->Model()->GetText(0, kDeviceColumnInformation))
                  .startsWith(QStringLiteral("Nicht verwendbar:")));
  EXPECT_EQ(page->List()->Adapter()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Kapazität"));
  EXPECT_EQ(page->List()->Adapter()->data(page->List()->Adapter()->index(0, 1), Qt::DisplayRole).toString(),
            QStringLiteral("1,000 GB"));
  EXPECT_EQ(QString::fromStdU16String(page->Model()->GetText(1, kDeviceColumnOperation)), QStringLiteral("SCANNEN"));
  TextCatalog::Instance().Reset();
}

// At the smallest window, in German: a card reader's disk named with its
// bus in the language, a loop device's long image path and the volume on it
// shown whole in rows as tall as their texts, the button's caption whole;
// images that cannot be opened are told in the language too.
TEST_F(WizardTest, DrivePageRowsShowTheirTextsWholeAtTheSmallestWindowInGerman) {
  test::TempDir dir;
  DeviceListSources sources = NoMachineDisks(dir);
  const fs::path sys = dir / "usb1" / "block";  // a disk behind a USB bridge
  fs::create_directories(sys / "sdy" / "device");
  test::WriteFile(sys / "sdy" / "size", "2097152\n");
  test::WriteFile(sys / "sdy" / "device" / "vendor", "Generic\n");
  test::WriteFile(sys / "sdy" / "device" / "model", "STORAGE DEVICE\n");
  // loop7 reads a FAT16 card made by mkfs.fat (its node is the image here).
  fs::create_directories(dir / "dev");
  const std::string card = (dir / "dev" / "loop7").string();
  ASSERT_EQ(test::RunCommand({"mkfs.fat", "-C", "-F", "16", "-n", "CANON", card, "16384"}).exitCode, 0);
  fs::create_directories(sys / "loop7" / "loop");
  test::WriteFile(sys / "loop7" / "size", std::to_string(fs::file_size(card) / 512) + "\n");
  const QString backing =
      QStringLiteral("/home/ann/Bilder/Sicherungen der Kamera/Sommerurlaub 2026/karte-der-alten-kamera.img");
  test::WriteFile(sys / "loop7" / "loop" / "backing_file", backing.toStdString() + "\n");
  sources.sysBlockDir = sys;
  sources.devDir = (dir / "dev").string();

  QSettings settings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName());
  ASSERT_TRUE(TextCatalog::Instance().SelectLanguage(7, settings));
  QWidget main;
  auto* stack = new QStackedWidget;
  (new QVBoxLayout(&main))->addWidget(stack);
  PhotoRecModeController controller(stack);
  auto* page = new CPhotoPartiPage(controller, sources);
  controller.PushPage(page);
  main.resize(610, 480);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QApplication::processEvents();

  const FileTypeRecvListModel* model = page->Model();
  ASSERT_EQ(model->GetRowCount(), 3);
  const auto info = [&](int row) { return QString::fromStdU16String(model->GetText(row, kDeviceColumnInformation)); };
  EXPECT_EQ(info(0), QStringLiteral("Nicht verwendbar: Es kann nicht geöffnet werden.\nGeneric STORAGE DEVICE USB-Gerät"));
  EXPECT_EQ(info(1), QStringLiteral("Datenträgerabbild-Datei - ") + backing);
  EXPECT_EQ(model->GetRowKind(2), kMediaRowVolume);
  EXPECT_EQ(info(2), QStringLiteral("Dateisystem FAT16"));

  CListView* list = page->List();
  // The rows are laid out again once the columns have their widths.
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->CellRect(1, kDeviceColumnInformation).height() > kDeviceListRowHeight; }, 3000));
  const QFontMetrics metrics(list->font());
  for (int row = 0; row < model->GetRowCount(); ++row) {
    for (int column : {kDeviceColumnName, kDeviceColumnInformation}) {
      const QRect cell = list->CellRect(row, column);
      const QString text = list->Adapter()->data(list->Adapter()->index(row, column), Qt::DisplayRole).toString();
      // However the lines are broken, the text takes at least the lines it
      // takes broken anywhere at the cell's full width.
      const int least = metrics.boundingRect(QRect(0, 0, cell.width(), 100000), Qt::TextWrapAnywhere, text).height();
      EXPECT_GE(cell.height(), least) << row << " " << column << " " << text.toStdString();
    }
  }
  EXPECT_GE(list->CellRect(1, kDeviceColumnOperation).width(), metrics.horizontalAdvance(QStringLiteral("SCANNEN")) + 32);
  EXPECT_LE(list->header()->length(), list->viewport()->width());  // no column beyond the view

  EXPECT_FALSE(page->OpenImage(QString::fromStdString((dir / "missing.img").string())));
  EXPECT_FALSE(page->OpenImage(QString::fromStdString(dir.path().string())));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, QStringLiteral("„%1“ gibt es nicht.").arg(QString::fromStdString((dir / "missing.img").string())));
  EXPECT_EQ(messages[1].text,
            QStringLiteral("„%1“ ist ein Ordner, kein Datenträgerabbild.").arg(QString::fromStdString(dir.path().string())));
  TextCatalog::Instance().Reset();
}

// Qt's own file dialog in German: sizes, dates and folders written as the
// program's lists write them, the filter by its name only, every column as
// wide as its texts, the dialog no wider than the smallest window.
TEST_F(WizardTest, FileDialogWritesSizesDatesAndFoldersAsTheListsInGerman) {
  test::TempDir dir;
  fs::create_directories(dir / "DCIM");
  const fs::path image = dir / "sd-card.img";
  test::WriteFile(image, "");
  fs::resize_file(image, 19912458);
  {
    QFile file(QString::fromStdString(image.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 31), QTime(17, 45, 10)), QFileDevice::FileModificationTime));
  }
  QSettings settings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName());
  ASSERT_TRUE(TextCatalog::Instance().SelectLanguage(7, settings));
  QWidget main;
  main.resize(610, 480);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QFileDialog dialog(&main, QStringLiteral("Datenträgerabbild öffnen…"), QString::fromStdString(dir.path().string()),
                     LoadText(kTextDiskImages) + QStringLiteral(" (*.img *.dd *.raw)"));
  PrepareFileDialog(dialog);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(tree, nullptr);
  const QAbstractItemModel* shown = tree->model();
  const auto rowNamed = [&](const QString& name) {
    for (int r = 0; r < shown->rowCount(tree->rootIndex()); ++r)
      if (shown->index(r, 0, tree->rootIndex()).data().toString() == name) return r;
    return -1;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowNamed(QStringLiteral("sd-card.img")) >= 0 && rowNamed(QStringLiteral("DCIM")) >= 0; }, 5000));
  const auto text = [&](const QString& name, int column) {
    return shown->index(rowNamed(name), column, tree->rootIndex()).data().toString();
  };
  EXPECT_EQ(text(QStringLiteral("sd-card.img"), 1), QStringLiteral("18,99 MB"));
  EXPECT_EQ(text(QStringLiteral("sd-card.img"), 3), QStringLiteral("31.12.2026 17:45:10"));
  EXPECT_EQ(text(QStringLiteral("DCIM"), 1), QString());
  EXPECT_EQ(text(QStringLiteral("DCIM"), 2), QStringLiteral("Dateiordner"));

  QApplication::processEvents();
  const QFontMetrics metrics(tree->font());
  // A cell cuts a text wider than itself less the style's margins (three
  // pixels a side).
  for (const QString& name : {QStringLiteral("sd-card.img"), QStringLiteral("DCIM")})
    for (int column = 1; column < 4; ++column)
      EXPECT_GE(tree->header()->sectionSize(column), metrics.horizontalAdvance(text(name, column)) + 6)
          << name.toStdString() << " " << column;
  EXPECT_LE(dialog.frameGeometry().width(), main.frameGeometry().width());
  auto* filters = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(filters, nullptr);
  EXPECT_EQ(filters->currentText(), QStringLiteral("Datenträgerabbilder"));
  dialog.reject();
  TextCatalog::Instance().Reset();
}

// Sizes in the desktop program: the unit that keeps the number below 1000,
// the decimal sign of the language.
TEST(ShownSize, KeepsDiskAndVolumeInOneUnitAndFollowsTheLocale) {
  TextCatalog::Instance().Reset();
  const struct {
    std::uint64_t bytes;
    const char* english;
    const char* german;
  } cases[] = {
      {5, "5.000 B", "5,000 B"},
      {1000, "0.977 KB", "0,977 KB"},
      {1536, "1.500 KB", "1,500 KB"},
      {19912458, "18.99 MB", "18,99 MB"},
      {1023ull << 20, "0.999 GB", "0,999 GB"},  // a card's volume beside its 1 GiB disk
      {(1ull << 30) - 4096, "1.000 GB", "1,000 GB"},
      {1ull << 30, "1.000 GB", "1,000 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownSize(c.bytes), QLatin1String(c.english)) << c.bytes;
  EXPECT_EQ(ShownByteSize(19912458), QStringLiteral("18.99 MB"));
  QSettings settings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName());
  ASSERT_TRUE(TextCatalog::Instance().SelectLanguage(7, settings));
  for (const auto& c : cases) EXPECT_EQ(ShownSize(c.bytes), QString::fromUtf8(c.german)) << c.bytes;
  EXPECT_EQ(ShownByteSize(19912458), QStringLiteral("18,99 MB"));
  const QDateTime t(QDate(2027, 1, 4), QTime(9, 5, 7), Qt::UTC);
  EXPECT_EQ(ShownDateTime(t), QStringLiteral("04.01.2027 09:05:07"));
  TextCatalog::Instance().Reset();
}

TEST_F(WizardTest, DrivePageListsOpenedImagesAsDisksAndKeepsThemOnRefresh) {
  test::TempDir dir;
  QStackedWidget stack;
  PhotoRecModeController controller(&stack);
  auto* page = new CPhotoPartiPage(controller, NoMachineDisks(dir));
  controller.PushPage(page);
  EXPECT_EQ(page->Model()->GetRowCount(), 0);

  const std::string image = CardImage({"picture.png"});
  test::WriteFile(dir / "card.img", image);
  ASSERT_TRUE(page->OpenImage(QString::fromStdString((dir / "card.img").string())));
  EXPECT_FALSE(page->OpenImage(QString::fromStdString((dir / "missing.img").string())));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
  EXPECT_NE(messages[0].text.indexOf(QStringLiteral("missing.img")), -1) << messages[0].text.toStdString();

  const FileTypeRecvListModel* model = page->Model();
  ASSERT_EQ(model->GetRowCount(), 1);
  EXPECT_EQ(model->GetRowKind(0), kMediaRowDisk);
  EXPECT_EQ(model->GetText(0, kDeviceColumnName), u"card.img");
  EXPECT_EQ(model->GetText(0, kDeviceColumnOperation), u"SCAN");
  EXPECT_EQ(model->GetNumber(0, kDeviceColumnCapacity), static_cast<std::int64_t>(image.size()));
  EXPECT_EQ(model->GetIcon(0), kIconImage);
  CListModelAdapter* adapter = page->List()->Adapter();
  EXPECT_EQ(adapter->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Drive"));
  EXPECT_EQ(adapter->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Capacity"));
  EXPECT_EQ(adapter->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Operation"));
  EXPECT_EQ(page->List()->header()->sectionSize(0), 200);
  EXPECT_EQ(page->List()->header()->sectionSize(3), 130);

  page->RefreshButton()->click();  // "Search for newly connected device"
  ASSERT_EQ(page->Model()->GetRowCount(), 1);
  EXPECT_EQ(page->Model()->GetText(0, kDeviceColumnName), u"card.img");
  EXPECT_EQ(page->RefreshButton()->text(), QStringLiteral("Search for newly connected device"));
  EXPECT_EQ(page->OpenImageButton()->text(), QStringLiteral("Open disk image…"));
}

TEST_F(WizardTest, ScanButtonCarvesTheImageAndShowsTheBrowserPage) {
  test::TempDir dir;
  GetScanOptions().rawFileTypes = PhotoEditionTypes();
  QWidget main;
  auto* stack = new QStackedWidget;
  (new QVBoxLayout(&main))->addWidget(stack);
  PhotoRecModeController controller(stack);
  auto* page = new CPhotoPartiPage(controller, NoMachineDisks(dir));
  controller.PushPage(page);
  main.resize(900, 600);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  test::WriteFile(dir / "card.img", CardImage({"picture.png", "picture87a.gif", "picture-dib40.bmp"}));
  ASSERT_TRUE(page->OpenImage(QString::fromStdString((dir / "card.img").string())));

  QTest::mouseClick(page->List()->viewport(), Qt::LeftButton, {},
                    page->List()->CellRect(0, kDeviceColumnOperation).center());
  EXPECT_TRUE(page->isEnabled());
  EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
  ASSERT_EQ(controller.PageCount(), 2);
  auto* browser = dynamic_cast<CPhotoFileBrowserPage*>(controller.TopPage());
  ASSERT_NE(browser, nullptr);
  SelectionStats stats;
  browser->Root()->GetSelectionStats(stats);
  EXPECT_EQ(stats.files, 3);
  // Back asks before the result is given up; No keeps the page.
  answer = false;
  browser->findChild<QPushButton*>(QStringLiteral("Back"))->click();
  EXPECT_EQ(controller.PageCount(), 2);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text,
            QStringLiteral("Are you sure you want to leave this interface? You'll need to do the scan again. "));
  answer = true;
  browser->findChild<QPushButton*>(QStringLiteral("Back"))->click();
  EXPECT_EQ(controller.PageCount(), 1);
  EXPECT_EQ(controller.TopPage(), page);
}

TEST_F(WizardTest, AnEmptyCardSaysNoFilesFoundAndStays) {
  test::TempDir dir;
  GetScanOptions().rawFileTypes = PhotoEditionTypes();
  QStackedWidget stack;
  PhotoRecModeController controller(&stack);
  auto* page = new CPhotoPartiPage(controller, NoMachineDisks(dir));
  controller.PushPage(page);
  page->AddImageDevice(std::make_unique<GatedDevice>(std::string(512 * 1024, '\0')), QStringLiteral("empty.img"),
                       QString());
  static_cast<GatedDevice*>(page->Model()->Device(0))->Open();
  page->ScanRow(0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("No files found"));
  EXPECT_EQ(controller.PageCount(), 1);
}

// The row of the drive page named name, -1 when none: the machine's own
// disks are listed with the images, in the list's order.
int RowNamed(CPhotoPartiPage& page, std::u16string_view name) {
  for (int row = 0; row < page.Model()->GetRowCount(); ++row)
    if (page.Model()->GetText(row, kDeviceColumnName) == name) return row;
  return -1;
}

// A drive page in a window of its own, whose one row is a card image of
// one picture behind a gate: its scan waits until the test opens it.
struct GatedCardWindow {
  explicit GatedCardWindow(const test::TempDir& dir) : stack(new QStackedWidget), controller(stack) {
    (new QVBoxLayout(&main))->addWidget(stack);
    page = new CPhotoPartiPage(controller, NoMachineDisks(dir));
    controller.PushPage(page);
    page->AddImageDevice(std::make_unique<GatedDevice>(CardImage({"picture.png"})), QStringLiteral("slow.img"),
                         QString());
    device = static_cast<GatedDevice*>(page->Model()->Device(0));
    main.show();
  }
  QWidget main;
  QStackedWidget* stack;
  PhotoRecModeController controller;
  CPhotoPartiPage* page = nullptr;
  GatedDevice* device = nullptr;
};

TEST_F(WizardTest, CancellingTheScanKeepsThePageAndShowsNothing) {
  test::TempDir dir;
  GetScanOptions().rawFileTypes = PhotoEditionTypes();
  GatedCardWindow window(dir);
  CPhotoPartiPage* page = window.page;
  GatedDevice* device = window.device;
  PhotoRecModeController& controller = window.controller;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.main));
  // While the scan thread waits on its first read: the window is disabled,
  // the dialog is up; Cancel is pressed and confirmed, then the read goes on.
  bool sawDialog = false;
  bool mainDisabled = false;
  QTimer::singleShot(50, [&] {
    mainDisabled = !page->isEnabled();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QStringLiteral("FullScanDialog") && w->isVisible()) {
        sawDialog = true;
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
      }
    }
    device->Open();
  });
  page->ScanRow(0);
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(mainDisabled);
  EXPECT_TRUE(page->isEnabled());
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(controller.PageCount(), 1);
}

// The open question "Do you want to stop scanning?", if any.
QMessageBox* OpenStopQuestion() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w);
        box != nullptr && box->isVisible() && box->text() == QStringLiteral("Do you want to stop scanning?"))
      return box;
  return nullptr;
}

QWidget* VisibleWindow(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return w;
  return nullptr;
}

// Cancel is pressed and the question left open; the read is let go only
// then. Either the scan ends first (the question is withdrawn and the
// result shown) or Yes comes first (the scan stops). A question still open
// 5 s after the scan could end is answered No by the test, so that a
// program that waits on it fails instead of hanging.
TEST_F(WizardTest, AScanEndingWhileItsCancelQuestionIsOpenFindsTheQuestionSettled) {
  struct Case {
    bool answerYesFirst;
    int pagesAfter;
  };
  for (const Case c : {Case{false, 2}, Case{true, 1}}) {
    SCOPED_TRACE(c.answerYesFirst ? "Yes before the end" : "the end before an answer");
    SetQuestionSink({});  // the real box, which stays open
    test::TempDir dir;
    GetScanOptions().rawFileTypes = PhotoEditionTypes();
    GatedCardWindow window(dir);
    CPhotoPartiPage* page = window.page;
    GatedDevice* device = window.device;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.main));
    QPointer<QMessageBox> question;
    bool stuck = false;
    // Every timer is tied to poll, so that none outlives this case.
    QTimer poll;
    QTimer::singleShot(50, &poll, [&] {
      if (QWidget* dialog = VisibleWindow(QStringLiteral("FullScanDialog")))
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
    });
    QTimer::singleShot(3000, &poll, [&] { device->Open(); });  // no question came: the scan may end
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!question.isNull() || (question = OpenStopQuestion()).isNull()) return;
      if (c.answerYesFirst) question->button(QMessageBox::Yes)->click();
      device->Open();
      QTimer::singleShot(5000, &poll, [&] {
        if (!question.isNull() && question->isVisible()) {
          stuck = true;
          question->button(QMessageBox::No)->click();
        }
      });
    });
    poll.start(20);
    page->ScanRow(0);
    poll.stop();
    EXPECT_FALSE(stuck) << "the question was still open after the scan had ended";
    EXPECT_TRUE(question.isNull() || !question->isVisible());
    EXPECT_EQ(OpenStopQuestion(), nullptr);
    EXPECT_EQ(window.controller.PageCount(), c.pagesAfter);
    EXPECT_TRUE(page->isEnabled());
    device->Open();
  }
}

// Closing the main window while a scan runs puts the scan's own question;
// No keeps both the scan and the window.
TEST_F(WizardTest, ClosingTheWindowDuringAScanAsksTheScansCancelQuestion) {
  GetScanOptions().rawFileTypes = PhotoEditionTypes();
  CPhotoMainFrame frame;
  auto* page = dynamic_cast<CPhotoPartiPage*>(frame.TopPage());
  ASSERT_NE(page, nullptr);
  page->AddImageDevice(std::make_unique<GatedDevice>(CardImage({"picture.png"})), QStringLiteral("slow.img"),
                       QString());
  const int row = RowNamed(*page, u"slow.img");
  ASSERT_GE(row, 0);
  auto* device = static_cast<GatedDevice*>(page->Model()->Device(row));
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  answer = false;
  bool closed = true;
  QTimer::singleShot(50, [&] {
    frame.close();
    closed = !frame.isVisible();
    device->Open();
  });
  page->ScanRow(row);
  EXPECT_FALSE(closed);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, QStringLiteral("Do you want to stop scanning?"));
  EXPECT_EQ(questions[0].caption, QStringLiteral("Scanning in progress"));
  EXPECT_EQ(frame.Controller().PageCount(), 2);  // the scan went on to its result
}

// A card made by mkfs.fat and mtools, photos in DCIM/100CANON, then
// formatted again: the old folder is still on it, and the scan meets its
// entries as well as the photos themselves. "Files found" at the end of the
// scan is the number of photos the result shows.
TEST_F(WizardTest, FilesFoundOfTheScanIsWhatTheResultShows) {
  test::TempDir dir;
  const fs::path card = dir / "card.img";
  const std::string image = card.string();
  ASSERT_EQ(test::RunCommand({"mkfs.fat", "-C", "-F", "16", image, "32768"}).exitCode, 0);
  ASSERT_EQ(test::RunCommand({"mmd", "-i", image, "::DCIM", "::DCIM/100CANON"}).exitCode, 0);
  for (int i = 0; i < 4; ++i) {
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(i * 80, 200, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 90);
    const fs::path photo = dir / ("IMG_000" + std::to_string(i) + ".JPG");
    test::WriteFile(photo, std::string(jpeg.constData(), static_cast<std::size_t>(jpeg.size())));
    ASSERT_EQ(test::RunCommand({"mcopy", "-i", image, photo.string(), "::DCIM/100CANON/"}).exitCode, 0);
  }
  // The quick format: a new, empty file system over the same space.
  ASSERT_EQ(test::RunCommand({"mkfs.fat", "-F", "16", image}).exitCode, 0);
  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  auto* drives = dynamic_cast<CPhotoPartiPage*>(frame.TopPage());
  ASSERT_NE(drives, nullptr);
  ASSERT_TRUE(drives->OpenImage(QString::fromStdString(image)));

  // The count the dialog holds when it goes.
  std::optional<std::int64_t> filesFound;
  struct HideWatch : QObject {
    std::optional<std::int64_t>* out = nullptr;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Hide) *out = static_cast<CFullScanDialog*>(o)->FilesFound();
      return false;
    }
  } watch;
  watch.out = &filesFound;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = dynamic_cast<CFullScanDialog*>(w); d != nullptr && d->property("watched").isNull()) {
        d->setProperty("watched", true);
        d->installEventFilter(&watch);
      }
  });
  poll.start(0);
  ASSERT_GE(RowNamed(*drives, u"card.img"), 0);
  drives->ScanRow(RowNamed(*drives, u"card.img"));
  poll.stop();
  auto* browser = dynamic_cast<CPhotoFileBrowserPage*>(frame.TopPage());
  ASSERT_NE(browser, nullptr);
  SelectionStats stats;
  browser->Root()->GetSelectionStats(stats);
  EXPECT_EQ(stats.files, 4);
  ASSERT_TRUE(filesFound.has_value());
  EXPECT_EQ(*filesFound, stats.files);
}

TEST_F(WizardTest, MainWindowStartsOnTheDrivePageOfPhotoRecovery) {
  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
  auto* page = dynamic_cast<CPhotoPartiPage*>(frame.TopPage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(frame.Controller().GetMode(), kModeMedia);
  EXPECT_EQ(GetScanOptions().rawFileTypes, PhotoEditionTypes());
  EXPECT_EQ(page->findChildren<QLabel*>().at(0)->text(), QStringLiteral("Photo Recovery"));
}

}  // namespace
}  // namespace tarnwick::app

// --- Advanced settings ----------------------------------------------------------------

namespace tarnwick::app {
namespace {

class AdvancedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = GetScanOptions();
    GetScanOptions().rawFileTypes = PhotoEditionTypes();
  }
  void TearDown() override { GetScanOptions() = saved; }
  ScanOptions saved;
};

TEST(ReadSizeText, LeadingDigitsNotNegativeWithinThirtyTwoBits) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"50000000", 50000000},
      {"123abc", 123},
      {"abc", 0},
      {"", 0},
      {"-5", 0},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadSizeText(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST_F(AdvancedSettingsTest, ShowsThePhotoCategoriesAndWritesOnlyOnOk) {
  GetScanOptions().rawFileTypes = {PhotoEditionTypes().front()};
  CAdvancedSettingsDlg dialog;
  QTreeWidget* tree = dialog.TypeTree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Graphics"));
  EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Multimedia"));
  EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(dialog.SizeEdit()->text(), QStringLiteral("50000000"));
  // The size's help says which files it bounds.
  const auto* help = dialog.findChild<QLabel*>(QStringLiteral("MaxFileSizeHelp"));
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->text().startsWith(QStringLiteral("Only files whose end has to be searched for"))) << help->text().toStdString();
  EXPECT_EQ(dialog.SizeEdit()->toolTip(), help->text());

  // Unchecking "Recover RAW files:" unchecks "only" and disables the rest.
  dialog.RawOnly()->setChecked(true);
  dialog.RecoverRaw()->setChecked(false);
  EXPECT_FALSE(dialog.RawOnly()->isChecked());
  EXPECT_FALSE(dialog.SizeEdit()->isEnabled());
  EXPECT_FALSE(tree->isEnabled());
  // Typing into the size edit keeps the number it reads.
  dialog.RecoverRaw()->setChecked(true);
  dialog.SizeEdit()->clear();
  QTest::keyClicks(dialog.SizeEdit(), QStringLiteral("-12"));
  EXPECT_EQ(dialog.SizeEdit()->text(), QStringLiteral("12"));

  // Default, then Cancel: nothing changed.
  dialog.findChild<QPushButton*>(QStringLiteral("Default"))->click();
  EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked);
  dialog.reject();
  EXPECT_EQ(GetScanOptions().rawFileTypes, std::vector<int>{PhotoEditionTypes().front()});
  EXPECT_EQ(GetScanOptions().maxRawFileSize, 50000000);
}

TEST_F(AdvancedSettingsTest, OkWritesTheCheckedTypesInTreeOrder) {
  {
    CAdvancedSettingsDlg dialog;
    dialog.RestoreDefaults();
    dialog.SizeEdit()->setText(QStringLiteral("1000"));
    dialog.RawOnly()->setChecked(true);
    dialog.accept();
  }
  EXPECT_EQ(GetScanOptions().rawFileTypes, PhotoEditionTypes());
  EXPECT_EQ(GetScanOptions().maxRawFileSize, 1000);
  EXPECT_EQ(GetScanOptions().rawFilesOnly, 1);
  EXPECT_EQ(GetScanOptions().recoverRawFiles, 1);
  {
    CAdvancedSettingsDlg dialog;
    for (int i = 0; i < dialog.TypeTree()->topLevelItemCount(); ++i)
      dialog.TypeTree()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    dialog.accept();
  }
  EXPECT_TRUE(GetScanOptions().rawFileTypes.empty());
}

}  // namespace
}  // namespace tarnwick::app
