#include "storage/StorageDevCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "storage/StorageTestUtil.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::MemoryDev;
using test::PatternSectors;

constexpr std::uint64_t kBlock = StorageDevieBufferAsyn::kBlockSectors;
constexpr std::uint64_t kStep = StorageDevieBufferAsyn::kStepSectors;

std::vector<std::uint8_t> Pattern(std::uint64_t sectors) {
  const std::string bytes = PatternSectors(0, sectors);
  return {bytes.begin(), bytes.end()};
}

// A memory device that records every read and whose length can be changed.
class RecordingDev : public IStorageDev {
 public:
  explicit RecordingDev(std::uint64_t sectors) : inner_(Pattern(sectors)), length_(sectors) {}

  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.emplace_back(first, count);
    return inner_.ReadSectors(buffer, first, count);
  }
  std::uint64_t GetSectorCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return length_;
  }
  int GetDeviceKind() const override { return kDevKindDisk; }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  void SetLength(std::uint64_t sectors) {
    std::lock_guard<std::mutex> lock(mutex_);
    length_ = sectors;
  }
  MemoryDev& Inner() { return inner_; }

 private:
  std::mutex mutex_;
  MemoryDev inner_;
  std::uint64_t length_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads_;
};

// A device whose reads block until Release.
class BlockingDev : public IStorageDev {
 public:
  bool ReadSectors(void* buffer, std::uint64_t, std::uint64_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    std::memset(buffer, 0, count * kSectorSize);
    return true;
  }
  std::uint64_t GetSectorCount() override { return 100 * kBlock; }
  int GetDeviceKind() const override { return kDevKindDisk; }

  bool WaitEntered(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

// Polls until pred holds or 10 s pass.
template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string Read(IStorageDev& dev, std::uint64_t first, std::uint64_t count, bool* ok) {
  std::string bytes(count * kSectorSize, '\x5A');
  *ok = dev.ReadSectors(bytes.data(), first, count);
  return bytes;
}

TEST(StorageDevCacheTest, ReaderFillsBlocksInOrderByStepsCutAtTheEnd) {
  RecordingDev dev(10000);
  StorageDevCache cache(&dev);
  EXPECT_EQ(cache.GetDeviceKind(), kDevKindCached);
  ASSERT_TRUE(WaitUntil([&] { return cache.GetFilledBlockCount() == 2; }));

  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, kStep},    {1024, kStep}, {2048, kStep}, {3072, kStep}, {4096, kStep}, {5120, kStep},  // block 0
      {6144, kStep}, {7168, kStep}, {8192, kStep}, {9216, 784},                                  // 3856 sectors
  };
  EXPECT_EQ(dev.Reads(), expected);

  // Both blocks serve reads without touching the device; the second holds
  // exactly 3856 sectors.
  bool ok = false;
  EXPECT_EQ(Read(cache, 6144, 3856, &ok), PatternSectors(6144, 3856));
  EXPECT_TRUE(ok);
  EXPECT_EQ(dev.Reads().size(), expected.size());
  EXPECT_EQ(cache.GetDirectReadSectors(), 0u);

  // Releasing both ends the stream: nothing more will come.
  ASSERT_TRUE(cache.WaitForBlock());
  cache.ReleaseBlock();
  ASSERT_TRUE(cache.WaitForBlock());
  cache.ReleaseBlock();
  EXPECT_FALSE(cache.WaitForBlock());
  cache.ReleaseBlock();  // a release too many changes nothing
  EXPECT_EQ(cache.GetFilledBlockCount(), 0u);
  // Released blocks keep serving until their slot is filled again.
  EXPECT_EQ(Read(cache, 6140, 8, &ok), PatternSectors(6140, 8));
  EXPECT_TRUE(ok);
  EXPECT_EQ(cache.GetDirectReadSectors(), 0u);

  // The length is the device's, asked each time.
  EXPECT_EQ(cache.GetSectorCount(), 10000u);
  dev.SetLength(12000);
  EXPECT_EQ(cache.GetSectorCount(), 12000u);
}

TEST(StorageDevCacheTest, ServesExactBytesFromRingOrDevice) {
  const std::uint64_t sectors = 3 * kBlock + 1568;  // four blocks, the last short
  RecordingDev dev(sectors);
  StorageDevCache cache(&dev);
  ASSERT_TRUE(WaitUntil([&] { return cache.GetFilledBlockCount() == 4; }));
  const std::size_t readerReads = dev.Reads().size();
  const std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

  const struct {
    const char* name;
    std::uint64_t first;
    std::uint64_t count;
    bool ok;
    bool fromRing;
  } cases[] = {
      {"aligned in the first block", 0, 8, true, true},
      {"unaligned in the second block", 6150, 3, true, true},
      {"one whole block", kBlock, kBlock, true, true},
      {"straddling two blocks", kBlock - 8, 16, true, true},
      {"over three blocks", 6000, kBlock + 300, true, true},
      {"the whole device", 0, sectors, true, true},
      {"last sectors of the device", sectors - 10, 10, true, true},
      {"last sector", sectors - 1, 1, true, true},
      {"running past the end", sectors - 5, 10, false, false},
      {"starting at the end", sectors, 1, false, false},
      {"far past the end", 1u << 30, 2, false, false},
      {"range that wraps around", maxU64 - 1, 4, false, false},
      {"nothing", 100, 0, true, true},
  };
  std::uint64_t direct = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    const std::string got = Read(cache, c.first, c.count, &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok && c.count) {
      EXPECT_EQ(got, PatternSectors(c.first, c.count));
    }
    if (!c.fromRing) direct += c.count;
    EXPECT_EQ(cache.GetDirectReadSectors(), direct);
  }
  // Each device read was one whole request, made only for the cases the
  // ring could not serve.
  const auto reads = dev.Reads();
  ASSERT_EQ(reads.size(), readerReads + 4);
  EXPECT_EQ(reads[readerReads], std::make_pair(sectors - 5, std::uint64_t{10}));
  EXPECT_EQ(reads[readerReads + 3], std::make_pair(maxU64 - 1, std::uint64_t{4}));
}

TEST(StorageDevCacheTest, ViewsSectorsInTheBlockBeingScannedInPlace) {
  const std::uint64_t sectors = 2 * kBlock + 100;
  RecordingDev dev(sectors);
  StorageDevCache cache(&dev);
  ASSERT_TRUE(WaitUntil([&] { return cache.GetFilledBlockCount() == 3; }));
  auto text = [](ByteView v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size()); };
  // The first block: in place, with the absolute offset of its bytes.
  const ByteView inFirst = cache.ViewInCurrentBlock(10, 20);
  ASSERT_EQ(inFirst.size(), 20u * 512);
  EXPECT_EQ(text(inFirst), PatternSectors(10, 20));
  EXPECT_EQ(inFirst.deviceOffset(), 10u * 512);
  EXPECT_EQ(cache.ViewInCurrentBlock(0, kBlock).size(), kBlock * 512);
  // Past the block, in the next one, or nothing: no view.
  EXPECT_TRUE(cache.ViewInCurrentBlock(kBlock - 2, 4).empty());
  EXPECT_TRUE(cache.ViewInCurrentBlock(kBlock + 1, 4).empty());
  EXPECT_TRUE(cache.ViewInCurrentBlock(5, 0).empty());
  EXPECT_TRUE(cache.ViewInCurrentBlock(std::numeric_limits<std::uint64_t>::max() - 1, 4).empty());
  // Once the first block is released, the second one is viewed.
  cache.ReleaseBlock();
  EXPECT_TRUE(cache.ViewInCurrentBlock(10, 20).empty());
  EXPECT_EQ(text(cache.ViewInCurrentBlock(kBlock + 3, 7)), PatternSectors(kBlock + 3, 7));
  EXPECT_EQ(cache.GetDirectReadSectors(), 0u);
}

TEST(StorageDevCacheTest, ConsumerWalksADeviceLongerThanTheRing) {
  const std::uint64_t blocks = 45;  // the ring wraps twice
  const std::uint64_t sectors = blocks * kBlock - 100;
  RecordingDev dev(sectors);
  StorageDevCache cache(&dev);
  for (std::uint64_t k = 0; k < blocks; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(cache.WaitForBlock());
    const std::uint64_t first = k * kBlock;
    const std::uint64_t count = std::min(kBlock, sectors - first);
    bool ok = false;
    // The block itself and a piece of it come from memory.
    const std::uint64_t before = cache.GetDirectReadSectors();
    EXPECT_EQ(Read(cache, first, count, &ok), PatternSectors(first, count));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Read(cache, first + 17, 5, &ok), PatternSectors(first + 17, 5));
    EXPECT_EQ(cache.GetDirectReadSectors(), before);
    // A read reaching back into the block released just before: from memory
    // while the reader has not refilled that slot, else from the device.
    if (k > 0) {
      EXPECT_EQ(Read(cache, first - 3, 6, &ok), PatternSectors(first - 3, 6));
      EXPECT_TRUE(ok);
    }
    cache.ReleaseBlock();
  }
  EXPECT_FALSE(cache.WaitForBlock());

  // Every sector was read by the reader exactly once, in order (the
  // six-sector reads are the consumer's own).
  std::uint64_t next = 0;
  for (const auto& [first, count] : dev.Reads()) {
    if (count == 6) continue;
    EXPECT_EQ(first, next);
    next = first + count;
  }
  EXPECT_EQ(next, sectors);
}

TEST(StorageDevCacheTest, ReaderKeepsAtMostTwentyBlocksAhead) {
  RecordingDev dev(30 * kBlock);
  StorageDevCache cache(&dev);
  ASSERT_TRUE(WaitUntil([&] { return cache.GetFilledBlockCount() == 20; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cache.GetFilledBlockCount(), 20u);
  EXPECT_EQ(dev.Reads().size(), 20 * (kBlock / kStep));

  // A block beyond the ring goes to the device; releasing one lets the
  // reader fill the next.
  bool ok = false;
  EXPECT_EQ(Read(cache, 25 * kBlock, 4, &ok), PatternSectors(25 * kBlock, 4));
  EXPECT_TRUE(ok);
  EXPECT_EQ(cache.GetDirectReadSectors(), 4u);
  cache.ReleaseBlock();
  ASSERT_TRUE(WaitUntil([&] { return dev.Reads().size() == 21 * (kBlock / kStep) + 1; }));
  ASSERT_TRUE(WaitUntil([&] { return cache.GetFilledBlockCount() == 20; }));
  EXPECT_EQ(Read(cache, 20 * kBlock + 1, 2, &ok), PatternSectors(20 * kBlock + 1, 2));
  EXPECT_EQ(cache.GetDirectReadSectors(), 4u);
}

class StorageDevCacheLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogForTesting();
    ASSERT_TRUE(InitLog((dir_ / "log.txt").c_str(), 0, kLogSinkFile));
  }
  void TearDown() override { ResetLogForTesting(); }
  std::string LogText() { return test::ReadFile(dir_ / "log.txt"); }

  test::TempDir dir_;
};

TEST_F(StorageDevCacheLogTest, UnreadableBlockIsZeroFilledLoggedOnceAndReadFromTheDevice) {
  const std::uint64_t sectors = 6 * kBlock;
  RecordingDev dev(sectors);
  const std::uint64_t bad = 3 * kBlock + 1500;  // in the second step of block 3
  dev.Inner().FailSector(bad);
  {
    StorageDevCache cache(&dev);
    for (std::uint64_t k = 0; k < 6; ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(cache.WaitForBlock());
      const std::uint64_t before = cache.GetDirectReadSectors();
      bool ok = false;
      const std::uint64_t first = k * kBlock + 10;
      EXPECT_EQ(Read(cache, first, 8, &ok), PatternSectors(first, 8));
      EXPECT_TRUE(ok);
      // Block 3 holds nothing: its sectors come from the device, where the
      // bad one fails and the others read.
      EXPECT_EQ(cache.GetDirectReadSectors() - before, k == 3 ? 8u : 0u);
      if (k == 3) {
        Read(cache, bad, 1, &ok);
        EXPECT_FALSE(ok);
        // A read that spans the bad block is not pieced together.
        EXPECT_EQ(Read(cache, 4 * kBlock - 2, 4, &ok), PatternSectors(4 * kBlock - 2, 4));
        EXPECT_TRUE(ok);
      }
      cache.ReleaseBlock();
    }
  }
  EXPECT_EQ(LogText(), "batch_read_sector start 19456, count: 1024\r\n");
  // The block's remaining steps were not read by the reader.
  for (const auto& [first, count] : dev.Reads())
    EXPECT_FALSE(first > bad && first < 4 * kBlock && count == kStep) << first;
}

TEST(StorageDevCacheTest, EmptyDeviceStartsNoReading) {
  RecordingDev dev(0);
  StorageDevCache cache(&dev);
  EXPECT_FALSE(cache.WaitForBlock());
  bool ok = true;
  Read(cache, 0, 1, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(cache.ReadSectors(nullptr, 0, 0));
  EXPECT_EQ(dev.Reads().size(), 1u);  // only the read above
}

TEST(StorageDevCacheTest, DestructionEndsAReaderWaitingOnAFullRing) {
  const int readersBefore = StorageDevCache::LiveReaderCount();
  RecordingDev dev(40 * kBlock);
  auto cache = std::make_unique<StorageDevCache>(&dev);
  ASSERT_TRUE(WaitUntil([&] { return cache->GetFilledBlockCount() == 20; }));
  const auto start = std::chrono::steady_clock::now();
  cache.reset();
  // Woken, not abandoned: the reader has ended by the time the destructor
  // returns. (Only a hang is timed, with room for a busy machine.)
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(StorageDevCache::LiveReaderCount(), readersBefore);
  EXPECT_EQ(dev.Reads().size(), 20 * (kBlock / kStep));
}

TEST(StorageDevCacheTest, DestructionReturnsInTimeWhileTheDeviceReadHangs) {
  const int readersBefore = StorageDevCache::LiveReaderCount();
  BlockingDev dev;
  auto cache = std::make_unique<StorageDevCache>(&dev);
  ASSERT_TRUE(dev.WaitEntered(5s));
  const auto start = std::chrono::steady_clock::now();
  cache.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);  // it waited for the reader first
  EXPECT_LT(took, 5s);     // and then gave up on it instead of hanging
  // The reader lives on inside the read; once the read returns it ends
  // without another device read.
  EXPECT_EQ(StorageDevCache::LiveReaderCount(), readersBefore + 1);
  dev.Release();
  EXPECT_TRUE(WaitUntil([&] { return StorageDevCache::LiveReaderCount() == readersBefore; }));
  EXPECT_EQ(dev.Entered(), 1);
}

TEST(StorageDevCacheTest, ConsumerReadsWhileTheReaderRuns) {
  // The consumer reads around its block (and far ahead) while the reader
  // keeps filling; every answer must be the device's bytes.
  const std::uint64_t blocks = 30;
  RecordingDev dev(blocks * kBlock);
  StorageDevCache cache(&dev);
  std::uint64_t seed = 12345;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    ASSERT_TRUE(cache.WaitForBlock());
    for (int i = 0; i < 50; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const std::uint64_t first = (seed >> 20) % (blocks * kBlock - 64);
      const std::uint64_t count = 1 + (seed >> 50) % 64;
      bool ok = false;
      ASSERT_EQ(Read(cache, first, count, &ok), PatternSectors(first, count)) << first << "+" << count;
      ASSERT_TRUE(ok);
    }
    cache.ReleaseBlock();
  }
}

}  // namespace
}  // namespace tarnwick
