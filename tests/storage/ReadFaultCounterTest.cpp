// The device that counts what could not be read: a failed read marks its
// sectors, a later read that returns them takes them off again, each sector
// counts once however often it fails.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "storage/ReadFaultCounter.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

struct Read {
  std::uint64_t first;
  std::uint64_t count;
};

struct Case {
  const char* name;
  std::vector<std::uint64_t> bad;  // sectors of the 64-sector device that fail
  std::vector<Read> reads;         // in this order
  std::uint64_t unreadable;        // sectors counted at the end
  std::size_t runs;                // disjoint runs held at the end
};

const Case kCases[] = {
    {"nothing fails", {}, {{0, 8}, {8, 8}}, 0, 0},
    {"one failed read counts all its sectors", {5}, {{0, 8}}, 8, 1},
    {"the same read failing twice counts once", {5}, {{0, 8}, {0, 8}}, 8, 1},
    {"a retry sector by sector leaves only the bad one",
     {5},
     {{0, 8}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}},
     1,
     1},
    {"a read of the middle splits a run", {2, 6}, {{0, 8}, {3, 3}}, 5, 2},
    {"overlapping failed reads join", {4}, {{0, 6}, {3, 6}}, 9, 1},
    {"touching failed reads join", {3, 4}, {{0, 4}, {4, 4}}, 8, 1},
    {"a readable read over several runs cuts each", {0, 13, 23}, {{0, 4}, {10, 4}, {20, 4}, {2, 10}}, 8, 3},
    {"reads past the end fail and count what they name", {}, {{60, 8}}, 8, 1},
};

class ReadFaultCounterTest : public testing::TestWithParam<Case> {};

TEST_P(ReadFaultCounterTest, CountsSectorsWhoseLastReadFailed) {
  const Case& c = GetParam();
  test::MemoryDev memory(64);
  for (std::uint64_t s : c.bad) memory.FailSector(s);
  CReadFaultCounterDev counted(memory);
  std::vector<std::uint8_t> buffer(64 * kSectorSize);
  for (const Read& r : c.reads) {
    const bool expected = memory.ReadSectors(buffer.data(), r.first, r.count);
    EXPECT_EQ(counted.ReadSectors(buffer.data(), r.first, r.count), expected) << r.first << "+" << r.count;
  }
  EXPECT_EQ(counted.UnreadableSectors(), c.unreadable);
  EXPECT_EQ(counted.UnreadableRuns(), c.runs);
  EXPECT_EQ(counted.GetSectorCount(), 64U);
  EXPECT_EQ(counted.GetDeviceKind(), memory.GetDeviceKind());
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadFaultCounterTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) {
                           std::string name;
                           for (const char* c = p.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

// A read naming sectors up to the last sector number (a hostile length)
// counts what lies below the end of the numbers, without wrapping round.
TEST(ReadFaultCounterEdgeTest, ReadAtTheEndOfTheSectorNumbers) {
  test::MemoryDev memory(8);
  CReadFaultCounterDev counted(memory);
  std::uint8_t sector[kSectorSize];
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(counted.ReadSectors(sector, last - 1, 4));
  EXPECT_EQ(counted.UnreadableSectors(), 1U);
  // A read of no sectors marks nothing.
  memory.FailSector(3);
  counted.ReadSectors(sector, 3, 0);
  EXPECT_EQ(counted.UnreadableSectors(), 1U);
  EXPECT_EQ(counted.UnreadableRuns(), 1U);
}

// Many bad sectors read one at a time, every other one failing: one run
// each, and the count is exact.
TEST(ReadFaultCounterEdgeTest, EveryOtherSectorBad) {
  test::MemoryDev memory(4096);
  for (std::uint64_t s = 0; s < 4096; s += 2) memory.FailSector(s);
  CReadFaultCounterDev counted(memory);
  std::uint8_t sector[kSectorSize];
  for (std::uint64_t s = 0; s < 4096; ++s) counted.ReadSectors(sector, s, 1);
  EXPECT_EQ(counted.UnreadableSectors(), 2048U);
  EXPECT_EQ(counted.UnreadableRuns(), 2048U);
}

}  // namespace
}  // namespace tarnwick
