// The file browser on the offscreen platform: destination checks, the
// thumbnail grid's geometry, queue and loader, the preview layouts, and a
// whole session in the main window: a card image scanned, its photos
// checked and recovered through the dialogs, compared byte for byte.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QHeaderView>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/BrowserPage.h"
#include "app/DrivePage.h"
#include "app/Languages.h"
#include "app/ListView.h"
#include "app/MainFrame.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/Preview.h"
#include "app/RecoverDialogs.h"
#include "app/SearchDialogs.h"
#include "app/Thumbnails.h"
#include "raw/FileTypeRegistry.h"
#include "scan/FileProperties.h"
#include "scan/ScanOptions.h"
#include "support/TestSupport.h"
#include "support/VerdictCard.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

TEST(RecoverDialogs, ProgressScaleClockAndShortPath) {
  EXPECT_EQ(ScaleFor(0).range, 1);
  EXPECT_EQ(ScaleFor(5000).range, 5000);
  EXPECT_EQ(ScaleFor(5000).divisor, 1u);
  EXPECT_EQ(ScaleFor(3ull << 30).range, 3072);
  EXPECT_EQ(ScaleFor(3ull << 30).divisor, 1u << 20);
  EXPECT_EQ(ClockText(3725), QStringLiteral("01:02:05"));
  EXPECT_EQ(ShortPathText(QStringLiteral("/media/short")), QStringLiteral("/media/short"));
  EXPECT_EQ(ShortPathText(QStringLiteral("/media/user/backup/photos/2026/december")),
            QStringLiteral("/media/user/backup/photos/2026/...").left(30) + QStringLiteral("..."));
}

// --- Thumbnails -------------------------------------------------------------------

TEST(Thumbnails, GeometryAndTargetSizes) {
  EXPECT_EQ(ThumbnailColumns(100), 1);
  EXPECT_EQ(ThumbnailColumns(6 + 157), 1);
  EXPECT_EQ(ThumbnailColumns(6 + 157 + 172), 2);
  EXPECT_EQ(ThumbnailColumns(6 + 157 + 171), 1);
  EXPECT_EQ(ThumbnailContentHeight(5, 2), 3 * 125 + 3);
  EXPECT_EQ(ThumbnailCellRect(3, 2), QRect(3 + 172, 3 + 125, 157, 118));
  struct Case {
    QSize in, out;
  } cases[] = {{{100, 50}, {100, 50}},
               {{4000, 1000}, {157, 39}},
               {{1000, 4000}, {23, 93}},
               {{157, 93}, {157, 93}},
               {{0, 0}, {1, 1}}};
  for (const Case& c : cases) EXPECT_EQ(ThumbnailTargetSize(c.in.width(), c.in.height()), c.out) << c.in.width();
}

QByteArray Jpeg(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 200, 230));
  g.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 160, 90));
  p.fillRect(image.rect(), g);
  for (int i = 0; i < 40; ++i) {
    p.setPen(QColor::fromHsv((seed + i * 13) % 360, 255, 255));
    p.drawEllipse(QPoint((i * 97 + seed * 31) % w, (i * 53 + seed * 17) % h), 20 + i * 3, 10 + i * 2);
  }
  p.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return out;
}

// Files with names and sizes only, for the queue.
struct NodeList {
  std::vector<std::unique_ptr<CMyFileProperties>> props;
  std::vector<std::unique_ptr<CFileNode>> nodes;
  std::vector<CFileNode*> Add(int count, std::int64_t size, std::uint16_t attributes = 0) {
    std::vector<CFileNode*> out;
    for (int i = 0; i < count; ++i) {
      props.push_back(
          std::make_unique<CMyFileProperties>(u"f" + QString::number(i).toStdU16String() + u".jpg", attributes));
      props.back()->SetSize(size);
      props.back()->SetAvailableFields(kFieldsFileSystemFile);
      nodes.push_back(std::make_unique<CFileNode>(props.back().get()));
      out.push_back(nodes.back().get());
    }
    return out;
  }
};

TEST(Thumbnails, QueueKeepsTheNewestFortyAndSkipsWhatIsNotLoaded) {
  NodeList files;
  std::vector<CFileNode*> rows = files.Add(500, 1000);
  for (CFileNode* n : files.Add(1, 20 << 20)) rows.push_back(n);  // 20 MiB
  for (CFileNode* n : files.Add(1, 1000, kAttrEncrypted)) rows.push_back(n);
  for (CFileNode* n : files.Add(1, 0, kAttrDirectory)) rows.push_back(n);
  FileListModel list(rows);
  FileThumbnailModel model(list);
  ThumbThreadCache grid(nullptr);
  grid.HoldLoader(true);
  grid.SetModel(&model);
  for (int i = 0; i < 503; ++i) grid.RequestThumbnail(i);
  grid.RequestThumbnail(499);  // already queued: stays where it is
  std::vector<int> expected;
  for (int i = 460; i < 500; ++i) expected.push_back(i);
  EXPECT_EQ(grid.QueuedRows(), expected);
  // Another folder empties queue and cache.
  grid.SetModel(&model);
  EXPECT_TRUE(grid.QueuedRows().empty());
}

// A device over bytes in memory.
class MemoryDevice : public IStorageDev {
 public:
  explicit MemoryDevice(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    if (first + count > GetSectorCount()) return false;
    std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
    return true;
  }
  std::uint64_t GetSectorCount() override { return bytes_.size() / 512; }
  int GetDeviceKind() const override { return kDevKindDisk; }

 private:
  std::string bytes_;
};

TEST(Preview, RefusalsLineIndexAndHexRows) {
  NodeList files;
  const auto check = [&](std::int64_t size, std::uint16_t attributes) {
    return PreviewRefusal(files.Add(1, size, attributes)[0]);
  };
  EXPECT_EQ(check(0, 0), kTextCannotPreview);
  EXPECT_EQ(check(10, kAttrDirectory), kTextCannotPreviewFolder);
  EXPECT_EQ(check(10, kAttrEncrypted), kTextCannotPreviewEncrypted);
  EXPECT_EQ(check(83886080, 0), 0);
  EXPECT_EQ(check(83886081, 0), kTextPreviewTooBig);
  EXPECT_EQ(PreviewRefusal(nullptr), kTextCannotPreview);

  const std::string crlf = "one\r\ntwo\r\nthree";
  EXPECT_EQ(BuildLineIndex(reinterpret_cast<const std::uint8_t*>(crlf.data()), crlf.size()),
            (std::vector<std::size_t>{0, 5, 10}));
  const std::string flat = "no line feed at all";
  EXPECT_EQ(BuildLineIndex(reinterpret_cast<const std::uint8_t*>(flat.data()), flat.size()).size(), 1u);
  const std::string dbcs = "a\x82\nb\nc";  // the first line feed is the second byte of a character
  EXPECT_EQ(BuildLineIndex(reinterpret_cast<const std::uint8_t*>(dbcs.data()), dbcs.size()),
            (std::vector<std::size_t>{0, 5}));

  std::vector<std::uint8_t> bytes(17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
  const HexRow first = MakeHexRow(bytes.data(), bytes.size(), 0);
  EXPECT_EQ(first.offset, QStringLiteral("00000000"));
  EXPECT_EQ(first.bytes, QStringLiteral("01 06 0B 10 15 1A 1F 24  29 2E 33 38 3D 42 47 4C "));
  EXPECT_EQ(first.characters.size(), 16);
  EXPECT_EQ(first.characters.left(6), QStringLiteral("......"));  // bytes below 30
  EXPECT_EQ(first.characters.right(2), QStringLiteral("GL"));
  const HexRow second = MakeHexRow(bytes.data(), bytes.size(), 1);
  EXPECT_EQ(second.offset, QStringLiteral("00000010"));
  EXPECT_EQ(second.bytes, QStringLiteral("51 "));
  EXPECT_EQ(second.characters, QStringLiteral("Q"));
  const std::uint8_t controls[] = {0x1E, 0x7F, 0x81, 0x9C, 0xE9};  // no glyph but for the last
  EXPECT_EQ(MakeHexRow(controls, sizeof controls, 0).characters, QStringLiteral("....\u00E9"));

  DRFilePreviewDlg text(std::vector<std::uint8_t>(crlf.begin(), crlf.end()), QStringLiteral("a.txt"));
  EXPECT_EQ(text.windowTitle(), QStringLiteral("File Preview - a.txt"));
  EXPECT_EQ(text.Tabs()->currentIndex(), 0);
  EXPECT_EQ(text.TextView()->LineCount(), 3);
  EXPECT_EQ(text.TextView()->Line(1), QStringLiteral("two"));
  const std::string controlText =
      "a\x01\x7f"
      "b";
  DRFilePreviewDlg controlled(std::vector<std::uint8_t>(controlText.begin(), controlText.end()),
                              QStringLiteral("c.txt"));
  EXPECT_EQ(controlled.TextView()->Line(0), QStringLiteral("a..b"));
  EXPECT_EQ(text.HexView()->RowCount(), 1);
  const QByteArray jpeg = Jpeg(320, 200, 3);
  DRFilePreviewDlg picture(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()), QStringLiteral("p.jpg"));
  EXPECT_TRUE(picture.IsPicture());
  EXPECT_EQ(picture.Tabs()->currentIndex(), 2);
}

TEST(SearchDialog, PanelsGiveTheirCriteria) {
  CSearchFilesDlg dialog({});
  const FileTime now = 200 * kFileTimeMonth;
  SearchCriteria plain = dialog.Criteria(now);
  EXPECT_EQ(plain.flags, 0u);
  EXPECT_EQ(plain.location, nullptr);
  EXPECT_EQ(dialog.Location()->itemText(0), QStringLiteral("(Anywhere)"));
  EXPECT_EQ(dialog.TypeList()->itemText(0), QStringLiteral("(All Files)"));

  dialog.NameEdit()->setText(QStringLiteral("holiday"));
  dialog.AutoSelect()->setChecked(true);
  dialog.TypePanel()->setChecked(true);
  dialog.TypeList()->setCurrentIndex(dialog.TypeList()->findData(QStringLiteral("*.jpg;*.jpeg")));
  dialog.DatePanel()->setChecked(true);
  dialog.DateKind()->setCurrentIndex(1);  // Created
  dialog.LastDays()->setChecked(true);
  dialog.Days()->setValue(2);
  dialog.SizePanel()->setChecked(true);
  dialog.SizeKind()->setCurrentIndex(1);  // Bigger than
  dialog.Kilobytes()->setValue(4);
  dialog.OtherPanel()->setChecked(true);
  dialog.CaseSensitive()->setChecked(true);
  const SearchCriteria c = dialog.Criteria(now);
  EXPECT_EQ(c.name, u"holiday");
  EXPECT_TRUE(c.autoSelect);
  EXPECT_EQ(c.flags, kCriterionType | kCriterionDate | kCriterionSize | kCriterionOther);
  EXPECT_EQ(c.typeList, u"*.jpg;*.jpeg");
  EXPECT_EQ(c.dateKind, kDateCreated);
  EXPECT_EQ(c.dateTo, now);
  EXPECT_EQ(c.dateFrom, now - 2 * kFileTimeDay);
  EXPECT_EQ(c.sizeKind, kSizeBiggerThan);
  EXPECT_EQ(c.sizeLimit, 4096u);
  EXPECT_TRUE(c.caseSensitive);
  EXPECT_FALSE(c.includeEncrypted);
  dialog.LastMonths()->setChecked(true);
  dialog.Months()->setValue(3);
  EXPECT_EQ(dialog.Criteria(now).dateFrom, now - 3 * kFileTimeMonth);
}

// --- A whole session ------------------------------------------------------------------

class BrowserSession : public ::testing::Test {
 protected:
  void SetUp() override {
    TextCatalog::Instance().Reset();
    SetMessageSink([this](const Message& m) { messages.push_back(m); });
    SetQuestionSink([this](const Message& m) {
      questions.push_back(m);
      return true;
    });
    SetOpenFolderHandler([this](const QString& path) { opened.push_back(path); });
  }
  void TearDown() override {
    SetMessageSink({});
    SetQuestionSink({});
    SetDialogSink({});
    SetOpenFolderHandler({});
  }
  // A card: zeros with photos at 64 KiB boundaries.
  std::string Card(int photos, int width, int height) {
    std::string image(64 * 1024, '\0');
    for (int i = 0; i < photos; ++i) {
      const QByteArray jpeg = Jpeg(width, height, i + 1);
      originals.insert(std::string(jpeg.constData(), static_cast<std::size_t>(jpeg.size())));
      image.append(jpeg.constData(), static_cast<std::size_t>(jpeg.size()));
      image.resize((image.size() / 65536 + 1) * 65536, '\0');
    }
    image.resize(image.size() + 65536, '\0');
    return image;
  }
  CPhotoFileBrowserPage* ScanCard(CPhotoMainFrame& frame, const fs::path& image) {
    auto* drives = dynamic_cast<CPhotoPartiPage*>(frame.TopPage());
    if (drives == nullptr || !drives->OpenImage(QString::fromStdString(image.string()))) return nullptr;
    // The image's row, by the path its information ends with: disks that
    // other tests attach meanwhile (loop devices) are listed too.
    const std::u16string path = std::filesystem::absolute(image).u16string();
    for (int row = 0; row < drives->Model()->GetRowCount(); ++row) {
      const std::u16string information = drives->Model()->GetText(row, kDeviceColumnInformation);
      if (information.size() >= path.size() && information.compare(information.size() - path.size(), path.size(), path) == 0) {
        drives->ScanRow(row);
        break;
      }
    }
    return dynamic_cast<CPhotoFileBrowserPage*>(frame.TopPage());
  }
  std::vector<Message> messages;
  std::vector<Message> questions;
  std::vector<QString> opened;
  std::set<std::string> originals;
};

TEST_F(BrowserSession, ScanCheckRecoverAndCompareWithTheOriginals) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(5, 640, 480));
  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
  frame.resize(970, 680);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  CPhotoFileBrowserPage* browser = ScanCard(frame, dir / "card.img");
  ASSERT_NE(browser, nullptr);
  // Media mode: only pictures and multimedia in the type tree.
  ASSERT_EQ(browser->TypeTree()->topLevelItemCount(), 2);
  EXPECT_EQ(browser->TypeTree()->topLevelItem(0)->text(0), QStringLiteral("Graphics"));
  EXPECT_EQ(browser->TypeTree()->topLevelItem(1)->text(0), QStringLiteral("Multimedia"));

  // Nothing checked: Recover asks for files first.
  browser->RecoverButton()->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("Please check the files that you want to save"));

  // The JPG type lists the five photos; Select All checks them.
  const FileTypeEntry* jpg = FindFileTypeByExtension(u"JPG");
  ASSERT_NE(jpg, nullptr);
  browser->ShowType(jpg->type);
  ASSERT_EQ(browser->CurrentModel()->GetRowCount(), 5);
  EXPECT_EQ(browser->SelectAllButton()->text(), QStringLiteral("Select All"));
  browser->SelectAllToggle();
  EXPECT_EQ(browser->SelectAllButton()->text(), QStringLiteral("Deselect All"));
  SelectionStats stats;
  browser->Root()->GetSelectionStats(stats);
  EXPECT_EQ(stats.selectedFiles, 5);
  EXPECT_NE(browser->Status()->text().indexOf(QStringLiteral("Selected ")), -1);
  EXPECT_TRUE(browser->Status()->text().endsWith(QStringLiteral("in 5 files.")))
      << browser->Status()->text().toStdString();

  const fs::path dest = dir / "saved" / "photos";
  QStringList completion;
  bool sawProgress = false;
  SetDialogSink([&](QDialog& d) {
    if (auto* where = dynamic_cast<CSelPathSaveFilesDlg*>(&d)) {
      where->SetPath(QString::fromStdString(dest.string()));
      EXPECT_NE(where->SpaceLabel()->text().indexOf(QStringLiteral("Required Space: ")), -1);
      where->accept();
    } else if (auto* progress = dynamic_cast<CRecoveringDlg*>(&d)) {
      sawProgress = true;
      EXPECT_EQ(progress->windowTitle(), QStringLiteral("Saving files"));
    } else if (auto* done = dynamic_cast<CSaveCompleteDlg*>(&d)) {
      completion = QStringList{done->Headline()->text()} + done->Lines();
      done->OpenButton()->click();
      done->accept();
    }
  });
  browser->RecoverButton()->click();
  EXPECT_TRUE(sawProgress);
  ASSERT_GE(completion.size(), 3);
  EXPECT_EQ(completion[0], QStringLiteral("Saving is completed."));
  EXPECT_EQ(completion[1], QStringLiteral("5 files have already been recovered."));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QString::fromStdString(dest.string()));

  // A second Recover, cancelled in the middle, says so without totals.
  {
    SetDialogSink([&](QDialog& d) {
      if (auto* where = dynamic_cast<CSelPathSaveFilesDlg*>(&d)) {
        where->SetPath(QString::fromStdString((dir / "saved" / "again").string()));
        where->accept();
      } else if (auto* progress = dynamic_cast<CRecoveringDlg*>(&d)) {
        progress->reject();  // "Quit Saving?" is answered Yes
        EXPECT_FALSE(progress->CancelButton()->isEnabled());
        EXPECT_EQ(progress->windowTitle(), QStringLiteral("Aborting..."));
      } else if (auto* done = dynamic_cast<CSaveCompleteDlg*>(&d)) {
        completion = QStringList{done->Headline()->text()} + done->Lines();
        done->accept();
      }
    });
    // The answer comes before the writer starts, so nothing is written.
    browser->RecoverButton()->click();
    EXPECT_EQ(completion, QStringList({QStringLiteral("Save is cancelled."),
                                       QStringLiteral("Files are saved in: <a href=\"open\">") +
                                           ShortPathText(QString::fromStdString((dir / "saved" / "again").string())) +
                                           QStringLiteral("</a>")}));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(dir / "saved" / "again", ec));
    EXPECT_EQ(questions.back().text, QStringLiteral("Quit Saving?"));
  }

  std::set<std::string> recovered;
  for (const auto& entry : fs::recursive_directory_iterator(dest))
    if (entry.is_regular_file()) recovered.insert(test::ReadFile(entry.path()));
  EXPECT_EQ(recovered, originals);
  EXPECT_EQ(messages.size(), 1u);

  // "Recover file": Save As, then the file alone under the chosen name.
  {
    const fs::path single = dir / "single" / "chosen.jpg";
    fs::create_directories(single.parent_path());
    SetDialogSink([&](QDialog& d) {
      if (auto* save = dynamic_cast<QFileDialog*>(&d)) {
        save->selectFile(QString::fromStdString(single.string()));
        d.accept();  // QFileDialog::accept, through QDialog
      }
    });
    CFileNode* file = browser->CurrentModel()->Node(0);
    ASSERT_TRUE(RecoverOneFile(browser, RecoverySource{browser->Root(), nullptr, {}}, *file) == false);
    const std::size_t before = messages.size();
    IStorageDev* device =
        dynamic_cast<CPhotoPartiPage*>(frame.Controller().PageAt(0))
            ->Model()
            ->Device(dynamic_cast<CPhotoPartiPage*>(frame.Controller().PageAt(0))->Model()->GetRowCount() - 1);
    ASSERT_TRUE(RecoverOneFile(browser, RecoverySource{browser->Root(), device, {}}, *file));
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().text, QStringLiteral("Recover completed!"));
    EXPECT_EQ(originals.count(test::ReadFile(single)), 1u);
    SetDialogSink({});
  }

  // Select All again: the first row is checked, so the whole list clears.
  browser->SelectAllToggle();
  browser->Root()->GetSelectionStats(stats);
  EXPECT_EQ(stats.selectedFiles, 0);

  // "Search files": a tab of its own; auto-select checks what it finds.
  SearchCriteria criteria;
  criteria.name = u"001";
  criteria.autoSelect = true;
  ASSERT_TRUE(browser->RunSearchCriteria(criteria));
  EXPECT_EQ(browser->Tabs()->count(), 3);
  EXPECT_EQ(browser->Tabs()->tabText(2), QStringLiteral("Search Files (001) "));
  ASSERT_EQ(browser->CurrentModel()->GetRowCount(), 1);
  browser->Root()->GetSelectionStats(stats);
  EXPECT_EQ(stats.selectedFiles, 1);
  criteria = SearchCriteria{};
  criteria.name = u"nothing-like-this";
  EXPECT_FALSE(browser->RunSearchCriteria(criteria));
  criteria.name = u"a:b";
  EXPECT_FALSE(browser->RunSearchCriteria(criteria));
  EXPECT_EQ(browser->Tabs()->count(), 3);
  EXPECT_EQ(messages.back().text, QStringLiteral("No files found matching your criteria."));

  // "Find file": each Find Next selects the next match, in the path view.
  ASSERT_TRUE(browser->FindNextFile(QStringLiteral("file"), false, false));
  CFileNode* first = browser->SelectedFile();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(browser->Tabs()->currentIndex(), 0);
  ASSERT_TRUE(browser->FindNextFile(QStringLiteral("file"), false, false));
  EXPECT_NE(browser->SelectedFile(), first);
  EXPECT_FALSE(browser->FindNextFile(QStringLiteral("no-such-name"), false, false));
  EXPECT_EQ(messages.back().text, QStringLiteral("No files found"));
}

// One load of the first screen of thumbnails with the event loop probed
// every 5 ms: how many cells loaded, the longest the interface waited, the
// first cell's image and how long leaving the page took.
struct ThumbnailLoadProbe {
  int loaded = 0;
  qint64 worst = 0;
  std::optional<QImage> first;
  qint64 leavingMs = 0;
};

TEST_F(BrowserSession, ThumbnailsLoadWithoutStallingTheInterface) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(40, 1600, 1200));
  GetScanOptions().rawFileTypes.clear();
  const auto probeLoad = [this](const std::filesystem::path& card) {
    ThumbnailLoadProbe result;
    CPhotoMainFrame frame;
    frame.resize(970, 680);
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame)) return result;
    CPhotoFileBrowserPage* browser = ScanCard(frame, card);
    if (browser == nullptr) return result;
    browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
    if (browser->CurrentModel()->GetRowCount() != 40) return result;

    QElapsedTimer clock;
    qint64 last = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      result.worst = std::max(result.worst, now - last);
      last = now;
    });
    browser->ToggleThumbnails();
    ThumbThreadCache* grid = browser->CurrentGrid();
    if (!browser->ShowsThumbnails() || grid == nullptr) return result;
    clock.start();
    probe.start(5);
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 20000) {
      QTest::qWait(20);
      result.loaded = 0;
      for (int i = 0; i < 12; ++i)
        if (grid->CachedImage(i).has_value()) ++result.loaded;
      if (result.loaded == 12) break;
    }
    probe.stop();
    result.first = grid->CachedImage(0);
    // Leaving the page stops the loader.
    QElapsedTimer leaving;
    leaving.start();
    frame.Controller().GoHome();
    result.leavingMs = leaving.elapsed();
    return result;
  };
  // A decode or a lock held across one on the interface thread stalls it
  // every time (a 1600 x 1200 JPEG takes tens of milliseconds); a busy
  // machine may deschedule the thread once in a while. So a load counts as
  // stalling only when three in a row do.
  // Under the sanitizers the interface's own drawing of a screen of cells
  // comes near the bound by itself: the bound is checked in the plain build,
  // the loading and the leaving in both.
  constexpr bool kBoundStalls = !TARNWICK_TEST_ASAN;
  ThumbnailLoadProbe probe;
  for (int attempt = 0; attempt < 3; ++attempt) {
    probe = probeLoad(dir / "card.img");
    ASSERT_EQ(probe.loaded, 12);
    if (!kBoundStalls || probe.worst < 50) break;
  }
  if (kBoundStalls) {
    EXPECT_LT(probe.worst, 50) << "the interface waited " << probe.worst << " ms";
  }
  ASSERT_TRUE(probe.first && !probe.first->isNull());
  EXPECT_EQ(probe.first->size(), QSize(124, 93));  // 1600 x 1200 into 157 x 93
  EXPECT_LT(probe.leavingMs, 1000);
}

// --- Verdicts ---------------------------------------------------------------------

// The shown column of the list whose title is text.
int ShownColumn(CListView* list, const QString& title) {
  for (int c = 0; c < list->Adapter()->columnCount(); ++c)
    if (list->Adapter()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title) return c;
  return -1;
}

// Name -> verdict cell of every row of the current list.
std::map<QString, QString> VerdictCells(CPhotoFileBrowserPage* browser) {
  std::map<QString, QString> cells;
  CListView* list = browser->CurrentList();
  const int column = ShownColumn(list, QStringLiteral("Verdict"));
  if (column < 0) return cells;
  for (int row = 0; row < list->Adapter()->rowCount(); ++row)
    cells[list->Adapter()->index(row, 0).data().toString()] = list->Adapter()->index(row, column).data().toString();
  return cells;
}

TEST_F(BrowserSession, VerdictsShowInTheListTheGridAndTheSearch) {
  test::TempDir dir;
  const test::VerdictCard card = test::MakeVerdictCard(dir);
  ASSERT_FALSE(card.image.empty()) << card.error;
  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
  frame.resize(1100, 680);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  CPhotoFileBrowserPage* browser = ScanCard(frame, card.image);
  ASSERT_NE(browser, nullptr);
  ASSERT_NE(browser->Verdicts(), nullptr);
  EXPECT_EQ(browser->Verdicts()->Total(), 4u);  // three JPEGs and a PNG
  browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
  // The cells fill in as the verdicts come, without anything asked.
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 20000 && VerdictCells(browser)[QStringLiteral("FILE003.JPG")].isEmpty()) QTest::qWait(20);
  std::map<QString, QString> cells = VerdictCells(browser);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[QStringLiteral("FILE001.JPG")], QStringLiteral("intact"));
  for (const char* name : {"FILE002.JPG", "FILE003.JPG"}) {
    const QString cell = cells[QString::fromLatin1(name)];
    EXPECT_TRUE(cell.startsWith(QStringLiteral("damaged (")) && cell.endsWith(QStringLiteral(" %)")))
        << name << ": " << cell.toStdString();
  }
  // The column's delegate draws the badge before the words: green for the whole photograph.
  CListView* list = browser->CurrentList();
  const int column = ShownColumn(list, QStringLiteral("Verdict"));
  list->scrollTo(list->Adapter()->index(0, column));
  const QImage rows = list->viewport()->grab().toImage();
  for (int row = 0; row < list->Adapter()->rowCount(); ++row) {
    const QRect r = list->visualRect(list->Adapter()->index(row, column));
    const QColor badge = rows.pixelColor(r.left() + 4 + 8, r.center().y() - 8 + 1 + 2);
    const bool intact = list->Adapter()->index(row, 0).data().toString() == QStringLiteral("FILE001.JPG");
    if (intact) {
      EXPECT_GT(badge.green(), badge.red() + 40) << badge.name().toStdString();
    } else {
      EXPECT_GT(badge.red(), badge.green() + 40) << badge.name().toStdString();
    }
  }
  // Sorting by the column: the whole photograph first, in both directions' reverse.
  list->sortByColumn(column, Qt::AscendingOrder);
  EXPECT_EQ(list->Adapter()->index(0, 0).data().toString(), QStringLiteral("FILE001.JPG"));
  list->sortByColumn(column, Qt::DescendingOrder);
  EXPECT_EQ(list->Adapter()->index(2, 0).data().toString(), QStringLiteral("FILE001.JPG"));

  // The grid: a badge and a tooltip per photograph, the same words.
  browser->ToggleThumbnails();
  ThumbThreadCache* grid = browser->CurrentGrid();
  ASSERT_TRUE(browser->ShowsThumbnails());
  QTest::qWait(50);
  const QImage shot = grid->viewport()->grab().toImage();
  for (int i = 0; i < grid->Model()->GetCount(); ++i) {
    const QString name = QString::fromStdU16String(grid->Model()->GetName(i));
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(grid->ToolTipOf(i), cells[name]);
    const bool intact = name == QStringLiteral("FILE001.JPG");
    EXPECT_EQ(grid->Model()->GetVerdictMark(i), intact ? kVerdictMarkIntact : kVerdictMarkDamaged);
    // The badge's colour, inside its disc above the glyph: green or red.
    const QRect cell = grid->CellRect(i);
    const QColor badge = shot.pixelColor(cell.right() + 1 - 4 - 16 + 8, cell.top() + 4 + 2);
    if (intact) {
      EXPECT_GT(badge.green(), badge.red() + 40) << badge.name().toStdString();
    } else {
      EXPECT_GT(badge.red(), badge.green() + 40) << badge.name().toStdString();
    }
    QHelpEvent help(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), cells[name]);
  }
  QToolTip::hideText();
  browser->ShowType(FindFileTypeByExtension(u"PNG")->type);
  if (browser->ShowsThumbnails()) browser->ToggleThumbnails();
  cells = VerdictCells(browser);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells.begin()->second, QStringLiteral("not checked"));
  ThumbThreadCache* pngGrid = browser->CurrentGrid();
  EXPECT_EQ(pngGrid->Model()->GetVerdictMark(0), kVerdictMarkNone);
  EXPECT_EQ(pngGrid->ToolTipOf(0), QStringLiteral("not checked"));

  // The search dialog's criterion: damaged photographs only.
  CSearchFilesDlg dialog({});
  dialog.VerdictPanel()->setChecked(true);
  dialog.VerdictBox(CarveVerdictKind::kIntact)->setChecked(false);
  dialog.VerdictBox(CarveVerdictKind::kReassembled)->setChecked(false);
  const int tabs = browser->Tabs()->count();
  ASSERT_TRUE(browser->RunSearchCriteria(dialog.Criteria()));
  EXPECT_EQ(browser->Tabs()->count(), tabs + 1);
  std::set<QString> found;
  for (int row = 0; row < browser->CurrentModel()->GetRowCount(); ++row)
    found.insert(QString::fromStdU16String(browser->CurrentModel()->GetText(row, kFileColumnName)));
  EXPECT_EQ(found, (std::set<QString>{QStringLiteral("FILE002.JPG"), QStringLiteral("FILE003.JPG")}));
  dialog.VerdictBox(CarveVerdictKind::kIntact)->setChecked(true);
  dialog.VerdictBox(CarveVerdictKind::kDamaged)->setChecked(false);
  ASSERT_TRUE(browser->RunSearchCriteria(dialog.Criteria()));
  ASSERT_EQ(browser->CurrentModel()->GetRowCount(), 1);
  EXPECT_EQ(browser->CurrentModel()->GetText(0, kFileColumnName), u"FILE001.JPG");
}

TEST_F(BrowserSession, LeavingWhileVerdictsAreJudgedDoesNotWait) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(40, 640, 480));
  GetScanOptions().rawFileTypes.clear();
  // Photographs that take as long to judge as it takes to tell the judge to stop.
  std::atomic<int> started{0};
  SetVerdictJudge([&started](const CFileNode&, std::stop_token stop) {
    ++started;
    QElapsedTimer clock;
    clock.start();
    while (!stop.stop_requested() && clock.elapsed() < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return CarveVerdict{CarveVerdictKind::kIntact, 1, 0};
  });
  CPhotoMainFrame frame;
  frame.resize(970, 680);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  CPhotoFileBrowserPage* browser = ScanCard(frame, dir / "card.img");
  ASSERT_NE(browser, nullptr);
  ASSERT_EQ(browser->Verdicts()->Total(), 40u);
  const int workers = static_cast<int>(browser->Verdicts()->Workers());
  EXPECT_EQ(workers, static_cast<int>(std::min(40u, std::max(1u, std::thread::hardware_concurrency()))));
  QElapsedTimer wait;
  wait.start();
  while (started.load() < workers && wait.elapsed() < 10000) QTest::qWait(5);
  EXPECT_EQ(started.load(), workers);  // judging began by itself, on every worker
  // The interface goes on while they work.
  browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
  EXPECT_EQ(browser->CurrentModel()->GetRowCount(), 40);
  EXPECT_EQ(browser->Verdicts()->Judged(), 0u);
  QElapsedTimer leaving;
  leaving.start();
  frame.Controller().GoHome();
  EXPECT_LT(leaving.elapsed(), 1000);
  EXPECT_EQ(dynamic_cast<CPhotoFileBrowserPage*>(frame.TopPage()), nullptr);
  EXPECT_EQ(started.load(), workers);  // nobody took another photograph
  SetVerdictJudge({});
}

// The interface while verdicts arrive: batches of list and grid updates on a
// folder of 150 photographs, the event loop probed every 5 ms. Each judge
// takes 40 ms, so that verdicts keep coming for about half a second.
TEST_F(BrowserSession, VerdictsArriveWithoutStallingTheInterface) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(150, 64, 48));
  GetScanOptions().rawFileTypes.clear();
  SetVerdictJudge([](const CFileNode&, std::stop_token) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return CarveVerdict{CarveVerdictKind::kDamaged, 1, 50};
  });
  const auto probeOnce = [this](const fs::path& card, bool& allShown) {
    qint64 worst = 0;
    allShown = false;
    CPhotoMainFrame frame;
    frame.resize(970, 680);
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame)) return worst;
    CPhotoFileBrowserPage* browser = ScanCard(frame, card);
    if (browser == nullptr) return worst;
    browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      worst = std::max(worst, clock.elapsed() - last);
      last = clock.elapsed();
    });
    probe.start(5);
    QElapsedTimer wait;
    wait.start();
    bool grid = false;
    while (wait.elapsed() < 20000) {
      QTest::qWait(20);
      if (!grid && wait.elapsed() > 200) {
        browser->ToggleThumbnails();  // half the time as a list, half as a grid
        grid = true;
      }
      if (browser->Verdicts()->Finished() && browser->CurrentGrid()->ToolTipOf(149) == QStringLiteral("damaged (50 %)")) {
        allShown = true;
        break;
      }
    }
    probe.stop();
    return worst;
  };
  constexpr bool kBoundStalls = !TARNWICK_TEST_ASAN;
  qint64 worst = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool allShown = false;
    worst = probeOnce(dir / "card.img", allShown);
    ASSERT_TRUE(allShown);
    if (!kBoundStalls || worst < 50) break;
  }
  SetVerdictJudge({});
  if (kBoundStalls) {
    EXPECT_LT(worst, 50) << "the interface waited " << worst << " ms";
  }
}

}  // namespace
}  // namespace tarnwick::app
