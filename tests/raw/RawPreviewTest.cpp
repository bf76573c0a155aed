// Where a camera raw keeps its preview: crafted directories (both byte
// orders, strips and JPEG tags, SubIFDs, loops, offsets past the end), RAF's
// header, and the camera samples of the fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "raw/RawPreview.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

// A little TIFF writer for the tests: entries of SHORT/LONG values.
struct Tiff {
  bool big = false;
  std::vector<std::uint8_t> bytes;
  void Put(std::size_t at, std::uint32_t v, int width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (int i = 0; i < width; ++i)
      bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * (big ? width - 1 - i : i)));
  }
  explicit Tiff(bool bigEndian, std::size_t size = 4096) : big(bigEndian), bytes(size) {
    if (size < 8) return;
    bytes[0] = bytes[1] = big ? 'M' : 'I';
    Put(2, 42, 2);
  }
  struct E {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  void Ifd(std::size_t at, std::initializer_list<E> entries, std::uint32_t next = 0) {
    Put(at, static_cast<std::uint32_t>(entries.size()), 2);
    std::size_t p = at + 2;
    for (const E& e : entries) {
      Put(p, e.tag, 2);
      Put(p + 2, e.type, 2);
      Put(p + 4, e.count, 4);
      if (e.type == 3 && e.count == 1)
        Put(p + 8, e.value, 2);
      else
        Put(p + 8, e.value, 4);
      p += 12;
    }
    Put(p, next, 4);
  }
  RawPreviewList Find() const {
    const RawReadAt read = [this](std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
      if (offset > bytes.size()) return false;
      const std::size_t n = std::min<std::size_t>(length, bytes.size() - offset);
      out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
      return true;
    };
    return FindRawPreviews(read, bytes.size());
  }
};

TEST(RawPreview, DirectoriesNameTheirPictures) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Tiff t(big);
    t.Put(4, 8, 4);
    // IFD0: a JPEG strip (compression 6), turned right; its SubIFD an RGB
    // thumbnail of 4 x 2 and the sensor data (CFA, never a picture); the
    // next IFD a JPEG by tags 0x201/0x202.
    t.Ifd(8, {{0x103, 3, 1, 6}, {0x111, 4, 1, 1000}, {0x112, 3, 1, 6}, {0x117, 4, 1, 900}, {0x14A, 4, 2, 300}}, 200);
    t.Ifd(200, {{0x201, 4, 1, 2000}, {0x202, 4, 1, 100}});
    t.Put(300, 400, 4);
    t.Put(304, 500, 4);
    t.Ifd(400, {{0x100, 3, 1, 4}, {0x101, 3, 1, 2}, {0x102, 3, 1, 8}, {0x103, 3, 1, 1}, {0x106, 3, 1, 2},
                {0x111, 4, 1, 3000}, {0x115, 3, 1, 3}, {0x117, 4, 1, 24}});
    t.Ifd(500, {{0x103, 3, 1, 7}, {0x106, 3, 1, 32803}, {0x111, 4, 1, 3100}, {0x117, 4, 1, 500}});
    const RawPreviewList list = t.Find();
    ASSERT_EQ(list.pictures.size(), 3u);
    EXPECT_EQ(list.orientation, 6);
    // Shortest first.
    EXPECT_EQ(list.pictures[0].kind, RawPreview::kRgb);
    EXPECT_EQ(list.pictures[0].offset, 3000u);
    EXPECT_EQ(list.pictures[0].width, 4);
    EXPECT_EQ(list.pictures[0].height, 2);
    EXPECT_EQ(list.pictures[1].offset, 2000u);
    EXPECT_EQ(list.pictures[1].length, 100u);
    EXPECT_EQ(list.pictures[2].offset, 1000u);
    EXPECT_EQ(list.pictures[2].length, 900u);
  }
}

TEST(RawPreview, DamagedDirectoriesAreDistrusted) {
  struct Case {
    const char* what;
    std::function<void(Tiff&)> make;
    std::size_t pictures;
  } cases[] = {
      {"a picture past the end", [](Tiff& t) { t.Ifd(8, {{0x201, 4, 1, 4000}, {0x202, 4, 1, 200}}); }, 0},
      {"a length that wraps", [](Tiff& t) { t.Ifd(8, {{0x201, 4, 1, 100}, {0x202, 4, 1, 0xFFFFFFF0}}); }, 0},
      {"an IFD that links to itself", [](Tiff& t) { t.Ifd(8, {{0x201, 4, 1, 100}, {0x202, 4, 1, 10}}, 8); }, 1},
      {"a SubIFD naming its parent",
       [](Tiff& t) { t.Ifd(8, {{0x14A, 4, 1, 8}, {0x201, 4, 1, 100}, {0x202, 4, 1, 10}}); }, 1},
      {"an IFD past the end", [](Tiff& t) { t.Ifd(8, {{0x201, 4, 1, 100}, {0x202, 4, 1, 10}}, 999999); }, 1},
      {"too many SubIFDs", [](Tiff& t) { t.Ifd(8, {{0x14A, 4, 1000, 100}}); }, 0},
      {"an RGB strip too short", [](Tiff& t) {
         t.Ifd(8, {{0x100, 3, 1, 40}, {0x101, 3, 1, 30}, {0x102, 3, 1, 8}, {0x103, 3, 1, 1}, {0x106, 3, 1, 2},
                   {0x111, 4, 1, 100}, {0x115, 3, 1, 3}, {0x117, 4, 1, 40 * 30 * 3 - 1}});
       }, 0},
      {"no entries", [](Tiff& t) { t.Ifd(8, {}); }, 0},
  };
  for (const Case& c : cases) {
    Tiff t(false);
    t.Put(4, 8, 4);
    c.make(t);
    EXPECT_EQ(t.Find().pictures.size(), c.pictures) << c.what;
  }
  // Not a raw at all, and a cut head.
  Tiff text(false);
  std::memcpy(text.bytes.data(), "<html>", 6);
  EXPECT_TRUE(text.Find().pictures.empty());
  Tiff cut(false, 4096);
  cut.Put(4, 8, 4);
  cut.Ifd(8, {{0x201, 4, 1, 100}, {0x202, 4, 1, 10}});
  cut.bytes.resize(12);
  EXPECT_TRUE(cut.Find().pictures.empty());
}

TEST(RawPreview, RafHeaderAndCameraSamples) {
  Tiff raf(false, 4096);
  std::memcpy(raf.bytes.data(), "FUJIFILMCCD-RAW ", 16);
  raf.big = true;
  raf.Put(84, 1024, 4);
  raf.Put(88, 2048, 4);
  const RawPreviewList list = raf.Find();
  ASSERT_EQ(list.pictures.size(), 1u);
  EXPECT_EQ(list.pictures[0].offset, 1024u);
  EXPECT_EQ(list.pictures[0].length, 2048u);
  // The samples of real cameras: each names at least one picture that
  // begins as a JPEG or is RGB.
  for (const char* name : {"pictures/canon.cr2", "pictures/sample.dng", "pictures/nikon.nef",
                           "pictures/panasonic.rw2", "thumbnails/preview.cr2"}) {
    Tiff file(false, 0);
    const std::string bytes = test::ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / name);
    file.bytes.assign(bytes.begin(), bytes.end());
    const RawPreviewList found = file.Find();
    EXPECT_FALSE(found.pictures.empty()) << name;
  }
}

// An ISO base media box: size, type, content.
std::string BmffBox(const char* type, const std::string& content) {
  const std::uint32_t n = static_cast<std::uint32_t>(8 + content.size());
  std::string box{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return box + type + content;
}

TEST(RawPreview, Cr3BoxesNameThumbnailAndPreview) {
  const std::string canon("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
  const std::string preview("\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16", 16);
  const std::string thumbJpeg = "\xff\xd8\xff\xdb" + std::string(100, 'T');
  const std::string previewJpeg = "\xff\xd8\xff\xdb" + std::string(300, 'P');
  // THMB: version and flags, width, height, size, two more fields; PRVW the same
  // with four more bytes before them.
  const std::string thmb = BmffBox("THMB", std::string(16, '\0') + thumbJpeg);
  const std::string prvw = BmffBox("PRVW", std::string(16, '\0') + previewJpeg);
  const std::string moov = BmffBox("moov", BmffBox("uuid", canon + BmffBox("CNCV", "CanonCR3") + thmb));
  const std::string file = BmffBox("ftyp", "crx " + std::string(12, '\0')) + moov +
                           BmffBox("uuid", preview + std::string(8, '\0') + prvw) + BmffBox("mdat", "raw");
  Tiff t(false, 0);
  t.bytes.assign(file.begin(), file.end());
  const RawPreviewList list = t.Find();
  ASSERT_EQ(list.pictures.size(), 2u);
  EXPECT_EQ(list.pictures[0].offset, file.find(thumbJpeg));
  EXPECT_EQ(list.pictures[0].length, thumbJpeg.size());
  EXPECT_EQ(list.pictures[1].offset, file.find(previewJpeg));
  EXPECT_EQ(list.pictures[1].length, previewJpeg.size());
  // A box that claims more than its parent holds ends the walk of that
  // parent: the THMB is lost, the PRVW beside it is not.
  std::string cut = file;
  cut[file.find("THMB") - 4] = '\x7f';
  t.bytes.assign(cut.begin(), cut.end());
  const RawPreviewList left = t.Find();
  ASSERT_EQ(left.pictures.size(), 1u);
  EXPECT_EQ(left.pictures[0].offset, file.find(previewJpeg));
  // The camera's sample: its THMB and PRVW hold placeholders, not JPEGs.
  const std::string sample = test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/modern/canon.cr3.xz"}).out;
  ASSERT_FALSE(sample.empty());
  t.bytes.assign(sample.begin(), sample.end());
  EXPECT_TRUE(t.Find().pictures.empty());
}

}  // namespace
}  // namespace tarnwick
