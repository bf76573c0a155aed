#include <gtest/gtest.h>

#include <vector>

#include "raw/JpegAnalyser.h"
#include "raw/RawAnalyser.h"
#include "raw/RawByteReader.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

using test::MemoryDev;

// Stands in for the analysers of families not written yet.
class StandIn : public IRawFileAnalyser {
 public:
  explicit StandIn(int type) : IRawFileAnalyser(type) {}
  void Register(RawSignatureList&) override {}
  bool Match(ByteView, CRawFileInfo&, CRAWSearchController*) override { return false; }
};

std::vector<int> TypesOf(const RawAnalyserList& list) {
  std::vector<int> types;
  for (const auto& a : list) types.push_back(a->GetType());
  return types;
}

TEST(RawAnalyserFactoryTest, PickedTypesMakeTheAnalysersThatExist) {
  // Numbers of no family make nothing; a family serves its whole range once
  // (coverage), the RIFF family once per picked type. The TIFF-based
  // analysers keep their fixed order (camera raws before the plain TIFF).
  const struct {
    const char* name;
    std::vector<int> picked;
    std::vector<int> made;
  } cases[] = {
      {"JPG", {32}, {32}},
      {"JPG and PNG", {32, 46}, {32, 46}},
      {"PNG then JPG", {46, 32}, {46, 32}},
      {"JPG twice", {32, 32}, {32}},
      {"DOC and XLS gives two analysers", {20, 66}, {43, 20}},
      {"XLS then DOC: the compound analyser serves DOC", {66, 20}, {43}},
      {"HTM gives two analysers", {30}, {30, 30}},
      {"PDF and AI", {45, 4}, {45}},
      {"documents, archives, mail and databases",
       {2, 4, 9, 11, 18, 21, 22, 28, 36, 44, 51, 53, 55, 58, 67, 68},
       {43, 45, 9, 11, 18, 21, 22, 28, 36, 44, 51, 53, 55, 58, 67, 68}},
      {"numbers without a family", {0, 14, 96, -1, 1000}, {}},
      {"HEIC, AVIF and CR3 share one analyser", {86, 85, 87}, {85}},
      {"RAF and MRW", {94, 89, 94}, {94, 89}},
      {"MTS", {95, 95}, {95}},
      {"the photo mode's Graphics and Multimedia",
       {34, 4,  8,  10, 13, 21, 22, 23, 24, 26, 27, 31, 32, 46, 49, 15, 69, 71, 72, 70, 59, 83, 85, 86, 87, 88,
        89, 90, 91, 92, 93, 94, 1,  5,  6,  7,  35, 39, 40, 41, 57, 62, 73, 74, 76, 75, 77, 78, 79, 80, 81, 84},
       // The camera raws take their fixed places before TIF, whatever the
       // order they were picked in.
       {43, 45, 8,  54, 54, 21, 22, 23, 24, 26, 27, 31, 32, 46, 49, 15, 69, 90, 93, 71, 72, 70, 91,
        92, 59, 83, 85, 54, 89, 94, 1,  5,  6,  54, 35, 39, 40, 41, 57, 54, 73, 74, 77, 80, 81, 84}},
      {"OGG and WEBM: one Ogg and one Matroska analyser", {74, 78, 76, 79}, {74, 77}},
      {"WEBP and AVI: a RIFF analyser each", {88, 7}, {54, 54}},
      {"MP4, 3GP and MOV", {41, 1, 39, 41}, {41, 1, 39}},
  };
  for (const auto& c : cases) {
    RawAnalyserList list;
    for (int type : c.picked) MakeAnalysers(type, list);
    EXPECT_EQ(TypesOf(list), c.made) << c.name;
  }
}

TEST(RawAnalyserFactoryTest, CoverageOfFamilies) {
  const struct {
    int analyser;
    int type;
    bool covers;
  } cases[] = {
      {43, 66, true},  {43, 20, true},  {43, 2, true},   {43, 38, true},  {43, 44, false}, {43, 45, false},
      {45, 4, true},   {45, 45, true},  {45, 43, false}, {74, 74, true},  {74, 75, true},  {74, 76, true},
      {74, 77, false}, {77, 78, true},  {77, 79, true},  {77, 80, false}, {54, 54, true},  {54, 7, false},
      {54, 62, false}, {69, 69, true},  {69, 70, false}, {32, 32, true},  {32, 46, false}, {20, 20, true},
      {20, 66, false}, {30, 30, true},  {85, 85, true},  {85, 86, true},  {85, 87, true},  {85, 88, false},
      {85, 84, false}, {86, 85, false}, {89, 89, true},  {89, 90, false}, {94, 94, true},
  };
  for (const auto& c : cases) EXPECT_EQ(AnalyserCovers(c.analyser, c.type), c.covers) << c.analyser << " / " << c.type;

  // An analyser already in the list keeps its family from making another.
  RawAnalyserList list;
  list.push_back(std::make_unique<StandIn>(43));
  list.push_back(std::make_unique<StandIn>(74));
  list.push_back(std::make_unique<StandIn>(32));
  for (int type : {66, 20, 47, 75, 76, 32}) EXPECT_EQ(MakeAnalysers(type, list), 0) << type;
  EXPECT_EQ(TypesOf(list), (std::vector<int>{43, 74, 32}));
  list.pop_back();
  EXPECT_EQ(MakeAnalysers(32, list), 1);
  EXPECT_EQ(TypesOf(list), (std::vector<int>{43, 74, 32}));
}

// Byte i of the device holds a value that names its position.
std::uint8_t PatternAt(std::uint64_t i) { return static_cast<std::uint8_t>(i * 7 + i / 512); }

MemoryDev PatternDevice(std::uint64_t sectors) {
  MemoryDev dev(sectors);
  for (std::uint64_t i = 0; i < dev.Bytes().size(); ++i) dev.Bytes()[i] = PatternAt(i);
  return dev;
}

TEST(RawByteReaderTest, WindowsOfThe1024SectorsAfterTheStart) {
  MemoryDev dev = PatternDevice(3000);
  const std::uint64_t start = 5;
  RawByteReader reader(dev, start);

  ByteView v = reader.At(0, 4);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(*v.u8(0), PatternAt(start * 512));
  EXPECT_EQ(v.size(), RawByteReader::kBufferBytes);
  EXPECT_EQ(dev.ReadCount(), 1u);

  // The extra sector: up to 512 bytes past the window's end, no reload.
  v = reader.At(RawByteReader::kWindowBytes - 1, 512);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(*v.u8(1), PatternAt(start * 512 + RawByteReader::kWindowBytes));
  EXPECT_EQ(*v.u8(511), PatternAt(start * 512 + RawByteReader::kWindowBytes + 510));
  EXPECT_EQ(dev.ReadCount(), 1u);
  // More than the buffer holds after the offset is not given.
  EXPECT_TRUE(reader.At(RawByteReader::kWindowBytes - 1, 514).empty());

  // The next window is loaded from start + 1024.
  v = reader.At(RawByteReader::kWindowBytes + 3, 1);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(*v.u8(0), PatternAt(start * 512 + RawByteReader::kWindowBytes + 3));
  EXPECT_EQ(dev.ReadCount(), 2u);
}

TEST(RawByteReaderTest, LastPartialWindowReadsOnlyTheSectorsLeft) {
  // 2148 sectors from the start: windows of 1024, 1024 and a last one of 100.
  const std::uint64_t start = 7;
  MemoryDev dev = PatternDevice(start + 2148);
  RawByteReader reader(dev, start);
  const std::uint64_t lastWindow = 2 * RawByteReader::kWindowBytes;
  const std::uint64_t end = 2148 * 512;  // bytes from the start

  ByteView v = reader.At(lastWindow + 10, 4);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.size(), 100u * 512 - 10);
  EXPECT_EQ(*v.u8(0), PatternAt(start * 512 + lastWindow + 10));
  EXPECT_EQ(dev.ReadCount(), 1u) << "only the 100 sectors left are read";

  EXPECT_FALSE(reader.At(end - 1, 1).empty());
  EXPECT_EQ(*reader.At(end - 2, 2).u8(1), PatternAt(start * 512 + end - 1));
  EXPECT_TRUE(reader.At(end - 1, 2).empty()) << "fewer bytes left than asked for";
  EXPECT_TRUE(reader.At(end, 1).empty());
  EXPECT_TRUE(reader.At(end + RawByteReader::kWindowBytes, 1).empty()) << "a window past the end";

  // A window that is exactly 1024 sectors at the device's end.
  MemoryDev exact = PatternDevice(2048);
  RawByteReader second(exact, 0);
  v = second.At(RawByteReader::kWindowBytes + 5, 1);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.size(), RawByteReader::kWindowBytes - 5);
}

TEST(RawByteReaderTest, ADiskThatShortensReadsAtItsEndIsReadOnlyToItsEnd) {
  // A disk answers a read past its end with the sectors it has and success;
  // the bytes after them are whatever the shared buffer held before.
  MemoryDev dev = PatternDevice(3000);
  dev.SetShortenedAtEnd(true);
  RawByteReader before(dev, 0);
  ASSERT_FALSE(before.At(0, 1).empty());  // the buffer holds sectors 0 to 1024
  RawByteReader last(dev, 2990);
  const ByteView v = last.At(0, 1);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.size(), 10u * 512);
  EXPECT_EQ(*v.u8(10 * 512 - 1), PatternAt(3000 * 512 - 1));
  EXPECT_TRUE(last.At(10 * 512, 1).empty()) << "past the end";
  EXPECT_TRUE(last.At(10 * 512 - 2, 4).empty()) << "fewer bytes left than asked for";
}

TEST(RawByteReaderTest, UnreadableWindowAndSharedBuffer) {
  MemoryDev dev = PatternDevice(4000);
  dev.FailSector(1500);
  RawByteReader reader(dev, 0);
  EXPECT_FALSE(reader.At(0, 1).empty());
  EXPECT_TRUE(reader.At(RawByteReader::kWindowBytes + 1, 1).empty()) << "a failed read inside the device";
  EXPECT_FALSE(reader.At(2 * RawByteReader::kWindowBytes, 1).empty());

  // Two readers on one thread take turns with the one buffer.
  RawByteReader a(dev, 0);
  RawByteReader b(dev, 2000);
  EXPECT_EQ(*a.At(100, 1).u8(0), PatternAt(100));
  EXPECT_EQ(*b.At(100, 1).u8(0), PatternAt(2000 * 512 + 100));
  EXPECT_EQ(*a.At(101, 1).u8(0), PatternAt(101));
}

}  // namespace
}  // namespace tarnwick
