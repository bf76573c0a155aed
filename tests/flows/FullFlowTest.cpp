// The full and partition flows over in-memory disks holding a FAT12 volume
// made by mkfs.fat and mtools (tests/fixtures/fat) with no partition table
// in front of it; the choice of the candidates that stand for a device's
// own volumes on crafted candidate lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Text.h"
#include "flows/FullFlow.h"
#include "flows/PartitionFlow.h"
#include "raw/FileTypeRegistry.h"
#include "results/FullScanPartitionList.h"
#include "scan/FileProperties.h"
#include "scan/ScanOptions.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::MemoryDev;

// Unpacks a FAT12 image, writes it into zeroed memory disks at chosen sectors, runs the scans over
// them and checks both the finds and the trees built from them. FlowTest widens the global scan
// options before a test and puts them back afterwards. A session is run first, then candidates are
// picked by index and built into one tree, so the indices belong to that session's list. The last
// tests pass hand-made lists straight to the picking functions, with no disk involved.
constexpr std::size_t kSector = 512;

std::vector<std::uint8_t> Fat12Volume() {
  const test::CommandResult xz =
      test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/fat/fat12.img.xz"});
  // A non-fatal check, since ASSERT macros work only in functions returning void; after a failure
  // the caller goes on with whatever was unpacked.
  EXPECT_EQ(xz.exitCode, 0) << xz.err;
  return std::vector<std::uint8_t>(xz.out.begin(), xz.out.end());
}

// Zero sectors with the volume copied to each of starts.
std::vector<std::uint8_t> Disk(const std::vector<std::uint8_t>& volume, const std::vector<std::uint64_t>& starts,
                               std::uint64_t sectors) {
  std::vector<std::uint8_t> disk(sectors * kSector, 0);
  // The copy has no bounds check: each start plus the volume's length must fit within sectors.
  for (std::uint64_t s : starts) std::copy(volume.begin(), volume.end(), disk.begin() + s * kSector);
  return disk;
}

std::string Name(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }

// Looks only at direct children and compares the exact spelling. Null means no match, which tests
// also use to show that a file is absent.
const CFileNode* Child(const CFileNode* folder, const std::string& name) {
  for (const CFileNode* c = folder->firstChild; c; c = c->nextSibling)
    if (Name(c) == name) return c;
  return nullptr;
}

// Every type enabled, RAW files on, as the full mode runs.
class FlowTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetScanOptions();
    GetScanOptions().rawFileTypes.clear();
    for (const FileTypeEntry& e : FileTypeRegistry()) GetScanOptions().rawFileTypes.push_back(e.type);
  }
  // Runs even after a failed ASSERT in the test body, so the changed options do not leak into
  // later tests.
  void TearDown() override { GetScanOptions() = saved_; }
  ScanOptions saved_;
};

TEST_F(FlowTest, TwoTableLessVolumesAreSuggestedAndBuiltInListOrder) {
  const std::vector<std::uint8_t> volume = Fat12Volume();
  const std::uint64_t sectors = volume.size() / kSector;  // 8192
  MemoryDev dev(Disk(volume, {2048, 2048 + sectors + 1000}, 2 * sectors + 4096));
  FullScanSession session(dev);
  ASSERT_EQ(session.Run({}, nullptr), FlowStatus::kDone);
  const std::vector<std::size_t> suggested = SuggestedCandidates(session.Candidates());
  ASSERT_EQ(suggested.size(), 2u);
  std::vector<std::int64_t> starts;
  for (std::size_t i : suggested) starts.push_back(session.Candidates()[i].partition->originalFirstSector);
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::int64_t>{2048, static_cast<std::int64_t>(2048 + sectors + 1000)}));
  EXPECT_GT(session.Counters().Get(kCounterFatFolders), 0);

  FlowResult result = session.BuildCandidates(suggested, nullptr);
  ASSERT_EQ(result.status, FlowStatus::kDone);
  ASSERT_TRUE(result.root);
  EXPECT_EQ(Name(result.root.get()), "Root");
  // Appended in the order asked for, numbered from 1.
  const CFileNode* first = result.root->firstChild;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->nextSibling, nullptr);
  EXPECT_EQ(Name(first), "1 FAT12");
  EXPECT_EQ(Name(first->nextSibling), "2 FAT12");
  EXPECT_EQ(first->nextSibling->nextSibling, nullptr);
  for (const CFileNode* fs = first; fs; fs = fs->nextSibling) {
    EXPECT_NE(Child(fs, "README.TXT"), nullptr);
    const CFileNode* docs = Child(fs, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_NE(Child(docs, "notes.txt"), nullptr);
    // Empty files are taken out.
    EXPECT_EQ(Child(fs, "empty.txt"), nullptr);
  }
  // The selection statistics count every file of both trees.
  SelectionStats stats;
  result.root->GetSelectionStats(stats);
  EXPECT_GT(stats.files, 100);
}

// Finding no volume still counts as done: the root then holds a single raw folder, which stays in
// the tree although it is empty.
TEST_F(FlowTest, NothingFoundGivesTheCarvedFilesAlone) {
  MemoryDev dev(std::uint64_t{20000});
  FlowResult result = RunFullScan(dev, {}, nullptr, nullptr);
  ASSERT_EQ(result.status, FlowStatus::kDone);
  ASSERT_TRUE(result.root);
  ASSERT_NE(result.root->firstChild, nullptr);
  EXPECT_EQ(Name(result.root->firstChild), "Raw Files");
  EXPECT_EQ(result.root->firstChild->GetFileSystemType(), kFsRaw);
  EXPECT_EQ(result.root->firstChild->firstChild, nullptr);
}

// Answers yes from the first poll on, so the scan is cancelled as soon as it asks.
class CancelAtOnce : public IMediaScanObserver {
 public:
  void OnProgress(const FullScanProgress&) override {}
  bool IsCancelled() override { return true; }
};

TEST_F(FlowTest, ACancelledScanKeepsNothing) {
  MemoryDev dev(std::uint64_t{200000});
  CancelAtOnce cancel;
  FullScanSession session(dev);
  std::string message;
  EXPECT_EQ(session.Run({}, &cancel, &message), FlowStatus::kCancelled);
  EXPECT_TRUE(session.Candidates().empty());
  // A device of no sectors has a status of its own, distinct from a cancelled scan and from a scan
  // that finds nothing.
  MemoryDev none(std::uint64_t{0});
  EXPECT_EQ(RunFullScan(none, {}, nullptr, nullptr).status, FlowStatus::kUnreadable);
}

TEST_F(FlowTest, ALostVolumeIsFoundAndReadWhole) {
  // On a cylinder boundary of 255 heads x 63 sectors.
  const std::vector<std::uint8_t> volume = Fat12Volume();
  MemoryDev dev(Disk(volume, {16065}, 16065 + volume.size() / kSector + 500));
  IPartitionSearchCallback quiet;
  bool cancelled = true;
  LostPartitionList lost = RunLostPartitionSearch(dev, quiet, &cancelled);
  EXPECT_FALSE(cancelled);
  ASSERT_EQ(lost.size(), 1u);
  const LostPartitionRecord& find = lost.front();
  EXPECT_EQ(find.firstSector, 16065u);
  EXPECT_EQ(find.type, kFsFat12);
  EXPECT_EQ(find.label, u"TARNWICK");

  FlowResult result = BuildLostPartition(dev, find, nullptr);
  ASSERT_EQ(result.status, FlowStatus::kDone);
  const CFileNode* fs = result.root->firstChild;
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(Name(fs), "1 FAT12");
  // Existing files are kept, not only the deleted ones.
  const CFileNode* readme = Child(fs, "README.TXT");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->properties->GetStatus(), 0);
  EXPECT_NE(Child(fs, "#RAFT.BIN"), nullptr);
  std::uint64_t first = 0;
  int spc = 0;
  fs->GetPartitionLocation(first, spc);
  EXPECT_GT(first, 16065u);  // absolute on the disk

  LostPartitionRecord other = CopyLostPartitionRecord(find);
  // Types without a reader are not built.
  other.type = kFsRaw;
  EXPECT_EQ(BuildLostPartition(dev, other, nullptr).status, FlowStatus::kUnrecognised);
  other.type = kFsBitLocker;
  EXPECT_EQ(BuildLostPartition(dev, other, nullptr).status, FlowStatus::kUnrecognised);
  other.type = kFsExFat;  // read by the exFAT reader, which cannot mount it
  EXPECT_EQ(BuildLostPartition(dev, other, nullptr).status, FlowStatus::kFailed);
}

TEST(PartitionFlowTest, ALostExfatPartitionKeepsEveryEntry) {
  // The exFAT volume made by mkfs.exfat and exfat-fuse, at sector 2048 of a
  // disk without a table.
  const test::CommandResult xz =
      test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/exfat/deleted.img.xz"});
  ASSERT_EQ(xz.exitCode, 0) << xz.err;
  const std::vector<std::uint8_t> volume(xz.out.begin(), xz.out.end());
  MemoryDev dev(Disk(volume, {2048}, 2048 + volume.size() / kSector + 2048));
  LostPartitionRecord find;
  find.firstSector = 2048;
  find.sectorCount = volume.size() / kSector;
  find.type = kFsExFat;
  FlowResult result = BuildLostPartition(dev, find, nullptr);
  ASSERT_EQ(result.status, FlowStatus::kDone) << result.message;
  const CFileNode* fs = result.root->firstChild;
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(Name(fs), "1 exFAT");
  // Live files and folders with nothing deleted in them are listed too.
  const CFileNode* readme = Child(fs, "README.txt");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->properties->GetStatus(), 0);
  EXPECT_EQ(readme->properties->GetSize(), 200);
  const CFileNode* keep = Child(fs, "keep");
  ASSERT_NE(keep, nullptr);
  EXPECT_NE(Child(keep, "a.txt"), nullptr);
  const CFileNode* docs = Child(fs, "docs");
  ASSERT_NE(docs, nullptr);
  const CFileNode* draft = Child(docs, "draft.bin");
  ASSERT_NE(draft, nullptr);
  EXPECT_EQ(draft->properties->GetStatus(), kStatusDeleted);
  std::uint64_t first = 0;
  int spc = 0;
  fs->GetPartitionLocation(first, spc);
  EXPECT_GT(first, 2048u);  // absolute on the disk
}

// ---- the candidates that stand for the device ----

ScoredCandidate Candidate(int type, std::int64_t start, std::int64_t sectors) {
  auto c = std::make_unique<CSearchedPartitionInfo>();
  c->fileSystemType = type;
  c->originalFirstSector = start;
  c->firstSector = start;
  c->sectorCount = sectors;
  return {std::move(c), 0.5, false};
}

// Type and start must match exactly, while the length may differ by up to 128 sectors either way.
// Index 1 is 128 over and passes, index 0 is 200 over and fails, index 3 is 100 short and passes.
// Indices 1 and 5 both match the FAT32 volume and both are returned, in list order.
TEST(PickDeviceCandidatesTest, AWholeDiskTakesEveryCandidateOfAKnownVolume) {
  ScoredCandidateList list;
  list.push_back(Candidate(kFsFat32, 2048, 81920 + 200));  // too long
  list.push_back(Candidate(kFsFat32, 2048, 81920 + 128));  // within 128
  list.push_back(Candidate(kFsFat16, 2048, 81920));        // another type
  list.push_back(Candidate(kFsNtfs, 100000, 50000 - 100));
  list.push_back(Candidate(kFsFat32, 0, 81920));  // another start
  list.push_back(Candidate(kFsFat32, 2048, 81920 - 1));
  const std::vector<KnownVolume> volumes = {{kFsFat32, 2048, 81920}, {kFsNtfs, 100000, 50000}};
  EXPECT_EQ(PickDeviceCandidates(list, kDevKindDisk, 200000, kFsUnknown, volumes), (std::vector<std::size_t>{1, 3, 5}));
  // The same list with no known volumes gives nothing, so a whole disk has no fallback choice.
  EXPECT_TRUE(PickDeviceCandidates(list, kDevKindDisk, 200000, kFsUnknown, {}).empty());
}

// Here the start is relative to the volume itself, so it must be 0. The first match wins even when
// a later one fits better: index 2 is 50 sectors too long, yet it is taken before index 3 with the
// exact length.
TEST(PickDeviceCandidatesTest, AVolumeTakesTheFirstCandidateAtItsStart) {
  ScoredCandidateList list;
  list.push_back(Candidate(kFsFat32, 63, 81920));      // not at 0
  list.push_back(Candidate(kFsFat16, 0, 81920));       // another type
  list.push_back(Candidate(kFsFat32, 0, 81920 + 50));  // the one
  list.push_back(Candidate(kFsFat32, 0, 81920));       // a second one is not taken
  EXPECT_EQ(PickDeviceCandidates(list, kDevKindVolume, 81920, kFsFat32, {}), (std::vector<std::size_t>{2}));
  EXPECT_TRUE(PickDeviceCandidates(list, kDevKindPartition, 81920, kFsNtfs, {}).empty());
}

TEST(SuggestedCandidatesTest, AtMostEightInListOrder) {
  ScoredCandidateList list;
  for (int i = 0; i < 12; ++i) {
    list.push_back(Candidate(kFsFat32, i * 1000, 1000));
    // Leaves out 1, 4, 7 and 10, so exactly eight are selected and the limit is reached within
    // this loop.
    list.back().selected = i % 3 != 1;  // 8 of the 12
  }
  list.push_back(Candidate(kFsFat32, 50000, 1000));
  list.back().selected = true;  // the ninth
  // Index 12 is selected too but falls to the limit; the earlier entries keep their places.
  EXPECT_EQ(SuggestedCandidates(list), (std::vector<std::size_t>{0, 2, 3, 5, 6, 8, 9, 11}));
}

}  // namespace
}  // namespace tarnwick
