#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "core/Text.h"
#include "raw/HeifAnalyser.h"
#include "raw/MrwAnalyser.h"
#include "raw/RafAnalyser.h"
#include "raw/RawByteReader.h"
#include "raw/RawTree.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::FillJunk;
using test::MemoryDev;
using test::Plant;
using test::ScanDevice;
using test::ScopedRawTypes;
using test::SectorsFor;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kModernDir = TARNWICK_FIXTURES_DIR "/modern";

// A fixture's bytes; names ending ".xz" are decompressed.
Bytes Fixture(const std::string& name) {
  const std::filesystem::path path = kModernDir / name;
  Bytes bytes;
  if (path.extension() == ".xz") {
    const test::CommandResult xz = test::RunCommand({"xz", "-dc", path.string()});
    EXPECT_EQ(xz.exitCode, 0) << xz.err;
    bytes.assign(xz.out.begin(), xz.out.end());
  } else {
    bytes = test::ReadBytes(path);
  }
  EXPECT_FALSE(bytes.empty()) << "fixture " << name << " not found in " << kModernDir;
  return bytes;
}

void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void PutBe16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void AppendText(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// Sets the maximal file size for the life of the object.
class ScopedMaxSize {
 public:
  explicit ScopedMaxSize(std::int64_t max) : saved_(GetScanOptions()) { GetScanOptions().maxRawFileSize = max; }
  ~ScopedMaxSize() { GetScanOptions() = saved_; }
  ScopedMaxSize(const ScopedMaxSize&) = delete;
  ScopedMaxSize& operator=(const ScopedMaxSize&) = delete;

 private:
  ScanOptions saved_;
};

// A memory device that remembers the highest sector any read began at.
class WatchedDev : public MemoryDev {
 public:
  using MemoryDev::MemoryDev;
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    highestFirst_ = std::max(highestFirst_, first);
    return MemoryDev::ReadSectors(buffer, first, count);
  }
  std::uint64_t HighestFirstSector() const { return highestFirst_; }

 private:
  std::uint64_t highestFirst_ = 0;
};

constexpr std::uint64_t kStart = 3;

// Analyse on bytes planted at sector 3 of a junk-filled device of the given
// number of sectors (default: the bytes and four sectors more).
template <typename Analyser>
std::optional<std::uint64_t> SizeOf(const Bytes& bytes, std::uint64_t deviceSectors = 0) {
  if (deviceSectors == 0) deviceSectors = kStart + SectorsFor(bytes.size()) + 4;
  MemoryDev dev(deviceSectors);
  FillJunk(dev, 0, dev.GetSectorCount(), 11);
  Plant(dev, kStart, bytes);
  Analyser analyser;
  CRawFileInfo record;
  record.startSector = kStart;
  if (!analyser.Analyse(record, dev)) {
    EXPECT_EQ(record.size, 0u);
    return std::nullopt;
  }
  return record.size;
}

// Match on the first 512 bytes of head (padded with 0x55); the type set, or
// nothing when rejected.
template <typename Analyser>
std::optional<int> TypeOf(const Bytes& head) {
  Bytes sector(512, 0x55);
  std::copy_n(head.begin(), std::min<std::size_t>(head.size(), 512), sector.begin());
  Analyser analyser;
  CRawFileInfo record;
  if (!analyser.Match(ByteView(sector.data(), sector.size()), record, nullptr)) {
    EXPECT_EQ(record.type, 0);
    return std::nullopt;
  }
  EXPECT_EQ(record.size, 0u) << "Match never sizes";
  return record.type;
}

// ---------------------------------------------------------------------------
// ISO base media boxes: size (BE 32, counting the 8-byte header), type (4),
// body; size 1: a BE 64-bit size follows the type; size 0: to the end.

Bytes Box(const char* type, std::uint32_t bodyBytes, std::uint8_t fill = 0x3C) {
  Bytes b;
  PutBe32(b, 0, 8 + bodyBytes);
  AppendText(b, type);
  b.resize(8 + bodyBytes, fill);
  return b;
}
// A box with a 64-bit size of size64, of which only written bytes are made.
Bytes LargeBox(const char* type, std::uint64_t size64, std::size_t written) {
  Bytes b;
  PutBe32(b, 0, 1);
  AppendText(b, type);
  PutBe32(b, 8, static_cast<std::uint32_t>(size64 >> 32));
  PutBe32(b, 12, static_cast<std::uint32_t>(size64));
  b.resize(std::max<std::size_t>(written, 16), 0x4A);
  return b;
}
// A box header of any 32-bit size with no body.
Bytes BoxHeader(std::uint32_t size, const char* type) {
  Bytes b;
  PutBe32(b, 0, size);
  AppendText(b, type);
  return b;
}
Bytes Ftyp(const char* major, const std::vector<const char*>& compatible) {
  Bytes b;
  PutBe32(b, 0, static_cast<std::uint32_t>(16 + 4 * compatible.size()));
  AppendText(b, "ftyp");
  AppendText(b, major);
  PutBe32(b, 12, 0);
  for (const char* brand : compatible) AppendText(b, brand);
  return b;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) Append(b, p);
  return b;
}

TEST(HeifAnalyserTest, MatchDecidesTheTypeByBrand) {
  Bytes wrongType = Ftyp("heic", {"mif1"});
  wrongType[7] = 'q';  // "ftyq"
  Bytes oddSize = Ftyp("heic", {"mif1"});
  oddSize[3] = 22;
  Bytes tooShort = Ftyp("heic", {});
  tooShort[3] = 12;
  Bytes tooLong = Ftyp("mif1", std::vector<const char*>(61, "heic"));  // 260 bytes
  const struct {
    const char* name;
    Bytes head;
    std::optional<int> type;
  } cases[] = {
      {"heic", Ftyp("heic", {"mif1", "heic"}), kHeicType},
      {"heix", Ftyp("heix", {"mif1", "heix"}), kHeicType},
      {"hevc sequence", Ftyp("hevc", {"msf1", "hevc"}), kHeicType},
      {"mif1 with heic", Ftyp("mif1", {"mif1", "heic", "hevc"}), kHeicType},
      {"mif1 with nothing else", Ftyp("mif1", {}), kHeicType},
      {"msf1", Ftyp("msf1", {"msf1", "iso8"}), kHeicType},
      {"avif", Ftyp("avif", {"avif", "mif1", "miaf"}), kAvifType},
      {"avis", Ftyp("avis", {"avis", "msf1"}), kAvifType},
      {"mif1 with avif among the compatible brands", Ftyp("mif1", {"mif1", "miaf", "avif"}), kAvifType},
      {"crx", Ftyp("crx ", {"crx ", "isom"}), kCr3Type},
      {"real HEIC (libheif)", Fixture("photo.heic"), kHeicType},
      {"real AVIF (libheif)", Fixture("photo.avif"), kAvifType},
      {"real CR3", Fixture("canon.cr3.xz"), kCr3Type},
      {"real HEIF stub (mif1)", Fixture("stub.heic"), kHeicType},
      // Films belong to the film analysers, even with a photo brand among
      // their compatible ones.
      {"isom", Ftyp("isom", {"isom", "iso2", "avc1", "mp41"}), std::nullopt},
      {"mp42", Ftyp("mp42", {"mp42", "isom"}), std::nullopt},
      {"qt", Ftyp("qt  ", {"qt  "}), std::nullopt},
      {"3gp4", Ftyp("3gp4", {"3gp4", "heic"}), std::nullopt},
      {"brand in upper case", Ftyp("HEIC", {"mif1"}), std::nullopt},
      {"not ftyp", wrongType, std::nullopt},
      {"ftyp size not a whole number of brands", oddSize, std::nullopt},
      {"ftyp shorter than 16", tooShort, std::nullopt},
      {"ftyp longer than 252", tooLong, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeOf<FileAnalyser_heif>(c.head), c.type) << c.name;

  FileAnalyser_heif heif;
  RawSignatureList signatures;
  heif.Register(signatures);
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].bytes, (Bytes{0, 0, 0}));
  EXPECT_EQ(signatures[0].offset, 0u);
  EXPECT_EQ(signatures[0].analyser, &heif);
}

TEST(HeifAnalyserTest, WalksTheTopLevelBoxes) {
  ScopedMaxSize max(1 << 20);  // 1 MiB; the devices below are 2 MiB
  const Bytes ftyp = Ftyp("heic", {"mif1", "heic"});
  const Bytes meta = Box("meta", 300);
  const Bytes mdat = Box("mdat", 5000);
  const Bytes large = LargeBox("mdat", 7000, 7000);
  const std::uint64_t twoMiB = (2u << 20) / 512;
  const std::uint64_t pastDevice = 600000;  // below the maximal size, past the short device
  // A free box that puts the next header across the end of the first
  // 512 KiB window, then the header of the 1025-sector buffer's end.
  const std::uint32_t crossWindow = static_cast<std::uint32_t>(RawByteReader::kWindowBytes - ftyp.size() - 3);
  const std::uint32_t crossBuffer = static_cast<std::uint32_t>(RawByteReader::kBufferBytes - ftyp.size() - 5);

  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
    std::uint64_t deviceSectors = 0;
  } cases[] = {
      {"ftyp meta mdat, zeros after", Concat({ftyp, meta, mdat, Bytes(600, 0)}),
       ftyp.size() + meta.size() + mdat.size()},
      {"64-bit mdat", Concat({ftyp, meta, large, Bytes(600, 0)}), ftyp.size() + meta.size() + 7000},
      {"next type not letters", Concat({ftyp, meta, BoxHeader(100, "md\x01t"), Bytes(200, 0x41)}),
       ftyp.size() + meta.size()},
      {"size below 8", Concat({ftyp, meta, BoxHeader(7, "free"), Bytes(200, 0x41)}), ftyp.size() + meta.size()},
      {"64-bit size below 16", Concat({ftyp, meta, LargeBox("mdat", 15, 100)}), ftyp.size() + meta.size()},
      {"box past the device", Concat({ftyp, meta, BoxHeader(pastDevice, "mdat"), Bytes(100, 0x41)}),
       ftyp.size() + meta.size()},
      {"64-bit box past the device", Concat({ftyp, meta, LargeBox("mdat", pastDevice, 100)}),
       ftyp.size() + meta.size()},
      {"box past the maximal size, within the device",
       Concat({ftyp, meta, Box("mdat", 3u << 19), Bytes(600, 0)}), ftyp.size() + meta.size() + Box("mdat", 3u << 19).size(),
       twoMiB},
      {"box past the device and the maximal size", Concat({ftyp, meta, BoxHeader(0xFFFFFF00u, "mdat")}),
       ftyp.size() + meta.size(), twoMiB},
      {"64-bit box past everything", Concat({ftyp, meta, LargeBox("mdat", ~std::uint64_t{0}, 16)}),
       ftyp.size() + meta.size(), twoMiB},
      {"size 0: to the end of the file", Concat({ftyp, meta, BoxHeader(0, "mdat")}), 1u << 20, twoMiB},
      {"size 0 on a short device", Concat({ftyp, meta, BoxHeader(0, "mdat")}), ftyp.size() + meta.size()},
      {"only ftyp", Concat({ftyp, Bytes(100, 0)}), std::nullopt},
      {"no ftyp first", Concat({meta, ftyp, mdat}), std::nullopt},
      {"header across the window's end", Concat({ftyp, Box("free", crossWindow - 8), mdat, Bytes(10, 0)}),
       ftyp.size() + crossWindow + mdat.size()},
      {"header across the buffer's end", Concat({ftyp, Box("free", crossBuffer - 8), mdat, Bytes(10, 0)}),
       ftyp.size() + crossBuffer + mdat.size()},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeOf<FileAnalyser_heif>(c.bytes, c.deviceSectors), c.size) << c.name;

  // The file runs to the device's last byte.
  const Bytes whole =
      Concat({ftyp, meta, Box("mdat", static_cast<std::uint32_t>(4096 - ftyp.size() - meta.size() - 8))});
  ASSERT_EQ(whole.size(), 4096u);
  EXPECT_EQ(SizeOf<FileAnalyser_heif>(whole, kStart + 8), 4096u);
}

TEST(HeifAnalyserTest, HostileChainsEndWithinTheDevice) {
  // 8-byte boxes one after another over 4 MiB of the device: the walk goes
  // by the boxes past the maximal size, and never past the device.
  const std::uint64_t maxBytes = 1u << 20;
  ScopedMaxSize max(static_cast<std::int64_t>(maxBytes));
  Bytes chain = Ftyp("mif1", {"heic"});
  while (chain.size() < (4u << 20)) Append(chain, BoxHeader(8, "free"));
  WatchedDev dev(kStart + SectorsFor(chain.size()) + 8);
  Plant(dev, kStart, chain);
  FileAnalyser_heif heif;
  CRawFileInfo record;
  record.startSector = kStart;
  ASSERT_TRUE(heif.Analyse(record, dev));
  EXPECT_EQ(record.size, chain.size());
  EXPECT_LT(dev.HighestFirstSector(), dev.GetSectorCount());

  // Without a maximal size the boxes still decide.
  ScopedMaxSize none(-1);
  record = CRawFileInfo();
  record.startSector = kStart;
  ASSERT_TRUE(heif.Analyse(record, dev));
  EXPECT_EQ(record.size, chain.size());
}

TEST(HeifAnalyserTest, PhotoLargerThanAWindowIsCarvedWhole) {
  // A noisy picture at high quality, so that heif-enc writes more than one
  // 512 KiB read window of HEVC data.
  test::TempDir dir;
  const auto png = dir / "noise.png";
  const auto heic = dir / "noise.heic";
  const test::CommandResult drawn = test::RunCommand({"/usr/bin/convert", "-seed", "3", "-size", "800x600", "xc:gray",
                                                      "+noise", "Random", "-depth", "8", "PNG24:" + png.string()});
  ASSERT_EQ(drawn.exitCode, 0) << "ImageMagick's convert: " << drawn.err;
  const test::CommandResult encoded = test::RunCommand({"heif-enc", "-q", "90", "-o", heic.string(), png.string()});
  ASSERT_EQ(encoded.exitCode, 0) << "heif-enc (libheif-examples): " << encoded.err;
  const Bytes bytes = test::ReadBytes(heic);
  ASSERT_GT(bytes.size(), RawByteReader::kBufferBytes);

  ScopedRawTypes types({kHeicType});
  const std::uint64_t start = 21;
  MemoryDev dev(start + SectorsFor(bytes.size()) + 50);
  FillJunk(dev, 0, dev.GetSectorCount(), 9);
  Plant(dev, start, bytes);
  RawAnalyserList analysers;
  CRAWSearchController controller(&analysers);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  const CRawFileInfo* record = FindRawFile(found, start);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, kHeicType);
  EXPECT_EQ(record->size, bytes.size());
  EXPECT_TRUE(test::ReadRecord(dev, *record) == bytes);
}

// ---------------------------------------------------------------------------
// RAF: the header (see raw/RafAnalyser.h) with its pieces, then filler up to
// the end of the last piece.
struct RafPieces {
  std::uint32_t jpegOffset, jpegLength, cfaHeaderOffset, cfaHeaderLength, cfaOffset, cfaLength;
  std::uint32_t second[4] = {0, 0, 0, 0};  // second CFA header and CFA (offset, length, offset, length)
};

Bytes Raf(const RafPieces& p, std::size_t written) {
  Bytes b;
  AppendText(b, "FUJIFILMCCD-RAW 0201FF392201FinePix S5Pro");
  b.resize(60, 0);
  AppendText(b, "0106");
  b.resize(84, 0);
  for (std::uint32_t v : {p.jpegOffset, p.jpegLength, p.cfaHeaderOffset, p.cfaHeaderLength, p.cfaOffset, p.cfaLength})
    PutBe32(b, b.size(), v);
  b.resize(120, 0);
  for (std::uint32_t v : p.second) PutBe32(b, b.size(), v);
  b.resize(std::max<std::size_t>(written, b.size()), 0x6B);
  return b;
}

TEST(RafAnalyserTest, MatchTheMagic) {
  Bytes noSpace = Fixture("fujifilm.raf.xz");
  noSpace[15] = 'X';
  Bytes lower = Fixture("fujifilm.raf.xz");
  lower[0] = 'f';
  EXPECT_EQ(TypeOf<FileAnalyser_raf>(Fixture("fujifilm.raf.xz")), kRafType);
  EXPECT_EQ(TypeOf<FileAnalyser_raf>(noSpace), std::nullopt);
  EXPECT_EQ(TypeOf<FileAnalyser_raf>(lower), std::nullopt);
  EXPECT_EQ(TypeOf<FileAnalyser_raf>(Fixture("photo.heic")), std::nullopt);

  FileAnalyser_raf raf;
  RawSignatureList signatures;
  raf.Register(signatures);
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(std::string(signatures[0].bytes.begin(), signatures[0].bytes.end()), "FUJIFILMCCD-RAW ");
}

TEST(RafAnalyserTest, SizeIsTheEndOfTheLastPiece) {
  // The real file of a two-sensor camera: JPEG 148 + 12167, CFA header
  // 12316 + 13046, CFA 38408 + 22, second CFA header 25362 + 13046, second
  // CFA 38430 + 22 (its raw data was shortened to 22 bytes each): the second
  // CFA ends the file. On a device that ends with the file's last sector.
  const Bytes real = Fixture("fujifilm.raf.xz");
  ASSERT_EQ(real.size(), 38452u);
  EXPECT_EQ(SizeOf<FileAnalyser_raf>(real, kStart + SectorsFor(real.size())), real.size());

  ScopedMaxSize max(1 << 20);
  const std::uint64_t oneMiBDevice = kStart + (1u << 20) / 512 + 8;
  const struct {
    const char* name;
    RafPieces pieces;
    std::optional<std::uint64_t> size;
    std::uint64_t deviceSectors = 0;
  } cases[] = {
      {"CFA last", {200, 1000, 1200, 300, 1500, 4000}, 5500},
      {"JPEG last", {6000, 1000, 1200, 300, 1500, 4000}, 7000},
      {"CFA header last, CFA empty", {200, 1000, 1200, 300, 0, 0}, 1500},
      {"second pair after the first", {200, 1000, 1200, 300, 1500, 4000, {1500, 300, 5500, 4000}}, 9500},
      {"second pair before the first is not counted", {200, 1000, 1200, 300, 1500, 4000, {200, 9000, 0, 9000}}, 5500},
      {"second pair with one empty piece is not counted",
       {200, 1000, 1200, 300, 1500, 4000, {1500, 0, 5500, 4000}},
       5500},
      {"no piece has a length", {200, 0, 1200, 0, 1500, 0}, std::nullopt},
      {"a piece inside the header", {50, 1000, 1200, 300, 1500, 4000}, std::nullopt},
      {"CFA past the device", {200, 1000, 1200, 300, 1500, 900000}, std::nullopt},
      {"offsets past the device", {0xFFFFFF00u, 0xFF, 0xFFFFFF00u, 0xFF, 0xFFFFFFF0u, 0xFFFFFFFFu}, std::nullopt},
      {"CFA past the maximal size is cut", {200, 1000, 1200, 300, 1500, 0x7FFFFFFF}, 1u << 20, oneMiBDevice},
  };
  for (const auto& c : cases) {
    const Bytes raf = Raf(c.pieces, c.size ? std::min<std::uint64_t>(*c.size, 1u << 20) : 200);
    EXPECT_EQ(SizeOf<FileAnalyser_raf>(raf, c.deviceSectors), c.size) << c.name;
  }
}

// ---------------------------------------------------------------------------
// MRW: "\0MRM" (BE 32 length), then inner blocks of name (4) and BE 32 length,
// then the image data at 8 + MRM length.

Bytes MrwBlock(const char* name, const Bytes& data) {
  Bytes b{0};
  AppendText(b, name);
  PutBe32(b, 4, static_cast<std::uint32_t>(data.size()));
  Append(b, data);
  return b;
}
Bytes Prd(std::uint16_t sensorHeight, std::uint16_t sensorWidth, std::uint8_t bits) {
  Bytes d;
  AppendText(d, "21810002");
  PutBe16(d, 8, sensorHeight);
  PutBe16(d, 10, sensorWidth);
  PutBe16(d, 12, static_cast<std::uint16_t>(sensorHeight - 8));
  PutBe16(d, 14, static_cast<std::uint16_t>(sensorWidth - 8));
  d.insert(d.end(), {bits, 12, static_cast<std::uint8_t>(bits == 12 ? 0x59 : 0x52), 0, 0, 0, 0, 1});
  return MrwBlock("PRD", d);
}
Bytes Mrw(const Bytes& inner, std::size_t imageBytes) {
  Bytes b = MrwBlock("MRM", inner);
  b.resize(b.size() + imageBytes, 0x77);
  return b;
}

TEST(MrwAnalyserTest, MatchTheMagicAndTheFirstBlock) {
  const Bytes real = Fixture("minolta-head.mrw");
  Bytes lowerBlock = real;
  lowerBlock[9] = 'p';
  Bytes mrw = real;
  mrw[3] = 'W';
  Bytes noZero = real;
  noZero[8] = 'X';
  EXPECT_EQ(TypeOf<FileAnalyser_mrw>(real), kMrwType);
  EXPECT_EQ(TypeOf<FileAnalyser_mrw>(Mrw(Concat({MrwBlock("TTW", Bytes(20, 1)), Prd(100, 100, 12)}), 0)), kMrwType);
  EXPECT_EQ(TypeOf<FileAnalyser_mrw>(lowerBlock), std::nullopt);
  EXPECT_EQ(TypeOf<FileAnalyser_mrw>(mrw), std::nullopt);
  EXPECT_EQ(TypeOf<FileAnalyser_mrw>(noZero), std::nullopt);

  FileAnalyser_mrw analyser;
  RawSignatureList signatures;
  analyser.Register(signatures);
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].bytes, (Bytes{0, 'M', 'R', 'M'}));
}

TEST(MrwAnalyserTest, SizeIsTheBlocksAndTheStoredFrame) {
  // The real header: MRM of 0x0A0C bytes, so the image data begins at 2580;
  // the sensor frame is 3272 x 2456 pixels of 12 bits (packed).
  const std::uint64_t realSize = 2580 + 3272ull * 2456 * 12 / 8;
  EXPECT_EQ(SizeOf<FileAnalyser_mrw>(Fixture("minolta-head.mrw"), kStart + SectorsFor(realSize) + 2), realSize);

  const Bytes prd = Prd(100, 60, 12);    // 9000 bytes of image data
  const Bytes prd16 = Prd(100, 60, 16);  // 12000
  const Bytes ttw = MrwBlock("TTW", Bytes(300, 0x4D));
  const Bytes wbg = MrwBlock("WBG", Bytes(12, 1));
  Bytes runsPast = MrwBlock("TTW", Bytes(40, 0x4D));
  PutBe32(runsPast, 4, 5000);
  Bytes huge = Mrw(Concat({prd, ttw}), 100);
  PutBe32(huge, 4, (1u << 20) + 1);
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"PRD first", Mrw(Concat({prd, ttw, wbg}), 9000), 8 + prd.size() + ttw.size() + wbg.size() + 9000},
      {"PRD after other blocks", Mrw(Concat({ttw, wbg, prd}), 9000), 8 + prd.size() + ttw.size() + wbg.size() + 9000},
      {"16 bits unpacked", Mrw(Concat({prd16, wbg}), 12000), 8 + prd16.size() + wbg.size() + 12000},
      {"odd bit count rounds up", Mrw(Prd(3, 3, 10), 12), 8 + Prd(3, 3, 10).size() + 12},
      {"no PRD block", Mrw(Concat({ttw, wbg}), 9000), std::nullopt},
      {"a block runs past the MRM block", Mrw(Concat({runsPast, prd}), 9000), std::nullopt},
      {"PRD too short", Mrw(MrwBlock("PRD", Bytes(10, 1)), 9000), std::nullopt},
      {"zero height", Mrw(Prd(0, 60, 12), 9000), std::nullopt},
      {"zero bits", Mrw(Prd(100, 60, 0), 9000), std::nullopt},
      {"17 bits", Mrw(Prd(100, 60, 17), 9000), std::nullopt},
      {"MRM longer than 1 MiB", huge, std::nullopt},
      {"image data past the device", Mrw(Prd(4000, 4000, 16), 100), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeOf<FileAnalyser_mrw>(c.bytes), c.size) << c.name;
}

TEST(MrwAnalyserTest, HostileBlocksEnd) {
  // An MRM block of 1 MiB filled with empty blocks and no PRD: the walk
  // steps 8 bytes at a time to the MRM block's end and fails.
  Bytes empties;
  while (empties.size() < (1u << 20)) Append(empties, MrwBlock("PAD", {}));
  EXPECT_EQ(SizeOf<FileAnalyser_mrw>(Mrw(empties, 0)), std::nullopt);
  // A block length that would wrap a 32-bit position.
  Bytes wrap = MrwBlock("TTW", {});
  PutBe32(wrap, 4, 0xFFFFFFF8u);
  EXPECT_EQ(SizeOf<FileAnalyser_mrw>(Mrw(Concat({wrap, Prd(10, 10, 12)}), 150)), std::nullopt);

  // The largest frame (65535 x 65535 x 16 bits) is cut at the maximal size
  // without loading a window beyond it.
  const std::uint64_t maxBytes = 1u << 20;
  ScopedMaxSize max(static_cast<std::int64_t>(maxBytes));
  const Bytes big = Mrw(Prd(0xFFFF, 0xFFFF, 16), 0);
  WatchedDev dev(kStart + (4u << 20) / 512);
  Plant(dev, kStart, big);
  FileAnalyser_mrw mrw;
  CRawFileInfo record;
  record.startSector = kStart;
  ASSERT_TRUE(mrw.Analyse(record, dev));
  EXPECT_EQ(record.size, maxBytes);
  EXPECT_LT(dev.HighestFirstSector(), kStart + maxBytes / 512);
}

// ---------------------------------------------------------------------------
// The whole scan: real HEIC, AVIF, CR3 and RAF files and crafted CR3, RAF and
// MRW files planted between junk sectors are found with their types and
// sizes, and carved back byte for byte.
TEST(ModernPhotoScanTest, FilesAreFoundWithTheirTypesAndSizes) {
  // CR3: ftyp "crx ", moov, a uuid box, and mdat with a 64-bit size.
  const Bytes cr3 = Concat(
      {Ftyp("crx ", {"crx ", "isom"}), Box("moov", 3000), Box("uuid", 900, 0x11), LargeBox("mdat", 20000, 20000)});
  const Bytes raf = Raf({148, 4000, 4200, 500, 4800, 30000}, 34800);
  const Bytes mrw = Mrw(Concat({Prd(80, 120, 12), MrwBlock("TTW", Bytes(200, 0x4D))}), 80 * 120 * 12 / 8);
  struct Planted {
    std::string name;
    Bytes bytes;
    int type;
    std::uint64_t start = 0;
  };
  std::vector<Planted> planted{
      {"photo.heic", Fixture("photo.heic"), kHeicType},
      {"photo.avif", Fixture("photo.avif"), kAvifType},
      {"stub.heic", Fixture("stub.heic"), kHeicType},
      {"canon.cr3", Fixture("canon.cr3.xz"), kCr3Type},
      {"fujifilm.raf", Fixture("fujifilm.raf.xz"), kRafType},
      {"crafted CR3", cr3, kCr3Type},
      {"crafted RAF", raf, kRafType},
      {"crafted MRW", mrw, kMrwType},
  };
  std::uint64_t next = 7;
  for (Planted& p : planted) {
    p.start = next;
    next += SectorsFor(p.bytes.size()) + 5;
  }
  ScopedRawTypes types({kAvifType, kRafType, kMrwType});  // AVIF brings the analyser of 85 to 87
  MemoryDev dev(next + 100);
  FillJunk(dev, 0, dev.GetSectorCount(), 5);
  for (const Planted& p : planted) Plant(dev, p.start, p.bytes);

  RawAnalyserList analysers;
  CRAWSearchController controller(&analysers);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  EXPECT_EQ(found.size(), planted.size());
  for (const Planted& p : planted) {
    const CRawFileInfo* record = FindRawFile(found, p.start);
    ASSERT_NE(record, nullptr) << p.name;
    EXPECT_EQ(record->type, p.type) << p.name;
    EXPECT_EQ(record->size, p.bytes.size()) << p.name;
    EXPECT_TRUE(test::ReadRecord(dev, *record) == p.bytes) << p.name;
  }
}

// The carved photos get their folders in the tree; a type found but not
// picked (AVIF here, found by the analyser that serves 85 to 87) is left out.
TEST(ModernPhotoScanTest, TreeHasAFolderPerPickedType) {
  ScopedRawTypes types({kHeicType, kCr3Type, kRafType, kMrwType});
  RawFileSet set;
  const struct {
    std::uint64_t start;
    int type;
  } hits[] = {{10, kHeicType}, {20, kAvifType}, {30, kCr3Type}, {40, kRafType}, {50, kMrwType}, {60, kHeicType}};
  for (const auto& h : hits) {
    auto record = std::make_unique<CRawFileInfo>();
    record->startSector = h.start;
    record->size = 1000;
    record->type = h.type;
    set.insert(std::move(record));
  }
  CRawFileSetIterator files(&set);
  FileSystemTreePtr root = BuildRawFileTree(nullptr, &files, nullptr, nullptr, false);
  ASSERT_NE(root, nullptr);
  std::vector<std::string> folders;
  std::vector<std::string> names;
  for (const CFileNode* folder = root->firstChild; folder; folder = folder->nextSibling) {
    folders.push_back(ToUtf8(folder->properties->GetNameView()));
    for (const CFileNode* file = folder->firstChild; file; file = file->nextSibling)
      names.push_back(ToUtf8(file->properties->GetNameView()));
  }
  std::sort(folders.begin(), folders.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"Canon raw image(.cr3)", "Fujifilm raw image(.raf)", "HEIF image(.heic)",
                                               "Minolta raw image(.mrw)"}));
  EXPECT_EQ(names,
            (std::vector<std::string>{"FILE001.CR3", "FILE001.HEIC", "FILE001.MRW", "FILE001.RAF", "FILE002.HEIC"}));
}

}  // namespace
}  // namespace tarnwick
