// The document, archive, mail and database analysers on headers built byte
// by byte: what Match accepts and rejects, the size rules, and hostile
// headers that must end without reading past the maximal size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RawTestSupport.h"
#include "raw/ArchiveAnalysers.h"
#include "raw/OleAnalyser.h"
#include "raw/OtherDocumentAnalysers.h"
#include "raw/PdfAnalyser.h"
#include "raw/TextDocumentAnalysers.h"
#include "raw/ZipAnalyser.h"

namespace tarnwick {
namespace {

using test::FillJunk;
using test::MemoryDev;
using test::Plant;
using test::ScopedRawTypes;
using test::SectorsFor;
using Bytes = std::vector<std::uint8_t>;
using MakeAnalyser = std::function<std::unique_ptr<IRawFileAnalyser>()>;

template <typename T>
MakeAnalyser Maker() {
  return [] { return std::make_unique<T>(); };
}

Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }
void Put(Bytes& b, std::size_t at, const Bytes& bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
void Put(Bytes& b, std::size_t at, const std::string& s) { Put(b, at, Text(s)); }
void Le(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  if (b.size() < at + width) b.resize(at + width, 0);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
Bytes Utf16(const std::string& s) {
  Bytes b;
  for (char c : s) b.insert(b.end(), {static_cast<std::uint8_t>(c), 0});
  return b;
}

// Match on the first sector (the bytes padded with 0x55), then Analyse when
// Match left the size open, with the bytes planted at sector 3 of a
// junk-filled device that goes on for trailingSectors. Nothing when Match or
// Analyse refuses.
struct Outcome {
  int type = 0;
  std::uint64_t size = 0;
  std::uint64_t reads = 0;
};
std::optional<Outcome> Analysed(IRawFileAnalyser& analyser, const Bytes& bytes, std::uint64_t trailingSectors = 16,
                                std::uint32_t seed = 5) {
  constexpr std::uint64_t start = 3;
  Bytes sector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 512)));
  sector.resize(512, 0x55);
  CRawFileInfo record;
  record.startSector = start;
  if (!analyser.Match(ByteView(sector.data(), sector.size()), record, nullptr)) return std::nullopt;
  MemoryDev dev(start + SectorsFor(bytes.size()) + trailingSectors);
  FillJunk(dev, 0, dev.GetSectorCount(), seed);
  Plant(dev, start, bytes);
  if (record.size == 0 && !analyser.Analyse(record, dev)) return std::nullopt;
  return Outcome{record.type, record.size, dev.ReadCount()};
}
std::optional<Outcome> Analysed(const MakeAnalyser& make, const Bytes& bytes, std::uint64_t trailingSectors = 16) {
  const auto analyser = make();
  return Analysed(*analyser, bytes, trailingSectors);
}

// Sets the maximal size for the life of the object.
class ScopedMaxSize {
 public:
  explicit ScopedMaxSize(std::int64_t max) : types_(GetScanOptions().rawFileTypes) {
    GetScanOptions().maxRawFileSize = max;
  }

 private:
  ScopedRawTypes types_;
};

// ---------------------------------------------------------------- signatures

TEST(DocumentAnalysersTest, SignaturesAndTheirOffsets) {
  const struct {
    MakeAnalyser make;
    std::size_t count;
    std::size_t offset;
    Bytes first;
  } cases[] = {
      {Maker<FileOLEAnalyser>(), 1, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
      {Maker<FileLowDocAnalyser>(), 2, 0, {0xDB, 0xA5, 0x2D, 0x00}},
      {Maker<FileZIPAnalyser>(), 1, 0, {'P', 'K', 3, 4}},
      {Maker<FilePDFAnalyser>(), 1, 0, Text("%PDF-")},
      {Maker<FileRTFAnalyser>(), 1, 0, Text("{\\rtf")},
      {Maker<FileHTMAnalyser>(), 3, 0, Text("<HTML>")},
      {Maker<FileUnicodeHTMAnalyser>(), 1, 0, {0xFF, 0xFE, 0x3C, 0x00}},
      {Maker<FileONEAnalyser>(),
       1,
       0,
       {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3}},
      {Maker<FileDWGAnalyser>(), 6, 0, {'A', 'C', '1', '0', '1', '8', 0, 0}},
      {Maker<FileDXFAnalyser>(), 1, 0, Text("  0\r\nSECTION\r\n  2\r\nHEADER\r\n")},
      {Maker<FileRARAnalyser>(), 2, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}},  // then RAR 5's
      {Maker<File7zAnalyser>(), 1, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}},
      {Maker<FileTARAnalyser>(), 1, 257, Text("ustar")},
      {Maker<FileGZAnalyser>(), 1, 0, {0x1F, 0x8B, 0x08}},
      {Maker<FileCABAnalyser>(), 1, 0, Text("MSCF")},
      {Maker<FileCHMAnalyser>(), 1, 0, Text("ITSF")},
      {Maker<FileDBXAnalyser>(),
       5,
       0,
       {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0}},
      {Maker<FilePSTAnalyser>(), 1, 0, Text("!BDN")},
      {Maker<FileMDBAnalyser>(), 1, 0, {0,   1,   0,   0,   'S', 't', 'a', 'n', 'd', 'a',
                                        'r', 'd', ' ', 'J', 'e', 't', ' ', 'D', 'B', 0}},
  };
  for (const auto& c : cases) {
    const auto analyser = c.make();
    RawSignatureList signatures;
    analyser->Register(signatures);
    ASSERT_EQ(signatures.size(), c.count) << analyser->GetType();
    EXPECT_EQ(signatures[0].bytes, c.first) << analyser->GetType();
    for (const RawSignature& s : signatures) {
      EXPECT_EQ(s.offset, c.offset) << analyser->GetType();
      EXPECT_EQ(s.analyser, analyser.get());
    }
    // The signature's own bytes are a match unless Match checks more.
    Bytes sector(512, 0);
    for (const RawSignature& s : signatures) {
      Put(sector, s.offset, s.bytes);
      // Every byte of the signature counts, not only the two the scan keys on.
      Bytes nearMiss = sector;
      nearMiss[s.offset + s.bytes.size() - 1] ^= 0x40;
      CRawFileInfo record;
      EXPECT_FALSE(analyser->Match(ByteView(nearMiss.data(), nearMiss.size()), record, nullptr))
          << analyser->GetType() << " last signature byte changed";
    }
  }
}

TEST(DocumentAnalysersTest, MatchChecksAndSizesFromTheFirstSector) {
  auto cab = [](std::uint32_t size, std::uint32_t r4, std::uint32_t r12, std::uint32_t r20, std::uint16_t version) {
    Bytes b = Text("MSCF");
    Le(b, 4, r4, 4);
    Le(b, 8, size, 4);
    Le(b, 12, r12, 4);
    Le(b, 16, 44, 4);
    Le(b, 20, r20, 4);
    Le(b, 24, version, 2);
    return b;
  };
  const Bytes chmGuid1{0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  Bytes chmGuid2 = chmGuid1;
  chmGuid2[0] = 0x11;
  auto chm = [&](std::uint32_t headerLength, std::uint32_t at100) {
    Bytes b = Text("ITSF");
    Le(b, 4, 3, 4);
    Le(b, 8, headerLength, 4);
    Put(b, 24, chmGuid1);
    Put(b, 40, chmGuid2);
    Le(b, 96, 0x1FE, 4);
    Le(b, 100, at100, 4);
    Le(b, 104, 0x123456789, 8);
    Le(b, 112, 0, 8);
    return b;
  };
  Bytes chmSwapped = chm(96, 0);
  Put(chmSwapped, 24, chmGuid2);
  auto pst = [](std::uint16_t version) {
    Bytes b = Text("!BDN");
    Le(b, 10, version, 2);
    Le(b, 168, 270336, 4);
    Le(b, 184, 1105920, 4);
    return b;
  };
  auto dbx = [](Bytes head) {
    Le(head, 124, 77824, 4);
    return head;
  };
  const Bytes dbxFolder{0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0};
  Bytes dbxC6 = dbxFolder, dbxC7 = dbxFolder, dbxC8 = dbxFolder;
  dbxC6[4] = 0xC6;
  dbxC7[4] = 0xC7;
  dbxC8[4] = 0xC8;
  const Bytes dbxMessages{0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26,
                          0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60};
  auto lowDoc = [](Bytes magic) {
    Le(magic, 292, 1000, 4);
    Le(magic, 296, 30, 2);
    return magic;
  };
  auto atOffset = [](std::size_t at, const std::string& s, const std::string& head) {
    Bytes b(512, ' ');
    Put(b, 0, head);
    Put(b, at, s);
    return b;
  };

  const struct {
    const char* name;
    MakeAnalyser make;
    Bytes head;
    std::optional<int> type;
    std::uint64_t size;  // as Match sets it
  } cases[] = {
      {"CAB", Maker<FileCABAnalyser>(), cab(2777, 0, 0, 0, 0x0103), kCabType, 2777},
      {"CAB of size 0", Maker<FileCABAnalyser>(), cab(0, 0, 0, 0, 0x0103), std::nullopt, 0},
      {"CAB reserved at 4", Maker<FileCABAnalyser>(), cab(2777, 1, 0, 0, 0x0103), std::nullopt, 0},
      {"CAB reserved at 12", Maker<FileCABAnalyser>(), cab(2777, 0, 1, 0, 0x0103), std::nullopt, 0},
      {"CAB reserved at 20", Maker<FileCABAnalyser>(), cab(2777, 0, 0, 1, 0x0103), std::nullopt, 0},
      {"CAB version 1.2", Maker<FileCABAnalyser>(), cab(2777, 0, 0, 0, 0x0102), std::nullopt, 0},
      {"CHM", Maker<FileCHMAnalyser>(), chm(96, 0), kChmType, 0x123456789},
      {"CHM header of 88 bytes", Maker<FileCHMAnalyser>(), chm(88, 0), std::nullopt, 0},
      {"CHM section 0 not zero at +4", Maker<FileCHMAnalyser>(), chm(96, 1), std::nullopt, 0},
      {"CHM identifiers swapped", Maker<FileCHMAnalyser>(), chmSwapped, std::nullopt, 0},
      {"PST ANSI (14)", Maker<FilePSTAnalyser>(), pst(14), kPstType, 270336},
      {"PST Unicode (23)", Maker<FilePSTAnalyser>(), pst(23), kPstType, 1105920},
      {"PST other version", Maker<FilePSTAnalyser>(), pst(21), kPstType, kFixedDocumentSize},
      {"DBX folder C5", Maker<FileDBXAnalyser>(), dbx(dbxFolder), kDbxType, 77824},
      {"DBX folder C6", Maker<FileDBXAnalyser>(), dbx(dbxC6), kDbxType, 77824},
      {"DBX folder C7", Maker<FileDBXAnalyser>(), dbx(dbxC7), kDbxType, 77824},
      {"DBX C8 is none of them", Maker<FileDBXAnalyser>(), dbx(dbxC8), std::nullopt, 0},
      {"DBX messages", Maker<FileDBXAnalyser>(), dbx(dbxMessages), kDbxType, 77824},
      {"JMF6", Maker<FileDBXAnalyser>(), dbx({'J', 'M', 'F', '6', 3, 0, 0x10, 0}), kDbxType, 77824},
      {"OneNote",
       Maker<FileONEAnalyser>(),
       {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3},
       kOneNoteType,
       kFixedDocumentSize},
      {"Word DB A5", Maker<FileLowDocAnalyser>(), lowDoc({0xDB, 0xA5, 0x2D, 0x00}), kWordType, 1536},
      {"Word 94 A6", Maker<FileLowDocAnalyser>(), lowDoc({0x94, 0xA6, 0x2E, 0x00}), kWordType, 1536},
      {"gzip (sized by inflating it)", Maker<FileGZAnalyser>(), {0x1F, 0x8B, 0x08, 0x00}, kGzType, 0},
      {"gzip, not deflate", Maker<FileGZAnalyser>(), {0x1F, 0x8B, 0x07, 0x00}, std::nullopt, 0},
      {"HTML doctype", Maker<FileHTMAnalyser>(), Text("<!DOCTYPE html>\n<html>"), kHtmlType, 0},
      {"HTML tag", Maker<FileHTMAnalyser>(), Text("<html><head>"), kHtmlType, 0},
      // The scan never keys on it, but Match compares without regard to case.
      {"HTML tag, mixed case", Maker<FileHTMAnalyser>(), Text("<HTml>"), kHtmlType, 0},
      {"comment then tag at 504", Maker<FileHTMAnalyser>(), atOffset(504, "<Html>", "<!-- x -->"), kHtmlType, 0},
      {"comment then tag at 505", Maker<FileHTMAnalyser>(), atOffset(505, "<HTML>", "<!-- x -->"), std::nullopt, 0},
      {"declaration without a tag", Maker<FileHTMAnalyser>(), Text("<!ELEMENT x (#PCDATA)>"), std::nullopt, 0},
      {"tar", Maker<FileTARAnalyser>(), atOffset(257, "ustar", "notes/"), kTarType, 0},
      {"tar magic at 256", Maker<FileTARAnalyser>(), atOffset(256, "ustar", "notes/"), std::nullopt, 0},
      {"DXF with LF line ends", Maker<FileDXFAnalyser>(), Text("  0\nSECTION\n  2\nHEADER\n"), std::nullopt, 0},
      {"DWG AC1015", Maker<FileDWGAnalyser>(), {'A', 'C', '1', '0', '1', '5', 0, 0}, kDwgType, 0},
      {"DWG AC1016", Maker<FileDWGAnalyser>(), {'A', 'C', '1', '0', '1', '6', 0, 0}, std::nullopt, 0},
      {"DWG AC1015 unpadded", Maker<FileDWGAnalyser>(), {'A', 'C', '1', '0', '1', '5', 'X', 0}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto analyser = c.make();
    Bytes sector = c.head;
    sector.resize(512, 0x55);
    CRawFileInfo record;
    const bool accepted = analyser->Match(ByteView(sector.data(), sector.size()), record, nullptr);
    EXPECT_EQ(accepted, c.type.has_value()) << c.name;
    EXPECT_EQ(record.type, c.type.value_or(0)) << c.name;
    EXPECT_EQ(record.size, c.size) << c.name;
  }
}

// ------------------------------------------------------- compound documents

// A compound file of 512-byte sectors: the header, FAT sector 0, then the
// directory (sectors 1, and 2 when a second directory sector is given), then
// stream sectors up to `used` sectors in all. Entry names are UTF-16.
struct CompoundEntry {
  std::string name;
  bool zeroClassId = true;
};
Bytes Compound(const std::vector<CompoundEntry>& firstDirectory, std::uint32_t used = 6,
               const std::vector<CompoundEntry>& secondDirectory = {}) {
  Bytes b(512 + used * 512, 0);
  Put(b, 0, Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  Le(b, 26, 3, 2);
  Le(b, 30, 9, 2);
  Le(b, 44, 1, 4);           // FAT sectors
  Le(b, 48, 1, 4);           // first directory sector
  Le(b, 68, 0xFFFFFFFE, 4);  // no DIFAT sector
  for (int i = 0; i < 109; ++i) Le(b, 76 + 4 * i, 0xFFFFFFFF, 4);
  Le(b, 76, 0, 4);
  // FAT: sector 0 the FAT itself, the directory chain, then one stream chain.
  const std::size_t fat = 512;
  for (int i = 0; i < 128; ++i) Le(b, fat + 4 * i, 0xFFFFFFFF, 4);
  Le(b, fat, 0xFFFFFFFD, 4);
  const std::uint32_t firstStream = secondDirectory.empty() ? 2 : 3;
  if (secondDirectory.empty()) {
    Le(b, fat + 4, 0xFFFFFFFE, 4);
  } else {
    Le(b, fat + 4, 2, 4);
    Le(b, fat + 8, 0xFFFFFFFE, 4);
  }
  for (std::uint32_t s = firstStream; s < used; ++s) Le(b, fat + 4 * s, s + 1 < used ? s + 1 : 0xFFFFFFFE, 4);
  auto directory = [&](std::size_t at, const std::vector<CompoundEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Bytes name = Utf16(entries[i].name);
      Put(b, at + i * 128, name);
      Le(b, at + i * 128 + 64, name.size() + 2, 2);
      Le(b, at + i * 128 + 66, i == 0 ? 5 : 2, 1);
      if (!entries[i].zeroClassId) Le(b, at + i * 128 + 80, 0x0002081300000000ull, 8);
    }
  };
  directory(512 + 512, firstDirectory);
  if (!secondDirectory.empty()) directory(512 + 1024, secondDirectory);
  return b;
}

TEST(DocumentAnalysersTest, CompoundDocumentTypeFromTheFirstEntries) {
  const std::string root = "Root Entry";
  const std::uint64_t size = 512 + 6 * 512;
  const struct {
    const char* name;
    std::vector<CompoundEntry> entries;
    int type;
    std::uint64_t size;
  } cases[] = {
      {"Word at entry 3",
       {{root},
        {"1Table"},
        {"\x01"
         "CompObj"},
        {"WordDocument"}},
       kWordType,
       size},
      {"Workbook second", {{root}, {"Workbook"}}, kExcelType, size},
      {"Book third", {{root}, {"x"}, {"Book"}}, kExcelType, size},
      {"Workbook fourth is not looked for", {{root}, {"x"}, {"y"}, {"Workbook"}}, kUnknownCompoundType, size},
      {"Word, then Workbook wins", {{root}, {"Workbook"}, {"WordDocument"}}, kExcelType, size},
      {"PowerPoint at entry 3", {{root}, {"a"}, {"b"}, {"PowerPoint Document"}}, kPowerPointType, size},
      {"Pictures prefix", {{root}, {"Pictures0"}}, kPowerPointType, size},
      {"PP40", {{root}, {"PP40"}}, kPowerPointType, size},
      {"3ds Max scene", {{root}, {"Scene"}}, kMaxType, size},
      {"Visio: 1024 bytes more", {{root}, {"VisioDocument"}}, kVisioType, size + 1024},
      {"WordPerfect Office with summary",
       {{root}, {"PerfectOffice_MAIN"}, {"PerfectOffice_OBJECTS"}, {"\x05SummaryInformation"}},
       56,
       size},
      {"WordPerfect Office, zero class",
       {{root}, {"PerfectOffice_MAIN"}, {"PerfectOffice_OBJECTS"}, {"Other"}},
       64,
       size},
      {"WordPerfect Office, other class",
       {{root}, {"PerfectOffice_MAIN"}, {"PerfectOffice_OBJECTS"}, {"Other", false}},
       63,
       size},
      {"Publisher", {{root}, {"Objects"}, {"Quill"}, {"Escher"}}, kPublisherType, size},
      {"NativeContent", {{root}, {"NativeContent_MAIN"}}, 52, size},
      {"Project",
       {{root},
        {"\x01"
         "CompObj"},
        {"   19"},
        {"   29"}},
       kProjectType,
       size},
      {"Access project", {{root}, {"PropData"}, {"Forms"}, {"Reports"}}, kAccessProjectType, size},
      {"nothing known", {{root}, {"Contents"}, {"Data"}}, kUnknownCompoundType, size},
      {"a longer name is another name", {{root}, {"Workbook2"}}, kUnknownCompoundType, size},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<FileOLEAnalyser>(), Compound(c.entries));
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->type, c.type) << c.name;
    EXPECT_EQ(out->size, c.size) << c.name;
  }
}

TEST(DocumentAnalysersTest, CompoundDocumentMainStreamAfterTheFirstFourEntries) {
  // LibreOffice's order: CompObj, Ole and the table stream come before the
  // main stream, which stands in the directory's second sector.
  const std::vector<CompoundEntry> first{{"Root Entry"},
                                         {"\x01"
                                          "CompObj"},
                                         {"\x01"
                                          "Ole"},
                                         {"1Table"}};
  const struct {
    const char* name;
    std::vector<CompoundEntry> second;
    int type;
  } cases[] = {
      {"Word", {{"\x05SummaryInformation"}, {"WordDocument"}}, kWordType},
      {"PowerPoint", {{"Current User"}, {"PowerPoint Document"}}, kPowerPointType},
      {"Excel", {{"Workbook"}}, kExcelType},
      {"nothing known", {{"Contents"}}, kUnknownCompoundType},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<FileOLEAnalyser>(), Compound(first, 6, c.second));
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->type, c.type) << c.name;
    EXPECT_EQ(out->size, 512u + 6 * 512) << c.name;
  }
}

TEST(DocumentAnalysersTest, CompoundDocumentFatAndDifat) {
  // 109 FAT sectors in the header and one DIFAT sector naming 127 more:
  // 236 FAT sectors, the last one (sector 0) using 6 entries:
  // (235 x 128 + 6) x 512 + 512 bytes, above 10 MiB.
  Bytes b = Compound({{"Root Entry"}, {"Workbook"}}, 8);
  for (int i = 0; i < 109; ++i) Le(b, 76 + 4 * i, 0, 4);
  Le(b, 68, 7, 4);  // DIFAT sector 7
  const std::size_t difat = 512 + 7 * 512;
  for (int i = 0; i < 127; ++i) Le(b, difat + 4 * i, 0, 4);
  Le(b, difat + 508, 7, 4);  // links back to itself: the chain ends
  Le(b, 512 + 7 * 4, 0xFFFFFFFC, 4);
  Le(b, 512 + 6 * 4, 0xFFFFFFFE, 4);
  const std::uint64_t big = (235ull * 128 + 8) * 512 + 512;
  ScopedMaxSize max(200'000'000);
  auto out = Analysed(Maker<FileOLEAnalyser>(), b);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->type, kExcelType);
  EXPECT_EQ(out->size, big);

  // The same with its directory out of reach (past the maximal size): too
  // large to be believed untyped.
  Bytes lost = b;
  Le(lost, 48, 0x7FFFFFF0, 4);
  EXPECT_FALSE(Analysed(Maker<FileOLEAnalyser>(), lost));
  // A small file whose directory cannot be read keeps 38 and its size.
  Bytes small = Compound({{"Root Entry"}, {"Workbook"}});
  Le(small, 48, 0x7FFFFFF0, 4);
  out = Analysed(Maker<FileOLEAnalyser>(), small);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->type, kUnknownCompoundType);
  EXPECT_EQ(out->size, 512u + 6 * 512);
  // No FAT sector at all.
  Bytes none = Compound({{"Root Entry"}, {"Workbook"}});
  Le(none, 76, 0xFFFFFFFF, 4);
  EXPECT_FALSE(Analysed(Maker<FileOLEAnalyser>(), none));
  // A DIFAT sector that cannot be read (the device ends before it).
  Bytes unreadable = Compound({{"Root Entry"}, {"Workbook"}});
  Le(unreadable, 68, 5000, 4);
  EXPECT_FALSE(Analysed(Maker<FileOLEAnalyser>(), unreadable));
}

TEST(DocumentAnalysersTest, CompoundDocumentDifatChainThatClimbsStopsAtTheMaximalSize) {
  // Every sector after the header is a DIFAT sector linking the next one:
  // the walk stops where the chain passes the maximal size.
  constexpr std::uint32_t kSectors = 8192;  // 4 MiB
  Bytes b = Compound({{"Root Entry"}, {"Workbook"}}, kSectors);
  Le(b, 68, 6, 4);
  for (std::uint32_t s = 6; s < kSectors; ++s) {
    const std::size_t at = 512 + s * 512;
    for (int i = 0; i < 127; ++i) Le(b, at + 4 * i, 0xFFFFFFFF, 4);
    Le(b, at + 508, s + 1, 4);
  }
  ScopedMaxSize max(1 << 20);
  const auto out = Analysed(Maker<FileOLEAnalyser>(), b);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size, 512u + 128 * 512);  // FAT sector 0 is full
  // Windows 0 and 1 for the chain, window 0 again for the FAT: not the 8
  // windows of the whole file.
  EXPECT_LE(out->reads, 4u);
}

// ------------------------------------------------------------------ archives

// RAR 1.5-4 blocks: CRC (2), type (1), flags (2), header size (2), fields.
Bytes RarBlock(std::uint8_t type, std::uint16_t flags, const Bytes& fields) {
  Bytes b{0x00, 0x00, type};
  Le(b, 3, flags, 2);
  Le(b, 5, 7 + fields.size(), 2);
  b.insert(b.end(), fields.begin(), fields.end());
  return b;
}
Bytes RarFile(std::uint32_t packed, std::uint32_t unpacked, std::uint8_t host, const std::string& name) {
  Bytes f;
  Le(f, 0, packed, 4);
  Le(f, 4, unpacked, 4);
  Le(f, 8, host, 1);
  Le(f, 9, 0x12345678, 4);   // CRC of the data
  Le(f, 13, 0x5A000000, 4);  // time
  Le(f, 17, 29, 1);          // version needed
  Le(f, 18, 0x33, 1);        // method
  Le(f, 19, name.size(), 2);
  Le(f, 21, 0x20, 4);  // attributes
  Put(f, 25, name);
  Bytes b = RarBlock(0x74, 0x8000, f);
  for (std::uint32_t i = 0; i < packed; ++i) b.push_back(static_cast<std::uint8_t>(0x80 + i % 50));
  return b;
}

TEST(DocumentAnalysersTest, RarBlocks) {
  const Bytes marker{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  const Bytes archive = RarBlock(0x73, 0, Bytes(6, 0));
  const Bytes end{0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
  const Bytes a = RarFile(300, 900, 2, "a.txt");
  const Bytes b = RarFile(40, 40, 3, "b.txt");
  const Bytes packedTooBig = RarFile(60, 50, 2, "c.bin");
  const Bytes badHost = RarFile(60, 500, 5, "d.bin");
  Bytes comment = RarBlock(0x75, 0, {});
  Le(comment, 7, 5, 2);
  comment.resize(comment.size() + 5 + 2, 0x41);
  Le(comment, 5, 9, 2);  // header size 9: 7 + the 16-bit length, then 5 bytes
  comment.resize(9 + 5);
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"two files and the end block", join({marker, archive, a, b, end}), 7 + 13 + a.size() + b.size() + 7},
      {"no end block", join({marker, archive, a, b}), 7 + 13 + a.size() + b.size()},
      {"a comment block", join({marker, archive, comment, a, end}), 7 + 13 + comment.size() + a.size() + 7},
      {"packed larger than unpacked ends before it", join({marker, archive, a, packedTooBig, b, end}),
       7 + 13 + a.size()},
      {"host system above 4 ends before it", join({marker, archive, a, badHost, end}), 7 + 13 + a.size()},
      {"archive header shorter than 10", join({marker, RarBlock(0x73, 0, {0, 0}), a}), std::nullopt},
      {"first block of another type", join({marker, a, end}), 7 + a.size() + 7},
      {"first block does not parse", join({marker, RarBlock(0x99, 0, Bytes(6, 0))}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<FileRARAnalyser>(), c.bytes);
    ASSERT_EQ(out.has_value(), c.size.has_value()) << c.name;
    if (out) {
      EXPECT_EQ(out->size, *c.size) << c.name;
    }
  }
}

TEST(DocumentAnalysersTest, SevenZipNextHeader) {
  auto head = [](std::uint8_t major, std::uint64_t offset, std::uint64_t size) {
    Bytes b{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, major, 4};
    Le(b, 12, offset, 8);
    Le(b, 20, size, 8);
    b.resize(600, 0x33);
    return b;
  };
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"sized", head(0, 500, 60), 592},
      {"major version 1", head(1, 500, 60), std::nullopt},
      {"next header of size 0", head(0, 500, 0), std::nullopt},
      {"past the device's end", head(0, 64 * 512, 60), std::nullopt},
      {"sum beyond 64 bits", head(0, ~std::uint64_t{0} - 10, 60), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<File7zAnalyser>(), c.bytes, 16);
    ASSERT_EQ(out.has_value(), c.size.has_value()) << c.name;
    if (out) {
      EXPECT_EQ(out->size, *c.size) << c.name;
    }
  }
}

// A ustar header: name, octal size, type flag, "ustar" 00 "00".
Bytes TarHeader(const std::string& name, const std::string& octalSize, char flag) {
  Bytes h(512, 0);
  Put(h, 0, name);
  Put(h, 124, octalSize);
  h[156] = static_cast<std::uint8_t>(flag);
  Put(h, 257, Bytes{'u', 's', 't', 'a', 'r', 0, '0', '0'});
  return h;
}

TEST(DocumentAnalysersTest, TarWalk) {
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes zero(512, 0);
  const Bytes data(1000, 'x');
  Bytes dataPadded = data;
  dataPadded.resize(1024, 0);
  Bytes huge = TarHeader("big", "", '0');
  Le(huge, 124, 0x80, 1);
  for (int i = 1; i < 12; ++i) huge[124 + i] = 0xFF;
  const struct {
    const char* name;
    Bytes bytes;
    std::uint64_t size;
  } cases[] = {
      // A folder has no data; the walk goes on to its members. Both end
      // blocks are counted (the junk after them is no record padding).
      {"folder only", join({TarHeader("d/", "00000000000", '5'), zero, zero}), 1536},
      {"folder then a file",
       join({TarHeader("d/", "00000000000", '5'), TarHeader("d/f", "00000001750", '0'), dataPadded, zero, zero}),
       512 + 512 + 1024 + 512 + 512},
      {"empty file then a file", join({TarHeader("e", "0", '0'), TarHeader("f", "1750", '0'), dataPadded, zero}),
       512 + 512 + 1024 + 512},
      {"size with spaces", join({TarHeader("f", "   1750 ", '0'), dataPadded, zero}), 512 + 1024 + 512},
      {"a header without ustar ends it", join({TarHeader("f", "1750", '0'), dataPadded, Text("junk"), zero}),
       512 + 1024},
      {"base-256 size past the maximal size", join({huge, zero}), 50000000},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<FileTARAnalyser>(), c.bytes);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->size, c.size) << c.name;
  }
}

TEST(DocumentAnalysersTest, ZipRecordsTheWalkRefuses) {
  auto local = [](std::uint16_t method, std::uint32_t packed, std::uint16_t name) {
    Bytes b{'P', 'K', 3, 4, 20, 0, 0, 0};
    Le(b, 8, method, 2);
    Le(b, 18, packed, 4);
    Le(b, 22, packed, 4);
    Le(b, 26, name, 2);
    Le(b, 28, 0, 2);
    b.resize(30 + name + std::min<std::uint32_t>(packed, 4096), 'n');  // a huge size is a lie
    return b;
  };
  Bytes end{'P', 'K', 5, 6};
  end.resize(22, 0);
  Bytes stored = local(0, 100, 5);
  stored.insert(stored.end(), end.begin(), end.end());
  Bytes unknownMethodSecond = local(8, 100, 5);
  const Bytes bzip2 = local(12, 10, 5);
  unknownMethodSecond.insert(unknownMethodSecond.end(), bzip2.begin(), bzip2.end());

  ScopedMaxSize max(1 << 20);
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"stored member and end record", stored, 135 + 22},
      {"method above 10 first", local(12, 100, 5), std::nullopt},
      {"method above 10 second", unknownMethodSecond, 135},
      {"name longer than 1040 first", local(8, 10, 1041), std::nullopt},
      {"compressed size past the maximal size", local(8, 0xFFFFFF00, 5), 1u << 20},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<FileZIPAnalyser>(), c.bytes);
    ASSERT_EQ(out.has_value(), c.size.has_value()) << c.name;
    if (out) {
      EXPECT_EQ(out->size, *c.size) << c.name;
    }
  }
}

// ----------------------------------------------------------------- documents

TEST(DocumentAnalysersTest, PdfRevisionsAndIllustrator) {
  const std::string body = "%PDF-1.4\n%\xE2\xE3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const std::uint64_t n = body.size();
  const struct {
    const char* name;
    std::string text;
    std::uint64_t size;
    int type;
  } cases[] = {
      {"one revision, LF", body + "%%EOF\n", n + 6, kPdfType},
      {"one revision, CR LF: the LF is left", body + "%%EOF\r\n", n + 6, kPdfType},
      {"two revisions: to the last end", body + "%%EOF\n2 0 obj\n<< >>\nendobj\n%%EOF\n", n + 27 + 6, kPdfType},
      {"Illustrator: PostScript inside, one more byte past the end", body + "%!PS-Adobe-3.0\n%%EOF\r\n", n + 15 + 7,
       kIllustratorType},
      {"another PDF right after ends before it", body + "%%EOF\n%PDF-1.5\n%%EOF\n", n + 6, kPdfType},
  };
  for (const auto& c : cases) {
    Bytes bytes = Text(c.text);
    // Binary bytes after the file, so that nothing after it reads as text.
    bytes.resize(bytes.size() + 8, 0x01);
    const auto out = Analysed(Maker<FilePDFAnalyser>(), bytes);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->type, c.type) << c.name;
    EXPECT_EQ(out->size, c.size) << c.name;
  }
  // No end at all: the maximal size.
  ScopedMaxSize max(200000);
  Bytes endless = Text(body);
  endless.resize(300000, 0x01);
  const auto out = Analysed(Maker<FilePDFAnalyser>(), endless);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size, 200000u);
}

TEST(DocumentAnalysersTest, RtfGroups) {
  const struct {
    const char* name;
    std::string text;
    std::uint64_t size;
  } cases[] = {
      {"nested groups", "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\b bold} text}\n\n", 43},
      {"escaped braces are text", "{\\rtf1 a \\} b \\{ c}", 19},
      {"escaped backslash before a group", "{\\rtf1 \\\\{x}}", 13},
      {"ends at a zero byte", std::string("{\\rtf1 {a} b") + '\0' + "}", 12},
  };
  for (const auto& c : cases) {
    Bytes bytes = Text(c.text);
    bytes.push_back(0);
    const auto out = Analysed(Maker<FileRTFAnalyser>(), bytes);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->size, c.size) << c.name;
  }
  ScopedMaxSize max(100000);
  Bytes open = Text("{\\rtf1");
  open.resize(200000, '{');
  const auto out = Analysed(Maker<FileRTFAnalyser>(), open);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size, 100000u);
}

TEST(DocumentAnalysersTest, UnicodeHtml) {
  auto page = [](const std::string& text) {
    Bytes b{0xFF, 0xFE};
    const Bytes u = Utf16(text);
    b.insert(b.end(), u.begin(), u.end());
    return b;
  };
  auto then = [](Bytes b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"tag first", page("<HTML><BODY>x</BODY></HTML>\r\n"), 2 + 2 * 20 + 16},
      {"doctype then tag in lower case", page("<!DOCTYPE html>\n<html>x</HTML>"), 2 + 2 * 23 + 16},
      {"ends at a zero character", page(std::string("<HTML>abcdefgh") + '\0'), 2 + 2 * 14},
      {"ends at a byte-order mark", then(page("<HTML>abcdefgh"), {0xFF, 0xFE, 0x41, 0x00}), 2 + 2 * 14},
      {"lower-case tag first", page("<html><body>"), std::nullopt},
      {"neither", page("<?xml version='1.0'?>"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<FileUnicodeHTMAnalyser>(), c.bytes);
    ASSERT_EQ(out.has_value(), c.size.has_value()) << c.name;
    if (out) {
      EXPECT_EQ(out->size, *c.size) << c.name;
    }
  }
}

TEST(DocumentAnalysersTest, DxfEndsAfterEof) {
  const std::string dxf =
      "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1009\r\n  0\r\nENDSEC\r\n  0\r\nEOF\r\n";
  Bytes bytes = Text(dxf);
  bytes.push_back(0);
  const auto out = Analysed(Maker<FileDXFAnalyser>(), bytes);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->type, kDxfType);
  EXPECT_EQ(out->size, dxf.size());
}

const Bytes kDwgImageSentinel{0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                              0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
const Bytes kDwg2004Sentinel{0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                             0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};

// R13-2000 header: version, image-data position at 13, locator count at 21,
// locators (number, position, size) from 25; the image sentinel at 2000.
Bytes Dwg2000(const char* version, std::uint32_t locators, const Bytes& sentinel = kDwgImageSentinel) {
  Bytes b = Text(version);
  b.resize(8, 0);
  b.resize(4000, 0x20);
  Le(b, 13, 2000, 4);
  Le(b, 21, locators, 4);
  for (std::uint32_t i = 0; i < locators; ++i) {
    Le(b, 25 + 9 * i, i, 1);
    Le(b, 25 + 9 * i + 1, i == 1 ? 3000 : 100 + i, 4);  // locator 1 lies farthest
    Le(b, 25 + 9 * i + 5, i == 1 ? 777 : 50, 4);
  }
  Put(b, 2000, sentinel);
  return b;
}

TEST(DocumentAnalysersTest, DwgByVersion) {
  Bytes wrongSentinel = kDwgImageSentinel;
  wrongSentinel[15] ^= 1;
  Bytes r2004 = Text("AC1018");
  r2004.resize(8, 0);
  r2004.resize(5000, 0x20);
  Put(r2004, 128, kDwg2004Sentinel);
  Put(r2004, 4000, kDwg2004Sentinel);
  Bytes r2004Open = Text("AC1018");
  r2004Open.resize(8, 0);
  r2004Open.resize(5000, 0x20);
  Put(r2004Open, 128, kDwg2004Sentinel);
  Bytes r12 = Text("AC1009");
  r12.resize(1000, 0);
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"AC1015 by its farthest locator", Dwg2000("AC1015", 3), 3777},
      {"AC1012", Dwg2000("AC1012", 3), 3777},
      {"AC1015 with 100 locators", Dwg2000("AC1015", 100), 3777},
      {"AC1015 with 101 locators", Dwg2000("AC1015", 101), std::nullopt},
      {"AC1015 without locators", Dwg2000("AC1015", 0), std::nullopt},
      {"AC1015 image sentinel wrong", Dwg2000("AC1015", 3, wrongSentinel), std::nullopt},
      {"AC1018 sentinel found again", r2004, 4108},
      {"AC1009 is not sized", r12, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = Analysed(Maker<FileDWGAnalyser>(), c.bytes);
    ASSERT_EQ(out.has_value(), c.size.has_value()) << c.name;
    if (out) {
      EXPECT_EQ(out->size, *c.size) << c.name;
    }
  }
  // Not found again before the device ends: the size is where the search
  // could read no further (15 bytes before the device's end, as a whole
  // sentinel no longer fits).
  FileDWGAnalyser dwg;
  const auto atDeviceEnd = Analysed(dwg, r2004Open, 2);
  ASSERT_TRUE(atDeviceEnd);
  EXPECT_EQ(atDeviceEnd->size, (SectorsFor(r2004Open.size()) + 2) * 512 - 15);
  // Not found again: the search runs to the maximal size and no further.
  ScopedMaxSize max(1 << 20);
  const auto out = Analysed(Maker<FileDWGAnalyser>(), r2004Open, 8192);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size, 1u << 20);
  EXPECT_LE(out->reads, 3u);
}

TEST(DocumentAnalysersTest, JetPages) {
  Bytes mdb{0, 1, 0, 0, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'J', 'e', 't', ' ', 'D', 'B', 0};
  mdb.resize(2048 * 5, 0x77);
  for (int page = 1; page < 4; ++page) mdb[2048 * page] = static_cast<std::uint8_t>(page + 2);  // 3, 4, 5
  mdb[2048 * 4] = 6;
  auto out = Analysed(Maker<FileMDBAnalyser>(), mdb);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->type, kMdbType);
  EXPECT_EQ(out->size, 2048u * 4);

  // Pages of zeros all count, up to the maximal size.
  ScopedMaxSize max(1 << 20);
  Bytes zeros(mdb.begin(), mdb.begin() + 2048);
  zeros.resize(4 << 20, 0);
  out = Analysed(Maker<FileMDBAnalyser>(), zeros);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size, 1u << 20);
  EXPECT_LE(out->reads, 3u);
}

}  // namespace
}  // namespace tarnwick
