/*
 * Drives CIntelligentSearchController over in-memory devices with fake controllers, then checks
 * the scoring and selection of candidates on hand-built lists. The fakes, and the callback for its
 * range and position reports, append to one journal vector owned by the test, so comparing that
 * vector checks the order of calls across all of them. A scan test sets the device and adds the
 * controllers, runs the scan, and then compares journal, progress and counters. Where the bytes
 * matter, the device is filled with a pattern first and the fakes read it back through the device
 * the scan gave them. The later tests need no scan: tallies become evidence, evidence becomes a
 * relative score, and the score decides which sector ranges are kept.
 */
#include "recovery/IntelligentSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "scan/FileNode.h"
#include "storage/StorageDev.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::MemoryDev;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The expected journal lines spell out this size and its multiples as text (6144, 12288), so a
// change here has to be made in those strings too.
constexpr std::uint64_t kBlock = 6144;

// Sector s of the test devices: every byte is (s * 31 + i) & 0xFF, the first
// eight bytes the sector number.
void FillPattern(MemoryDev& dev) {
  // The sector number is written after the pattern because it replaces the first eight bytes. The
  // pattern alone repeats every 256 sectors (256 * 31 is a multiple of 256), so only the number
  // tells sector 0 from sector 256. FakeController::ReadChunk checks both parts and must be
  // changed together with this.
  for (std::uint64_t s = 0; s < dev.GetSectorCount(); ++s) {
    std::uint8_t* sector = dev.Sector(s);
    for (std::size_t i = 0; i < kSectorSize; ++i) sector[i] = static_cast<std::uint8_t>((s * 31 + i) & 0xFF);
    std::memcpy(sector, &s, sizeof s);
  }
}

// A memory device that records its reads (under a lock: the cache's reader
// and the scan thread both read it).
class RecordingDev : public MemoryDev {
 public:
  using MemoryDev::MemoryDev;
  // The count goes up before the read is tried, so sectors of a failed read are included. The lock
  // is held through the base class's read, which keeps reads from two threads from overlapping.
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sectorsRead_ += count;
    return MemoryDev::ReadSectors(buffer, first, count);
  }
  std::uint64_t SectorsRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sectorsRead_;
  }

 private:
  std::mutex mutex_;
  std::uint64_t sectorsRead_ = 0;
};

// A controller that writes every call into a shared journal and reads each
// chunk through the device it was given, checking the bytes.
class FakeController : public IFileSystemSearchController {
 public:
  // The journal is borrowed, not owned: the test declares it before the controllers so that it
  // outlives them.
  FakeController(std::string name, int kind, std::vector<std::string>* journal)
      : name_(std::move(name)), kind_(kind), journal_(journal) {}

  void SetDevice(IStorageDev* device) override {
    device_ = device;
    // A null device is noted as kind -1 instead of being dereferenced.
    Note("SetDevice kind " + std::to_string(device ? device->GetDeviceKind() : -1));
  }
  void SetChunkSectors(int sectors) override { Note("SetChunkSectors " + std::to_string(sectors)); }
  void BeginSearch() override { Note("BeginSearch"); }
  void EndSearch() override { Note("EndSearch"); }
  // The call is noted and counted before anything else happens, so the journal shows the chunk
  // even if the hook cancels the scan. The hook gets a block index, not a sector: first = 30720
  // gives 30720 / 6144 = 5.
  bool SearchChunk(std::uint64_t first, std::uint64_t count, ScanCounters& counters) override {
    Note("SearchChunk " + std::to_string(first) + " " + std::to_string(count));
    counters.Add(kCounterTotalFilesFound);
    counters.Add(64, 5);  // a working counter cleared before each block
    counters.Add(80, 1);  // one that runs on
    if (readChunk_) ReadChunk(first, count);
    if (onChunk_) onChunk_(first / kBlock);
    return true;
  }
  // The controller's kind is stored in the file system type so that a test can tell which
  // controller a candidate came from.
  void GetFoundPartitions(PartitionCandidateList& out) override {
    Note("GetFoundPartitions");
    auto candidate = std::make_unique<CSearchedPartitionInfo>();
    candidate->fileSystemType = kind_;
    out.push_back(std::move(candidate));
  }
  void SetRawFileIterator(RawFileIterator* iterator) override {
    Note(std::string("SetRawFileIterator") + (iterator ? "" : " null"));
  }
  int GetControllerKind() const override { return kind_; }
  // The returned node is empty; a test needs it only to tell a built tree from null.
  TreePtr BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n, int reserved1, int reserved2,
                        IDIRBuildCallback*) override {
    Note("BuildFileTree type " + std::to_string(partition->fileSystemType) + " n " + std::to_string(n) + " " +
         std::to_string(reserved1) + " " + std::to_string(reserved2) + (device ? "" : " null"));
    return TreePtr(new CFileSystemNode());
  }
  // The conditional binds more loosely than &&, so this reads: an NTFS fake takes kFsNtfs alone, a
  // FAT fake takes types up to 2, and a fake of another kind takes none.
  bool CanBuildTree(int fileSystemType) const override {
    return kind_ == kControllerNtfs ? fileSystemType == kFsNtfs : kind_ == kControllerFat && fileSystemType <= 2;
  }

  void SetReadChunk(bool on) { readChunk_ = on; }
  void SetOnChunk(std::function<void(std::uint64_t block)> f) { onChunk_ = std::move(f); }
  IStorageDev* Device() const { return device_; }
  // Pieces of 64 sectors that could not be read, and pieces whose bytes
  // were wrong.
  std::vector<std::uint64_t> failedPieces;
  // Goes up once for each wrong sector, so a single piece can add as much as 64. The tests compare
  // it with 0.
  std::uint64_t wrongPieces = 0;

 private:
  void Note(const std::string& what) { journal_->push_back(name_ + " " + what); }
  // Needs a device filled by FillPattern. A full block makes 6144 / 64 = 96 pieces, and the last
  // piece is cut to what remains: the chunk "12288 1" is one piece of one sector. A failed piece
  // is recorded by its first sector and its bytes are not checked, since the buffer may still hold
  // an earlier piece.
  void ReadChunk(std::uint64_t first, std::uint64_t count) {
    std::vector<std::uint8_t> piece(64 * kSectorSize);
    for (std::uint64_t s = first; s < first + count; s += 64) {
      const std::uint64_t n = std::min<std::uint64_t>(64, first + count - s);
      if (!device_->ReadSectors(piece.data(), s, n)) {
        failedPieces.push_back(s);
        continue;
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t number = 0;
        std::memcpy(&number, piece.data() + i * kSectorSize, sizeof number);
        // Byte 100 lies beyond the eight bytes of the number, so it checks the pattern itself. For
        // sector 3 it must be (3 * 31 + 100) & 0xFF = 193.
        if (number != s + i || piece[i * kSectorSize + 100] != static_cast<std::uint8_t>(((s + i) * 31 + 100) & 0xFF))
          ++wrongPieces;
      }
    }
  }

  std::string name_;
  int kind_;
  std::vector<std::string>* journal_;
  IStorageDev* device_ = nullptr;
  bool readChunk_ = false;
  std::function<void(std::uint64_t)> onChunk_;
};

// Records what the scan reports; cancels when told.
class RecordingCallback : public IIntelligentSearchCallback {
 public:
  explicit RecordingCallback(std::vector<std::string>* journal) : journal_(journal) {}
  void SetPosition(std::uint64_t block) override { journal_->push_back("SetPosition " + std::to_string(block)); }
  void SetRange(std::uint64_t low, std::uint64_t high) override {
    journal_->push_back("SetRange " + std::to_string(low) + " " + std::to_string(high));
  }
  int IsCancelled() override { return cancel.load() ? 1 : 0; }
  void PumpMessages() override { ++pumps; }
  void SetCounters(const ScanCounters& counters) override { seen.push_back(counters); }

  // Atomic, so that it can be set while a scan on another thread polls it.
  std::atomic<bool> cancel{false};
  int pumps = 0;
  // A copy of the counters from each report, which lets a test compare the values block by block
  // after the scan has ended.
  std::vector<ScanCounters> seen;

 private:
  std::vector<std::string>* journal_;
};

// The calls are the outer loop, because the scan takes all controllers through one step before the
// next. Names A, B with calls x, y give "A x", "B x", "A y", "B y".
std::vector<std::string> Expected(const std::vector<std::string>& names, const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls)
    for (const auto& name : names) out.push_back(name + " " + call);
  return out;
}

// Every scan logs its time: each test logs to a file of its own.
class FullScanTest : public ::testing::Test {
 protected:
  // The log is reset before it is opened, so LogText() holds only lines of the running test.
  // TearDown resets it again while dir_ still exists, as members are destroyed after TearDown.
  void SetUp() override {
    ResetLogForTesting();
    ASSERT_TRUE(InitLog((dir_ / "log.txt").c_str(), 0, kLogSinkFile));
  }
  void TearDown() override { ResetLogForTesting(); }
  std::string LogText() { return test::ReadFile(dir_ / "log.txt"); }

  test::TempDir dir_;
};

// The journal must match in full and in order, so an extra, missing or moved call fails the test.
// The odd last sector makes a third block of one sector, which shows that the tail of a device is
// searched with its true length.
TEST_F(FullScanTest, EveryControllerSeesEveryBlockInOrderThroughTheCache) {
  // Two full blocks and one of a single sector.
  RecordingDev dev(2 * kBlock + 1);
  FillPattern(dev);
  std::vector<std::string> journal;
  FakeController ntfs("NTFS", kControllerNtfs, &journal);
  FakeController fat("FAT", kControllerFat, &journal);
  FakeController raw("RAW", kControllerRaw, &journal);
  for (FakeController* c : {&ntfs, &fat, &raw}) c->SetReadChunk(true);

  CIntelligentSearchController search;
  search.SetDevice(&dev);
  for (FakeController* c : {&ntfs, &fat, &raw}) search.AddController(c);
  // This comes after AddController, and the null iterator reaches the controllers at once: its
  // journal lines stand before SetDevice, which is passed on when the scan runs.
  search.SetRawFileIterator(nullptr);
  RecordingCallback callback(&journal);
  ASSERT_TRUE(search.RunScan(&callback));
  PartitionCandidateList candidates;
  search.CollectFoundPartitions(candidates);

  const std::vector<std::string> names = {"NTFS", "FAT", "RAW"};
  std::vector<std::string> expected = Expected(
      names, {"SetRawFileIterator null", "SetDevice kind 4", "SetChunkSectors 6144", "BeginSearch"});
  expected.push_back("SetRange 0 3");
  for (const auto& [block, call] : std::vector<std::pair<int, std::string>>{
           {0, "SearchChunk 0 6144"}, {1, "SearchChunk 6144 6144"}, {2, "SearchChunk 12288 1"}}) {
    // SetPosition follows the block's last SearchChunk, so a reported position means that all
    // controllers are through with that block.
    for (const auto& e : Expected(names, {call})) expected.push_back(e);
    expected.push_back("SetPosition " + std::to_string(block));
  }
  for (const auto& e : Expected(names, {"EndSearch", "GetFoundPartitions"})) expected.push_back(e);
  EXPECT_THAT(journal, ElementsAreArray(expected));

  // The controllers read the right bytes, and the device was read once.
  for (FakeController* c : {&ntfs, &fat, &raw}) {
    EXPECT_TRUE(c->failedPieces.empty());
    EXPECT_EQ(c->wrongPieces, 0u);
  }
  // The device hands out 12289 sectors once, while the three controllers together take 3 * 12289 =
  // 36867 from the ring. A reread count of 0 shows that none of them had to go back to the device.
  EXPECT_EQ(dev.SectorsRead(), dev.GetSectorCount());
  const FullScanProgress progress = search.GetProgress();
  EXPECT_EQ(progress.rereadSectors, 0u);
  EXPECT_EQ(progress.ringSectors, 3 * dev.GetSectorCount());
  EXPECT_EQ(progress.blocksDone, 3u);
  EXPECT_EQ(progress.blockCount, 3u);
  EXPECT_EQ(progress.sectorsDone, 2 * kBlock + 1);
  EXPECT_EQ(progress.sectorCount, 2 * kBlock + 1);
  EXPECT_TRUE(progress.done);
  EXPECT_FALSE(progress.running);

  // Counters: the working counter at 64 starts from 0 in every block, the
  // others run on.
  EXPECT_EQ(callback.pumps, 3);
  ASSERT_EQ(callback.seen.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // Three controllers add 5 each, giving 15 in each block; without the clearing, the second
    // block would show 30. Counter 80 is not cleared and shows 3, 6, 9.
    EXPECT_EQ(callback.seen[k].Get(64), 15);
    EXPECT_EQ(callback.seen[k].Get(80), static_cast<std::int64_t>(3 * (k + 1)));
    EXPECT_EQ(callback.seen[k].Get(kCounterTotalFilesFound), static_cast<std::int64_t>(3 * (k + 1)));
  }
  EXPECT_EQ(search.GetCounters().Get(kCounterTotalFilesFound), 9);
  EXPECT_EQ(progress.counters.values, search.GetCounters().values);
  ASSERT_EQ(candidates.size(), 3u);
  // Candidates are collected in the order the controllers were added, not by kind or score.
  EXPECT_EQ(candidates[0]->fileSystemType, kControllerNtfs);
  EXPECT_EQ(candidates[2]->fileSystemType, kControllerRaw);
}

// A cancel takes effect between blocks. A raises it inside block 5, yet B still searches that
// block, so both controllers have seen the same sectors when the scan ends. Both ways of
// cancelling must give the same result.
TEST_F(FullScanTest, CancelDuringBlockFiveEndsBeforeBlockSix) {
  for (bool throughCallback : {true, false}) {
    SCOPED_TRACE(throughCallback ? "callback" : "Cancel()");
    MemoryDev dev(10 * kBlock);
    std::vector<std::string> journal;
    FakeController a("A", kControllerFat, &journal);
    FakeController b("B", kControllerRaw, &journal);
    CIntelligentSearchController search;
    RecordingCallback callback(&journal);
    a.SetOnChunk([&](std::uint64_t block) {
      if (block != 5) return;
      if (throughCallback)
        callback.cancel.store(true);
      else
        search.Cancel();
    });
    search.SetDevice(&dev);
    search.AddController(&a);
    search.AddController(&b);
    ASSERT_TRUE(search.RunScan(&callback));

    std::vector<std::string> chunks;
    for (const auto& line : journal)
      if (line.find("SearchChunk") != std::string::npos || line.find("EndSearch") != std::string::npos)
        chunks.push_back(line);
    std::vector<std::string> expected;
    // Blocks 0 to 5 for two controllers make 12 chunks, which is also why 12 files are counted
    // below.
    for (std::uint64_t k = 0; k <= 5; ++k)
      for (const char* name : {"A", "B"})
        expected.push_back(std::string(name) + " SearchChunk " + std::to_string(k * kBlock) + " 6144");
    expected.push_back("A EndSearch");
    expected.push_back("B EndSearch");
    EXPECT_THAT(chunks, ElementsAreArray(expected));
    // EndSearch is still called after a cancel, and no position or range is reported after it.
    EXPECT_EQ(journal.back(), "B EndSearch");
    EXPECT_EQ(search.GetProgress().blocksDone, 6u);
    EXPECT_EQ(search.GetCounters().Get(kCounterTotalFilesFound), 12);  // kept

    // The same controller scans again (a rescan after a cancel): the old
    // cancel does not end the new scan.
    a.SetOnChunk([](std::uint64_t) {});
    // The callback's flag belongs to the test and has to be cleared here. A cancel made through
    // Cancel() is not cleared by the test: starting the new scan has to drop it.
    callback.cancel.store(false);
    // Emptied so that the last line checked below can only come from the second scan.
    journal.clear();
    ASSERT_TRUE(search.RunScan(&callback));
    EXPECT_EQ(search.GetProgress().blocksDone, 10u);
    EXPECT_EQ(journal.back(), "B EndSearch");
  }
}

// Throws in block 1 alone. The base class runs first, so the chunk is in the journal and in the
// counters before the exception leaves.
class ThrowingController : public FakeController {
 public:
  using FakeController::FakeController;
  bool SearchChunk(std::uint64_t first, std::uint64_t count, ScanCounters& counters) override {
    FakeController::SearchChunk(first, count, counters);
    if (first == kBlock) throw std::runtime_error("bad structure");
    return true;
  }
};

// The exception ends the block, not the scan. C loses block 1 because it comes after B, A has
// already searched it, and in block 2 all three are called again, B included.
TEST_F(FullScanTest, ControllerThatThrowsCostsTheBlockForTheOnesAfterIt) {
  MemoryDev dev(3 * kBlock);
  std::vector<std::string> journal;
  FakeController a("A", kControllerNtfs, &journal);
  ThrowingController b("B", kControllerFat, &journal);
  FakeController c("C", kControllerRaw, &journal);
  CIntelligentSearchController search;
  search.SetDevice(&dev);
  // The list type is spelled out because &b is a ThrowingController*, and a braced list of mixed
  // pointer types has no deducible type.
  for (FakeController* x : std::initializer_list<FakeController*>{&a, &b, &c}) search.AddController(x);
  ASSERT_TRUE(search.RunScan(nullptr));
  std::vector<std::string> chunks;
  for (const auto& line : journal)
    if (line.find("SearchChunk") != std::string::npos) chunks.push_back(line);
  EXPECT_THAT(chunks, ElementsAre("A SearchChunk 0 6144", "B SearchChunk 0 6144", "C SearchChunk 0 6144",
                                  "A SearchChunk 6144 6144", "B SearchChunk 6144 6144",  // C skips block 1
                                  "A SearchChunk 12288 6144", "B SearchChunk 12288 6144",
                                  "C SearchChunk 12288 6144"));
  EXPECT_EQ(journal.back(), "C EndSearch");
}

// BeginSearch and EndSearch stay paired even when there is nothing between them, and the range is
// still reported, as 0 0. No raw file iterator was set, so no line for one appears.
TEST_F(FullScanTest, EmptyDeviceBeginsAndEndsWithoutChunks) {
  MemoryDev dev(0);
  std::vector<std::string> journal;
  FakeController a("A", kControllerRaw, &journal);
  CIntelligentSearchController search;
  search.SetDevice(&dev);
  search.AddController(&a);
  RecordingCallback callback(&journal);
  ASSERT_TRUE(search.RunScan(&callback));
  EXPECT_THAT(journal, ElementsAre("A SetDevice kind 4", "A SetChunkSectors 6144", "A BeginSearch", "SetRange 0 0",
                                   "A EndSearch"));
}

// The missing device is noticed before a controller is called, hence the empty journal. Even the
// scan time is not logged, and waiting for a scan that did not start gives false.
TEST_F(FullScanTest, NoDeviceRunsNothing) {
  std::vector<std::string> journal;
  FakeController a("A", kControllerRaw, &journal);
  CIntelligentSearchController search;
  search.AddController(&a);
  EXPECT_FALSE(search.RunScan(nullptr));
  EXPECT_FALSE(search.WaitScan());
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(LogText(), "");
}

TEST_F(FullScanTest, UnreadableBlockGoesToTheDeviceAndTheScanGoesOn) {
  RecordingDev dev(5 * kBlock);
  FillPattern(dev);
  // Sector 12288 + 3000 = 15288, inside block 2 and away from its edges, so that readable pieces
  // lie on both sides of it.
  const std::uint64_t bad = 2 * kBlock + 3000;
  dev.FailSector(bad);
  std::vector<std::string> journal;
  FakeController a("A", kControllerFat, &journal);
  FakeController b("B", kControllerRaw, &journal);
  a.SetReadChunk(true);
  b.SetReadChunk(true);
  CIntelligentSearchController search;
  search.SetDevice(&dev);
  search.AddController(&a);
  search.AddController(&b);
  ASSERT_TRUE(search.RunScan(nullptr));

  // Only the 64-sector piece holding the bad sector failed, for both; every
  // other piece of block 2 was read from the device, the other blocks from
  // the ring.
  const std::uint64_t badPiece = bad - (bad - 2 * kBlock) % 64;
  EXPECT_THAT(a.failedPieces, ElementsAre(badPiece));
  EXPECT_THAT(b.failedPieces, ElementsAre(badPiece));
  EXPECT_EQ(a.wrongPieces + b.wrongPieces, 0u);
  EXPECT_EQ(search.GetProgress().blocksDone, 5u);
  // Both controllers read the whole of block 2 from the device, 2 * 6144 = 12288 sectors; the
  // sectors of the failed piece are included.
  EXPECT_EQ(search.GetProgress().rereadSectors, 2 * kBlock);

  // One line for the bad block, then the scan time ("%f": six decimals).
  const std::string log = LogText();
  // The line names the 1024-sector run that failed, not the bad sector: 14336 is 12288 + 2048, and
  // sector 15288 lies between 14336 and 15359.
  const std::string first = "batch_read_sector start 14336, count: 1024\r\nscan time: ";
  const std::string last = " second\r\n";
  // An assertion, not an expectation: on a shorter log the unsigned subtractions below would wrap
  // around.
  ASSERT_GT(log.size(), first.size() + last.size()) << log;
  EXPECT_EQ(log.substr(0, first.size()), first);
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  const std::string seconds = log.substr(first.size(), log.size() - first.size() - last.size());
  EXPECT_EQ(seconds.find_first_not_of("0123456789."), std::string::npos) << seconds;
  // One digit, the point and six decimals make at least 8 characters. In "0.012345" the point is
  // at index 8 - 7 = 1.
  ASSERT_GE(seconds.size(), 8u) << seconds;
  EXPECT_EQ(seconds[seconds.size() - 7], '.') << seconds;
}

// A controller that waits in a chosen block until the test lets it go.
class GateController : public FakeController {
 public:
  using FakeController::FakeController;
  // The chunk is noted and counted before the wait. The predicate makes the order of Open() and
  // the wait unimportant: if the gate is already open, the wait returns at once.
  bool SearchChunk(std::uint64_t first, std::uint64_t count, ScanCounters& counters) override {
    FakeController::SearchChunk(first, count, counters);
    if (first == 2 * kBlock) {
      std::unique_lock<std::mutex> lock(mutex_);
      opened_.wait(lock, [&] { return open_; });
    }
    return true;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  // Guarded by mutex_, since the test's thread sets it while the scan's thread reads it.
  bool open_ = false;
};

// The gate stops the scan at a known point, so the polled numbers can be compared exactly. The
// device, journal and gate are declared before the search and therefore outlive it, which a scan
// on another thread needs.
TEST_F(FullScanTest, ProgressCanBePolledFromAnotherThread) {
  MemoryDev dev(4 * kBlock + 10);
  std::vector<std::string> journal;
  GateController gate("G", kControllerRaw, &journal);
  CIntelligentSearchController search;
  search.SetDevice(&dev);
  search.AddController(&gate);
  ASSERT_TRUE(search.StartScan(nullptr));
  EXPECT_FALSE(search.StartScan(nullptr));  // one at a time

  FullScanProgress p;
  // The deadline keeps a scan that never reaches block 2 from hanging the test; the checks after
  // the loop then fail instead.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    p = search.GetProgress();
    std::this_thread::sleep_for(1ms);
  } while (p.blocksDone < 2 && std::chrono::steady_clock::now() < deadline);
  // Gives a scan that wrongly ran past the gate time to show it, before the progress is read
  // again.
  std::this_thread::sleep_for(20ms);
  p = search.GetProgress();
  EXPECT_EQ(p.blocksDone, 2u);  // the gate holds block 2
  EXPECT_EQ(p.sectorsDone, 2 * kBlock);
  EXPECT_EQ(p.blockCount, 5u);
  EXPECT_EQ(p.sectorCount, 4 * kBlock + 10);
  // The gate adds to the counter before it waits, yet only 2 is seen: progress shows the counters
  // of finished blocks, in step with blocksDone.
  EXPECT_EQ(p.counters.Get(kCounterTotalFilesFound), 2);
  EXPECT_TRUE(p.running);
  EXPECT_FALSE(search.IsDone());
  EXPECT_GT(p.elapsedSeconds, 0.0);

  // Must come before WaitScan(), which would otherwise wait for a scan held at the gate.
  gate.Open();
  EXPECT_TRUE(search.WaitScan());
  p = search.GetProgress();
  EXPECT_TRUE(p.done);
  EXPECT_EQ(p.blocksDone, 5u);
  EXPECT_EQ(p.sectorsDone, 4 * kBlock + 10);
  EXPECT_EQ(p.counters.Get(kCounterTotalFilesFound), 5);
  // After the scan the controller's device (the cache) is gone; nothing
  // below touches it.
}

// Controllers are asked in the order they were added. RAW comes first but cannot build, so type 2
// goes to FAT; FAT turns type 3 down, so it goes to NTFS. The raw type and the null candidate give
// null without a BuildFileTree call in the journal. No scan is needed beforehand.
TEST_F(FullScanTest, TreeIsBuiltByTheFirstControllerThatCan) {
  std::vector<std::string> journal;
  FakeController ntfs("NTFS", kControllerNtfs, &journal);
  FakeController fat("FAT", kControllerFat, &journal);
  FakeController raw("RAW", kControllerRaw, &journal);
  CIntelligentSearchController search;
  for (FakeController* c : {&raw, &fat, &ntfs}) search.AddController(c);
  MemoryDev dev(10);
  CSearchedPartitionInfo candidate;
  candidate.fileSystemType = kFsFat32;
  EXPECT_NE(search.BuildFileTree(&candidate, &dev, 4, nullptr), nullptr);
  candidate.fileSystemType = kFsNtfs;
  EXPECT_NE(search.BuildFileTree(&candidate, &dev, 0, nullptr), nullptr);
  candidate.fileSystemType = kFsRaw;
  EXPECT_EQ(search.BuildFileTree(&candidate, &dev, 1, nullptr), nullptr);
  EXPECT_EQ(search.BuildFileTree(nullptr, &dev, 1, nullptr), nullptr);
  EXPECT_THAT(journal, ElementsAre("FAT BuildFileTree type 2 n 4 0 0", "NTFS BuildFileTree type 3 n 0 0 0"));
}

// --- Scoring and selection ---------------------------------------------------

std::unique_ptr<CSearchedPartitionInfo> Candidate(std::int64_t first, std::int64_t count, std::int64_t t1,
                                                  std::int64_t t2, std::int64_t t3) {
  // The three tallies go to raw file matches, index matches and score. With the first two at 0 the
  // evidence equals t3, which the scoring tests use to set it directly.
  auto c = std::make_unique<CSearchedPartitionInfo>();
  c->firstSector = first;
  c->sectorCount = count;
  c->rawFileMatches = t1;
  c->indexMatches = t2;
  c->score = t3;
  return c;
}

TEST(CandidateScoringTest, EvidenceWeighsTheTallies) {
  // An index match weighs 15 times a raw file match: 2 * (15 * 2 + 3) + 5 = 71.
  EXPECT_EQ(CandidateEvidence(*Candidate(0, 1, 3, 2, 5)), 2 * (15 * 2 + 3) + 5);
  EXPECT_EQ(CandidateEvidence(*Candidate(0, 1, 0, 0, 1)), 1);  // a fresh candidate
  // Thirty times a quarter of the maximum does not fit in 64 bits. The result must stop at the
  // limit, because a wrapped value would turn the strongest candidate into a negative one. The
  // smallest tally is held at the lower limit in the same way.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 4;
  EXPECT_EQ(CandidateEvidence(*Candidate(0, 1, 0, big, 0)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(CandidateEvidence(*Candidate(0, 1, std::numeric_limits<std::int64_t>::min(), 0, 0)),
            std::numeric_limits<std::int64_t>::min());
}

TEST(CandidateScoringTest, ScoresAreDampedAndRelativeToTheBest) {
  // Evidence of 2 or more is replaced by its natural logarithm, smaller values stay as they are,
  // and the results are divided by the damped value of the largest evidence. So 10 beside 100
  // scores ln 10 / ln 100 = 0.5. In the case of 2 and 1 the divisor is ln 2, about 0.69, so
  // evidence 1 scores about 1.44 and sorts ahead of evidence 2, which scores 1.0. Negative
  // evidence keeps its sign.
  const struct {
    const char* name;
    std::vector<std::int64_t> evidence;  // as T3 alone, in list order
    std::vector<std::int64_t> sortedEvidence;
    std::vector<double> sortedScores;
  } cases[] = {
      {"single r = 1", {1}, {1}, {1.0}},
      {"all below 2", {0, 1, -3}, {1, 0, -3}, {1.0, 0.0, -3.0}},
      {"logarithms", {10, 1, 100, 0}, {100, 10, 1, 0}, {1.0, 0.5, 1 / std::log(100.0), 0.0}},
      {"below 2 beside larger ones", {2, 1}, {1, 2}, {1 / std::log(2.0), 1.0}},
      {"empty", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionCandidateList list;
    for (std::int64_t r : c.evidence) list.push_back(Candidate(0, 1, 0, 0, r));
    const ScoredCandidateList scored = ScoreCandidates(std::move(list));
    ASSERT_EQ(scored.size(), c.sortedEvidence.size());
    for (std::size_t i = 0; i < scored.size(); ++i) {
      EXPECT_EQ(CandidateEvidence(*scored[i].partition), c.sortedEvidence[i]) << i;
      EXPECT_DOUBLE_EQ(scored[i].score, c.sortedScores[i]) << i;
      // Scoring leaves the candidates unselected; that is the work of SelectCandidates.
      EXPECT_FALSE(scored[i].selected);
    }
  }
}

TEST(CandidateScoringTest, EqualScoresKeepTheirOrder) {
  PartitionCandidateList list;
  for (std::int64_t first : {10, 20, 30, 40, 50}) list.push_back(Candidate(first, 1, 0, 0, first == 30 ? 50 : 7));
  // The null entry must be dropped: five results are expected from six entries. The four
  // candidates with evidence 7 tie and stay in list order behind the one with 50.
  list.insert(list.begin() + 2, nullptr);
  const ScoredCandidateList scored = ScoreCandidates(std::move(list));
  std::vector<std::int64_t> firsts;
  for (const auto& s : scored) firsts.push_back(s.partition->firstSector);
  EXPECT_THAT(firsts, ElementsAre(30, 10, 20, 40, 50));
}

TEST(CandidateSelectionTest, ChoosesNonOverlappingCandidatesByScore) {
  struct Row {
    std::int64_t first;
    std::int64_t count;
    double score;
  };
  // Ranges are half-open and are taken from the highest score down, each kept if it fits the
  // device and meets no range already kept. In the splitting case 400-600 goes first with 1.0;
  // 350-450, 599-601 and 0-1000 overlap it and fall out; 0-400 and 600-1000 only touch it and
  // stay. In the huge case, adding the count to the first sector would overflow.
  const struct {
    const char* name;
    std::uint64_t deviceSectors;
    std::vector<Row> rows;
    std::vector<bool> selected;
  } cases[] = {
      {"same sectors: the higher score", 1000, {{0, 500, 0.4}, {0, 500, 0.9}}, {false, true}},
      {"same sectors and score: the first", 1000, {{0, 500, 0.5}, {0, 500, 0.5}}, {true, false}},
      {"score 0 or below never", 1000, {{0, 100, 0.0}, {200, 100, -1.0}, {400, 100, 0.1}}, {false, false, true}},
      {"adjacent ranges both", 1000, {{0, 100, 1.0}, {100, 100, 0.5}, {200, 800, 0.2}}, {true, true, true}},
      {"a big one shuts out those inside it", 1000, {{0, 1000, 1.0}, {100, 100, 0.5}}, {true, false}},
      {"a small better one splits the space",
       1000,
       {{0, 1000, 0.5}, {400, 200, 1.0}, {0, 400, 0.3}, {350, 100, 0.9}, {600, 400, 0.2}, {599, 2, 0.8}},
       {false, true, true, false, true, false}},
      {"not past the device's end", 1000, {{900, 101, 1.0}, {900, 100, 0.5}}, {false, true}},
      {"nothing empty, negative or huge",
       1000,
       {{10, 0, 1.0}, {-5, 10, 1.0}, {10, std::numeric_limits<std::int64_t>::max(), 1.0}, {10, 5, 0.1}},
       {false, false, false, true}},
      {"empty device", 0, {{0, 1, 1.0}}, {false}},
      {"unsorted list: score decides, then list order",
       1000,
       {{0, 10, 0.2}, {5, 10, 0.7}, {0, 5, 0.7}, {20, 10, 0.1}},
       {false, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScoredCandidateList list;
    // The entries start out selected, so a row expected to be false also shows that
    // SelectCandidates clears old marks.
    for (const Row& row : c.rows) list.push_back(ScoredCandidate{Candidate(row.first, row.count, 0, 0, 1), row.score, true});
    SelectCandidates(list, c.deviceSectors);
    // The list keeps its order through the selection, so the marks can be compared with the rows
    // by position.
    std::vector<bool> got;
    for (const auto& s : list) got.push_back(s.selected);
    EXPECT_EQ(got, c.selected);
  }
}

TEST(CandidateSelectionTest, FatCandidateRangeBeginsAtItsPartitionStart) {
  // A FAT volume filling a 10000-sector device: data from sector 45, 10000
  // sectors counted from the partition start at 0. A candidate of another
  // kind with the same numbers would run past the end.
  auto fat = std::make_unique<CFATSearchedPartitionInfo>();
  // Measured from its original first sector, this range is 0 to 10000 and just fits. The plain
  // candidate below is measured from sector 45 and would end at 10045.
  fat->firstSector = 45;
  fat->originalFirstSector = 0;
  fat->sectorCount = 10000;
  auto other = std::make_unique<CSearchedPartitionInfo>();
  other->firstSector = 45;
  other->originalFirstSector = 0;
  other->sectorCount = 10000;
  // A FAT candidate whose partition start lies before another selected one.
  auto late = std::make_unique<CFATSearchedPartitionInfo>();
  late->firstSector = 12100;
  // Counted from here the range starts 10 sectors before the end of the 11000-12000 candidate.
  // Counted from sector 12100 it would be clear of it.
  late->originalFirstSector = 11990;
  late->sectorCount = 1000;
  auto before = std::make_unique<CSearchedPartitionInfo>();
  before->firstSector = 11000;
  before->sectorCount = 1000;
  ScoredCandidateList list;
  list.push_back(ScoredCandidate{std::move(fat), 1.0, false});
  // The tie at 1.0 is settled by list order, so the FAT candidate has to stand first to win on the
  // larger device.
  list.push_back(ScoredCandidate{std::move(other), 1.0, false});
  list.push_back(ScoredCandidate{std::move(before), 0.9, false});
  list.push_back(ScoredCandidate{std::move(late), 0.8, false});
  SelectCandidates(list, 10000);
  EXPECT_TRUE(list[0].selected);
  EXPECT_FALSE(list[1].selected);
  // The same list is selected again: the marks of the first call do not carry over, and the two
  // later candidates now lie within the device.
  SelectCandidates(list, 20000);
  EXPECT_TRUE(list[0].selected);
  EXPECT_FALSE(list[1].selected);  // overlaps the FAT volume
  EXPECT_TRUE(list[2].selected);
  EXPECT_FALSE(list[3].selected);  // its partition start lies in the one before
}

TEST(CandidateSelectionTest, ScoredThenSelectedEndToEnd) {
  // Two candidates over the same sectors with different evidence, and one
  // elsewhere with none.
  PartitionCandidateList list;
  // The evidence is 2 * 1 + 30 = 32 here and 2 * (15 * 3 + 4) + 100 = 198 for the next one, so
  // scoring reverses the two.
  list.push_back(Candidate(2048, 100000, 1, 0, 30));   // r = 32
  list.push_back(Candidate(2048, 100000, 4, 3, 100));  // r = 198
  list.push_back(Candidate(200000, 5000, 0, 0, 0));    // r = 0
  ScoredCandidateList scored = ScoreCandidates(std::move(list));
  SelectCandidates(scored, 300000);
  ASSERT_EQ(scored.size(), 3u);
  EXPECT_EQ(scored[0].partition->score, 100);
  EXPECT_DOUBLE_EQ(scored[0].score, 1.0);
  EXPECT_TRUE(scored[0].selected);
  EXPECT_DOUBLE_EQ(scored[1].score, std::log(32.0) / std::log(198.0));
  EXPECT_FALSE(scored[1].selected);
  EXPECT_EQ(scored[2].score, 0.0);
  // Its range is free and inside the device, but a score of 0 is not enough to be selected.
  EXPECT_FALSE(scored[2].selected);
}

}  // namespace
}  // namespace tarnwick
