// The lost-partition search: the order of the candidate sectors on small
// in-memory disks, the FAT and NTFS checkers on a disk partitioned by sfdisk
// and formatted by mkfs.fat and mkfs.ntfs whose table was then wiped (see
// tests/fixtures/partition/make-lost-fixtures.sh), the merge with the
// partitions the table still holds, cancellation, and hostile boot sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/Text.h"
#include "partition/LostPartitionSearch.h"
#include "partition/PartitionTable.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/partition/";
constexpr std::uint64_t kDiskSectors = 138240;

// Candidate sectors and the custom geometry's second-track probes, as the
// fixture script lays them out.
constexpr std::uint64_t kFat32First = 63;
constexpr std::uint64_t kNtfsFirst = 80325;
constexpr std::uint64_t kNtfsBackup = 112455;  // last sector of the NTFS partition
constexpr std::uint64_t kFat16First = 120960;

// Records every position it is asked about; finds nothing unless told to.
class RecordingChecker : public IPartitionFileSystemSearchController {
 public:
  RecordingChecker(std::vector<std::uint64_t>& positions, std::vector<std::uint64_t> finds = {})
      : positions_(positions), finds_(std::move(finds)) {}
  void SetDevice(IStorageDev* device) override { device_ = device; }
  bool CheckBootSector(ByteView sector, std::uint64_t position, LostPartitionRecord& record) override {
    EXPECT_EQ(sector.size(), kSectorSize);
    positions_.push_back(position);
    if (std::find(finds_.begin(), finds_.end(), position) == finds_.end()) return false;
    record.firstSector = position;
    record.sectorCount = 1;
    record.type = kFsFat16;
    record.label.clear();
    record.device = std::make_unique<CPartitionDevice>(device_, position, 1);
    return true;
  }

 private:
  std::vector<std::uint64_t>& positions_;
  std::vector<std::uint64_t> finds_;
  IStorageDev* device_ = nullptr;
};

// Counts the calls and keeps a copy of every find; cancels when told.
class CountingCallback : public IPartitionSearchCallback {
 public:
  void PumpMessages() override { ++pumps; }
  void Step() override { ++steps; }
  bool IsCancelled() override { return cancelAfterFinds >= 0 && finds.size() >= std::size_t(cancelAfterFinds); }
  void SetStep(std::uint64_t step) override { setSteps.push_back(step); }
  void SetRange(std::uint64_t low, std::uint64_t high) override { ranges.push_back({low, high}); }
  void OnPartitionFound(const LostPartitionRecord& record) override {
    finds.push_back(CopyLostPartitionRecord(record));
  }

  int cancelAfterFinds = -1;  // cancel once this many finds came; -1 never
  std::uint64_t pumps = 0;
  std::uint64_t steps = 0;
  std::vector<std::uint64_t> setSteps;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  LostPartitionList finds;
};

struct OrderCase {
  const char* name;
  std::uint64_t sectors;
  std::uint32_t heads;
  std::uint32_t sectorsPerTrack;
  std::vector<std::uint64_t> positions;  // every sector probed, in order
  std::uint64_t candidates;              // of them, the progressions' own
};

class CandidateOrderTest : public testing::TestWithParam<OrderCase> {};

// A case's cylinder probes with the 1 MiB progression merged in: a multiple
// of 2048 that is no cylinder candidate is probed once every candidate
// below it (and that candidate's second track) is done. Adds the new
// candidates to count.
std::vector<std::uint64_t> WithMiBSteps(const OrderCase& c, std::uint64_t& count) {
  auto isCylinder = [&c](std::uint64_t s) {
    if (s % 16065 == 0 || s % 15120 == 0) return true;
    const std::uint64_t own = std::uint64_t{c.heads} * c.sectorsPerTrack;
    return own != 0 && s % own == 0;
  };
  std::vector<std::uint64_t> merged;
  std::uint64_t mib = 0;
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const std::uint64_t p = c.positions[i];
    if (isCylinder(p)) {
      for (; mib < p; mib += 2048)
        if (!isCylinder(mib)) {
          merged.push_back(mib);
          ++count;
        }
      if (mib == p) mib += 2048;
    }
    merged.push_back(p);
  }
  for (; mib < c.sectors; mib += 2048)
    if (!isCylinder(mib)) {
      merged.push_back(mib);
      ++count;
    }
  return merged;
}

TEST_P(CandidateOrderTest, VisitsEachCandidateOnceInOrder) {
  const OrderCase& c = GetParam();
  test::MemoryDev disk(c.sectors);
  std::vector<std::uint64_t> positions;
  LostPartitionSearcher searcher;
  searcher.SetDevice(&disk);
  searcher.AddFileSystemController(std::make_unique<RecordingChecker>(positions));
  searcher.SetGeometry(c.heads, c.sectorsPerTrack);
  CountingCallback callback;
  ASSERT_TRUE(searcher.Run(callback));
  EXPECT_TRUE(searcher.IsDone());
  std::uint64_t candidates = c.candidates;
  const std::vector<std::uint64_t> expected = WithMiBSteps(c, candidates);
  EXPECT_EQ(positions, expected);
  EXPECT_EQ(searcher.GetSectorsProbed(), expected.size());

  std::uint64_t total = c.sectors / 255 / 63 + c.sectors / 240 / 63 + c.sectors / 2048;
  if (c.heads != 0 && c.sectorsPerTrack != 0) total += c.sectors / c.heads / c.sectorsPerTrack;
  ASSERT_EQ(callback.ranges.size(), 1u);
  EXPECT_EQ(callback.ranges[0], std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(callback.setSteps, std::vector<std::uint64_t>{1});
  // One step per candidate, plus the one that finds the next candidate
  // past the disk's end; two message pumps per candidate.
  EXPECT_EQ(callback.steps, candidates + 1);
  EXPECT_EQ(callback.pumps, 2 * candidates + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, CandidateOrderTest,
    testing::Values(
        // The 255- and 240-head progressions merged; 0 once.
        OrderCase{"NoGeometry", 50000, 0, 0, {0, 15120, 16065, 30240, 32130, 45360, 48195}, 7},
        // Heads without sectors per track: no custom progression.
        OrderCase{"NoSectorsPerTrack", 20000, 16, 0, {0, 15120, 16065}, 3},
        // 255 x 63 twice (its own and the disk's): each cylinder once, and
        // the second track of every candidate's cylinder after it.
        OrderCase{"Own255x63", 33000, 255, 63, {0, 63, 15120, 15183, 16065, 16128, 30240, 30303, 32130, 32193}, 5},
        // 240 x 63 coincides with the 240-head progression.
        OrderCase{"Own240x63", 16000, 240, 63, {0, 63, 15120, 15183}, 2},
        // A small geometry of its own, below the first conventional cylinder.
        OrderCase{"Own16x63", 5000, 16, 63, {0, 63, 1008, 1071, 2016, 2079, 3024, 3087, 4032, 4095}, 5},
        // The second track of the last cylinder lies past the disk's end.
        OrderCase{"SecondTrackPastEnd", 16100, 255, 63, {0, 63, 15120, 15183, 16065}, 3},
        OrderCase{"Own64x32", 4100, 64, 32, {0, 32, 2048, 2080, 4096}, 3},
        // A disk shorter than one cylinder: only sector 0 and its second track.
        OrderCase{"OneTrack", 100, 255, 63, {0, 63}, 1},
        // Nothing to search.
        OrderCase{"EmptyDisk", 0, 255, 63, {}, 0}),
    [](const testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

TEST(LostPartitionSearchTest, ProgressionsGiveTheirKindsAndSteps) {
  CPartitionSearchAccordingTo255Head a255(100000);
  CPartitionSearchAccordingTo240Head a240(100000);
  CPartitionSearchCustomTracksAndSectors custom(100000, 16, 63);
  EXPECT_EQ(a255.GetAlgorithmKind(), 0);
  EXPECT_EQ(a240.GetAlgorithmKind(), 1);
  EXPECT_EQ(custom.GetAlgorithmKind(), 3);
  CPartitionSearchMiBAligned mib(100000);
  EXPECT_EQ(mib.GetAlgorithmKind(), 4);
  EXPECT_EQ(mib.GetStepCount(), 100000u / 2048);
  EXPECT_EQ(mib.NextPosition(), 0u);
  EXPECT_EQ(mib.NextPosition(), 2048u);
  EXPECT_EQ(a255.GetStepCount(), 100000u / 255 / 63);
  EXPECT_EQ(a240.GetStepCount(), 100000u / 240 / 63);
  EXPECT_EQ(custom.GetStepCount(), 100000u / 16 / 63);
  EXPECT_EQ(a255.CurrentPosition(), 0u);
  EXPECT_EQ(a255.NextPosition(), 0u);
  EXPECT_EQ(a255.NextPosition(), 16065u);
  EXPECT_EQ(a255.CurrentPosition(), 32130u);
  EXPECT_EQ(custom.NextPosition(), 0u);
  EXPECT_EQ(custom.NextPosition(), 1008u);
  // A progression that reaches past 64 bits stays at the end.
  CPartitionSearchCustomTracksAndSectors huge(UINT64_MAX, UINT32_MAX, UINT32_MAX);
  EXPECT_EQ(huge.NextPosition(), 0u);
  EXPECT_EQ(huge.NextPosition(), std::uint64_t{UINT32_MAX} * UINT32_MAX);
  EXPECT_EQ(huge.NextPosition(), UINT64_MAX);
  EXPECT_EQ(huge.NextPosition(), UINT64_MAX);
}

TEST(LostPartitionSearchTest, ASectorProbedTwiceIsReportedOnce) {
  // With one track of 15120 sectors per cylinder, the second-track probe of
  // sector 0 is the 240-head progression's next candidate.
  test::MemoryDev disk(20000);
  std::vector<std::uint64_t> positions;
  LostPartitionSearcher searcher;
  searcher.SetDevice(&disk);
  searcher.AddFileSystemController(std::make_unique<RecordingChecker>(positions, std::vector<std::uint64_t>{15120}));
  searcher.SetGeometry(1, 15120);
  CountingCallback callback;
  ASSERT_TRUE(searcher.Run(callback));
  // The 1 MiB steps in between are candidates of their own, without a
  // second-track probe.
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 15120, 2048, 4096, 6144, 8192, 10240, 12288, 14336, 15120, 16065,
                                                   16384, 18432}));
  ASSERT_EQ(callback.finds.size(), 1u);
  EXPECT_EQ(callback.finds.front().firstSector, 15120u);
}

TEST(LostPartitionSearchTest, CancellingAtOnceReadsAndReportsNothing) {
  test::MemoryDev disk(50000);
  std::vector<std::uint64_t> positions;
  LostPartitionSearcher searcher;
  searcher.SetDevice(&disk);
  searcher.AddFileSystemController(std::make_unique<RecordingChecker>(positions));
  searcher.SetGeometry(255, 63);
  CountingCallback callback;
  callback.cancelAfterFinds = 0;
  ASSERT_TRUE(searcher.Run(callback));
  EXPECT_TRUE(searcher.IsDone());
  EXPECT_TRUE(positions.empty());
  EXPECT_EQ(disk.ReadCount(), 0u);
  EXPECT_EQ(callback.steps, 0u);
}

TEST(LostPartitionSearchTest, UnreadableCandidatesAreSkipped) {
  test::MemoryDev disk(50000);
  disk.FailSector(15120);
  disk.FailSector(63);
  std::vector<std::uint64_t> positions;
  LostPartitionSearcher searcher;
  searcher.SetDevice(&disk);
  searcher.AddFileSystemController(std::make_unique<RecordingChecker>(positions, std::vector<std::uint64_t>{48195}));
  searcher.SetGeometry(0, 0);
  CountingCallback callback;
  ASSERT_TRUE(searcher.Run(callback));
  EXPECT_EQ(positions,
            (std::vector<std::uint64_t>{0,     2048,  4096,  6144,  8192,  10240, 12288, 14336, 16065, 16384,
                                        18432, 20480, 22528, 24576, 26624, 28672, 30240, 30720, 32130, 32768,
                                        34816, 36864, 38912, 40960, 43008, 45056, 45360, 47104, 48195, 49152}));
  ASSERT_EQ(callback.finds.size(), 1u);
  EXPECT_EQ(callback.finds.front().firstSector, 48195u);
}

// ---- the fixture disk ----

// The wiped disk, decompressed once.
const std::vector<std::uint8_t>& WipedDiskBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const test::CommandResult xz = test::RunCommand({"xz", "-dc", kFixtures + "lost-wiped.img.xz"});
    EXPECT_EQ(xz.exitCode, 0) << xz.err;
    return std::vector<std::uint8_t>(xz.out.begin(), xz.out.end());
  }();
  return bytes;
}

struct ManifestRow {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::string fs;
  std::string label;
  bool inTableOfOne = false;
};

std::vector<ManifestRow> ReadManifest() {
  std::vector<ManifestRow> rows;
  std::istringstream in(test::ReadFile(kFixtures + "lost.manifest"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestRow row;
    std::string table;
    fields >> row.first >> row.count >> row.fs >> row.label >> table;
    row.inTableOfOne = table == "yes";
    rows.push_back(row);
  }
  return rows;
}

const DiskGeometry kStandIn{0, 0, 255, 63, 512};

class LostFixtureTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WipedDiskBytes().size(), kDiskSectors * kSectorSize);
    disk_ = std::make_unique<test::MemoryDev>(WipedDiskBytes());
    rows_ = ReadManifest();
    ASSERT_EQ(rows_.size(), 3u);
  }
  // Puts the one-entry table in sector 0.
  void RestoreOneEntryTable() {
    const std::string mbr = test::ReadFile(kFixtures + "lost-one.mbr");
    ASSERT_EQ(mbr.size(), kSectorSize);
    std::memcpy(disk_->Sector(0), mbr.data(), kSectorSize);
  }
  void ExpectRecordMatches(const LostPartitionRecord& r, const ManifestRow& row) {
    SCOPED_TRACE("find at " + std::to_string(row.first));
    EXPECT_EQ(r.firstSector, row.first);
    EXPECT_EQ(r.sectorCount, row.count);
    EXPECT_EQ(CPartitionTableAnalyze::GetFileSystemName(r.type), row.fs);
    EXPECT_EQ(ToUtf8(r.label), row.label);
    ASSERT_NE(r.device, nullptr);
    EXPECT_EQ(r.device->GetParent(), disk_.get());
    EXPECT_EQ(r.device->GetFirstSector(), row.first);
    EXPECT_EQ(r.device->GetSectorCount(), row.count);
    // The window reads the partition: its sector 0 is the boot sector.
    std::vector<std::uint8_t> boot(kSectorSize);
    ASSERT_TRUE(r.device->ReadSectors(boot.data(), 0, 1));
    EXPECT_EQ(std::memcmp(boot.data(), disk_->Sector(row.first), kSectorSize), 0);
  }
  std::unique_ptr<test::MemoryDev> disk_;
  std::vector<ManifestRow> rows_;
};

TEST_F(LostFixtureTest, FindsEveryVolumeOfAWipedTable) {
  LostPartitionSearcher searcher;
  CountingCallback progress;
  LostPartitionList out;
  EXPECT_EQ(SearchLostPartitions(*disk_, kStandIn, searcher, progress, out), 3u);
  ASSERT_EQ(out.size(), 3u);
  auto it = out.begin();
  for (const ManifestRow& row : rows_) ExpectRecordMatches(*it++, row);
  EXPECT_EQ(progress.finds.size(), 3u);
}

TEST_F(LostFixtureTest, APartitionTheTableHoldsIsDropped) {
  RestoreOneEntryTable();
  LostPartitionSearcher searcher;
  CountingCallback progress;
  LostPartitionList out;
  EXPECT_EQ(SearchLostPartitions(*disk_, kStandIn, searcher, progress, out), 2u);
  // All three are found; the one in the table is not lost.
  ASSERT_EQ(progress.finds.size(), 3u);
  std::vector<const ManifestRow*> lost;
  for (const ManifestRow& row : rows_)
    if (!row.inTableOfOne) lost.push_back(&row);
  ASSERT_EQ(out.size(), lost.size());
  auto it = out.begin();
  for (const ManifestRow* row : lost) ExpectRecordMatches(*it++, *row);
}

TEST_F(LostFixtureTest, WithoutTheDisksOwnGeometryOnlyCylinderStartsAreFound) {
  // The FAT32 volume begins on the second track of cylinder 0, which only
  // the disk's own geometry probes.
  LostPartitionSearcher searcher;
  CountingCallback progress;
  LostPartitionList out;
  EXPECT_EQ(SearchLostPartitions(*disk_, DiskGeometry{}, searcher, progress, out), 2u);
  ASSERT_EQ(out.size(), 2u);
  ExpectRecordMatches(out.front(), rows_[1]);
  ExpectRecordMatches(out.back(), rows_[2]);
}

TEST_F(LostFixtureTest, CancellingKeepsTheFindsSoFar) {
  LostPartitionSearcher searcher;
  CountingCallback progress;
  progress.cancelAfterFinds = 1;
  LostPartitionList out;
  EXPECT_EQ(SearchLostPartitions(*disk_, kStandIn, searcher, progress, out), 1u);
  ASSERT_EQ(out.size(), 1u);
  ExpectRecordMatches(out.front(), rows_[0]);
  // It stopped right after the first find: a handful of steps, not all.
  EXPECT_LT(progress.steps, 5u);
}

TEST_F(LostFixtureTest, CancellingAtOnceLeavesTheListEmpty) {
  LostPartitionSearcher searcher;
  CountingCallback progress;
  progress.cancelAfterFinds = 0;
  LostPartitionList out;
  EXPECT_EQ(SearchLostPartitions(*disk_, kStandIn, searcher, progress, out), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(progress.finds.empty());
}

TEST_F(LostFixtureTest, AnUnreadableBootSectorLosesOnlyThatFind) {
  disk_->FailSector(kFat32First);
  LostPartitionSearcher searcher;
  CountingCallback progress;
  LostPartitionList out;
  EXPECT_EQ(SearchLostPartitions(*disk_, kStandIn, searcher, progress, out), 2u);
  ASSERT_EQ(out.size(), 2u);
  ExpectRecordMatches(out.front(), rows_[1]);
  ExpectRecordMatches(out.back(), rows_[2]);
}

TEST_F(LostFixtureTest, TheNtfsBackupBootSectorIsNotAPartition) {
  // It is a valid NTFS boot sector on a 255-head cylinder boundary.
  const ByteView backup(disk_->Sector(kNtfsBackup), kSectorSize);
  ASSERT_TRUE(IsNtfsBootSector(backup));
  CPartitionNTFSSearchController ntfs;
  ntfs.SetDevice(disk_.get());
  LostPartitionRecord record;
  EXPECT_FALSE(ntfs.CheckBootSector(backup, kNtfsBackup, record));
  EXPECT_TRUE(ntfs.CheckBootSector(ByteView(disk_->Sector(kNtfsFirst), kSectorSize), kNtfsFirst, record));

  // Give the backup an MFT where it would look for one (its MFT cluster
  // counted from the backup's own sector): only the backup test keeps it
  // out now, and once the volume's first sector is gone it is reported.
  const std::uint64_t mftOffset = 4 * 8;  // $MFT cluster 4, 8 sectors per cluster
  std::memcpy(disk_->Sector(kNtfsBackup + mftOffset), disk_->Sector(kNtfsFirst + mftOffset), 8 * kSectorSize);
  EXPECT_FALSE(ntfs.CheckBootSector(backup, kNtfsBackup, record));
  std::memset(disk_->Sector(kNtfsFirst), 0, kSectorSize);
  EXPECT_TRUE(ntfs.CheckBootSector(backup, kNtfsBackup, record));
  EXPECT_EQ(record.firstSector, kNtfsBackup);
  // The volume claims 32130 sectors: the record keeps what remains.
  EXPECT_EQ(record.sectorCount, kDiskSectors - kNtfsBackup);
  EXPECT_EQ(record.device->GetSectorCount(), 32130u);
}

TEST_F(LostFixtureTest, NtfsIsFoundThroughTheMftMirrorWhenTheMftIsGone) {
  std::memset(disk_->Sector(kNtfsFirst + 4 * 8), 0, 8 * kSectorSize);
  CPartitionNTFSSearchController ntfs;
  ntfs.SetDevice(disk_.get());
  LostPartitionRecord record;
  ASSERT_TRUE(ntfs.CheckBootSector(ByteView(disk_->Sector(kNtfsFirst), kSectorSize), kNtfsFirst, record));
  EXPECT_EQ(record.sectorCount, 32130u);
  EXPECT_EQ(record.label, u"");  // the label lives in the MFT's own record 3
  // Without the mirror either, nothing.
  std::memset(disk_->Sector(kNtfsFirst + 2008 * 8), 0, 8 * kSectorSize);
  EXPECT_FALSE(ntfs.CheckBootSector(ByteView(disk_->Sector(kNtfsFirst), kSectorSize), kNtfsFirst, record));
}

TEST_F(LostFixtureTest, FatNeedsItsFirstFatAfterTheReservedSectors) {
  CPartitionFATSearchController fat;
  fat.SetDevice(disk_.get());
  LostPartitionRecord record;
  const ByteView boot(disk_->Sector(kFat16First), kSectorSize);
  ASSERT_TRUE(fat.CheckBootSector(boot, kFat16First, record));
  EXPECT_EQ(record.type, kFsFat16);
  EXPECT_EQ(record.label, u"LOSTFAT16");
  // The checker that knows NTFS does not take it.
  CPartitionNTFSSearchController ntfs;
  ntfs.SetDevice(disk_.get());
  EXPECT_FALSE(ntfs.CheckBootSector(boot, kFat16First, record));
  // FAT16 has one reserved sector: the first FAT's media marker is there.
  std::memset(disk_->Sector(kFat16First + 1), 0, kSectorSize);
  EXPECT_FALSE(fat.CheckBootSector(boot, kFat16First, record));
}

// ---- hostile boot sectors ----

// A FAT16 boot sector: 512 bytes per sector, 4 per cluster, the given
// reserved and total sectors, two FATs of 16 sectors, 512 root entries,
// type text "FAT16   " at 54, and the 0x55 0xAA signature.
std::vector<std::uint8_t> Fat16Boot(std::uint16_t reserved, std::uint32_t total32) {
  std::vector<std::uint8_t> s(kSectorSize, 0);
  s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
  s[11] = 0x00, s[12] = 0x02;
  s[13] = 4;
  s[14] = static_cast<std::uint8_t>(reserved), s[15] = static_cast<std::uint8_t>(reserved >> 8);
  s[16] = 2;
  s[17] = 0x00, s[18] = 0x02;
  s[21] = 0xF8;
  s[22] = 16;
  for (int i = 0; i < 4; ++i) s[32 + i] = static_cast<std::uint8_t>(total32 >> (8 * i));
  std::memcpy(&s[54], "FAT16   ", 8);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

TEST(LostPartitionSearchTest, HostileFatBootSectorsEndWithoutAFindOrCutToTheDisk) {
  test::MemoryDev disk(20000);
  const std::uint8_t fatHeader[4] = {0xF8, 0xFF, 0xFF, 0xFF};
  CPartitionFATSearchController fat;
  fat.SetDevice(&disk);
  LostPartitionRecord record;

  // Reserved sectors past the disk's end: the FAT cannot be read.
  std::vector<std::uint8_t> boot = Fat16Boot(0xFFFF, 40000);
  EXPECT_FALSE(fat.CheckBootSector(ByteView(boot.data(), boot.size()), 15120, record));

  // A total of 2^32 - 1 sectors with a believable FAT: the record is cut to
  // the disk, its device keeps the file system's length.
  boot = Fat16Boot(1, UINT32_MAX);
  std::memcpy(disk.Sector(15121), fatHeader, sizeof fatHeader);
  ASSERT_TRUE(fat.CheckBootSector(ByteView(boot.data(), boot.size()), 15120, record));
  EXPECT_EQ(record.sectorCount, 20000u - 15120u);
  EXPECT_EQ(record.device->GetSectorCount(), UINT32_MAX);
  std::vector<std::uint8_t> past(kSectorSize);
  EXPECT_FALSE(record.device->ReadSectors(past.data(), 20000 - 15120, 1));

  // A total of 0 is what remains of the disk.
  boot = Fat16Boot(1, 0);
  ASSERT_TRUE(fat.CheckBootSector(ByteView(boot.data(), boot.size()), 15120, record));
  EXPECT_EQ(record.sectorCount, 20000u - 15120u);

  // The whole search over such a disk ends, with that one find.
  std::memcpy(disk.Sector(15120), Fat16Boot(1, UINT32_MAX).data(), kSectorSize);
  std::memcpy(disk.Sector(16065), Fat16Boot(0xFFFF, UINT32_MAX).data(), kSectorSize);
  LostPartitionSearcher searcher;
  CountingCallback progress;
  LostPartitionList out;
  EXPECT_EQ(SearchLostPartitions(disk, kStandIn, searcher, progress, out), 1u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().firstSector, 15120u);
}

TEST(LostPartitionSearchTest, HostileNtfsBootSectorsEndWithoutAFind) {
  // An NTFS boot sector: 512 bytes per sector, 8 per cluster, a file record
  // of 2^10 bytes (-10 at 64), the 0x55 0xAA signature; the totals and MFT
  // clusters are what each case makes them.
  auto boot = [](std::uint64_t total, std::uint64_t mft, std::uint64_t mirror) {
    std::vector<std::uint8_t> s(kSectorSize, 0);
    s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    s[12] = 0x02;
    s[13] = 8;
    s[21] = 0xF8;
    for (int i = 0; i < 8; ++i) {
      s[40 + i] = static_cast<std::uint8_t>(total >> (8 * i));
      s[48 + i] = static_cast<std::uint8_t>(mft >> (8 * i));
      s[56 + i] = static_cast<std::uint8_t>(mirror >> (8 * i));
    }
    s[64] = 0xF6;
    s[68] = 0x01;
    s[510] = 0x55, s[511] = 0xAA;
    return s;
  };
  test::MemoryDev disk(20000);
  CPartitionNTFSSearchController ntfs;
  ntfs.SetDevice(&disk);
  LostPartitionRecord record;
  const struct {
    std::uint64_t total, mft, mirror;
  } cases[] = {
      {UINT64_MAX, 4, 2},                  // a length past 64 bits once scaled
      {1000, UINT64_MAX, UINT64_MAX / 8},  // clusters whose sectors overflow
      {15120, 4, 2},                       // P - T is sector 0, which is empty
      {0, 1u << 30, 1u << 31},             // MFT far past the disk
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> s = boot(c.total, c.mft, c.mirror);
    ASSERT_TRUE(IsNtfsBootSector(ByteView(s.data(), s.size())));
    EXPECT_FALSE(ntfs.CheckBootSector(ByteView(s.data(), s.size()), 15120, record));
  }
}

}  // namespace
}  // namespace tarnwick
