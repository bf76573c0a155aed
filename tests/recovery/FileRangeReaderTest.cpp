// Reading parts of a found file through its extents: offsets across runs
// and blocks, sparse runs, the end of the file, the byte budget,
// cancellation and unreadable sectors.
#include <gtest/gtest.h>

#include "recovery/FileRangeReader.h"
#include "RecoveryWriterTestSupport.h"

namespace tarnwick {
namespace {

using test::DeviceBytes;
using test::MemoryDev;
using test::RecordingCallback;
using test::Runs;
using test::TestTree;

std::string ReadAt(FileRangeReader& reader, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  const std::int64_t n = reader.Read(offset, out.data(), length);
  if (n < 0) return "failed";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(FileRangeReader, PiecesComeFromTheirRuns) {
  // Partition at sector 10, clusters of 4 sectors (2 KiB); the device holds
  // 400 sectors.
  MemoryDev dev(400);
  test::FillPattern(dev);
  TestTree tree(10, 4);
  // 3 clusters at 20, a sparse cluster, 40 clusters (80 KiB, past a 64 KiB
  // block) at 50: the file is cut at its size inside the last run.
  const std::int64_t size = 3 * 2048 + 2048 + 40 * 2048 - 100;
  CFileNode* file = tree.AddFile(tree.Root(), u"clip.mp4", size, Runs({{20, 3}, {kSparseRunStart, 1}, {50, 40}}));
  const std::string whole = DeviceBytes(dev, 10 + 80, 3 * 2048) + std::string(2048, '\0') +
                            DeviceBytes(dev, 10 + 200, 40 * 2048 - 100);
  RecordingCallback callback;
  FileRangeReader reader(dev, *file, &callback, 1 << 20);
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.Size(), static_cast<std::uint64_t>(size));
  struct Case {
    std::uint64_t offset;
    std::size_t length;
  } cases[] = {
      {0, 16},              // the head
      {2040, 20},           // across two clusters of the first run
      {6000, 300},          // from the first run into the sparse one
      {8190, 10},           // from the sparse run into the last one
      {65530, 20},          // across a block boundary
      {static_cast<std::uint64_t>(size) - 50, 50},  // the tail
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadAt(reader, c.offset, c.length), whole.substr(static_cast<std::size_t>(c.offset), c.length))
        << c.offset;
  // At and past the end: fewer bytes, then none.
  EXPECT_EQ(ReadAt(reader, static_cast<std::uint64_t>(size) - 10, 100), whole.substr(whole.size() - 10));
  EXPECT_EQ(ReadAt(reader, static_cast<std::uint64_t>(size), 10), "");
  // Two blocks of 64 KiB read from the device, each once.
  EXPECT_EQ(reader.BytesTaken(), static_cast<std::uint64_t>(size));
  EXPECT_GE(callback.polls, 2);
}

TEST(FileRangeReader, BudgetCancellationAndBadSectorsStopIt) {
  MemoryDev dev(1200);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  CFileNode* big = tree.AddFile(tree.Root(), u"big.mov", 1000 * 512, Runs({{100, 1000}}));
  {
    // 64 KiB allowed: the first block, not the second.
    FileRangeReader reader(dev, *big, nullptr, 64 * 1024);
    EXPECT_EQ(ReadAt(reader, 10, 10), DeviceBytes(dev, 100, 20).substr(10));
    EXPECT_EQ(ReadAt(reader, 70000, 10), "failed");
    EXPECT_TRUE(reader.Stopped());
    EXPECT_EQ(ReadAt(reader, 20, 10), DeviceBytes(dev, 100, 30).substr(20)) << "what was read stays readable";
  }
  {
    RecordingCallback callback;
    callback.cancelAfterPolls = 2;
    FileRangeReader reader(dev, *big, &callback, 1 << 20);
    EXPECT_EQ(ReadAt(reader, 0, 4), DeviceBytes(dev, 100, 4));
    EXPECT_EQ(ReadAt(reader, 200000, 4), "failed");
    EXPECT_TRUE(reader.Stopped());
  }
  {
    dev.FailSector(100 + 300);
    FileRangeReader reader(dev, *big, nullptr, 1 << 20);
    EXPECT_EQ(ReadAt(reader, 0, 4), DeviceBytes(dev, 100, 4));
    EXPECT_EQ(ReadAt(reader, 300 * 512, 4), "failed");
    EXPECT_FALSE(reader.Stopped()) << "a bad sector is no reason to stop the rest";
  }
  // A file that runs past the device's end reads up to it.
  CFileNode* past = tree.AddFile(tree.Root(), u"past.mp4", 400 * 512, Runs({{1000, 400}}));
  FileRangeReader reader(dev, *past, nullptr, 1 << 20);
  EXPECT_EQ(ReadAt(reader, 0, 8), DeviceBytes(dev, 1000, 8));
  EXPECT_EQ(ReadAt(reader, 250 * 512, 8), "failed");
  // Folders are not read.
  EXPECT_FALSE(FileRangeReader(dev, *tree.AddFolder(tree.Root(), u"DCIM"), nullptr, 1 << 20).IsOpen());
}

}  // namespace
}  // namespace tarnwick
