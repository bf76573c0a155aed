#include "raw/JpegAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "raw/RawTree.h"
#include "support/TestSupport.h"
#include "RawTestSupport.h"

namespace tarnwick {
namespace {

using test::CameraFile;
using test::FillJunk;
using test::MemoryDev;
using test::Plant;
using test::ScanDevice;
using test::ScopedRawTypes;
using test::SectorsFor;
using Bytes = std::vector<std::uint8_t>;

// Builds small JPEG streams segment by segment.
class JpegBuilder {
 public:
  JpegBuilder() : bytes_{0xFF, 0xD8} {}

  JpegBuilder& Segment(std::uint8_t marker, const Bytes& body) {
    const std::size_t length = body.size() + 2;
    bytes_.insert(bytes_.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length & 0xFF)});
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  // APPn whose body begins with a four-letter tag and a zero, then extra.
  JpegBuilder& App(std::uint8_t marker, const char* tag, const Bytes& extra = {0x01, 0x02, 0x00, 0x00}) {
    Bytes body(tag, tag + 4);
    body.push_back(0);
    body.insert(body.end(), extra.begin(), extra.end());
    return Segment(marker, body);
  }
  JpegBuilder& Dqt() { return Segment(0xDB, Bytes(65, 0x10)); }
  JpegBuilder& Frame(std::uint8_t marker, std::uint8_t precision, std::uint16_t height, std::uint16_t width,
                     std::uint8_t components) {
    Bytes body{precision, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
               static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), components};
    for (std::uint8_t c = 1; c <= components; ++c) body.insert(body.end(), {c, 0x11, 0});
    return Segment(marker, body);
  }
  JpegBuilder& Scan(std::uint8_t components) {
    Bytes body{components};
    for (std::uint8_t c = 1; c <= components; ++c) body.insert(body.end(), {c, 0});
    body.insert(body.end(), {0, 63, 0});
    return Segment(0xDA, body);
  }
  // Entropy-coded filler: no FF at all.
  JpegBuilder& Data(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(0x21 + i % 200));
    return *this;
  }
  JpegBuilder& Raw(const Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  JpegBuilder& Eoi() { return Raw({0xFF, 0xD9}); }
  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Analyse on bytes planted at sector 3 of a junk-filled device; the device
// ends trailingSectors after the bytes' last sector.
std::optional<std::uint64_t> SizeOf(const Bytes& bytes, std::uint64_t trailingSectors = 4) {
  const std::uint64_t start = 3;
  MemoryDev dev(start + SectorsFor(bytes.size()) + trailingSectors);
  FillJunk(dev, 0, dev.GetSectorCount(), 7);
  Plant(dev, start, bytes);
  FileJPGAnalyser jpeg;
  CRawFileInfo record;
  record.startSector = start;
  if (!jpeg.Analyse(record, dev)) {
    EXPECT_EQ(record.size, 0u);
    return std::nullopt;
  }
  return record.size;
}

// The first sector of a stream: its segments, then a comment long enough to
// run past the sector, so that everything the sector holds is a header.
Bytes FirstSector(JpegBuilder b) {
  b.Segment(0xFE, Bytes(1000, 0x20));
  Bytes sector = b.bytes();
  sector.resize(512);
  return sector;
}

TEST(JpegAnalyserTest, MatchAcceptsEveryWayAJpegBegins) {
  auto start = [] { return JpegBuilder(); };
  const Bytes adobe{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2};
  const struct {
    const char* name;
    Bytes sector;
    bool accepted;
  } cases[] = {
      {"APP0 JFIF", FirstSector(start().App(0xE0, "JFIF").Dqt()), true},
      {"APP0 jfif lower case", FirstSector(start().App(0xE0, "jfif").Dqt()), true},
      {"APP0 of another tag", FirstSector(start().App(0xE0, "JFXX")), true},
      {"APP1 Exif", FirstSector(start().App(0xE1, "Exif")), true},
      {"APP1 XMP", FirstSector(start().Segment(0xE1, Bytes(40, 'x'))), true},
      {"APP2 ICC profile", FirstSector(start().App(0xE2, "ICC_")), true},
      {"APP13 Photoshop", FirstSector(start().App(0xED, "Phot")), true},
      {"APP14 Adobe", FirstSector(start().Segment(0xEE, adobe)), true},
      {"APP15", FirstSector(start().App(0xEF, "abcd")), true},
      {"comment first", FirstSector(start().Segment(0xFE, Bytes(30, 'c'))), true},
      {"DQT first", FirstSector(start().Dqt()), true},
      {"DHT first", FirstSector(start().Segment(0xC4, Bytes(30, 1))), true},
      {"DRI first", FirstSector(start().Segment(0xDD, {0, 4})), true},
      {"frame first, four components", FirstSector(start().Frame(0xC0, 8, 10, 10, 4)), true},
      {"whole header and scan in the sector",
       [] {
         Bytes s = JpegBuilder().Dqt().Frame(0xC0, 8, 10, 10, 1).Scan(1).Data(300).bytes();
         s.resize(512, 0x31);
         return s;
       }(),
       true},
      {"fill bytes between segments", FirstSector(start().Dqt().Raw({0xFF, 0xFF, 0xFF})), true},
      {"SOI then C8", FirstSector(start().Segment(0xC8, Bytes(30, 1))), false},
      {"SOI then DAC (CC)", FirstSector(start().Segment(0xCC, Bytes(30, 1))), false},
      {"SOI then a restart marker", FirstSector(start().Raw({0xFF, 0xD0}).Dqt()), false},
      {"SOI then EOI", FirstSector(start().Raw({0xFF, 0xD9})), false},
      {"SOI then SOS", FirstSector(start().Scan(3)), false},
      {"SOI then no marker", FirstSector(start().Raw({0x00, 0xE0, 0, 16})), false},
      {"second segment not at a marker", FirstSector(start().Dqt().Raw({0x12, 0x34})), false},
      {"length below 2", FirstSector(start().Raw({0xFF, 0xE0, 0x00, 0x01})), false},
      {"frame of five components", FirstSector(start().Dqt().Frame(0xC0, 8, 10, 10, 5)), false},
      {"frame whose length does not fit its components",
       FirstSector(start().Segment(0xC0, {8, 0, 10, 0, 10, 3, 1, 0x11, 0})), false},
      {"DRI of the wrong length", FirstSector(start().Segment(0xDD, {0, 4, 0})), false},
      {"scan before a frame", FirstSector(start().Dqt().Scan(3)), false},
      {"no SOI", [] { Bytes s = FirstSector(JpegBuilder().Dqt()); s[1] = 0xD9; return s; }(), false},
  };
  FileJPGAnalyser jpeg;
  for (const auto& c : cases) {
    ASSERT_EQ(c.sector.size(), 512u) << c.name;
    CRawFileInfo record;
    EXPECT_EQ(jpeg.Match(ByteView(c.sector.data(), c.sector.size()), record, nullptr), c.accepted) << c.name;
    EXPECT_EQ(record.type, c.accepted ? kJpegType : 0) << c.name;
    EXPECT_EQ(record.size, 0u) << c.name << ": Match never sizes";
  }
  // The key stays the start of image: every sector beginning FF D8 is asked.
  RawSignatureList signatures;
  jpeg.Register(signatures);
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].bytes, (Bytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(signatures[0].offset, 0u);
  EXPECT_EQ(signatures[0].analyser, &jpeg);
}

TEST(JpegAnalyserTest, WalksAndEndSearch) {
  // A frame of 1000 x 1000 keeps the end search's bound out of the way.
  auto jfif = [] { return JpegBuilder().App(0xE0, "JFIF").Dqt(); };
  auto exif = [](const char* tag) { return JpegBuilder().App(0xE1, tag).Dqt(); };
  auto plain = [] { return JpegBuilder().Dqt(); };

  const JpegBuilder baseline = jfif().Frame(0xC0, 8, 1000, 1000, 3).Scan(3).Data(3000).Eoi();
  // A thumbnail with its own end marker inside APP1.
  const Bytes thumbnail = JpegBuilder().Dqt().Frame(0xC0, 8, 8, 8, 3).Scan(3).Data(40).Eoi().bytes();
  Bytes app1Extra(thumbnail);
  app1Extra.insert(app1Extra.begin(), 8, 0x4D);
  const JpegBuilder withThumbnail =
      JpegBuilder().App(0xE1, "Exif", app1Extra).Dqt().Frame(0xC0, 8, 1000, 1000, 3).Scan(3).Data(700).Eoi();
  // A progressive file: several scans, tables between them, one end marker.
  const JpegBuilder progressive = jfif()
                                      .Frame(0xC2, 8, 100, 100, 3)
                                      .Scan(3)
                                      .Data(40)
                                      .Segment(0xC4, Bytes(20, 0x01))
                                      .Scan(1)
                                      .Data(30)
                                      .Scan(1)
                                      .Data(30)
                                      .Eoi();
  const JpegBuilder extended = exif("Exif").Frame(0xC1, 8, 100, 100, 3).Scan(3).Data(50).Eoi();
  // A JFIF extension segment (APP0 "JFXX", code 10h) holding a JPEG thumbnail.
  Bytes jfxxExtra{0x10};
  jfxxExtra.insert(jfxxExtra.end(), thumbnail.begin(), thumbnail.end());
  const JpegBuilder withJfxx =
      jfif().App(0xE0, "JFXX", jfxxExtra).Dqt().Frame(0xC0, 8, 1000, 1000, 3).Scan(3).Data(700).Eoi();
  // Stuffed bytes and restart markers are not ends.
  const JpegBuilder stuffed =
      jfif().Frame(0xC0, 8, 1000, 1000, 3).Scan(3).Data(10).Raw({0xFF, 0x00, 0x12, 0xFF, 0xD0, 0x13}).Data(10).Eoi();
  // Bound: 2 x 2 x 3 = 12 bytes after the scan header.
  const JpegBuilder tiny = jfif().Frame(0xC0, 8, 2, 2, 3).Scan(3);
  const std::uint64_t tinyScanEnd = tiny.size();
  const JpegBuilder tinyLong = JpegBuilder(tiny).Data(100).Eoi();
  // Two fill bytes between segments.
  const JpegBuilder filled = jfif().Raw({0xFF, 0xFF}).Frame(0xC0, 8, 1000, 1000, 3).Scan(3).Data(50).Eoi();

  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"JFIF baseline", baseline.bytes(), baseline.size()},
      {"JFIF tag in lower case",
       JpegBuilder().App(0xE0, "jfif").Dqt().Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       JpegBuilder().App(0xE0, "jfif").Dqt().Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().size()},
      {"Exif tag in lower case, walked as Exif", exif("eXIF").Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       exif("eXIF").Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().size()},
      {"baseline wants precision 8", exif("Exif").Frame(0xC0, 12, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       std::nullopt},
      {"JFIF baseline wants precision 8 too", jfif().Frame(0xC0, 12, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       std::nullopt},
      {"extended frame of 12-bit samples", jfif().Frame(0xC1, 12, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       jfif().Frame(0xC1, 12, 100, 100, 3).Scan(3).Data(50).Eoi().size()},
      {"extended frame of 16-bit samples", jfif().Frame(0xC1, 16, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       std::nullopt},
      {"fill bytes between segments", filled.bytes(), filled.size()},
      {"progressive frame (C2)", progressive.bytes(), progressive.size()},
      {"extended frame (C1)", extended.bytes(), extended.size()},
      {"progressive of 12-bit samples", exif("Exif").Frame(0xC2, 12, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       exif("Exif").Frame(0xC2, 12, 100, 100, 3).Scan(3).Data(50).Eoi().size()},
      {"arithmetic-coded progressive (CA)", jfif().Frame(0xCA, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       jfif().Frame(0xCA, 8, 100, 100, 3).Scan(3).Data(50).Eoi().size()},
      {"lossless frame (C3) is not sized", jfif().Frame(0xC3, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       std::nullopt},
      {"JFXX thumbnail extension does not end the photo", withJfxx.bytes(), withJfxx.size()},
      {"scan before any frame", jfif().Scan(3).Data(50).Eoi().bytes(), std::nullopt},
      {"plain colour", plain().Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       plain().Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().size()},
      {"plain greyscale frame", plain().Frame(0xC0, 8, 100, 100, 1).Scan(1).Data(50).Eoi().bytes(),
       plain().Frame(0xC0, 8, 100, 100, 1).Scan(1).Data(50).Eoi().size()},
      {"plain CMYK frame", plain().Frame(0xC0, 8, 100, 100, 4).Scan(4).Data(50).Eoi().bytes(),
       plain().Frame(0xC0, 8, 100, 100, 4).Scan(4).Data(50).Eoi().size()},
      {"scan of one component of three", plain().Frame(0xC0, 8, 100, 100, 3).Scan(1).Data(50).Eoi().bytes(),
       plain().Frame(0xC0, 8, 100, 100, 3).Scan(1).Data(50).Eoi().size()},
      {"scan of more components than the frame", plain().Frame(0xC0, 8, 100, 100, 1).Scan(3).Data(50).Eoi().bytes(),
       std::nullopt},
      {"comment first", JpegBuilder().Segment(0xFE, Bytes(20, 'c')).Dqt().Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       JpegBuilder().Segment(0xFE, Bytes(20, 'c')).Dqt().Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().size()},
      {"a segment not at a marker", plain().Raw({0x12, 0x34, 0, 4}).Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(),
       std::nullopt},
      {"plain precision 12", plain().Frame(0xC0, 12, 100, 100, 3).Scan(3).Data(50).Eoi().bytes(), std::nullopt},
      {"Exif thumbnail inside APP1 does not end the photo", withThumbnail.bytes(), withThumbnail.size()},
      {"stuffing and restart markers", stuffed.bytes(), stuffed.size()},
      {"end not within width x height x 3", tinyLong.bytes(), tinyScanEnd + 12 + 2},
      {"no marker after SOI", Bytes{0xFF, 0xD8, 0x00, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeOf(c.bytes), c.size) << c.name;
}

// What follows a photograph's end marker: a second picture is taken in only
// when it begins within 64 bytes and not at a sector start, with a header
// that walks to its frame; a motion photo's video only when it is there.
TEST(JpegAnalyserTest, WhatFollowsTheEndMarker) {
  const Bytes first = JpegBuilder().App(0xE1, "Exif").Dqt().Frame(0xC0, 8, 1000, 1000, 3).Scan(3).Data(3441).Eoi().bytes();
  const Bytes second = JpegBuilder().Dqt().Frame(0xC0, 8, 100, 100, 1).Scan(1).Data(400).Eoi().bytes();
  auto join = [&](std::size_t gap, const Bytes& next) {
    Bytes b = first;
    b.insert(b.end(), gap, 0x0F);
    b.insert(b.end(), next.begin(), next.end());
    return b;
  };
  ASSERT_NE((first.size() + 21) % 512, 0u);
  const std::size_t toSectorStart = 512 - first.size() % 512;
  ASSERT_LT(toSectorStart, 64u);
  Bytes badHeader = second;
  badHeader[3] = 0x00;  // FF D8 FF 00
  Bytes xmp{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', '/',
            'x', 'a', 'p', '/', '1', '.', '0', '/', 0};
  const std::string micro = "<x:xmpmeta><GCamera:MicroVideoOffset>5000</GCamera:MicroVideoOffset></x:xmpmeta>";
  xmp.insert(xmp.end(), micro.begin(), micro.end());
  const Bytes motion = JpegBuilder().Segment(0xE1, xmp).Dqt().Frame(0xC0, 8, 100, 100, 3).Scan(3).Data(50).Eoi().bytes();
  Bytes motionWithVideo = motion;
  const Bytes ftyp{0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 1};
  motionWithVideo.insert(motionWithVideo.end(), ftyp.begin(), ftyp.end());
  motionWithVideo.resize(motion.size() + 5000, 0x44);
  const struct {
    const char* name;
    Bytes bytes;
    std::uint64_t size;
  } cases[] = {
      {"second picture 21 bytes on", join(21, second), first.size() + 21 + second.size()},
      {"right after the end marker", join(0, second), first.size() + second.size()},
      {"at a sector start: the next file", join(toSectorStart, second), first.size()},
      {"more than 64 bytes on", join(64, second), first.size()},
      {"a start of image without a header", join(21, badHeader), first.size()},
      {"motion photo without its video", motion, motion.size()},
      {"motion photo of 5000 bytes of video", motionWithVideo, motionWithVideo.size()},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeOf(c.bytes), c.size) << c.name;
}

TEST(JpegAnalyserTest, EndMarkerAcrossWindowAndBufferEnds) {
  // FF D9 split by the end of the first 512 KiB window (the extra sector
  // serves it), and by the end of the 1025-sector buffer (a reload).
  for (const std::uint64_t ffAt : {std::uint64_t{524287}, std::uint64_t{524799}}) {
    JpegBuilder b;
    b.App(0xE0, "JFIF").Dqt().Frame(0xC0, 8, 1000, 1000, 3).Scan(3);
    b.Data(ffAt - b.size()).Eoi();
    ASSERT_EQ(b.size(), ffAt + 2);
    EXPECT_EQ(SizeOf(b.bytes()), ffAt + 2) << ffAt;
  }
}

TEST(JpegAnalyserTest, EndMissingWhereTheDeviceEnds) {
  // The data runs to the device's last byte without FF D9: the size counts
  // what the device holds from the start, and never reaches past it.
  JpegBuilder b;
  b.App(0xE0, "JFIF").Dqt().Frame(0xC0, 8, 1000, 1000, 3).Scan(3).Data(4000);
  b.Data(SectorsFor(b.size()) * 512 - b.size());
  ASSERT_EQ(b.size() % 512, 0u);
  EXPECT_EQ(SizeOf(b.bytes(), 0), b.size());
}

TEST(JpegAnalyserTest, DamagedHeaderOverZerosStopsWalking) {
  // FF D8 FF DB then nothing but zeros: every zero "segment" advances two
  // bytes. The walk gives up after its bound instead of reading the rest of
  // the device.
  const std::uint64_t sectors = (kJpegHeaderWalkLimit + (8u << 20)) / 512;
  MemoryDev dev(sectors);
  Plant(dev, 0, {0xFF, 0xD8, 0xFF, 0xDB});
  FileJPGAnalyser jpeg;
  CRawFileInfo record;
  EXPECT_FALSE(jpeg.Analyse(record, dev));
  EXPECT_EQ(record.size, 0u);
  EXPECT_LE(dev.ReadCount(), kJpegHeaderWalkLimit / (512 * 1024) + 2);
}

// Every camera picture of the fixtures planted between junk sectors and found
// by a scan of the whole device, with one picture that carries bytes after
// its end marker and another picture's start at a sector boundary among them.
TEST(JpegAnalyserTest, CameraPicturesAreFoundWithTheirSizes) {
  ScopedRawTypes types({kJpegType});
  struct Planted {
    std::string name;
    Bytes bytes;
    std::uint64_t start = 0;
    std::uint64_t expected = 0;
  };
  std::vector<Planted> planted;
  for (const auto& entry : std::filesystem::directory_iterator(test::kCameraDir)) {
    if (entry.path().extension() != ".jpg") continue;
    Planted p{entry.path().filename().string(), test::ReadBytes(entry.path())};
    ASSERT_FALSE(p.bytes.empty()) << p.name;
    p.expected = p.bytes.size();  // each ends at its end marker
    planted.push_back(std::move(p));
  }
  ASSERT_GE(planted.size(), 20u) << "camera fixtures not found at " << test::kCameraDir;
  {
    // Nikon_D70.jpg, 7,000 bytes of junk, then at the next sector boundary
    // Canon_40D.jpg: the size ends at the first end marker.
    Planted p{"trailing", CameraFile("Nikon_D70.jpg")};
    p.expected = p.bytes.size();
    std::mt19937 random(7);
    for (int i = 0; i < 7000; ++i) p.bytes.push_back(static_cast<std::uint8_t>(random() | 1));
    p.bytes.resize(SectorsFor(p.bytes.size()) * 512, 0x11);
    const Bytes inner = CameraFile("Canon_40D.jpg");
    p.bytes.insert(p.bytes.end(), inner.begin(), inner.end());
    p.bytes.resize(p.bytes.size() + 3000, 0x22);
    planted.push_back(std::move(p));
  }
  std::uint64_t next = 5;
  for (Planted& p : planted) {
    ASSERT_EQ(p.bytes[p.expected - 2], 0xFF) << p.name;
    ASSERT_EQ(p.bytes[p.expected - 1], 0xD9) << p.name;
    p.start = next;
    next += SectorsFor(p.bytes.size()) + 3;
  }

  MemoryDev dev(next + 7000);  // more than one chunk of junk after the last
  FillJunk(dev, 0, dev.GetSectorCount(), 1);
  for (const Planted& p : planted) Plant(dev, p.start, p.bytes);

  CRAWSearchController controller(nullptr);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  for (const Planted& p : planted) {
    const CRawFileInfo* record = FindRawFile(found, p.start);
    ASSERT_NE(record, nullptr) << p.name;
    EXPECT_EQ(record->type, kJpegType) << p.name;
    EXPECT_EQ(record->analyserType, kJpegType) << p.name;
    EXPECT_EQ(record->size, p.expected) << p.name;
    EXPECT_TRUE(test::ReadRecord(dev, *record) == Bytes(p.bytes.begin(), p.bytes.begin() + p.expected)) << p.name;
  }
  // Any further record is a JPEG start inside a planted picture at a sector
  // boundary ("trailing" has one).
  std::size_t inner = 0;
  for (const auto& record : found) {
    const bool atStart = std::any_of(planted.begin(), planted.end(),
                                     [&](const Planted& p) { return p.start == record->startSector; });
    if (atStart) continue;
    ++inner;
    const std::uint8_t* sector = dev.Sector(record->startSector);
    EXPECT_TRUE(sector[0] == 0xFF && sector[1] == 0xD8 && sector[2] == 0xFF) << record->startSector;
  }
  EXPECT_GE(inner, 1u);
  EXPECT_EQ(counters.Get(kCounterFilesIdentified), static_cast<std::int64_t>(found.size()));
  EXPECT_EQ(counters.Get(kCounterTotalFilesFound), static_cast<std::int64_t>(found.size()));
}

TEST(JpegAnalyserTest, ProgressiveJpegIsCarvedWhole) {
  test::TempDir dir;
  const auto progressive = dir / "progressive.jpg";
  const test::CommandResult made = test::RunCommand(
      {"convert", (test::kCameraDir / "Canon_40D.jpg").string(), "-interlace", "JPEG", progressive.string()});
  ASSERT_EQ(made.exitCode, 0) << "ImageMagick's convert (scripts/setup installs it): " << made.err;
  const Bytes bytes = test::ReadBytes(progressive);
  ASSERT_GT(bytes.size(), 512u);
  const Bytes sof2{0xFF, 0xC2};
  ASSERT_NE(std::search(bytes.begin(), bytes.end(), sof2.begin(), sof2.end()), bytes.end()) << "not progressive";

  ScopedRawTypes types({kJpegType});
  MemoryDev dev(10 + SectorsFor(bytes.size()) + 10);
  FillJunk(dev, 0, dev.GetSectorCount(), 2);
  Plant(dev, 10, bytes);
  CRAWSearchController controller(nullptr);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  const CRawFileInfo* record = FindRawFile(found, 10);
  ASSERT_NE(record, nullptr) << "accepted by its first sector";
  EXPECT_EQ(record->type, kJpegType);
  EXPECT_EQ(record->size, bytes.size());
}

TEST(JpegAnalyserTest, ThumbnailAtSectorBoundaryGivesTwoRecords) {
  // An Exif photograph whose APP1 segment holds a whole JPEG thumbnail that
  // begins exactly 512 bytes into the file.
  const Bytes photo = CameraFile("Canon_40D.jpg");
  const Bytes thumb = CameraFile("Fujifilm_FinePix_E500.jpg");
  ASSERT_FALSE(photo.empty());
  ASSERT_FALSE(thumb.empty());
  Bytes outer{0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  outer.resize(512, 0x4D);
  outer.insert(outer.end(), thumb.begin(), thumb.end());
  const std::size_t length = outer.size() - 4;
  ASSERT_LT(length, 65536u);
  outer[4] = static_cast<std::uint8_t>(length >> 8);
  outer[5] = static_cast<std::uint8_t>(length);
  outer.insert(outer.end(), photo.begin() + 2, photo.end());

  ScopedRawTypes types({kJpegType});
  MemoryDev dev(20 + SectorsFor(outer.size()) + 20);
  FillJunk(dev, 0, dev.GetSectorCount(), 3);
  Plant(dev, 20, outer);
  CRAWSearchController controller(nullptr);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  ASSERT_EQ(found.size(), 2u);
  const CRawFileInfo* whole = FindRawFile(found, 20);
  const CRawFileInfo* inner = FindRawFile(found, 21);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(whole->size, outer.size()) << "sized to its own end, not the thumbnail's";
  EXPECT_EQ(inner->size, thumb.size());
}

TEST(JpegAnalyserTest, PictureSplitAcrossAGapComesBackCut) {
  // The first 20 sectors of a picture, then three sectors that hold the end
  // of another picture (its FF D9 in the middle), then the rest. Carving
  // assumes contiguous sectors, so the record ends at the other picture's
  // end marker: the first fragment is right, the rest is not there.
  const Bytes photo = CameraFile("Canon_PowerShot_S40.jpg");
  const Bytes other = CameraFile("Nikon_D70.jpg");
  ASSERT_GT(photo.size(), 40u * 512);
  const std::size_t firstPart = 20 * 512;
  Bytes gap(other.end() - 1000, other.end());  // ends with FF D9
  gap.resize(3 * 512, 0x5A);

  ScopedRawTypes types({kJpegType});
  MemoryDev dev(100);
  FillJunk(dev, 0, dev.GetSectorCount(), 4);
  Plant(dev, 10, Bytes(photo.begin(), photo.begin() + firstPart));
  Plant(dev, 30, gap);
  Plant(dev, 33, Bytes(photo.begin() + firstPart, photo.end()));
  CRAWSearchController controller(nullptr);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  const CRawFileInfo* record = FindRawFile(found, 10);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, firstPart + 1000) << "cut at the other picture's end marker";
  const Bytes back = test::ReadRecord(dev, *record);
  EXPECT_TRUE(std::equal(photo.begin(), photo.begin() + firstPart, back.begin()));
  EXPECT_FALSE(back.size() == photo.size() && std::equal(back.begin(), back.end(), photo.begin()));
}

}  // namespace
}  // namespace tarnwick
