#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PictureTestSupport.h"
#include "raw/FileTypeRegistry.h"
#include "raw/RawByteReader.h"
#include "raw/TiffAnalysers.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::MatchAndSize;
using test::MatchHead;
using test::MemoryDev;
using test::PictureFile;
using test::PlantedFile;
using test::ScopedMaxSize;

constexpr std::uint16_t kByte = 1;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kUndefined = 7;

struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // a SHORT of count 1 is stored in the field's first two bytes
};

// IFD layout: entry count, 12-byte entries, next IFD offset.
void WriteIfd(ByteWriter& w, std::size_t at, const std::vector<IfdEntry>& entries, std::uint32_t next = 0) {
  w.U16(at, static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = at + 2 + 12 * i;
    const IfdEntry& x = entries[i];
    w.U16(e, x.tag).U16(e + 2, x.type).U32(e + 4, x.count);
    if (x.type == kShort && x.count == 1) {
      w.U16(e + 8, static_cast<std::uint16_t>(x.value)).U16(e + 10, 0);
    } else {
      w.U32(e + 8, x.value);
    }
  }
  w.U32(at + 2 + 12 * entries.size(), next);
}

std::size_t IfdEnd(std::size_t at, std::size_t entries) { return at + 2 + 12 * entries + 4; }

ByteWriter Tiff(bool big, std::uint32_t firstIfd = 8) {
  ByteWriter w(big);
  if (big) {
    w.Text(0, "MM").U16(2, 42);
  } else {
    w.Text(0, "II").U16(2, 42);
  }
  w.U32(4, firstIfd);
  return w;
}

void LongArray(ByteWriter& w, std::size_t at, const std::vector<std::uint32_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) w.U32(at + 4 * i, values[i]);
}

// ---- the plain TIFF ----

// Three strips of 100 bytes at 1000, 2000 and 3000.
ByteWriter ThreeStrips(bool big, std::uint16_t countType = kLong) {
  ByteWriter w = Tiff(big);
  WriteIfd(w, 8, {{256, kShort, 1, 10}, {273, kLong, 3, 100}, {279, countType, 3, 120}});
  LongArray(w, 100, {1000, 2000, 3000});
  if (countType == kShort) {
    w.U16(120, 100).U16(122, 100).U16(124, 100);
  } else {
    LongArray(w, 120, {100, 100, 100});
  }
  w.Grow(3100);
  return w;
}

TEST(TiffAnalyserTest, PlainTiffSizes) {
  FileTIFAnalyser tif;
  ByteWriter oneStrip = Tiff(false);
  WriteIfd(oneStrip, 8, {{256, kShort, 1, 64}, {257, kShort, 1, 48}, {273, kLong, 1, 200}, {279, kLong, 1, 300}});
  oneStrip.Grow(500);
  ByteWriter shortStrip = Tiff(true);
  WriteIfd(shortStrip, 8, {{273, kShort, 1, 200}, {279, kShort, 1, 300}});
  shortStrip.Grow(500);
  // The picture data first, then the directory with a Make text after it.
  ByteWriter ifdLast = Tiff(false, 1008);
  WriteIfd(ifdLast, 1008, {{256, kShort, 1, 8}, {271, kAscii, 20, 1074}, {273, kLong, 1, 8}, {279, kLong, 1, 1000}});
  ifdLast.Text(1074, "Tarnwick Scanner 3");
  ifdLast.Grow(1094);
  ByteWriter directoryOnly = Tiff(false, 1008);
  WriteIfd(directoryOnly, 1008, {{273, kLong, 1, 8}, {279, kLong, 1, 1000}});
  ByteWriter noCounts = Tiff(false);
  WriteIfd(noCounts, 8, {{273, kLong, 1, 200}});
  ByteWriter tooMany = Tiff(false);
  std::vector<IfdEntry> many(513, IfdEntry{700, kByte, 1, 0});
  many[0] = {273, kLong, 1, 8000};
  many[1] = {279, kLong, 1, 100};
  WriteIfd(tooMany, 8, many);
  ByteWriter just512 = tooMany;
  many.pop_back();
  WriteIfd(just512, 8, many);
  ByteWriter arrayPastMax = Tiff(false);
  WriteIfd(arrayPastMax, 8, {{273, kLong, 3, 100}, {279, kLong, 3, 60000000}});
  LongArray(arrayPastMax, 100, {1000, 2000, 3000});
  ByteWriter ifdPastMax = Tiff(false, 50000001);
  ByteWriter hugeStrip = Tiff(false);
  WriteIfd(hugeStrip, 8, {{273, kLong, 1, 0xFFFFFF00u}, {279, kLong, 1, 0xFF}});

  const struct {
    const char* name;
    Bytes bytes;
    std::uint64_t size;  // 0: no size
  } cases[] = {
      {"one strip: offset + byte count", oneStrip.bytes(), 500},
      {"three strips of 100 at 1000, 2000, 3000", ThreeStrips(false).bytes(), 3100},
      {"the big-endian twin", ThreeStrips(true).bytes(), 3100},
      {"16-bit strip byte counts", ThreeStrips(false, kShort).bytes(), 3100},
      {"big-endian SHORT strip fields", shortStrip.bytes(), 500},
      {"directory after the data, its Make text last", ifdLast.bytes(), 1094},
      {"directory after the data", directoryOnly.bytes(), IfdEnd(1008, 2)},
      {"no strip byte counts", noCounts.bytes(), 0},
      {"513 entries", tooMany.bytes(), 0},
      {"512 entries", just512.bytes(), 8100},
      {"strip array past the maximal size", arrayPastMax.bytes(), 0},
      {"first IFD past the maximal size", ifdPastMax.bytes(), 0},
      {"huge strip: the maximal size", hugeStrip.bytes(), 50000000},
  };
  for (const auto& c : cases) {
    const auto r = MatchAndSize(tif, c.bytes);
    if (c.size == 0) {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->type, kTifType) << c.name;
    EXPECT_EQ(r->size, c.size) << c.name;
  }
  // Match takes either byte order and nothing else.
  CRawFileInfo record;
  EXPECT_FALSE(MatchHead(tif, ByteWriter().Text(0, "II+").bytes(), record));
  EXPECT_FALSE(MatchHead(tif, ByteWriter().Text(0, "MM*").bytes(), record));
  RawSignatureList list;
  tif.Register(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].bytes, (Bytes{'M', 'M', 0, '*'}));
  EXPECT_EQ(list[1].bytes, (Bytes{'I', 'I', '*', 0}));
}

// ---- the walk ----

std::optional<std::uint64_t> Walk(const Bytes& bytes, std::uint64_t offset, bool big = false) {
  MemoryDev dev(3 + test::SectorsFor(bytes.size()) + 4);
  test::FillJunk(dev, 0, dev.GetSectorCount(), 9);
  test::Plant(dev, 3, bytes);
  RawByteReader reader(dev, 3);
  return TiffSize(reader, offset, big);
}

TEST(TiffAnalyserTest, WalkEndsAndBounds) {
  {
    // 20 IFDs chained, IFD k at 100 + 64k with a strip ending at 10000 +
    // 100k: the chain is followed for 16 links after the first.
    ByteWriter w = Tiff(false, 100);
    for (std::uint32_t k = 0; k < 20; ++k)
      WriteIfd(w, 100 + 64 * k, {{273, kLong, 1, 9000}, {279, kLong, 1, 1000 + 100 * k}}, k < 19 ? 164 + 64 * k : 0);
    EXPECT_EQ(Walk(w.bytes(), 100), 10000u + 1600u);
    // An IFD whose next offset is itself ends too.
    ByteWriter loop = Tiff(false, 100);
    WriteIfd(loop, 100, {{273, kLong, 1, 400}, {279, kLong, 1, 50}}, 100);
    EXPECT_EQ(Walk(loop.bytes(), 100), 450u);
  }
  {
    // SubIFDs nested: IFD k at 100 + 64k holds SubIFDs -> IFD k + 1. Four
    // levels below the first are walked; a fifth fails the whole walk.
    for (const std::uint32_t levels : {4u, 5u}) {
      ByteWriter w = Tiff(false, 100);
      for (std::uint32_t k = 0; k <= levels; ++k) {
        std::vector<IfdEntry> e{{273, kLong, 1, 5000}, {279, kLong, 1, 10 + k}};
        if (k < levels) e.push_back({330, kLong, 1, 164 + 64 * k});
        WriteIfd(w, 100 + 64 * k, e);
      }
      const auto size = Walk(w.bytes(), 100);
      if (levels == 4) {
        EXPECT_EQ(size, 5014u);
      } else {
        EXPECT_FALSE(size);
      }
    }
  }
  {
    // A strip array of 3000 pairs: only the first 2048 are read (the pair at
    // 2500 would reach much further).
    ByteWriter w = Tiff(false);
    WriteIfd(w, 8, {{273, kLong, 3000, 100}, {279, kLong, 3000, 12100}});
    for (std::uint32_t i = 0; i < 3000; ++i) {
      w.U32(100 + 4 * i, 30000 + i);
      w.U32(12100 + 4 * i, 10);
    }
    w.U32(100 + 4 * 2500, 900000);
    EXPECT_EQ(Walk(w.bytes(), 8), 30000u + 2047u + 10u);
  }
  {
    // Ends of every kind: an out-of-line value, tiles, the embedded JPEG,
    // the image and alpha data of JPEG XR, an Exif IFD and two SubIFDs.
    const struct {
      const char* name;
      std::vector<IfdEntry> entries;
      std::uint64_t end;
    } cases[] = {
        {"out-of-line value", {{37500, kUndefined, 700, 300}}, 1000},
        {"tile arrays", {{324, kLong, 2, 300}, {325, kLong, 2, 308}}, 1234 + 66},
        {"single tile", {{324, kLong, 1, 1500}, {325, kLong, 1, 25}}, 1525},
        {"single tile at FFFFFFFF", {{324, kLong, 1, 0xFFFFFFFFu}, {325, kLong, 1, 25}}, IfdEnd(8, 2)},
        {"JPEG offset and length", {{513, kLong, 1, 4000}, {514, kLong, 1, 96}}, 4096},
        {"JPEG length 0", {{513, kLong, 1, 4000}, {514, kLong, 1, 0}}, IfdEnd(8, 2)},
        {"image and alpha data",
         {{48320, kLong, 1, 600}, {48321, kLong, 1, 50}, {48322, kLong, 1, 2000}, {48323, kLong, 1, 7}},
         2007},
        {"Exif IFD", {{34665, kLong, 1, 400}}, 2500},
        {"two SubIFDs", {{330, kLong, 2, 300}}, 2500},
    };
    for (const auto& c : cases) {
      ByteWriter w = Tiff(false);
      WriteIfd(w, 8, c.entries);
      LongArray(w, 300, {400, 400});  // SubIFD offsets / tile offsets
      w.U32(300, c.name == std::string("tile arrays") ? 1000 : 400);
      w.U32(304, c.name == std::string("tile arrays") ? 1234 : 400);
      LongArray(w, 308, {10, 66});
      WriteIfd(w, 400, {{273, kLong, 1, 2400}, {279, kLong, 1, 100}});
      EXPECT_EQ(Walk(w.bytes(), 8), c.end) << c.name;
    }
  }
  {
    // A failing Exif IFD ends the entry loop (the walk keeps what it had);
    // a failing SubIFD fails the walk.
    ByteWriter exif = Tiff(false);
    WriteIfd(exif, 8, {{273, kLong, 1, 700}, {34665, kLong, 1, 3}, {279, kLong, 1, 10}});
    EXPECT_EQ(Walk(exif.bytes(), 8), IfdEnd(8, 3));
    ByteWriter sub = Tiff(false);
    WriteIfd(sub, 8, {{273, kLong, 1, 700}, {279, kLong, 1, 10}, {330, kLong, 1, 3}});
    EXPECT_FALSE(Walk(sub.bytes(), 8));
    // Offsets below 8 and IFDs of no entries fail.
    EXPECT_FALSE(Walk(sub.bytes(), 7));
    ByteWriter empty = Tiff(false);
    WriteIfd(empty, 8, {});
    EXPECT_FALSE(Walk(empty.bytes(), 8));
  }
  {
    // An IFD whose 32 SubIFDs are all itself, nested: the walk ends (it
    // visits a bounded number of IFDs) and fails.
    ByteWriter w = Tiff(false);
    WriteIfd(w, 8, {{330, kLong, 32, 200}});
    for (std::uint32_t i = 0; i < 32; ++i) w.U32(200 + 4 * i, 8);
    EXPECT_FALSE(Walk(w.bytes(), 8));
  }
}

TEST(TiffAnalyserTest, WalkReadsNothingAtOrPastTheMaximalSize) {
  // The maximal size is one read window: the next IFD (at 3 MiB) and a
  // SubIFD (at 1 MiB) lie past it and are not read; the strip end beyond
  // it is kept by the walk and cut by Analyse.
  ScopedMaxSize max(RawByteReader::kWindowBytes);
  ByteWriter w = Tiff(false);
  WriteIfd(w, 8,
           {{271, kAscii, 6, 60}, {273, kLong, 1, 0x7FFFFF00u}, {279, kLong, 1, 0xFF}, {34665, kLong, 1, 1u << 20}},
           3u << 20);
  w.Text(60, "NIKON");
  w.Grow(600);
  MemoryDev dev(4u << 11);  // 4 MiB
  test::FillJunk(dev, 0, dev.GetSectorCount(), 2);
  test::Plant(dev, 0, w.bytes());
  {
    RawByteReader reader(dev, 0);
    EXPECT_EQ(TiffSize(reader, 8), 0x7FFFFFFFu);
  }
  EXPECT_EQ(dev.ReadCount(), 1u) << "only the first window was read";
  TiffFiles nef(kNefType);
  CRawFileInfo record;
  ASSERT_TRUE(MatchHead(nef, w.bytes(), record));
  EXPECT_EQ(record.type, kNefType);
  ASSERT_TRUE(nef.Analyse(record, dev));
  EXPECT_EQ(record.size, RawByteReader::kWindowBytes);
}

// ---- camera raws ----

// A TIFF-based raw as cameras write them: IFD0 with Make, Model, a small
// strip, two SubIFDs and the Exif IFD; SubIFD 1 holds the raw data in four
// strips ending at size, SubIFD 2 a JPEG preview, the Exif IFD a maker
// note. magic replaces the TIFF header's first 4 bytes when given; a CR2
// has its own 8 header bytes and its IFD0 at 16.
Bytes CameraRaw(bool big, const std::string& make, const std::string& model, std::uint32_t size,
                const std::string& magic = "", bool dngVersion = false, bool cr2 = false) {
  const std::uint32_t ifd0 = cr2 ? 16 : 8;
  ByteWriter w = Tiff(big, ifd0);
  if (!magic.empty()) w.Text(0, magic);
  if (cr2) w.Text(8, "CR").U8(10, 2).U8(11, 0).U32(12, 0);
  std::vector<IfdEntry> e{{271, kAscii, static_cast<std::uint32_t>(make.size() + 1), 400},
                          {272, kAscii, static_cast<std::uint32_t>(model.size() + 1), 440},
                          {273, kLong, 1, 2000},
                          {279, kLong, 1, 1000},
                          {330, kLong, 2, 480},
                          {34665, kLong, 1, 1000}};
  if (dngVersion) e.push_back({50706, kByte, 4, 0x00000401});
  WriteIfd(w, ifd0, e);
  w.Text(400, make).Text(440, model);
  LongArray(w, 480, {600, 800});
  const std::uint32_t quarter = (size - 10000) / 4;
  WriteIfd(w, 600, {{273, kLong, 4, 700}, {279, kLong, 4, 720}});
  LongArray(w, 700, {10000, 10000 + quarter, 10000 + 2 * quarter, 10000 + 3 * quarter});
  LongArray(w, 720, {quarter, quarter, quarter, size - 10000 - 3 * quarter});
  WriteIfd(w, 800, {{513, kLong, 1, 3000}, {514, kLong, 1, 5000}});
  WriteIfd(w, 1000, {{37500, kUndefined, 500, 1200}});
  w.Grow(size);
  for (std::size_t i = 2000; i < size; ++i) w.bytes()[i] = static_cast<std::uint8_t>(0x41 + i % 37);
  return w.bytes();
}

// Panasonic: "IIU" 00, IFD0 at 24; the strip offset is FFFFFFFF and the raw
// data's start is in tag 280.
Bytes PanasonicRaw(std::uint32_t size) {
  ByteWriter w;
  w.Text(0, "IIU").U8(3, 0).U32(4, 24);
  WriteIfd(w, 24,
           {{271, kAscii, 10, 200}, {273, kLong, 1, 0xFFFFFFFFu}, {279, kLong, 1, size - 4096}, {280, kLong, 1, 4096}});
  w.Text(200, "Panasonic");
  w.Grow(size);
  for (std::size_t i = 4096; i < size; ++i) w.bytes()[i] = static_cast<std::uint8_t>(i * 13);
  return w.bytes();
}

CRawFileInfo Matched(IRawFileAnalyser& analyser, const Bytes& bytes, bool* accepted,
                     CRAWSearchController* controller = nullptr) {
  CRawFileInfo record;
  *accepted = MatchHead(analyser, bytes, record, controller);
  return record;
}

TEST(TiffAnalyserTest, CameraRawsAreNamedByTheFamily) {
  Bytes notCr2 = PictureFile("canon.cr2");
  notCr2[9] = 'X';
  const Bytes plain = PictureFile("picture-le-strips.tif");
  const struct {
    const char* name;
    int analyser;
    Bytes head;
    bool accepted;
    int type;
  } cases[] = {
      {"CR2 sample", kCr2Type, PictureFile("canon.cr2"), true, kCr2Type},
      {"CR2 sample, DNG analyser", kDngType, PictureFile("canon.cr2"), true, kCr2Type},
      {"DNG sample (big-endian)", kDngType, PictureFile("sample.dng"), true, kDngType},
      {"NEF sample", kNefType, PictureFile("nikon.nef"), true, kNefType},
      {"NEF sample, DNG analyser", kDngType, PictureFile("nikon.nef"), true, kNefType},
      {"NEF sample, CR2 analyser", kCr2Type, PictureFile("nikon.nef"), true, kNefType},
      {"RW2 sample", kRw2Type, PictureFile("panasonic.rw2"), true, kRw2Type},
      {"RW2 sample, DNG analyser", kDngType, PictureFile("panasonic.rw2"), false, 0},
      {"NEF sample, RW2 analyser", kRw2Type, PictureFile("nikon.nef"), false, 0},
      {"ARW", kArwType, CameraRaw(false, "SONY", "DSLR-A100", 20000), true, kArwType},
      {"SR2 (DSC-R1)", kSr2Type, CameraRaw(false, "SONY", "DSC-R1", 20000), true, kSr2Type},
      {"SR2 seen by the ARW analyser", kArwType, CameraRaw(false, "SONY", "DSC-R1", 20000), true, kSr2Type},
      {"PEF big-endian", kPefType, CameraRaw(true, "PENTAX Corporation", "PENTAX K10D", 20000), true, kPefType},
      {"PEF by Ricoh", kPefType, CameraRaw(false, "RICOH IMAGING COMPANY, LTD.", "PENTAX K-3", 20000), true, kPefType},
      {"DNG by its version tag", kDngType, CameraRaw(false, "Leica Camera AG", "M8", 20000, "", true), true, kDngType},
      {"Canon TIFF raw", kDngType, CameraRaw(false, "Canon", "EOS-1Ds", 20000), true, kDngType},
      {"ORF", kOrfType, CameraRaw(false, "OLYMPUS", "E-M1", 20000, "IIRO"), true, kOrfType},
      {"ORF IIRS", kOrfType, CameraRaw(false, "OLYMPUS", "E-M1", 20000, "IIRS"), true, kOrfType},
      {"ORF big-endian", kOrfType, CameraRaw(true, "OLYMPUS", "E-M1", 20000, "MMOR"), true, kOrfType},
      {"ORF with its IFD below 8", kOrfType, ByteWriter().Text(0, "IIRO").U32(4, 4).bytes(), false, 0},
      {"unknown maker: the analyser's own number", kArwType, CameraRaw(false, "EPSON", "R-D1", 20000), true, kArwType},
      {"unknown maker, NEF analyser: no type", kNefType, CameraRaw(false, "EPSON", "R-D1", 20000), true, 0},
      {"CR2 header without CR 2: accepted, no type", kCr2Type, notCr2, true, 0},
      {"plain TIFF, no Make: accepted, no type", kDngType, plain, true, 0},
      {"plain TIFF, CR2 analyser: not its header", kCr2Type, plain, false, 0},
  };
  for (const auto& c : cases) {
    TiffFiles analyser(c.analyser);
    bool accepted = false;
    const CRawFileInfo record = Matched(analyser, c.head, &accepted);
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(record.type, c.type) << c.name;
    EXPECT_EQ(record.size, 0u) << c.name;
  }
}

TEST(TiffAnalyserTest, UnnamedTiffIsLeftToThePlainTiffAnalyser) {
  // With the plain TIFF analyser asked after it, a raw analyser lets go of
  // a TIFF it cannot name; it still keeps what it names.
  RawAnalyserList analysers;
  test::ScopedRawTypes types({kDngType, kCr2Type, kTifType});
  CRAWSearchController controller(&analysers);
  controller.BeginSearch();
  Bytes notCr2 = PictureFile("canon.cr2");
  notCr2[9] = 'X';
  for (const int own : {kDngType, kCr2Type}) {
    TiffFiles analyser(own);
    bool accepted = true;
    Matched(analyser, PictureFile("picture-le-strips.tif"), &accepted, &controller);
    EXPECT_FALSE(accepted) << own;
    const CRawFileInfo canon = Matched(analyser, notCr2, &accepted, &controller);
    if (own == kCr2Type) {
      EXPECT_FALSE(accepted) << "a CR2 header without its mark";
    } else {
      EXPECT_TRUE(accepted) << "named by its maker";
      EXPECT_EQ(canon.type, kDngType);
    }
    const CRawFileInfo named = Matched(analyser, PictureFile("nikon.nef"), &accepted, &controller);
    EXPECT_TRUE(accepted) << own;
    EXPECT_EQ(named.type, kNefType) << own;
  }
}

TEST(TiffAnalyserTest, AnalyseNamesFromMoreBytesAndSizes) {
  // The Make text lies past the first sector: Match keeps the analyser's
  // own number, Analyse reads 2048 bytes and names the file.
  ByteWriter w = Tiff(false);
  WriteIfd(w, 8, {{271, kAscii, 5, 900}, {272, kAscii, 7, 920}, {273, kLong, 1, 3000}, {279, kLong, 1, 1000}});
  w.Text(900, "SONY").Text(920, "DSC-R1");
  w.Grow(4000);
  TiffFiles dng(kDngType);
  auto r = MatchAndSize(dng, w.bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, kSr2Type);
  EXPECT_EQ(r->size, 4000u);
  // The same seen first by the CR2 analyser is no CR2.
  TiffFiles cr2(kCr2Type);
  r = MatchAndSize(cr2, w.bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, kSr2Type);
  ByteWriter scanner = w;
  scanner.Text(900, "ACME");
  r = MatchAndSize(cr2, scanner.bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 0) << "a maker no raw of the family has";
  r = MatchAndSize(dng, scanner.bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, kDngType) << "the DNG analyser keeps its own number for any other maker";
  // A CR2 header without its mark stays without a type.
  Bytes notCr2 = PictureFile("canon.cr2");
  notCr2[9] = 'X';
  r = MatchAndSize(cr2, notCr2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 0);
  // No Make tag at all, but "SONY" in the first 2048 bytes: ARW.
  ByteWriter s = Tiff(false);
  WriteIfd(s, 8, {{273, kLong, 1, 3000}, {279, kLong, 1, 1000}});
  s.Text(1500, "SONY DSC");
  s.Grow(4000);
  r = MatchAndSize(dng, s.bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, kArwType);
  EXPECT_EQ(r->size, 4000u);
  // A raw analyser's file shorter than 2048 bytes where the device ends:
  // not sized.
  ByteWriter tiny = Tiff(false);
  WriteIfd(tiny, 8, {{271, kAscii, 6, 100}, {273, kLong, 1, 200}, {279, kLong, 1, 100}});
  tiny.Text(100, "NIKON");
  tiny.Grow(300);
  TiffFiles nef(kNefType);
  EXPECT_FALSE(MatchAndSize(nef, tiny.bytes(), 0));
}

// Every raw and plain TIFF carved whole by a scan, whatever order the types
// were picked in: the raws are named by the camera-raw family, the plain
// TIFFs by the plain TIFF analyser.
TEST(TiffAnalyserTest, ScanCarvesRawsAndPlainTiffsInAnyPickOrder) {
  const struct {
    const char* name;
    Bytes bytes;
    int type;
  } cases[] = {
      {"CR2", CameraRaw(false, "Canon", "Canon EOS 350D DIGITAL", 30000, "", false, true), kCr2Type},
      {"NEF", CameraRaw(false, "NIKON CORPORATION", "NIKON D70", 41000), kNefType},
      {"PEF", CameraRaw(true, "PENTAX", "PENTAX K10D", 25000), kPefType},
      {"ARW", CameraRaw(false, "SONY", "DSLR-A700", 30500), kArwType},
      {"SR2", CameraRaw(false, "SONY", "DSC-R1", 22222), kSr2Type},
      {"DNG", CameraRaw(true, "Leica Camera AG", "M9", 36000, "", true), kDngType},
      {"ORF", CameraRaw(false, "OLYMPUS IMAGING CORP.", "E-3", 27000, "IIRO"), kOrfType},
      {"RW2", PanasonicRaw(33000), kRw2Type},
      {"TIF little-endian strips", PictureFile("picture-le-strips.tif"), kTifType},
      {"TIF big-endian", PictureFile("picture-be.tif"), kTifType},
  };
  const std::vector<std::vector<int>> pickOrders = {
      {kTifType, kCr2Type, kDngType, kArwType, kSr2Type, kNefType, kOrfType, kRw2Type, kPefType},
      {kPefType, kRw2Type, kOrfType, kNefType, kSr2Type, kArwType, kDngType, kCr2Type, kTifType},
      {kNefType, kTifType, kDngType, kPefType, kCr2Type, kRw2Type, kSr2Type, kArwType, kOrfType},
  };
  std::vector<PlantedFile> files;
  for (const auto& c : cases) files.push_back({c.name, c.bytes});
  auto dev = test::PlantAll(files, 3);
  std::vector<int> firstOrder;
  for (const auto& picked : pickOrders) {
    RawAnalyserList analysers;
    const RawFileSet found = test::ScanWith(*dev, picked, analysers);
    std::vector<int> order;
    for (const auto& a : analysers) order.push_back(a->GetType());
    EXPECT_EQ(order, (std::vector<int>{kCr2Type, kNefType, kPefType, kArwType, kSr2Type, kDngType, kOrfType, kRw2Type,
                                       kTifType}));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const CRawFileInfo* record = FindRawFile(found, files[i].start);
      ASSERT_NE(record, nullptr) << files[i].name;
      EXPECT_EQ(record->type, cases[i].type) << files[i].name;
      EXPECT_EQ(record->size, files[i].bytes.size()) << files[i].name;
      EXPECT_TRUE(test::ReadRecord(*dev, *record) == files[i].bytes) << files[i].name;
    }
  }
  {
    // Only the plain TIFF analyser: the ImageMagick TIFFs are carved whole.
    RawAnalyserList analysers;
    const RawFileSet found = test::ScanWith(*dev, {kTifType}, analysers);
    for (std::size_t i = files.size() - 2; i < files.size(); ++i) {
      const CRawFileInfo* record = FindRawFile(found, files[i].start);
      ASSERT_NE(record, nullptr) << files[i].name;
      EXPECT_EQ(record->type, kTifType);
      EXPECT_EQ(record->size, files[i].bytes.size()) << files[i].name;
    }
  }
}

TEST(TiffAnalyserTest, RawTypesInTheRegistryAndTheFactory) {
  const struct {
    const char16_t* extension;
    int type;
  } cases[] = {{u"nef", kNefType}, {u"ORF", kOrfType}, {u"rw2", kRw2Type}, {u"pef", kPefType},
               {u"cr2", kCr2Type}, {u"dng", kDngType}, {u"arw", kArwType}, {u"sr2", kSr2Type}};
  for (const auto& c : cases) {
    const FileTypeEntry* entry = FindFileTypeByExtension(c.extension);
    ASSERT_NE(entry, nullptr) << c.type;
    EXPECT_EQ(static_cast<int>(entry->type), c.type);
    RawAnalyserList list;
    EXPECT_EQ(MakeAnalysers(c.type, list), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetType(), c.type);
    EXPECT_NE(dynamic_cast<TiffFiles*>(list[0].get()), nullptr);
    EXPECT_EQ(MakeAnalysers(c.type, list), 0) << "a second pick adds nothing";
  }
}

}  // namespace
}  // namespace tarnwick
