#include "raw/RawSearchController.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "raw/JpegAnalyser.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::MemoryDev;
using test::ScanDevice;
using test::ScopedRawTypes;
using Bytes = std::vector<std::uint8_t>;

// An analyser whose signatures and answers a test chooses; it notes every
// sector it is offered.
class FakeAnalyser : public IRawFileAnalyser {
 public:
  struct Options {
    std::vector<Bytes> signatures;
    std::size_t offset = 0;
    // Accepts when the sector's byte 2 equals this (any when -1).
    int acceptByte2 = -1;
    int type = 0;
    std::uint64_t sizeInMatch = 0;  // size set by Match, 0 for none
    std::uint64_t sizeInAnalyse = 0;
    bool throwInAnalyse = false;
  };
  FakeAnalyser(int ownType, Options options) : IRawFileAnalyser(ownType), options_(std::move(options)) {}

  void Register(RawSignatureList& signatures) override {
    for (const Bytes& s : options_.signatures) AddSignature(signatures, s, options_.offset);
  }
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override {
    offered.push_back(sector.deviceOffset() / 512);
    EXPECT_NE(controller, nullptr);
    if (options_.acceptByte2 >= 0 && *sector.u8(2) != options_.acceptByte2) {
      record.type = 99;  // fields set by a rejecting Match must not leak
      record.size = 12345;
      return false;
    }
    record.type = options_.type;
    if (options_.sizeInMatch) record.size = options_.sizeInMatch;
    return true;
  }
  bool Analyse(CRawFileInfo& record, IStorageDev&) override {
    analysed.push_back(record.startSector);
    if (options_.throwInAnalyse) throw std::runtime_error("damaged");
    record.size = options_.sizeInAnalyse;
    return record.size != 0;
  }

  std::vector<std::uint64_t> offered;
  std::vector<std::uint64_t> analysed;

 private:
  Options options_;
};

void PutBytes(MemoryDev& dev, std::uint64_t sector, std::size_t offset, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), dev.Sector(sector) + offset);
}

struct Scan {
  RawAnalyserList analysers;
  RawFileSet found;
  ScanCounters counters;

  FakeAnalyser& Add(int ownType, FakeAnalyser::Options options) {
    analysers.push_back(std::make_unique<FakeAnalyser>(ownType, std::move(options)));
    return static_cast<FakeAnalyser&>(*analysers.back());
  }
  void Run(MemoryDev& dev, const std::filesystem::path& logFolder = {}) {
    CRAWSearchController controller(&analysers);
    controller.SetResultLogFolder(logFolder);
    ScanDevice(controller, dev, found, counters);
  }
};

TEST(RawSearchControllerTest, BeginSearchBuildsSortedSignatureLists) {
  ScopedRawTypes types({32, 46, 14});
  RawAnalyserList analysers;
  analysers.push_back(std::make_unique<FakeAnalyser>(
      1, FakeAnalyser::Options{{Bytes{'u', 's', 't'}}, 257}));
  analysers.push_back(std::make_unique<FakeAnalyser>(
      2, FakeAnalyser::Options{{Bytes{0xFF, 0xD8, 0x00}, Bytes{0x00, 0x01}}}));
  CRAWSearchController controller(&analysers);
  controller.BeginSearch();

  // JPG and PNG were added to the caller's list; 14 has no analyser.
  ASSERT_EQ(analysers.size(), 4u);
  EXPECT_EQ(analysers[2]->GetType(), kJpegType);
  EXPECT_EQ(analysers[3]->GetType(), 46);
  std::vector<Bytes> keyed;
  for (const RawSignature& s : controller.GetKeyedSignatures()) keyed.push_back(s.bytes);
  EXPECT_EQ(keyed, (std::vector<Bytes>{{0x00, 0x01},
                                       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                                       {0xFF, 0xD8, 0x00},
                                       {0xFF, 0xD8, 0xFF}}));
  ASSERT_EQ(controller.GetEverySectorSignatures().size(), 1u);
  EXPECT_EQ(controller.GetEverySectorSignatures()[0].offset, 257u);

  // A second search adds nothing new and rebuilds the same lists.
  controller.BeginSearch();
  EXPECT_EQ(analysers.size(), 4u);
  EXPECT_EQ(controller.GetKeyedSignatures().size(), 4u);
  EXPECT_EQ(controller.GetKeyedSignatures()[0].analyser, analysers[1].get());
}

TEST(RawSearchControllerTest, SharedKeyAnalysersAreAskedInSignatureOrder) {
  ScopedRawTypes types({});
  // A registers "AB\x02", B "AB\x01": B's signature sorts first.
  const struct {
    const char* name;
    int aAccepts;  // byte 2 each accepts on
    int bAccepts;
    std::uint8_t byte2;
    int winner;  // own type of the accepting analyser, 0 for none
    bool aAsked;
  } cases[] = {
      {"both accept: the first in signature order wins", -1, -1, 0x07, 2, false},
      {"the first rejects, the second is asked", -1, 0x05, 0x07, 1, true},
      {"both reject", 0x06, 0x05, 0x07, 0, true},
  };
  for (const auto& c : cases) {
    Scan scan;
    FakeAnalyser& a = scan.Add(1, {{Bytes{'A', 'B', 0x02}}, 0, c.aAccepts, 11});
    FakeAnalyser& b = scan.Add(2, {{Bytes{'A', 'B', 0x01}}, 0, c.bAccepts, 22});
    MemoryDev dev(50);
    PutBytes(dev, 9, 0, {'A', 'B', c.byte2, 0x33});
    scan.Run(dev);
    EXPECT_EQ(b.offered, (std::vector<std::uint64_t>{9})) << c.name;
    EXPECT_EQ(!a.offered.empty(), c.aAsked) << c.name;
    const CRawFileInfo* record = FindRawFile(scan.found, 9);
    if (c.winner == 0) {
      EXPECT_EQ(record, nullptr) << c.name;
      EXPECT_TRUE(scan.found.empty()) << c.name;
      continue;
    }
    ASSERT_NE(record, nullptr) << c.name;
    EXPECT_EQ(record->analyserType, c.winner) << c.name;
    EXPECT_EQ(record->type, c.winner == 1 ? 11 : 22) << c.name;
    EXPECT_EQ(record->size, 0u) << c.name << ": nothing a rejecting Match set is kept";
    EXPECT_EQ(record->analyser, c.winner == 1 ? static_cast<IRawFileAnalyser*>(&a) : &b) << c.name;
  }
}

TEST(RawSearchControllerTest, WhichSectorsAreOffered) {
  ScopedRawTypes types({});
  Scan scan;
  FakeAnalyser& zeros = scan.Add(1, {{Bytes{0x00, 0x00, 0x00, 0x00}}, 0, -1, 5, 100});
  FakeAnalyser& tar = scan.Add(2, {{Bytes{'u', 's', 't', 'a', 'r'}}, 257, -1, 58, 700});
  MemoryDev dev(30);
  // Sector 3 begins with four zeros: never offered, though a signature
  // begins with them. Sector 4 begins 00 00 00 01.
  PutBytes(dev, 3, 257, {'u', 's', 't', 'a', 'r'});
  PutBytes(dev, 4, 0, {0x00, 0x00, 0x00, 0x01});
  // Sector 6 has the offset signature; sector 7 only its first byte there.
  PutBytes(dev, 6, 0, {'f', 'i', 'l', 'e'});
  PutBytes(dev, 6, 257, {'u', 's', 't', 'a', 'r'});
  PutBytes(dev, 7, 0, {'f', 'i', 'l', 'e'});
  PutBytes(dev, 7, 257, {'u', 'x'});
  scan.Run(dev);

  EXPECT_EQ(zeros.offered, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(tar.offered, (std::vector<std::uint64_t>{6}));
  ASSERT_EQ(scan.found.size(), 2u);
  EXPECT_EQ(FindRawFile(scan.found, 4)->size, 100u) << "sized by Match";
  EXPECT_EQ(FindRawFile(scan.found, 6)->type, 58);
  EXPECT_TRUE(zeros.analysed.empty() && tar.analysed.empty()) << "no Analyse when Match gave the size";
}

TEST(RawSearchControllerTest, HitsAcrossChunksAndAnalyse) {
  ScopedRawTypes types({});
  Scan scan;
  FakeAnalyser& sized = scan.Add(1, {{Bytes{'S', 'Z'}}, 0, -1, 8, 0, 4096});
  FakeAnalyser& broken = scan.Add(2, {{Bytes{'B', 'R'}}, 0, -1, 27, 0, 0, true});
  MemoryDev dev(2 * kFullScanChunkSectors + 10);
  for (std::uint64_t s : {std::uint64_t{0}, std::uint64_t{6143}, std::uint64_t{6144}, std::uint64_t{12297}})
    PutBytes(dev, s, 0, {'S', 'Z', 1, 2});
  PutBytes(dev, 100, 0, {'B', 'R', 1, 2});
  scan.Run(dev);

  EXPECT_EQ(sized.analysed, (std::vector<std::uint64_t>{0, 6143, 6144, 12297}));
  EXPECT_EQ(broken.analysed, (std::vector<std::uint64_t>{100}));
  ASSERT_EQ(scan.found.size(), 5u);
  std::vector<std::uint64_t> starts;
  for (const auto& r : scan.found) starts.push_back(r->startSector);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 100, 6143, 6144, 12297}));
  EXPECT_EQ(FindRawFile(scan.found, 6144)->size, 4096u);
  EXPECT_EQ(FindRawFile(scan.found, 100)->size, 0u) << "a throwing Analyse leaves the record unsized";
  EXPECT_EQ(FindRawFile(scan.found, 100)->type, 27);
  EXPECT_EQ(scan.counters.Get(kCounterFilesIdentified), 5);
  EXPECT_EQ(scan.counters.Get(kCounterTotalFilesFound), 5);

  // The same set searched again keeps one record per start sector.
  CRAWSearchController again(&scan.analysers);
  ScanCounters counters;
  ScanDevice(again, dev, scan.found, counters);
  EXPECT_EQ(scan.found.size(), 5u);
  EXPECT_EQ(counters.Get(kCounterTotalFilesFound), 0);
}

// A size Match read from the first sector is kept up to the device's end and
// cut there; Analyse is not asked.
TEST(RawSearchControllerTest, SizesSetByMatchStopAtTheDevicesEnd) {
  ScopedRawTypes types({});
  Scan scan;
  FakeAnalyser& sized = scan.Add(1, {{Bytes{'S', 'Z'}}, 0, -1, 8, 1ull << 40, 4096});
  scan.Add(2, {{Bytes{'R', 'I'}}, 0, -1, 3, 40 * 512 + 8, 0});
  MemoryDev dev(100);
  PutBytes(dev, 10, 0, {'S', 'Z', 1, 2});
  PutBytes(dev, 20, 0, {'R', 'I', 1, 2});
  PutBytes(dev, 80, 0, {'R', 'I', 1, 2});
  scan.Run(dev);

  EXPECT_TRUE(sized.analysed.empty());
  ASSERT_EQ(scan.found.size(), 3u);
  EXPECT_EQ(FindRawFile(scan.found, 10)->size, 90u * 512) << "cut at the device's end";
  EXPECT_EQ(FindRawFile(scan.found, 20)->size, 40u * 512 + 8) << "within the device: kept";
  EXPECT_EQ(FindRawFile(scan.found, 80)->size, 20u * 512) << "cut at the device's end";
}

TEST(RawSearchControllerTest, UnreadableSectorsAreSkipped) {
  ScopedRawTypes types({});
  Scan scan;
  scan.Add(1, {{Bytes{'S', 'Z'}}, 0, -1, 8, 512});
  MemoryDev dev(kFullScanChunkSectors);
  for (std::uint64_t s : {std::uint64_t{10}, std::uint64_t{200}, std::uint64_t{205}, std::uint64_t{6000}})
    PutBytes(dev, s, 0, {'S', 'Z', 1, 2});
  dev.FailSector(201);
  scan.Run(dev);
  std::vector<std::uint64_t> starts;
  for (const auto& r : scan.found) starts.push_back(r->startSector);
  // 192..255 cannot be read as a piece; what lies around it is searched.
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{10, 6000}));
}

TEST(RawSearchControllerTest, NoSetNoRecords) {
  ScopedRawTypes types({});
  RawAnalyserList analysers;
  analysers.push_back(std::make_unique<FakeAnalyser>(1, FakeAnalyser::Options{{Bytes{'S', 'Z'}}, 0, -1, 8, 512}));
  MemoryDev dev(20);
  PutBytes(dev, 3, 0, {'S', 'Z', 1, 2});
  CRAWSearchController controller(&analysers);
  RawFileSet unrelated;
  SetIterator<CRawFileInfo*, RawFileSet> notASetIterator(&unrelated);
  controller.SetRawFileIterator(&notASetIterator);
  controller.SetDevice(&dev);
  controller.BeginSearch();
  ScanCounters counters;
  EXPECT_TRUE(controller.SearchChunk(0, 20, counters));
  controller.EndSearch();
  EXPECT_TRUE(unrelated.empty());
  EXPECT_EQ(counters.Get(kCounterTotalFilesFound), 0);
  EXPECT_EQ(controller.GetControllerKind(), kControllerRaw);
  PartitionCandidateList candidates;
  controller.GetFoundPartitions(candidates);
  EXPECT_TRUE(candidates.empty());
  EXPECT_FALSE(controller.CanBuildTree(kFsRaw));
  EXPECT_EQ(controller.BuildFileTree(nullptr, &dev, 0, 0, 0, nullptr), nullptr);
}

TEST(RawSearchControllerTest, ResultLogInTheGivenFolder) {
  ScopedRawTypes types({});
  test::TempDir dir;
  Scan scan;
  scan.Add(1, {{Bytes{'S', 'Z'}}, 0, -1, 8, 0, 70000});
  scan.Add(2, {{Bytes{'N', 'O'}}, 0, -1, 27});  // never sized
  MemoryDev dev(7000);
  PutBytes(dev, 6500, 0, {'S', 'Z', 1, 2});
  PutBytes(dev, 2, 0, {'N', 'O', 1, 2});
  PutBytes(dev, 40, 0, {'S', 'Z', 1, 2});
  scan.Run(dev, dir.path());
  EXPECT_EQ(test::ReadFile(dir / kRawResultLogName), "2, 0, 27\n40, 70000, 8\n6500, 70000, 8\n");

  // A folder that cannot take the file: nothing is written, nothing fails.
  Scan none;
  none.Add(1, {{Bytes{'S', 'Z'}}, 0, -1, 8, 512});
  none.Run(dev, dir / "missing" / "folder");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_EQ(none.found.size(), 2u);
}

}  // namespace
}  // namespace tarnwick
