// Capture times of photos: the Exif date and time exiv2 reads from the
// photos written by cameras (tests/fixtures/camera) and by heif-enc (HEIC
// with the Exif block of a camera JPEG), checked against exiftool's reading
// of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "RawTestSupport.h"
#include "raw/FileTypeRegistry.h"
#include "raw/HeifAnalyser.h"
#include "raw/JpegAnalyser.h"
#include "raw/TakenTime.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Fixture(const std::string& name) {
  const fs::path path = fs::path(TARNWICK_FIXTURES_DIR) / name;
  if (path.extension() == ".xz") {
    const test::CommandResult r = test::RunCommand({"xz", "-dc", path.string()});
    return Bytes(r.out.begin(), r.out.end());
  }
  const std::string text = test::ReadFile(path);
  return Bytes(text.begin(), text.end());
}

TEST(TakenTimeTest, ExifDateTimesAsStored) {
  const struct {
    const char* text;
    FileTime expected;
  } cases[] = {
      {"2008:05:30 15:56:01", CalendarToFileTime(2008, 5, 30, 15, 56, 1)},
      {"2008:05:30 15:56:01\0", CalendarToFileTime(2008, 5, 30, 15, 56, 1)},
      {"2000:02:29 00:00:00", CalendarToFileTime(2000, 2, 29, 0, 0, 0)},
      {"    :  :     :  :  ", 0},  // a camera that does not know
      {"0000:00:00 00:00:00", 0},
      {"2008:13:01 10:00:00", 0},
      {"2007:02:29 10:00:00", 0},
      {"2008:05:30 24:00:00", 0},
      {"2008-05-30 15:56:01", 0},
      {"2008:05:30", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseExifDateTime(c.text), c.expected) << c.text;
  EXPECT_NE(CalendarToFileTime(2008, 5, 30, 15, 56, 1), 0u);
}

TEST(TakenTimeTest, PhotosOfCamerasAndProgramsKeepTheirTimes) {
  const struct {
    const char* file;
    FileTime expected;
  } cases[] = {
      // DateTimeOriginal, not the later DateTime of the same file.
      {"camera/Canon_40D.jpg", CalendarToFileTime(2008, 5, 30, 15, 56, 1)},
      {"camera/WWL_Polaroid_ION230.jpg", CalendarToFileTime(2026, 11, 24, 14, 41, 16)},
      // Without DateTimeOriginal: DateTime.
      {"camera/Canon_40D_photoshop_import.jpg", CalendarToFileTime(2008, 7, 31, 10, 5, 49)},
      // Neither.
      {"camera/PaintTool_sample.jpg", 0},
      // HEIC is read through the ISO base media layout.
      {"modern/photo-exif.heic", CalendarToFileTime(2008, 5, 30, 15, 56, 1)},
      // CR3 is read from Canon's boxes in its moov (exiv2 finds nothing).
      {"modern/canon.cr3.xz", CalendarToFileTime(2018, 2, 21, 12, 8, 56)},
      // No metadata at all.
      {"modern/photo.heic", 0},
      {"documents/notes.zip", 0},
  };
  for (const auto& c : cases) {
    const Bytes photo = Fixture(c.file);
    ASSERT_GT(photo.size(), 500u) << c.file;
    EXPECT_EQ(ReadTakenTime(ByteView(photo.data(), photo.size())), c.expected) << c.file;
  }
  // A photo cut before its dates has no time and is no trouble; one cut
  // after them (the rest of its Exif block missing) still has it.
  const Bytes whole = Fixture("camera/Canon_40D.jpg");
  for (std::size_t cut : {0u, 3u, 20u, 200u})
    EXPECT_EQ(ReadTakenTime(ByteView(whole.data(), cut)), 0u) << cut;
  EXPECT_EQ(ReadTakenTime(ByteView(whole.data(), 700)), CalendarToFileTime(2008, 5, 30, 15, 56, 1));
}

// A CR3 cut anywhere gives its time or none, never bytes past the cut: the
// boxes' sizes are checked against what was read.
TEST(TakenTimeTest, ACr3CutAnywhereIsNoTrouble) {
  const Bytes whole = Fixture("modern/canon.cr3.xz");
  ASSERT_GT(whole.size(), 2000u);
  const FileTime t = CalendarToFileTime(2018, 2, 21, 12, 8, 56);
  int withTime = 0;
  for (std::size_t cut = 0; cut <= 2000; ++cut) {
    const Bytes head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const FileTime got = ReadTakenTime(ByteView(head.data(), head.size()));
    EXPECT_TRUE(got == 0 || got == t) << cut;
    withTime += got == t;
  }
  // CMT2 (the Exif IFD) ends at byte 1744: from there on the time is read.
  EXPECT_GE(withTime, 2000 - 1744);
  EXPECT_EQ(ReadTakenTime(ByteView(whole.data(), 1744)), t);
}

TEST(TakenTimeTest, JpegAndTiffAreReadAsExiv2ReadsThem) {
  // The Exif of JPEG and TIFF photos is read without exiv2 (which takes
  // tens of microseconds a photo): every camera photo and every TIFF here
  // gives the time exiv2 gives.
  int photos = 0;
  for (const fs::path& dir : {fs::path(TARNWICK_FIXTURES_DIR) / "camera", fs::path(TARNWICK_FIXTURES_DIR) / "pictures"})
    for (const auto& f : fs::directory_iterator(dir)) {
      const std::string ext = f.path().extension().string();
      if (ext != ".jpg" && ext != ".tif" && ext != ".cr2" && ext != ".dng" && ext != ".nef") continue;
      const std::string text = test::ReadFile(f.path());
      const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      EXPECT_EQ(ReadTakenTime(bytes), ReadTakenTimeWithExiv2(bytes)) << f.path().filename();
      ++photos;
    }
  EXPECT_GE(photos, 25);
}

// A photo's first 4 KiB either hold its time, or say that nothing more
// is to be read (no Exif before the scan, or the whole Exif segment read),
// or ask for more: every camera photo gives its whole-file time that way.
TEST(TakenTimeTest, TheFirstBytesSayWhetherMoreAreNeeded) {
  int decidedEarly = 0, photos = 0;
  for (const auto& f : fs::directory_iterator(fs::path(TARNWICK_FIXTURES_DIR) / "camera")) {
    if (f.path().extension() != ".jpg") continue;
    const std::string text = test::ReadFile(f.path());
    const ByteView whole(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const ByteView head(whole.data(), std::min<std::size_t>(whole.size(), 4096));
    const FileTime early = ReadTakenTime(head);
    const std::optional<std::size_t> needed = TakenTimeBytesNeeded(head);
    ++photos;
    if (early != 0) {
      EXPECT_EQ(early, ReadTakenTime(whole)) << f.path().filename();
      ++decidedEarly;
    } else if (needed == std::optional<std::size_t>(0)) {
      EXPECT_EQ(ReadTakenTime(whole), 0) << f.path().filename();
      ++decidedEarly;
    } else {
      ASSERT_TRUE(needed.has_value()) << f.path().filename();
      EXPECT_GT(*needed, head.size()) << f.path().filename();
    }
  }
  EXPECT_GE(photos, 20);
  EXPECT_GE(decidedEarly, 18);

  // Stripped of its metadata by exiftool: the scan's start says there is none.
  test::TempDir dir;
  const fs::path stripped = dir / "stripped.jpg";
  ASSERT_EQ(test::RunCommand({"exiftool", "-q", "-all=", "-o", stripped.string(),
                              (fs::path(TARNWICK_FIXTURES_DIR) / "camera" / "Canon_40D.jpg").string()})
                .exitCode,
            0);
  const std::string bare = test::ReadFile(stripped);
  EXPECT_EQ(TakenTimeBytesNeeded(ByteView(reinterpret_cast<const std::uint8_t*>(bare.data()), 4096)),
            std::optional<std::size_t>(0));
  // Too few bytes to tell, and kinds other than JPEG: nothing.
  const Bytes jpeg = Fixture("camera/Canon_40D.jpg");
  EXPECT_EQ(TakenTimeBytesNeeded(ByteView(jpeg.data(), 3)), std::nullopt);
  const Bytes heic = Fixture("modern/photo-exif.heic");
  EXPECT_EQ(TakenTimeBytesNeeded(ByteView(heic.data(), heic.size())), std::nullopt);
}

TEST(TakenTimeTest, TheScanKeepsEachCarvedPhotosTime) {
  // Between junk sectors: a camera JPEG (read before it is sized) and a
  // HEIC with the same photo's Exif block (read by exiv2 once it is sized:
  // the junk after it is not given to exiv2).
  const Bytes jpeg = Fixture("camera/Canon_40D.jpg");
  const Bytes heic = Fixture("modern/photo-exif.heic");
  test::ScopedRawTypes picked({kJpegType, kHeicType});
  const std::uint64_t heicAt = 11 + test::SectorsFor(jpeg.size()) + 7;
  test::MemoryDev dev(heicAt + test::SectorsFor(heic.size()) + 64);
  test::FillJunk(dev, 0, dev.GetSectorCount(), 5);
  test::Plant(dev, 11, jpeg);
  test::Plant(dev, heicAt, heic);
  RawAnalyserList analysers;
  CRAWSearchController controller(&analysers);
  RawFileSet found;
  ScanCounters counters;
  test::ScanDevice(controller, dev, found, counters);
  const CRawFileInfo* j = FindRawFile(found, 11);
  const CRawFileInfo* h = FindRawFile(found, heicAt);
  ASSERT_NE(j, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(j->size, jpeg.size());
  EXPECT_EQ(h->size, heic.size());
  EXPECT_EQ(j->taken, CalendarToFileTime(2008, 5, 30, 15, 56, 1));
  EXPECT_EQ(h->taken, CalendarToFileTime(2008, 5, 30, 15, 56, 1));
}

TEST(TakenTimeTest, PhotoTypes) {
  for (const char* ext : {"JPG", "TIF", "CR2", "DNG", "NEF", "HEIC", "AVIF", "CR3", "PNG", "WEBP"}) {
    const std::u16string wide(ext, ext + std::char_traits<char>::length(ext));
    const FileTypeEntry* entry = FindFileTypeByExtension(wide);
    ASSERT_NE(entry, nullptr) << ext;
    EXPECT_TRUE(IsPhotoType(entry->type)) << ext;
  }
  for (const char* ext : {"ZIP", "MP3", "PDF", "GIF"}) {
    const std::u16string wide(ext, ext + std::char_traits<char>::length(ext));
    const FileTypeEntry* entry = FindFileTypeByExtension(wide);
    ASSERT_NE(entry, nullptr) << ext;
    EXPECT_FALSE(IsPhotoType(entry->type)) << ext;
  }
  EXPECT_EQ(kJpegType, 32);
}

// Films: a QuickTime film as an iPhone lays it out (its moov after the
// media data, Apple's keys in a moov/meta box that, as QuickTime's are, has
// no version word), built here box by box because no tool at hand writes
// that form; the same with an ISO meta box (a version word, as ffmpeg
// writes it); a film with its movie header alone (UTC). Cut anywhere, a
// film gives one of its times or none.
Bytes Box(const std::string& type, const Bytes& body) {
  Bytes out = {0, 0, 0, 0};
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  const std::size_t n = out.size();
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Film(bool isoMeta, bool withKeys) {
  // mvhd version 0: creation 2020-01-02 02:04:05 UTC, as seconds since 1904.
  const std::uint32_t seconds = 3660775445u;
  Bytes mvhd(100, 0);
  for (int i = 0; i < 4; ++i) mvhd[4 + i] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
  Bytes moov = Box("mvhd", mvhd);
  if (withKeys) {
    const Bytes hdlr = Box("hdlr", Cat({Bytes(8, 0), Text("mdta"), Bytes(12, 0), Bytes(1, 0)}));
    const Bytes keys = Box("keys", Cat({Bytes{0, 0, 0, 0, 0, 0, 0, 2},                                  //
                                        Box("mdta", Text("com.apple.quicktime.make")),                 //
                                        Box("mdta", Text("com.apple.quicktime.creationdate"))}));
    const Bytes make = Box("data", Cat({Bytes{0, 0, 0, 1, 0, 0, 0, 0}, Text("Apple")}));
    const Bytes date = Box("data", Cat({Bytes{0, 0, 0, 1, 0, 0, 0, 0}, Text("2020-01-02T03:04:05+0100")}));
    Bytes item1 = Box("xxxx", make), item2 = Box("xxxx", date);
    item1[4] = item1[5] = item1[6] = 0, item1[7] = 1;
    item2[4] = item2[5] = item2[6] = 0, item2[7] = 2;
    const Bytes ilst = Box("ilst", Cat({item1, item2}));
    moov = Cat({moov, Box("meta", Cat({isoMeta ? Bytes(4, 0) : Bytes(), hdlr, keys, ilst}))});
  }
  return Cat({Box("ftyp", Cat({Text("qt  "), Bytes(4, 0), Text("qt  ")})), Box("mdat", Bytes(3000, 0x5A)),
              Box("moov", moov)});
}

FileTime FilmTimeOf(const Bytes& film) {
  const RawReadAt read = [&film](std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
    out.clear();
    if (offset > film.size()) return false;
    const std::size_t n = std::min<std::size_t>(length, film.size() - static_cast<std::size_t>(offset));
    out.assign(film.begin() + static_cast<std::ptrdiff_t>(offset), film.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return true;
  };
  return ReadFilmTime(read, film.size());
}

TEST(TakenTimeTest, FilmsSayWhenTheyWereMade) {
  const FileTime local = CalendarToFileTime(2020, 1, 2, 3, 4, 5), utc = CalendarToFileTime(2020, 1, 2, 2, 4, 5);
  ASSERT_NE(local, 0u);
  EXPECT_EQ(FilmTimeOf(Film(false, true)), local);
  EXPECT_EQ(FilmTimeOf(Film(true, true)), local);
  EXPECT_EQ(FilmTimeOf(Film(false, false)), utc);
  const Bytes whole = Film(false, true);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const Bytes head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const FileTime t = FilmTimeOf(head);
    EXPECT_TRUE(t == 0 || t == local || t == utc) << cut;
  }
  for (const char* ext : {"MP4", "MOV", "3GP"}) {
    const FileTypeEntry* entry = FindFileTypeByExtension(std::u16string(ext, ext + 3));
    ASSERT_NE(entry, nullptr) << ext;
    EXPECT_TRUE(IsFilmType(entry->type)) << ext;
    EXPECT_FALSE(IsPhotoType(entry->type)) << ext;
  }
}

}  // namespace
}  // namespace tarnwick
