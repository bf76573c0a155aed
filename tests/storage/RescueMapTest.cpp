// Rescue maps in front of an image: what the imaging tool could not read
// fails to read, whole sectors at a time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/RescueMap.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

// A map as the imaging tool writes it after a few passes over a card.
constexpr const char* kMap =
    "# Mapfile. Created by an imaging tool\n"
    "# Command line: imager /dev/sdb card.img card.map\n"
    "# current_pos  current_status  current_pass\n"
    "0x00003000     +               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00002000  +\n"
    "0x00002000  0x00000200  -\n"
    "0x00002200  0x00000100  /\n"
    "0x00002300  0x00000D00  +\n"
    "0x00003000  0x00001000  +\n"
    "0x00004000  0x00001000  ?\n"
    "20480 4096 +\r\n"
    "0x00006000  0x00000800  *\n";

TEST(RescueMapTest, RescuedAreasAreJoinedAndEverythingElseIsBad) {
  RescueMap map;
  std::string error;
  ASSERT_TRUE(ParseRescueMap(kMap, map, error)) << error;
  // 0x2300-0x4000 joins two touching areas; the decimal line is 0x5000-0x6000.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, 0x2000}, {0x2300, 0x4000}, {0x5000, 0x6000}};
  EXPECT_EQ(map.rescued, expected);
  const struct {
    std::uint64_t first, length;
    bool rescued;
  } cases[] = {
      {0, 0x2000, true},      {0x1E00, 0x200, true},  {0x1E00, 0x400, false},  // runs into the bad sector
      {0x2200, 0x200, false}, {0x2400, 0x1C00, true}, {0x2300, 0x1D01, false},
      {0x4000, 0x200, false}, {0x5000, 0x1000, true}, {0x6000, 0x200, false},  // not scraped
      {0x7000, 0x200, false},                                                  // past the map's end: never tried
      {UINT64_MAX, 2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(map.IsRescued(c.first, c.length), c.rescued) << c.first << "+" << c.length;
}

TEST(RescueMapTest, TextsThatAreNotMapsAreRefusedWithTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "no status line"},
      {"# only comments\n", "no status line"},
      {"0x0 +\n0x0 0x200\n", "line 2"},
      {"0x0 +\n0x0 0x200 X\n", "line 2"},
      {"0x0 +\n0x0 zz +\n", "line 2"},
      {"0x0 +\n0xFFFFFFFFFFFFFFFF 0x2 +\n", "line 2: the area runs past"},
      {"0x0 +\n0x0 0x10000000000000000 +\n", "line 2"},
      {"hello world, this is text\n", "line 1"},
  };
  for (const auto& c : cases) {
    RescueMap map;
    std::string error;
    EXPECT_FALSE(ParseRescueMap(c.text, map, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
  }
  RescueMap map;
  std::string error;
  EXPECT_FALSE(LoadRescueMap("/nonexistent/card.map", map, error));
  EXPECT_NE(error.find("cannot open rescue map '/nonexistent/card.map'"), std::string::npos) << error;
}

TEST(RescueMapTest, ReadsFailWhereTheMapSaysTheImagingToolFailed) {
  auto image = std::make_unique<test::MemoryDev>(64);
  for (std::uint64_t s = 0; s < 64; ++s) image->Sector(s)[0] = static_cast<std::uint8_t>(s);
  RescueMap map;
  std::string error;
  ASSERT_TRUE(ParseRescueMap(kMap, map, error)) << error;
  CRescueMapDev dev(std::move(image), map);
  EXPECT_EQ(dev.GetSectorCount(), 64u);
  std::vector<std::uint8_t> buffer(64 * 512);
  ASSERT_TRUE(dev.ReadSectors(buffer.data(), 0, 16));
  EXPECT_EQ(buffer[15 * 512], 15);
  EXPECT_FALSE(dev.ReadSectors(buffer.data(), 0, 17));  // sector 16 was a bad sector
  EXPECT_FALSE(dev.ReadSectors(buffer.data(), 17, 1));  // half of it was not scraped
  ASSERT_TRUE(dev.ReadSectors(buffer.data(), 18, 14));
  EXPECT_EQ(buffer[0], 18);
  EXPECT_FALSE(dev.ReadSectors(buffer.data(), 63, 1));
  EXPECT_FALSE(dev.ReadSectors(buffer.data(), UINT64_MAX / 256, 2));
}

}  // namespace
}  // namespace tarnwick
