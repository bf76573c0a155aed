// Documents, archives and mail made by real programs (the fixtures of
// tests/fixtures/documents), planted between junk sectors and carved by a
// scan of the whole device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "RawTestSupport.h"
#include "raw/ArchiveAnalysers.h"
#include "raw/OleAnalyser.h"
#include "raw/PdfAnalyser.h"
#include "raw/TextDocumentAnalysers.h"
#include "raw/ZipAnalyser.h"

namespace tarnwick {
namespace {

using test::FillJunk;
using test::MemoryDev;
using test::Plant;
using test::ScanDevice;
using test::ScopedRawTypes;
using test::SectorsFor;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kDocumentsDir = TARNWICK_FIXTURES_DIR "/documents";

Bytes Fixture(const std::string& name) { return test::ReadBytes(kDocumentsDir / name); }

constexpr std::uint64_t kStart = 11;

struct Carved {
  std::optional<CRawFileInfo> record;
  Bytes bytes;  // what the record's run gives back
  std::size_t records = 0;
};

// Plants bytes at sector kStart of a junk-filled device that goes on for
// trailingSectors after them, picks types and scans the whole device.
Carved Carve(const Bytes& bytes, std::vector<int> types, std::uint64_t trailingSectors = 64, std::uint32_t seed = 3) {
  ScopedRawTypes picked(std::move(types));
  MemoryDev dev(kStart + SectorsFor(bytes.size()) + trailingSectors);
  FillJunk(dev, 0, dev.GetSectorCount(), seed);
  Plant(dev, kStart, bytes);
  RawAnalyserList analysers;
  CRAWSearchController controller(&analysers);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);
  Carved carved;
  carved.records = found.size();
  if (const CRawFileInfo* record = FindRawFile(found, kStart)) {
    carved.record = *record;
    carved.bytes = test::ReadRecord(dev, *record);
  }
  return carved;
}

TEST(DocumentCarvingTest, RealFilesAreCarvedWhole) {
  const struct {
    const char* file;
    std::vector<int> picked;
    int type;
    int analyser;
  } cases[] = {
      // Info-ZIP: notes.zip without extra fields (-X); notes-comment.zip with
      // extra fields (times, owners) in its central directory and a comment.
      {"notes.zip", {67}, kZipType, kZipType},
      {"notes-comment.zip", {67}, kZipType, kZipType},
      // Streamed members (sizes in a descriptor after the data): Info-ZIP
      // writing to a pipe, Python's zipfile writing an office-like document
      // to a stream it cannot seek; Zip64 by Info-ZIP (end record and
      // locator) and streamed by Python (64-bit descriptors).
      {"notes-streamed.zip", {67}, kZipType, kZipType},
      {"notes-python.docx", {67}, kZipType, kZipType},
      {"notes-zip64.zip", {67}, kZipType, kZipType},
      {"notes-python64.zip", {67}, kZipType, kZipType},
      // gzip: one member, and two one after another.
      {"lines.txt.gz", {28}, kGzType, kGzType},
      {"two-members.gz", {28}, kGzType, kGzType},
      {"notes.7z", {68}, k7zType, k7zType},
      {"notes.cab", {9}, kCabType, kCabType},
      // Ghostscript's PDF, and the same with an appended revision.
      {"page.pdf", {45}, kPdfType, kPdfType},
      {"page-updated.pdf", {4}, kPdfType, kPdfType},
      // LibreOffice's Word file names CompObj, Ole and 1Table before
      // WordDocument; its Excel file names Workbook second.
      {"minutes.doc", {20}, kWordType, kCompoundDocumentType},
      {"plants.xls", {66}, kExcelType, kCompoundDocumentType},
      {"flashpix.ppt", {47}, kPowerPointType, kCompoundDocumentType},
      // LibreOffice's RTF escapes a lone brace of the text as "\}".
      {"minutes.rtf", {55}, kRtfType, kRtfType},
  };
  for (const auto& c : cases) {
    const Bytes file = Fixture(c.file);
    ASSERT_GT(file.size(), 512u) << c.file;
    const Carved carved = Carve(file, c.picked);
    ASSERT_TRUE(carved.record) << c.file;
    EXPECT_EQ(carved.record->type, c.type) << c.file;
    EXPECT_EQ(carved.record->analyserType, c.analyser) << c.file;
    EXPECT_EQ(carved.record->size, file.size()) << c.file;
    EXPECT_TRUE(carved.bytes == file) << c.file;
  }
}

TEST(DocumentCarvingTest, TarArchivesEndWithTheirRecord) {
  // GNU tar writes the folder first (a header without data), then
  // minutes.txt (67 bytes) and lines.txt (2,592 bytes), two end blocks of
  // zeros, and pads with zeros to its record of 10,240 bytes. The carved
  // archive is the whole file, and the member headers inside it (each has
  // "ustar" at 257 and begins a sector) are not carved as archives.
  for (const char* name : {"notes-ustar.tar", "notes-gnu.tar"}) {
    const Bytes file = Fixture(name);
    ASSERT_EQ(file.size(), 10240u) << name;
    const Carved carved = Carve(file, {58});
    ASSERT_TRUE(carved.record) << name;
    EXPECT_EQ(carved.record->type, kTarType) << name;
    EXPECT_EQ(carved.record->size, file.size()) << name;
    EXPECT_TRUE(carved.bytes == file) << name;
    EXPECT_EQ(carved.records, 1u) << name;
    EXPECT_TRUE(std::all_of(file.begin() + 5120, file.end(), [](std::uint8_t b) { return b == 0; })) << name;
  }
  // Junk where the second end block or the record's padding would be: the
  // archive ends after the end blocks that are zeros.
  const Bytes file = Fixture("notes-ustar.tar");
  Bytes one(file.begin(), file.begin() + 5632);
  one.push_back(0x55);
  Carved carved = Carve(one, {58});
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->size, 5632u);
  Bytes two(file.begin(), file.begin() + 6144);
  two.push_back(0x55);
  carved = Carve(two, {58});
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->size, 6144u);
}

TEST(DocumentCarvingTest, GzipWhoseDeflateDataIsDamagedTakesTheMaximalSize) {
  // The deflate data of the first member does not inflate to its end: the
  // end is not known.
  Bytes file = Fixture("lines.txt.gz");
  for (std::size_t i = 40; i < 80; ++i) file[i] = 0xFF;
  ScopedRawTypes saved({});
  GetScanOptions().maxRawFileSize = 64 * 1024;
  Carved carved = Carve(file, {28}, 200);
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->type, kGzType);
  EXPECT_EQ(carved.record->size, 64u * 1024);
  ASSERT_GE(carved.bytes.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), carved.bytes.begin()));

  // The second member damaged: the file ends with the first.
  Bytes two = Fixture("two-members.gz");
  const std::uint8_t magic[] = {0x1F, 0x8B, 0x08};
  const auto second = std::search(two.begin() + 10, two.end(), std::begin(magic), std::end(magic));
  ASSERT_NE(second, two.end());
  const auto firstLength = static_cast<std::uint64_t>(second - two.begin());
  for (auto it = second + 20; it != second + 60; ++it) *it = 0xFF;
  carved = Carve(two, {28}, 200);
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->size, firstLength);
}

TEST(DocumentCarvingTest, HtmlEndsAtItsEndTag) {
  // Written by hand: "</HTML>" then a line end (not counted).
  const Bytes page = Fixture("page.html");
  ASSERT_EQ(std::string(page.end() - 8, page.end()), "</HTML>\n");
  Carved carved = Carve(page, {30});
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->type, kHtmlType);
  EXPECT_EQ(carved.record->size, page.size() - 1);
  EXPECT_TRUE(carved.bytes == Bytes(page.begin(), page.end() - 1));

  // UTF-16 with a byte-order mark: the end tag is counted with the next
  // character (here CR of the last CR LF).
  const Bytes wide = Fixture("page-utf16.html");
  ASSERT_EQ(wide.size(), 80u);
  carved = Carve(wide, {30});
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->type, kHtmlType);
  EXPECT_EQ(carved.record->size, wide.size() - 2);
  EXPECT_TRUE(carved.bytes == Bytes(wide.begin(), wide.end() - 2));

  // Tags in lower case (as most writers put them) end the page as well.
  const Bytes lower = Fixture("page-lower.html");
  ASSERT_EQ(std::string(lower.end() - 8, lower.end()), "</html>\n");
  carved = Carve(lower, {30});
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->type, kHtmlType);
  EXPECT_EQ(carved.record->size, lower.size() - 1);
  EXPECT_TRUE(carved.bytes == Bytes(lower.begin(), lower.end() - 1));

  // No end tag at all: the page runs to the search's limit of 1 MiB.
  Bytes endless = page;
  endless.resize(endless.size() - 8);
  carved = Carve(endless, {30}, SectorsFor(kHtmlLimit) + 8);
  ASSERT_TRUE(carved.record);
  EXPECT_EQ(carved.record->size, kHtmlLimit);
}

TEST(DocumentCarvingTest, AllDocumentTypesPickedTogether) {
  // Every fixture on one device, every type of the family picked: each file
  // is found at its own sector by its own analyser, whatever the others
  // registered (the TAR signature is looked for in every sector).
  const struct {
    const char* file;
    int type;
    std::uint64_t size;  // 0: the file's length
  } planted[] = {
      {"notes.zip", kZipType, 0},    {"notes-comment.zip", kZipType, 0},  {"notes.7z", k7zType, 0},
      {"notes.cab", kCabType, 0},    {"page.pdf", kPdfType, 0},           {"page-updated.pdf", kPdfType, 0},
      {"minutes.doc", kWordType, 0}, {"plants.xls", kExcelType, 0},       {"flashpix.ppt", kPowerPointType, 0},
      {"minutes.rtf", kRtfType, 0},  {"notes-ustar.tar", kTarType, 0},     {"notes-gnu.tar", kTarType, 0},
      {"page.html", kHtmlType, 129}, {"page-utf16.html", kHtmlType, 78},
  };
  ScopedRawTypes types({2,  4,  9,  11, 18, 20, 21, 22, 28, 30, 34, 36, 38, 42, 43, 44,
                        45, 47, 48, 51, 52, 53, 55, 56, 58, 61, 63, 64, 66, 67, 68});
  std::vector<std::uint64_t> starts;
  std::uint64_t next = 7;
  for (const auto& p : planted) {
    starts.push_back(next);
    next += SectorsFor(Fixture(p.file).size()) + 5;
  }
  // The HTML end search needs 1 MiB of device after the page.
  MemoryDev dev(next + SectorsFor(kHtmlLimit) + 16);
  FillJunk(dev, 0, dev.GetSectorCount(), 9);
  for (std::size_t i = 0; i < std::size(planted); ++i) Plant(dev, starts[i], Fixture(planted[i].file));
  RawAnalyserList analysers;
  CRAWSearchController controller(&analysers);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  for (std::size_t i = 0; i < std::size(planted); ++i) {
    const Bytes file = Fixture(planted[i].file);
    const std::uint64_t size = planted[i].size ? planted[i].size : file.size();
    const CRawFileInfo* record = FindRawFile(found, starts[i]);
    ASSERT_NE(record, nullptr) << planted[i].file;
    EXPECT_EQ(record->type, planted[i].type) << planted[i].file;
    EXPECT_EQ(record->size, size) << planted[i].file;
    EXPECT_TRUE(test::ReadRecord(dev, *record) == Bytes(file.begin(), file.begin() + size)) << planted[i].file;
  }
}

}  // namespace
}  // namespace tarnwick
