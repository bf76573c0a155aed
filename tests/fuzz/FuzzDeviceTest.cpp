// The compact image form the whole-device fuzz targets read.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fuzz/FuzzDevice.h"

namespace tarnwick::fuzz {
namespace {

// Builds one 512-byte sector that stands for a run of equal sectors: the magic, a little-endian
// count at byte 8 and the fill byte at 12. The tests join such sectors with plain data, open them
// as a device and compare the sector count and the bytes read with the expanded layout. BytesDev
// is checked separately on plain input.
std::vector<std::uint8_t> FillSector(std::uint32_t count, std::uint8_t fill) {
  std::vector<std::uint8_t> s(512, 0);
  std::memcpy(s.data(), kFillMagic, sizeof kFillMagic);
  s[8] = static_cast<std::uint8_t>(count);
  s[9] = static_cast<std::uint8_t>(count >> 8);
  s[10] = static_cast<std::uint8_t>(count >> 16);
  s[11] = static_cast<std::uint8_t>(count >> 24);
  s[12] = fill;
  return s;
}

TEST(ImageDev, CopiedSectorsAndFilledRunsInTheirPlaces) {
  std::vector<std::uint8_t> input(512, 0x11);
  const std::vector<std::uint8_t> fill = FillSector(3, 0xAB);
  input.insert(input.end(), fill.begin(), fill.end());
  input.insert(input.end(), 100, 0x22);  // a short last sector
  ImageDev dev(input.data(), input.size(), 1000);
  // One copied sector, three from the run and one for the 100-byte tail, out of only 1124 input
  // bytes.
  ASSERT_EQ(dev.GetSectorCount(), 5U);
  std::vector<std::uint8_t> all(5 * 512);
  ASSERT_TRUE(dev.ReadSectors(all.data(), 0, 5));
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The run covers bytes 512 to 2047, the tail 2048 to 2147, and the rest of the last sector
    // reads as zero.
    const std::uint8_t expected = i < 512 ? 0x11 : i < 4 * 512 ? 0xAB : i < 4 * 512 + 100 ? 0x22 : 0;
    ASSERT_EQ(all[i], expected) << i;
  }
  // A read that starts inside a run, and one past the end.
  std::vector<std::uint8_t> two(2 * 512);
  ASSERT_TRUE(dev.ReadSectors(two.data(), 2, 2));
  EXPECT_EQ(two[0], 0xAB);
  EXPECT_EQ(two[1023], 0xAB);
  // Sector 4 exists but 5 does not, so the whole read fails; a read of no sectors at the very end
  // succeeds.
  EXPECT_FALSE(dev.ReadSectors(two.data(), 4, 2));
  EXPECT_TRUE(dev.ReadSectors(two.data(), 5, 0));
}

TEST(ImageDev, CountsAreBounded) {
  // A run of 2^32 - 1 sectors ends where the device limit is; a count of 0
  // is one sector.
  std::vector<std::uint8_t> input = FillSector(0xFFFFFFFF, 0);
  const std::vector<std::uint8_t> zero = FillSector(0, 7);
  EXPECT_EQ(ImageDev(input.data(), input.size(), 4096).GetSectorCount(), 4096U);
  EXPECT_EQ(ImageDev(zero.data(), zero.size(), 4096).GetSectorCount(), 1U);
  input.insert(input.end(), zero.begin(), zero.end());
  // The first run already fills the limit, so the sector after it adds nothing.
  EXPECT_EQ(ImageDev(input.data(), input.size(), 4096).GetSectorCount(), 4096U);
  EXPECT_EQ(ImageDev(nullptr, 0, 4096).GetSectorCount(), 0U);
}

TEST(BytesDev, PadsToWholeSectors) {
  const std::vector<std::uint8_t> input(700, 0x5A);
  BytesDev dev(input.data(), input.size());
  // 700 bytes round up to two sectors, with bytes 700 to 1023 as zero padding.
  ASSERT_EQ(dev.GetSectorCount(), 2U);
  std::vector<std::uint8_t> out(1024);
  ASSERT_TRUE(dev.ReadSectors(out.data(), 0, 2));
  EXPECT_EQ(out[699], 0x5A);
  EXPECT_EQ(out[700], 0);
  EXPECT_FALSE(dev.ReadSectors(out.data(), 1, 2));
}

}  // namespace
}  // namespace tarnwick::fuzz
