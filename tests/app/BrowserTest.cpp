// The file browser on the offscreen platform: destination checks, the
// thumbnail grid's geometry, queue and loader, the preview layouts, and a
// whole session in the main window: a card image scanned, its photos
// checked and recovered through the dialogs, compared byte for byte.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <QTreeView>
#include <QTreeWidget>
#include <QHeaderView>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/BrowserPage.h"
#include "app/HeicTiles.h"
#include "app/DrivePage.h"
#include "app/Languages.h"
#include "app/ListView.h"
#include "app/MainFrame.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/Preview.h"
#include "app/PreviewLoader.h"
#include "app/RecoverDialogs.h"
#include "app/SearchDialogs.h"
#include "app/Thumbnails.h"
#include "app/UserFolders.h"
#include "core/Texts.h"
#include "raw/FileTypeRegistry.h"
#include "raw/HeifLayout.h"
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

std::string Fixture(const std::string& name) {
  const fs::path path = fs::path(TARNWICK_FIXTURES_DIR) / name;
  if (path.extension() == ".xz") return test::RunCommand({"xz", "-dc", path.string()}).out;
  return test::ReadFile(path);
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Whether the bottom-left corner of a picture carries the play mark: its
// white triangle on a dark disc.
bool HasPlayMark(const QImage& image) {
  const int d = std::clamp(std::min(image.width(), image.height()) / 3, 8, 22);
  const QColor centre = image.pixelColor(3 + d / 2, image.height() - 3 - d / 2);
  const QColor ring = image.pixelColor(3 + d / 2, image.height() - 3 - d / 8 - 1);
  return centre.lightness() > 200 && ring.lightness() < 120;
}

// The photo, raw and video files of a card, as the grid shows them.
struct MediaCase {
  const char* fixture;
  const char* name;  // as carved
  QSize size;        // of the thumbnail
  bool video;
};
const MediaCase kMediaCases[] = {
    {"modern/photo.heic", "f1.heic", {124, 93}, false},      // 160 x 120 by heif-enc
    {"modern/photo.avif", "f2.avif", {124, 93}, false},      // the same, in AV1
    {"thumbnails/preview.dng", "f3.dng", {140, 93}, false},  // its 480 x 320 preview JPEG
    {"thumbnails/preview.cr2", "f4.cr2", {139, 93}, false},  // its 160 x 107 thumbnail covers the cell
    {"thumbnails/clip.mp4", "f5.mp4", {124, 93}, true},      // moov after mdat
    {"thumbnails/clip.mov", "f6.mov", {124, 93}, true},
};

TEST(Thumbnails, PhotosRawsAndVideosDecodeAtTheCellSize) {
  for (const MediaCase& c : kMediaCases) {
    const std::vector<std::uint8_t> bytes = Bytes(Fixture(c.fixture));
    ASSERT_FALSE(bytes.empty()) << c.fixture;
    const MediaKind kind = MediaKindOfName(QString::fromLatin1(c.name).toStdU16String());
    const QImage image = DecodeThumbnail(kind, bytes);
    ASSERT_FALSE(image.isNull()) << c.fixture;
    EXPECT_EQ(image.size(), c.size) << c.fixture;
    EXPECT_EQ(HasPlayMark(image), c.video) << c.fixture;
    // The same through a seekable source, as the loader reads raws and videos.
    if (ReadsInPieces(kind)) {
      MemoryMediaSource source(bytes.data(), bytes.size());
      EXPECT_EQ(DecodeThumbnail(kind, source).size(), c.size) << c.fixture;
    }
  }
  // Every container of the carving fixtures gives its first frame (32 x 24,
  // kept; the 3GP is 128 x 96).
  for (const char* clip : {"media/tiny.avi.xz", "media/tiny.wmv.xz", "media/tiny.mov.xz", "media/tiny.flv.xz",
                           "media/tiny.mkv", "media/tiny.webm", "media/tiny.3gp", "media/tiny-h264.3gp",
                           "media/tiny-faststart.mp4", "media/tiny.ogv"}) {
    const QImage frame = DecodeThumbnail(MediaKind::kVideo, Bytes(Fixture(clip)));
    EXPECT_EQ(frame.height(), std::string(clip) == "media/tiny.3gp" ? 93 : 24) << clip;
  }
  // The camera's own sample: its preview JPEG was cut short, its 8 x 8 RGB
  // thumbnail is whole.
  EXPECT_EQ(DecodeThumbnail(MediaKind::kCameraRaw, Bytes(Fixture("pictures/sample.dng"))).size(), QSize(8, 8));
  // Names decide the kind, whatever their case; bytes that are not what the
  // name says decode to nothing.
  EXPECT_EQ(MediaKindOfName(u"IMG_0001.HEIC"), MediaKind::kHeif);
  EXPECT_EQ(MediaKindOfName(u"a.Cr3"), MediaKind::kCameraRaw);
  EXPECT_EQ(MediaKindOfName(u"clip.mts"), MediaKind::kVideo);
  EXPECT_EQ(MediaKindOfName(u"photo.jpg"), MediaKind::kPicture);
  EXPECT_EQ(MediaKindOfName(u"noextension"), MediaKind::kPicture);
  const std::vector<std::uint8_t> text = Bytes(std::string(4096, 'x'));
  for (const char16_t* name : {u"a.heic", u"a.cr2", u"a.mp4", u"a.jpg"})
    EXPECT_TRUE(DecodeThumbnail(MediaKindOfName(name), text).isNull()) << QString::fromStdU16String(name).toStdString();
  // A clip cut after its first frame, and one whose index is gone: nothing.
  const std::vector<std::uint8_t> clip = Bytes(Fixture("thumbnails/clip.mp4"));
  const std::vector<std::uint8_t> noIndex(clip.begin(), clip.end() - 900);
  EXPECT_TRUE(DecodeThumbnail(MediaKind::kVideo, noIndex).isNull());
}

// The mean difference of two pictures of one size, per colour channel (0-255).
double MeanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * x.width() * x.height());
}

TEST(Thumbnails, HeicTilesAgreeWithHeifConvert) {
  const test::TempDir temp;
  for (const char* name : {"heif/single.heic", "heif/grid.heic", "heif/grid-turned.heic", "modern/photo.heic"}) {
    const std::vector<std::uint8_t> bytes = Bytes(Fixture(name));
    const std::optional<HeifLayout> layout = FindHeifLayout(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(layout) << name;
    // libheif's own tool puts the whole picture together (tiles, turn,
    // mirror); Qt scales it down.
    const fs::path png = temp.path() / (fs::path(name).stem().string() + ".png");
    ASSERT_EQ(test::RunCommand({"heif-convert", std::string(TARNWICK_FIXTURES_DIR) + "/" + name, png.string()}).exitCode, 0)
        << name;
    const QImage whole(QString::fromStdString(png.string()));
    ASSERT_FALSE(whole.isNull()) << name;
    // The cell's size, and a quarter of the picture or less, where the
    // in-loop filters are skipped.
    for (const QSize size : {ThumbnailTargetSize(whole.width(), whole.height()), whole.size() / 4}) {
      const QImage tiles = DecodeHeicTiles(*layout, bytes.data(), bytes.size(), [size](QSize) { return size; });
      ASSERT_EQ(tiles.size(), size) << name;
      const QImage expected = whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      EXPECT_LT(MeanDifference(tiles, expected), 4.0) << name << " at " << size.width();
      // A turned or mirrored picture compared the wrong way round differs a lot.
      if (layout->transforms.size() == 2) {
        EXPECT_GT(MeanDifference(tiles, expected.mirrored(false, true)), 20.0) << name;
      }
    }
    // The grid's thumbnail is the tiles' one.
    EXPECT_EQ(DecodeThumbnail(MediaKind::kHeif, bytes).size(), ThumbnailTargetSize(whole.width(), whole.height()))
        << name;
  }
  // Layouts the tiles' decoder leaves to libheif still show: an alpha plane.
  EXPECT_EQ(DecodeThumbnail(MediaKind::kHeif, Bytes(Fixture("heif/alpha.heic"))).size(), QSize(48, 32));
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

// Moving onto a file that may not be previewed says why in the dialog, at
// once; a file that cannot be read (this one lies in no file system) says
// so after its load.
TEST(Preview, RefusalsAndReadFailuresOfLaterFilesAreSaidInTheDialog) {
  NodeList files;
  std::vector<const CFileNode*> list;
  for (CFileNode* n : files.Add(1, 1000)) list.push_back(n);
  for (CFileNode* n : files.Add(1, 1000, kAttrEncrypted)) list.push_back(n);
  for (CFileNode* n : files.Add(1, kMaxPreviewBytes + 1)) list.push_back(n);
  MemoryDevice device(std::string(1 << 20, '\0'));
  CPreviewLoader loader(device);
  DRFilePreviewDlg dialog(loader, list, 0);
  const auto* status = dialog.findChild<QLabel*>(QStringLiteral("PreviewStatus"));
  ASSERT_NE(status, nullptr);
  const auto says = [&](int text) { return dialog.StatusText() == text && status->text() == LoadText(text); };
  EXPECT_TRUE(dialog.Loading());
  EXPECT_TRUE(says(kTextPreviewLoading));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Loading(); }, 5000));
  EXPECT_TRUE(says(kTextPreviewFailed));
  dialog.NextButton()->click();
  EXPECT_FALSE(dialog.Loading());
  EXPECT_TRUE(says(kTextCannotPreviewEncrypted));
  dialog.NextButton()->click();
  EXPECT_TRUE(says(kTextPreviewTooBig));
  EXPECT_FALSE(dialog.NextButton()->isEnabled());
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("FilePosition"))->text(), QStringLiteral("3 / 3"));
  EXPECT_EQ(loader.StoppedReads(), 0);
}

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
  // The Text tab of a binary file says so, in the language chosen.
  EXPECT_TRUE(picture.IsBinary());
  const auto* binaryNote = qobject_cast<QLabel*>(picture.Tabs()->widget(0));
  ASSERT_NE(binaryNote, nullptr);
  EXPECT_EQ(binaryNote->text(), QStringLiteral("This is a binary file, not text: the Hex tab shows its bytes."));
  EXPECT_FALSE(text.IsBinary());
  EXPECT_FALSE(controlled.IsBinary()) << "control characters alone do not make a file binary";
  EXPECT_TRUE(LooksBinary(reinterpret_cast<const std::uint8_t*>("ab\0c"), 4));
  std::string lateNul(kBinaryCheckBytes, 'x');
  lateNul += '\0';
  EXPECT_FALSE(LooksBinary(reinterpret_cast<const std::uint8_t*>(lateNul.data()), lateNul.size()));
  // Photos, raws and videos Qt cannot read show in the Picture tab too, at
  // their own size (a raw's largest preview, a clip's frame).
  const QSize shown[] = {{160, 120}, {160, 120}, {480, 320}, {480, 320}, {320, 240}, {320, 240}};
  for (std::size_t i = 0; i < std::size(kMediaCases); ++i) {
    const MediaCase& c = kMediaCases[i];
    const std::string file = Fixture(c.fixture);
    DRFilePreviewDlg media(std::vector<std::uint8_t>(file.begin(), file.end()), QString::fromLatin1(c.name));
    EXPECT_TRUE(media.IsPicture()) << c.fixture;
    EXPECT_EQ(media.Tabs()->currentIndex(), 2) << c.fixture;
    EXPECT_TRUE(media.IsBinary()) << c.fixture;
    EXPECT_EQ(media.PictureSize(), shown[i]) << c.fixture;
  }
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
  // The fourth time is when a photo was taken.
  ASSERT_EQ(dialog.DateKind()->count(), 4);
  EXPECT_EQ(dialog.DateKind()->itemText(3), QStringLiteral("Date taken"));
  dialog.DateKind()->setCurrentIndex(3);
  EXPECT_EQ(dialog.Criteria(now).dateKind, kDateTaken);
}

// --- A whole session ------------------------------------------------------------------

class BrowserSession : public ::testing::Test {
 protected:
  void SetUp() override {
    TextCatalog::Instance().Reset();
    SetMessageSink([this](const Message& m) { messages.push_back(m); });
    SetQuestionSink([this](const Message& m) {
      questions.push_back(m);
      return answer;
    });
    SetOpenFolderHandler([this](const QString& path) {
      opened.push_back(path);
      return openerAnswers;
    });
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
  // Two photos on a card in dir, scanned in frame, their JPG list shown
  // and checked.
  CPhotoFileBrowserPage* ScanTwoCheckedPhotos(CPhotoMainFrame& frame, const test::TempDir& dir) {
    test::WriteFile(dir / "card.img", Card(2, 320, 240));
    CPhotoFileBrowserPage* browser = ScanCard(frame, dir / "card.img");
    if (browser == nullptr) return nullptr;
    browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
    browser->SelectAllToggle();
    return browser;
  }
  // Shows the window and scans the card image from its first page.
  CPhotoFileBrowserPage* ScanCard(CPhotoMainFrame& frame, const fs::path& image) {
    frame.resize(970, 680);
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame)) return nullptr;
    auto* drives = dynamic_cast<CPhotoPartiPage*>(frame.TopPage());
    if (drives == nullptr || !drives->OpenImage(QString::fromStdString(image.string()))) return nullptr;
    // The image's own row: the machine's disks and volumes (loop devices of
    // other tests among them) are listed too, not always before it.
    const std::u16string name = image.filename().u16string();
    for (int row = drives->Model()->GetRowCount(); row-- > 0;)
      if (drives->Model()->GetText(row, kDeviceColumnName) == name) {
        scannedRow = row;
        drives->ScanRow(row);
        break;
      }
    return dynamic_cast<CPhotoFileBrowserPage*>(frame.TopPage());
  }
  std::vector<Message> messages;
  std::vector<Message> questions;
  std::vector<QString> opened;
  bool openerAnswers = true;
  bool answer = true;
  std::set<std::string> originals;
  int scannedRow = -1;  // the card's row of the drive list
};

TEST_F(BrowserSession, ScanCheckRecoverAndCompareWithTheOriginals) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(5, 640, 480));
  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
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
    IStorageDev* device = dynamic_cast<CPhotoPartiPage*>(frame.Controller().PageAt(0))->Model()->Device(scannedRow);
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

// The visible message box, if any.
QMessageBox* OpenMessageBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) return box;
  return nullptr;
}

// A refusal shown in a real box: afterwards the destination dialog is still
// up with what was typed, and once it is gone a click on the main window
// (through the window system, where modality is enforced) arrives.
TEST_F(BrowserSession, ARefusedDestinationKeepsTheDialogAndTheWindowTakesClicksAfterIt) {
  test::TempDir dir;
  GetScanOptions().rawFileTypes.clear();  // the frame sets the photo types
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanTwoCheckedPhotos(frame, dir);
  ASSERT_NE(browser, nullptr);
  SetMessageSink({});
  struct Case {
    QString typed;
    QString refusal;
  };
  for (const Case& c : {Case{QString::fromStdString((dir / "saved*").string()), QStringLiteral("Invalid symbol!")},
                        Case{QStringLiteral("relative/folder"), QStringLiteral("Invalid path!")}}) {
    SCOPED_TRACE(c.typed.toStdString());
    QString refusal;
    bool stillUp = false;
    QString textAfter;
    SetDialogSink([&](QDialog& d) {
      auto* where = dynamic_cast<CSelPathSaveFilesDlg*>(&d);
      if (where == nullptr) return;
      QPointer<CSelPathSaveFilesDlg> guard(where);
      where->PathEdit()->setText(c.typed);
      QTimer::singleShot(50, [&, guard] {
        if (QMessageBox* box = OpenMessageBox()) {
          refusal = box->text();
          QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
        }
        QTimer::singleShot(100, [&, guard] {
          stillUp = !guard.isNull() && guard->isVisible();
          if (!guard.isNull()) {
            textAfter = guard->PathEdit()->text();
            guard->reject();
          }
        });
      });
      QTest::mouseClick(where->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    browser->RecoverButton()->click();
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_TRUE(stillUp) << "the destination dialog went away after the refusal";
    EXPECT_EQ(textAfter, c.typed);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  SetDialogSink({});
  // Select All, clicked through the window: the checked files clear.
  SelectionStats stats;
  browser->Root()->GetSelectionStats(stats);
  ASSERT_EQ(stats.selectedFiles, 2);
  QPushButton* toggle = browser->SelectAllButton();
  QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, {}, toggle->mapTo(&frame, toggle->rect().center()));
  browser->Root()->GetSelectionStats(stats);
  EXPECT_EQ(stats.selectedFiles, 0) << "the click on the main window did not arrive";
}

// The destination dialog opens with its folder in sight, also when that
// folder lies far down the tree (run as root for a user, the dialog starts
// in their home, which may be below hundreds of folders): the folder model
// fills in the background, and the tree goes to the folder when its rows
// are there, and stays there.
TEST_F(BrowserSession, TheDestinationTreeOpensWithItsFolderInSight) {
  test::TempDir dir;
  for (int i = 0; i < 300; ++i) fs::create_directories(dir / QString::asprintf("d%03d", i).toStdString());
  const QString target = QString::fromStdString((dir / "d250" / "home").string());
  ASSERT_TRUE(fs::create_directories(target.toStdString()));
  CSelPathSaveFilesDlg dialog(RecoverySource{});
  dialog.SetPath(target);  // before it is shown, as it starts
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTreeView* tree = dialog.FolderTree();
  const auto inSight = [&] {
    const QModelIndex current = tree->currentIndex();
    const auto* folders = static_cast<const QFileSystemModel*>(tree->model());
    return current.isValid() && folders->filePath(current) == target &&
           tree->viewport()->rect().contains(tree->visualRect(current));
  };
  EXPECT_TRUE(QTest::qWaitFor(inSight, 5000)) << "the tree is not at " << target.toStdString();
  QTest::qWait(500);
  EXPECT_TRUE(inSight());
  EXPECT_EQ(dialog.PathEdit()->text(), target);
  // Once the user has turned the wheel the tree is theirs: folders that
  // fill in later (one expanded) do not take it back.
  QWheelEvent wheel(QPointF(20, 20), tree->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 1200),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(tree->viewport(), &wheel);
  const int scrolled = tree->verticalScrollBar()->value();
  ASSERT_FALSE(inSight());
  const auto* folders = static_cast<const QFileSystemModel*>(tree->model());
  tree->expand(folders->index(QString::fromStdString((dir / "d100").string())));
  fs::create_directories(dir / "d100" / "new");
  QTest::qWait(500);
  EXPECT_EQ(tree->verticalScrollBar()->value(), scrolled);
}

// The questions of the browser and of saving carry the running edition's
// name; "Open Saved Path" and the link say where the files are when no file
// manager answers.
TEST_F(BrowserSession, CaptionsNameThePhotoEditionAndOpenSavedPathSaysWhereWithoutAFileManager) {
  test::TempDir dir;
  GetScanOptions().rawFileTypes.clear();  // the frame sets the photo types
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanTwoCheckedPhotos(frame, dir);
  ASSERT_NE(browser, nullptr);
  const QString product = QStringLiteral("Tarnwick Photo Recovery");

  answer = false;
  EXPECT_FALSE(browser->CanLeave());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].caption, product);

  openerAnswers = false;
  const QString dest = QString::fromStdString((dir / "saved").string());
  int cancelledRuns = 0;
  SetDialogSink([&](QDialog& d) {
    if (auto* where = dynamic_cast<CSelPathSaveFilesDlg*>(&d)) {
      where->SetPath(dest);
      where->accept();
    } else if (auto* progress = dynamic_cast<CRecoveringDlg*>(&d)) {
      if (cancelledRuns == 0) return;
      answer = true;
      progress->reject();  // "Quit Saving?"
    } else if (auto* done = dynamic_cast<CSaveCompleteDlg*>(&d)) {
      done->OpenButton()->click();
      auto* link = done->findChild<QLabel*>(QStringLiteral("SavedIn"));
      QMetaObject::invokeMethod(link, "linkActivated", Q_ARG(QString, QStringLiteral("open")));
      done->accept();
    }
  });
  browser->RecoverButton()->click();
  ASSERT_EQ(opened.size(), 2u);
  ASSERT_EQ(messages.size(), 2u);
  for (const Message& m : messages) {
    EXPECT_EQ(m.caption, product);
    EXPECT_EQ(m.text, QStringLiteral("No file manager opened the folder. The recovered files are in:\n") + dest);
  }
  cancelledRuns = 1;
  browser->RecoverButton()->click();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].text, QStringLiteral("Quit Saving?"));
  EXPECT_EQ(questions[1].caption, product);
  SetDialogSink({});
}

// Run as root through pkexec for another user (PKEXEC_UID): the dialog
// starts in their home, a folder only root may write is refused, and what
// the recovery makes in a folder of theirs belongs to them.
TEST_F(BrowserSession, RunAsRootForAUserTheRecoveredFilesAreTheirs) {
  if (!test::IsRoot()) GTEST_SKIP() << "runs as root for another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const std::string home = nobody->pw_dir;
  test::TempDir dir;
  GetScanOptions().rawFileTypes.clear();  // the frame sets the photo types
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanTwoCheckedPhotos(frame, dir);
  ASSERT_NE(browser, nullptr);

  // They may pass through the test's folder into a folder of their own;
  // "rootonly" is root's alone.
  chmod(dir.path().c_str(), 0711);
  fs::create_directory(dir / "theirs");
  ASSERT_EQ(chown((dir / "theirs").c_str(), uid, nobody->pw_gid), 0);
  fs::create_directory(dir / "rootonly");
  chmod((dir / "rootonly").c_str(), 0700);
  setenv("PKEXEC_UID", std::to_string(uid).c_str(), 1);
  EXPECT_TRUE(ProgramSettings().fileName().startsWith(QString::fromStdString(home + "/.config/QuillonPhoto/")))
      << ProgramSettings().fileName().toStdString();
  QString startedIn;
  bool ran = false;
  SetDialogSink([&](QDialog& d) {
    if (auto* where = dynamic_cast<CSelPathSaveFilesDlg*>(&d)) {
      startedIn = where->PathEdit()->text();
      where->SetPath(QString::fromStdString((dir / "rootonly" / "photos").string()));
      where->accept();
      where->SetPath(QString::fromStdString((dir / "theirs" / "photos").string()));
      where->accept();
    } else if (dynamic_cast<CRecoveringDlg*>(&d) != nullptr) {
      ran = true;
    } else if (auto* done = dynamic_cast<CSaveCompleteDlg*>(&d)) {
      done->accept();
    }
  });
  browser->RecoverButton()->click();
  unsetenv("PKEXEC_UID");
  SetDialogSink({});
  EXPECT_EQ(startedIn, QString::fromStdString(home));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("The drive is not writable!"));
  EXPECT_FALSE(fs::exists(dir / "rootonly" / "photos"));
  ASSERT_TRUE(ran);
  int files = 0;
  int entries = 0;
  struct stat st {};
  ASSERT_EQ(lstat((dir / "theirs" / "photos").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  for (const auto& entry : fs::recursive_directory_iterator(dir / "theirs" / "photos")) {
    ++entries;
    if (entry.is_regular_file()) ++files;
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << entry.path();
    EXPECT_EQ(st.st_gid, nobody->pw_gid) << entry.path();
  }
  EXPECT_EQ(files, 2);
  EXPECT_GT(entries, files);  // the folders made for them too
}

// Every text a person reads in the widgets below `top` (captions, titles,
// tooltips, tabs, tree items, list titles and cells), dialogs included.
void CollectTexts(QWidget* top, QStringList& out) {
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  for (QWidget* w : widgets) {
    if (w->isWindow()) out << w->windowTitle();
    out << w->toolTip();
    if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) out << g->title();
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
    if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
      std::vector<QTreeWidgetItem*> pending;
      for (int i = 0; i < tree->topLevelItemCount(); ++i) pending.push_back(tree->topLevelItem(i));
      while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        for (int c = 0; c < item->columnCount(); ++c) out << item->text(c);
        for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
      }
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view != nullptr && view->model() != nullptr) {
      const QAbstractItemModel* m = view->model();
      for (int c = 0; c < m->columnCount(); ++c) {
        out << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        for (int r = 0; r < std::min(m->rowCount(), 40); ++r) out << m->index(r, c).data(Qt::DisplayRole).toString();
      }
    }
  }
}

// The English texts that German says otherwise: none of them may be left
// on the screen after the switch.
std::set<QString> EnglishOnlyTexts() {
  std::set<int> ids;
  const auto table = LoadTextTable(0);
  for (const auto& entry : table->strings) ids.insert(entry.first);
  for (const int id : EnglishTextIds()) ids.insert(id);
  const auto german = LoadTextTable(147);
  std::set<QString> english;
  for (const int id : ids) {
    const QString text = LoadText(id);
    const auto it = german->strings.find(id);
    if (!text.isEmpty() && (it == german->strings.end() || it->second != text)) english.insert(text);
  }
  return english;
}

TEST_F(BrowserSession, SwitchingTheLanguageLeavesNoTextOfTheOldOneOnThePagesAndDialogs) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(3, 320, 240));
  GetScanOptions().rawFileTypes.clear();
  const std::set<QString> english = EnglishOnlyTexts();
  ASSERT_GT(english.size(), 200u);
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanCard(frame, dir / "card.img");
  ASSERT_NE(browser, nullptr);
  browser->ShowFolder(browser->Root()->firstChild);
  ASSERT_TRUE(frame.ChooseLanguage(7));  // Deutsch

  const auto leftInEnglish = [&](QWidget* top) {
    QStringList texts;
    CollectTexts(top, texts);
    QStringList left;
    for (const QString& t : texts)
      if (english.count(t)) left << t;
    return left.join(QStringLiteral(" | ")).toStdString();
  };
  EXPECT_EQ(leftInEnglish(frame.Controller().PageAt(0)), "") << "the first page";
  EXPECT_EQ(leftInEnglish(browser), "") << "the browser";
  // What the tree shows is German; what it holds (and writes) is not.
  QStringList shown;
  CollectTexts(browser, shown);
  EXPECT_TRUE(shown.contains(QStringLiteral("RAW-Dateien")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Dateityp")));
  EXPECT_TRUE(shown.contains(QStringLiteral("JPEG-Bild (.jpg, .jpeg)")));
  EXPECT_EQ(browser->Root()->firstChild->properties->GetNameView(), u"Raw Files");
  // A search's tab is titled in German too.
  SearchCriteria criteria;
  criteria.name = u"jpg";
  ASSERT_TRUE(browser->RunSearchCriteria(criteria));
  EXPECT_EQ(browser->Tabs()->tabText(browser->Tabs()->count() - 1), QStringLiteral("Dateien suchen (jpg) "));

  browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
  ASSERT_EQ(browser->CurrentModel()->GetRowCount(), 3);
  browser->SelectAllToggle();
  SelectionStats stats;
  browser->Root()->GetSelectionStats(stats);
  ASSERT_EQ(stats.selectedFiles, 3);
  const fs::path dest = dir / "saved";
  QStringList dialogs;
  std::set<std::string> seen;
  SetDialogSink([&](QDialog& d) {
    if (dynamic_cast<CSelPathSaveFilesDlg*>(&d) != nullptr) seen.insert("CSelPathSaveFilesDlg");
    if (dynamic_cast<CRecoveringDlg*>(&d) != nullptr) seen.insert("CRecoveringDlg");
    if (dynamic_cast<CSaveCompleteDlg*>(&d) != nullptr) seen.insert("CSaveCompleteDlg");
    QStringList texts;
    CollectTexts(&d, texts);
    for (const QString& t : texts)
      if (english.count(t)) dialogs << d.metaObject()->className() + QStringLiteral(": ") + t;
    if (auto* where = dynamic_cast<CSelPathSaveFilesDlg*>(&d)) {
      where->SetPath(QString::fromStdString(dest.string()));
      where->accept();
    } else if (auto* done = dynamic_cast<CSaveCompleteDlg*>(&d)) {
      done->accept();
    }
  });
  browser->RecoverButton()->click();
  SetDialogSink({});
  EXPECT_EQ(dialogs.join(QStringLiteral(" | ")).toStdString(), "") << "the recovery dialogs";
  EXPECT_EQ(seen, (std::set<std::string>{"CSelPathSaveFilesDlg", "CRecoveringDlg", "CSaveCompleteDlg"}));
  // The folders written keep the names the engine gave them.
  EXPECT_TRUE(fs::is_directory(dest / "Raw Files"));
  for (const Message& m : messages) ADD_FAILURE() << m.text.toStdString();
}

// A folder opens in the order its entries were found, without a sort
// arrow, until a title is clicked; folders say "File folder"; the type tree
// names each type once; the divider and the window's size come back.
TEST_F(BrowserSession, FoldersOpenInTheirOwnOrderAndTheLayoutIsKept) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(4, 160, 120));
  GetScanOptions().rawFileTypes.clear();
  const auto forget = [] {
    QSettings settings = ProgramSettings();
    settings.clear();
    SaveProgramSettings(settings);
  };
  forget();
  auto frame = std::make_unique<CPhotoMainFrame>();
  CPhotoFileBrowserPage* browser = ScanCard(*frame, dir / "card.img");
  ASSERT_NE(browser, nullptr);
  frame->resize(1200, 800);
  QTest::qWait(100);
  CFileNode* raw = browser->Root()->firstChild;
  browser->ShowFolder(raw);
  ASSERT_EQ(browser->CurrentModel()->GetRowCount(), 1);
  EXPECT_EQ(browser->CurrentModel()->GetText(0, kFileColumnType), u"File folder");
  browser->ShowFolder(raw->firstChild);  // the JPEG folder: four carved photos
  CListModelAdapter* adapter = browser->CurrentList()->Adapter();
  std::vector<std::u16string> names;
  for (int r = 0; r < adapter->rowCount(); ++r) names.push_back(browser->CurrentModel()->GetText(adapter->ModelRow(r), 0));
  std::vector<std::u16string> ascending = names;
  std::sort(ascending.begin(), ascending.end());
  EXPECT_EQ(names, ascending);  // found in that order
  EXPECT_FALSE(browser->CurrentList()->header()->isSortIndicatorShown());
  // The list fills the view, and the type column shows its texts whole.
  QHeaderView* header = browser->CurrentList()->header();
  int right = 0;  // the right edge of the last column shown
  for (int i = 0; i < header->count(); ++i)
    if (!header->isSectionHidden(i)) right = std::max(right, header->sectionPosition(i) + header->sectionSize(i));
  EXPECT_GE(right, browser->CurrentList()->viewport()->width() - 2);
  EXPECT_GE(header->sectionSize(2), browser->CurrentList()->fontMetrics().horizontalAdvance(LoadText(137)));
  // Each type once: "Bitmap file(.bmp)", not "Bitmap file(.bmp) (BMP)".
  QTreeWidgetItem* graphics = browser->TypeTree()->topLevelItem(0);
  ASSERT_GT(graphics->childCount(), 10);
  for (int i = 0; i < graphics->childCount(); ++i)
    EXPECT_EQ(graphics->child(i)->text(0).count(QLatin1Char('(')), 1) << graphics->child(i)->text(0).toStdString();
  EXPECT_EQ(graphics->child(2)->text(0), LoadText(124));

  auto* splitter = browser->findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  splitter->setSizes({320, 860});
  Q_EMIT splitter->splitterMoved(320, 1);
  frame->close();  // the size is kept when the window is closed
  frame.reset();
  CPhotoMainFrame again;
  EXPECT_EQ(again.size(), QSize(1200, 800));
  browser = ScanCard(again, dir / "card.img");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->findChild<QSplitter*>()->sizes().value(0), 320);
  forget();
}

// At the smallest window in German: the folder tree's names, the list's
// names and the summary line show whole (the trees' column widens, the
// summary takes a second line).
TEST_F(BrowserSession, AtTheSmallestWindowNamesAndTheSummaryShowWholeInGerman) {
  test::TempDir dir;
  test::WriteFile(dir / "card.img", Card(4, 160, 120));
  GetScanOptions().rawFileTypes.clear();
  QSettings settings = ProgramSettings();
  settings.clear();
  SaveProgramSettings(settings);
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanCard(frame, dir / "card.img");
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(frame.ChooseLanguage(7));  // Deutsch
  frame.resize(610, 480);
  QTest::qWait(100);
  browser->ShowFolder(browser->Root()->firstChild->firstChild);  // four carved photos
  browser->FolderTree()->expandAll();
  QTest::qWait(100);

  QTreeWidget* folders = browser->FolderTree();
  EXPECT_LE(folders->header()->sectionSize(0), folders->viewport()->width());
  CListView* list = browser->CurrentList();
  const QFontMetrics metrics(list->font());
  const int least = list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + list->iconSize().width() + 12;
  ASSERT_GT(browser->CurrentModel()->GetRowCount(), 0);
  for (int r = 0; r < browser->CurrentModel()->GetRowCount(); ++r) {
    const QString name = QString::fromStdU16String(browser->CurrentModel()->GetText(r, 0));
    EXPECT_GE(list->header()->sectionSize(0), metrics.horizontalAdvance(name) + least) << name.toStdString();
  }
  QLabel* status = browser->Status();
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("Gesamt"))) << status->text().toStdString();
  EXPECT_GE(status->height(), status->heightForWidth(status->width()));
  EXPECT_GT(status->heightForWidth(status->width()), status->fontMetrics().lineSpacing());  // two lines at this width

  // The types opened: every name in its row; nothing to scroll sideways.
  QTreeWidget* types = browser->TypeTree();
  for (int i = 0; i < types->topLevelItemCount(); ++i) types->topLevelItem(i)->setExpanded(true);
  QTest::qWait(100);
  const QFontMetrics typeMetrics(types->font());
  const auto eachType = [&](const std::function<void(QTreeWidgetItem*, QRect)>& check) {
    for (int i = 0; i < types->topLevelItemCount(); ++i)
      for (int c = 0; c < types->topLevelItem(i)->childCount(); ++c) {
        QTreeWidgetItem* item = types->topLevelItem(i)->child(c);
        check(item, types->visualItemRect(item));
      }
  };
  int twoLines = 0;
  const auto namesInTheirRows = [&](QTreeWidgetItem* item, QRect cell) {
    const int lines = typeMetrics.boundingRect(QRect(0, 0, cell.width(), 100000), Qt::TextWrapAnywhere, item->text(0)).height();
    EXPECT_GE(cell.height(), lines) << item->text(0).toStdString();
    if (lines > typeMetrics.lineSpacing()) ++twoLines;
  };
  eachType(namesInTheirRows);
  EXPECT_LE(types->header()->length(), types->viewport()->width());

  // Full screen: the column takes the room the names need in one line.
  frame.resize(1600, 1000);
  QTest::qWait(200);
  eachType([&](QTreeWidgetItem* item, QRect cell) {
    EXPECT_LE(cell.left() + typeMetrics.horizontalAdvance(item->text(0)), types->viewport()->width()) << item->text(0).toStdString();
  });

  // The user narrows the column: the long names go on in second lines.
  frame.resize(610, 480);
  QTest::qWait(100);
  auto* splitter = browser->findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  splitter->setSizes({150, splitter->sizes().value(0) + splitter->sizes().value(1) - 150});
  Q_EMIT splitter->splitterMoved(150, 1);
  QTest::qWait(200);
  twoLines = 0;
  eachType(namesInTheirRows);
  EXPECT_GT(twoLines, 0);
  EXPECT_LE(types->header()->length(), types->viewport()->width());
  QSettings after = ProgramSettings();
  after.clear();
  SaveProgramSettings(after);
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

// A camera card quick-formatted after photos went into the gaps of deleted
// ones (tests/cli/fragmented-card.sh, photos in DCIM/100CANON): the scan
// lists the photos under their names, and each one istat showed in pieces
// before the format says so in the verdict column; the others have none.
TEST_F(BrowserSession, PhotosOfAFormattedCardPutTogetherSayReassembledUnderTheirNames) {
  test::TempDir dir;
  const fs::path img = dir / "card.img";
  const test::CommandResult made =
      test::RunCommand({TARNWICK_FRAGMENTED_CARD_SCRIPT, "8", "20480", dir.path().string(), "2", "16", "", "DCIM/100CANON"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::map<QString, int> truth;  // name -> pieces
  int inPieces = 0;
  for (const test::FlsEntry& e : test::ListWithFls(img))
    if (e.type == "r/r" && !e.deleted && e.path.rfind("DCIM/100CANON/", 0) == 0) {
      const int pieces = test::PiecesOnCard(img.string(), e.address);
      truth[QString::fromStdString(fs::path(e.path).filename().string())] = pieces;
      inPieces += pieces > 1;
    }
  ASSERT_GE(inPieces, 5);
  ASSERT_EQ(test::RunCommand({"mkfs.fat", "-F", "16", "-s", "8", "-n", "CARD", img.string()}).exitCode, 0);

  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanCard(frame, img);
  ASSERT_NE(browser, nullptr);
  browser->ShowType(FindFileTypeByExtension(u"JPG")->type);
  QElapsedTimer wait;
  wait.start();
  const auto allTold = [&] {
    std::map<QString, QString> now = VerdictCells(browser);
    return std::all_of(truth.begin(), truth.end(), [&](const auto& t) { return t.second < 2 || !now[t.first].isEmpty(); });
  };
  while (wait.elapsed() < 20000 && !allTold()) QTest::qWait(20);
  std::map<QString, QString> cells = VerdictCells(browser);
  for (const auto& [name, pieces] : truth) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_EQ(cells.count(name), 1u);  // listed under its own name
    EXPECT_EQ(cells[name], pieces > 1 ? QStringLiteral("reassembled (%1 pieces)").arg(pieces) : QString());
  }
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
  // The verdicts are worked out on several threads: they arrive in any order.
  const auto allFilled = [browser] {
    const std::map<QString, QString> now = VerdictCells(browser);
    return now.size() == 3 && std::all_of(now.begin(), now.end(), [](const auto& cell) { return !cell.second.isEmpty(); });
  };
  while (wait.elapsed() < 20000 && !allFilled()) QTest::qWait(20);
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

// An MP4 of ftyp, mdat and moov made longer: zeros after the media data,
// inside mdat, so that the index still finds every frame where it was.
std::string PaddedClip(const std::string& clip, std::size_t bytes) {
  std::size_t at = 0;
  while (at + 8 <= clip.size()) {
    const auto be32 = [&clip](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(clip[i])) << 24 |
             static_cast<std::uint32_t>(static_cast<std::uint8_t>(clip[i + 1])) << 16 |
             static_cast<std::uint32_t>(static_cast<std::uint8_t>(clip[i + 2])) << 8 |
             static_cast<std::uint32_t>(static_cast<std::uint8_t>(clip[i + 3]));
    };
    const std::uint32_t size = be32(at);
    if (size < 8) return {};
    if (clip.compare(at + 4, 4, "mdat") == 0) {
      std::string out = clip.substr(0, at + size) + std::string(bytes, '\0') + clip.substr(at + size);
      const std::uint32_t grown = size + static_cast<std::uint32_t>(bytes);
      for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(grown >> (24 - 8 * i));
      return out;
    }
    at += size;
  }
  return {};
}

// Waits, the event loop running, until the dialog shows what it loads.
bool WaitForPreview(const DRFilePreviewDlg& d) {
  QElapsedTimer wait;
  wait.start();
  while (d.Loading() && wait.elapsed() < 20000) QTest::qWait(5);
  return !d.Loading();
}

// Waits, the event loop running, until done() holds (5 s at most).
bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer wait;
  wait.start();
  while (!done() && wait.elapsed() < 5000) QTest::qWait(1);
  return done();
}

// Runs a tool; whether it succeeded.
bool RunTool(const std::vector<std::string>& argv) { return test::RunCommand(argv).exitCode == 0; }

// A card image of the given size in MiB, formatted FAT16 by mkfs.fat.
bool MakeFat16Card(const std::string& card, int mebibytes) {
  test::WriteFile(card, std::string(static_cast<std::size_t>(mebibytes) << 20, '\0'));
  return RunTool({"mkfs.fat", "-F", "16", "-n", "CARD", card});
}

// A card of a phone and a camera, quick-formatted by mkfs.fat: its photos
// and clips are found only by carving, and the grid shows each as a
// picture (videos with their play mark).
TEST_F(BrowserSession, CarvedPhotosRawsAndVideosShowPictures) {
  test::TempDir dir;
  const std::string card = (dir / "card.img").string();
  ASSERT_TRUE(MakeFat16Card(card, 48));
  std::map<std::string, bool> expected;  // carved name: a video
  for (const MediaCase& c : kMediaCases) {
    const fs::path from = fs::path(TARNWICK_FIXTURES_DIR) / c.fixture;
    // In the root folder, which the format clears: nothing but carving finds them.
    ASSERT_TRUE(RunTool({"mcopy", "-i", card, from.string(), std::string("::/") + c.name}));
    expected["FILE001." + QString::fromLatin1(c.name).section(QLatin1Char('.'), -1).toUpper().toStdString()] =
        c.video;
  }
  // And a clip of 20 MiB, its index after the data, as cameras write them:
  // more than the 15 MiB a thumbnail may read whole, so only its pieces
  // (index, first frame) can give its picture.
  const std::string bigClip = PaddedClip(Fixture("thumbnails/clip.mp4"), 20 << 20);
  ASSERT_GT(bigClip.size(), static_cast<std::size_t>(kThumbMaxFileBytes));
  test::WriteFile(dir / "big.mp4", bigClip);
  ASSERT_TRUE(RunTool({"mcopy", "-i", card, (dir / "big.mp4").string(), "::/big.mp4"}));
  expected["FILE002.MP4"] = true;
  ASSERT_TRUE(RunTool({"mkfs.fat", "-F", "16", "-n", "CARD", card}));  // the quick format

  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanCard(frame, dir / "card.img");
  ASSERT_NE(browser, nullptr) << (messages.empty() ? std::string() : messages.back().text.toStdString());
  SearchCriteria criteria;
  criteria.name = u"FILE";
  ASSERT_TRUE(browser->RunSearchCriteria(criteria));
  FileListModel* list = browser->CurrentModel();
  ASSERT_EQ(list->GetRowCount(), static_cast<int>(expected.size()));
  browser->ToggleThumbnails();
  ThumbThreadCache* grid = browser->CurrentGrid();
  ASSERT_TRUE(browser->ShowsThumbnails() && grid != nullptr);
  QElapsedTimer wait;
  wait.start();
  int loaded = 0;
  while (wait.elapsed() < 20000 && loaded < list->GetRowCount()) {
    QTest::qWait(20);
    loaded = 0;
    for (int i = 0; i < list->GetRowCount(); ++i) loaded += grid->CachedImage(i).has_value() ? 1 : 0;
  }
  for (int i = 0; i < list->GetRowCount(); ++i) {
    const std::string name = QString::fromStdU16String(list->GetText(i, kFileColumnName)).toStdString();
    SCOPED_TRACE(name);
    ASSERT_EQ(expected.count(name), 1u);
    const std::optional<QImage> image = grid->CachedImage(i);
    ASSERT_TRUE(image && !image->isNull()) << "shown as an icon";
    EXPECT_EQ(image->height(), 93);
    EXPECT_EQ(HasPlayMark(*image), expected[name]);
  }
  // For a look at the grid (run under Xvfb with TARNWICK_THUMBNAIL_SHOT).
  const char* shot = std::getenv("TARNWICK_THUMBNAIL_SHOT");
  if (shot != nullptr) frame.grab().save(QString::fromLocal8Bit(shot));
  // A double click on the clip's cell previews it: its frame in the
  // Picture tab, and the Text tab says the file is binary.
  int clip = -1;
  for (int i = 0; i < list->GetRowCount(); ++i)
    if (list->GetText(i, kFileColumnName) == u"FILE001.MP4") clip = i;
  ASSERT_GE(clip, 0);
  bool previewed = false;
  SetDialogSink([&](QDialog& d) {
    auto* preview = dynamic_cast<DRFilePreviewDlg*>(&d);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(WaitForPreview(*preview));
    previewed = true;
    EXPECT_TRUE(preview->IsPicture());
    EXPECT_EQ(preview->PictureSize(), QSize(320, 240));
    EXPECT_EQ(preview->Tabs()->currentIndex(), 2);
    EXPECT_TRUE(preview->IsBinary());
    if (shot != nullptr) {
      QTest::qWait(300);
      d.grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-preview.png")));
      preview->Tabs()->setCurrentIndex(0);
      QTest::qWait(100);
      d.grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-text.png")));
    }
    d.reject();
  });
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(clip).center());
  EXPECT_TRUE(previewed);
}

// A quick-formatted card holding a 24-megapixel photo, a clip of 60 MiB (its
// index after the data) and a small clip, found by carving. Their previews
// are read (60 MiB of the clip) and decoded (the photo at its full size) on
// the preview worker: the event loop, probed every 5 ms, never waits 50 ms
// meanwhile (on the interface thread the photo alone took 84-88 ms, the
// clip 38-50 ms). Previous and
// Next while a read runs, closing the dialog while it runs and leaving the
// page after that stop the read and show only the file asked for.
TEST_F(BrowserSession, PreviewsLoadOffTheInterfaceAndMoveAndCloseWhileLoading) {
  test::TempDir dir;
  const std::string card = (dir / "card.img").string();
  ASSERT_TRUE(MakeFat16Card(card, 100));
  const QByteArray jpeg = Jpeg(6000, 4000, 3);
  test::WriteFile(dir / "photo.jpg", std::string(jpeg.constData(), static_cast<std::size_t>(jpeg.size())));
  const std::string bigClip = PaddedClip(Fixture("thumbnails/clip.mp4"), 60 << 20);
  ASSERT_FALSE(bigClip.empty());
  test::WriteFile(dir / "big.mp4", bigClip);
  for (const std::string& from : {(dir / "photo.jpg").string(), (dir / "big.mp4").string(),
                                  (fs::path(TARNWICK_FIXTURES_DIR) / "thumbnails/clip.mp4").string()})
    ASSERT_TRUE(RunTool({"mcopy", "-i", card, from, "::/" + fs::path(from).filename().string()}));
  ASSERT_TRUE(RunTool({"mkfs.fat", "-F", "16", "-n", "CARD", card}));  // the quick format

  GetScanOptions().rawFileTypes.clear();
  CPhotoMainFrame frame;
  CPhotoFileBrowserPage* browser = ScanCard(frame, dir / "card.img");
  ASSERT_NE(browser, nullptr);
  SearchCriteria criteria;
  criteria.name = u"FILE";
  ASSERT_TRUE(browser->RunSearchCriteria(criteria));
  FileListModel* list = browser->CurrentModel();
  CListModelAdapter* shown = browser->CurrentList()->Adapter();
  ASSERT_EQ(list->GetRowCount(), 3);
  // The files in the order the list shows them, which the dialog follows.
  struct Shown {
    int row;
    std::int64_t size;
    QString name;
  };
  std::vector<Shown> files;
  int big = -1;
  int photo = -1;
  for (int i = 0; i < shown->rowCount(); ++i) {
    const int row = shown->ModelRow(i);
    files.push_back({row, list->GetNumber(row, kFileColumnSize),
                     QString::fromStdU16String(list->GetText(row, kFileColumnName))});
    if (files.back().size >= (60 << 20)) big = i;
    if (files.back().name.endsWith(QStringLiteral(".JPG"))) photo = i;
  }
  ASSERT_GE(big, 0) << "the 60 MiB clip was not carved whole";
  ASSERT_GE(photo, 0);
  const auto showsFile = [&files](const DRFilePreviewDlg& d, int index) {
    const Shown& f = files[static_cast<std::size_t>(index)];
    return d.CurrentFile() == index && d.StatusText() == 0 && d.ByteCount() == static_cast<std::size_t>(f.size) &&
           d.windowTitle().endsWith(f.name);
  };

  // The first looks: a stall of the interface thread during a read or a
  // decode shows in the probe, which ticks once more after each load (a
  // busy machine may deschedule the thread once in a while, so three rounds
  // in a row must stall; under the sanitizers the bound is not checked).
  constexpr bool kBoundStalls = !TARNWICK_TEST_ASAN;
  qint64 worst = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    QElapsedTimer clock;
    qint64 last = 0;
    worst = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      worst = std::max(worst, now - last);
      last = now;
    });
    clock.start();
    probe.start(5);
    for (const int index : {photo, big}) {
      bool loaded = false;
      SetDialogSink([&](QDialog& d) {
        auto* preview = dynamic_cast<DRFilePreviewDlg*>(&d);
        ASSERT_NE(preview, nullptr);
        loaded = WaitForPreview(*preview);
        EXPECT_TRUE(showsFile(*preview, index));
        EXPECT_EQ(preview->PictureSize(), index == big ? QSize(320, 240) : QSize(6000, 4000));
        EXPECT_TRUE(preview->IsBinary());
        QTest::qWait(20);
        d.reject();
      });
      QTest::qWait(20);
      browser->ActivateRow(files[static_cast<std::size_t>(index)].row);
      ASSERT_TRUE(loaded);
    }
    probe.stop();
    if (!kBoundStalls || worst < 50) break;
  }
  if (kBoundStalls) {
    EXPECT_LT(worst, 50) << "the interface waited " << worst << " ms";
  }

  // Moving while reading: away from the big clip, back to it, away again.
  CPreviewLoader* loader = browser->PreviewLoader();
  ASSERT_NE(loader, nullptr);
  const bool nextIsAway = big + 1 < static_cast<int>(files.size());
  const int away = nextIsAway ? big + 1 : big - 1;
  int stopped = loader->StoppedReads();
  bool moved = false;
  SetDialogSink([&](QDialog& d) {
    auto* preview = dynamic_cast<DRFilePreviewDlg*>(&d);
    ASSERT_NE(preview, nullptr);
    QPushButton* toAway = nextIsAway ? preview->NextButton() : preview->PreviousButton();
    QPushButton* toBig = nextIsAway ? preview->PreviousButton() : preview->NextButton();
    ASSERT_TRUE(toAway != nullptr && toBig != nullptr);
    ASSERT_TRUE(WaitForPreview(*preview));
    EXPECT_EQ(preview->findChild<QLabel*>(QStringLiteral("FilePosition"))->text(),
              QStringLiteral("%1 / 3").arg(big + 1));
    // Held at their first piece, each read is stopped by the next move.
    loader->HoldReads(true);
    toAway->click();
    EXPECT_TRUE(preview->Loading());
    EXPECT_EQ(preview->StatusText(), kTextPreviewLoading);
    ASSERT_TRUE(WaitUntil([&] { return loader->Busy(); }));
    toBig->click();
    ASSERT_TRUE(WaitUntil([&] { return loader->StoppedReads() == stopped + 1 && loader->Busy(); }));
    toAway->click();
    ASSERT_TRUE(WaitUntil([&] { return loader->StoppedReads() == stopped + 2; }));
    loader->HoldReads(false);
    ASSERT_TRUE(WaitForPreview(*preview));
    EXPECT_TRUE(showsFile(*preview, away));
    // Unheld: the big clip asked for and left at once; its answer, if it
    // comes, is not shown for the file now asked for.
    toBig->click();
    toAway->click();
    ASSERT_TRUE(WaitForPreview(*preview));
    QTest::qWait(400);
    EXPECT_TRUE(showsFile(*preview, away));
    // Alt+Left and Alt+Right, pressed faster than a button's click: every
    // press counts, and the ends hold.
    for (int i = 0; i < 4; ++i) QTest::keyClick(preview, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(preview->CurrentFile(), 0);
    EXPECT_FALSE(preview->PreviousButton()->isEnabled());
    for (int i = 0; i < 2; ++i) QTest::keyClick(preview, Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(WaitForPreview(*preview));
    EXPECT_TRUE(showsFile(*preview, 2));
    EXPECT_FALSE(preview->NextButton()->isEnabled());
    // The list follows: the file shown is the one selected there.
    EXPECT_EQ(shown->ModelRow(browser->CurrentList()->currentIndex().row()), files[2].row);
    // Closed while the big clip is read.
    stopped = loader->StoppedReads();
    loader->HoldReads(true);
    preview->ShowFile(big);
    ASSERT_TRUE(WaitUntil([&] { return loader->Busy(); }));
    moved = true;
    d.reject();
  });
  browser->ActivateRow(files[static_cast<std::size_t>(big)].row);
  ASSERT_TRUE(moved);
  // The dialog is gone: its read stops and nothing is delivered to it.
  EXPECT_TRUE(WaitUntil([&] { return !loader->Busy(); }));
  EXPECT_EQ(loader->StoppedReads(), stopped + 1);
  loader->HoldReads(false);
  QTest::qWait(200);

  // Leaving the page while a read is held stops the worker at once.
  bool closed = false;
  SetDialogSink([&](QDialog& d) {
    browser->PreviewLoader()->HoldReads(true);
    ASSERT_TRUE(WaitUntil([&] { return browser->PreviewLoader()->Busy(); }));
    closed = true;
    d.reject();
  });
  browser->ActivateRow(files[static_cast<std::size_t>(big)].row);
  ASSERT_TRUE(closed);
  QElapsedTimer leaving;
  leaving.start();
  frame.Controller().GoHome();
  EXPECT_LT(leaving.elapsed(), 1000);
  QTest::qWait(100);
}

}  // namespace
}  // namespace tarnwick::app
