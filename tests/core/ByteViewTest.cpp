#include "core/ByteView.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick {
namespace {

TEST(ByteViewTest, ReadsBothByteOrders) {
  const std::uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteView v(b, sizeof b, 4096);
  EXPECT_EQ(v.u8(0), 0x01);
  EXPECT_EQ(v.le16(0), 0x0201);
  EXPECT_EQ(v.be16(0), 0x0102);
  EXPECT_EQ(v.le32(4), 0x08070605u);
  EXPECT_EQ(v.be32(4), 0x05060708u);
  EXPECT_EQ(v.le64(0), 0x0807060504030201ull);
  EXPECT_EQ(v.be64(0), 0x0102030405060708ull);
  EXPECT_EQ(v.leN(1, 3), 0x040302u);
  EXPECT_EQ(v.Sub(2, 4).deviceOffset(), 4098u);
}

TEST(ByteViewTest, OutOfRangeIsAResult) {
  const std::uint8_t b[4] = {};
  ByteView v(b, sizeof b);
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  EXPECT_FALSE(v.le32(1));
  EXPECT_FALSE(v.le16(3));
  EXPECT_FALSE(v.u8(4));
  EXPECT_FALSE(v.le64(0));
  EXPECT_FALSE(v.le16(huge));
  EXPECT_FALSE(v.leN(0, 0));
  EXPECT_FALSE(v.leN(0, 9));
  EXPECT_FALSE(v.Has(huge, 2));
  EXPECT_TRUE(v.Sub(3, 2).empty());
  EXPECT_TRUE(v.Sub(huge, 1).empty());
  EXPECT_TRUE(v.From(5).empty());
  EXPECT_FALSE(v.Equals(2, "abc"));
  EXPECT_FALSE(ByteView().le16(0));
}

TEST(ByteViewTest, CheckedArithmetic) {
  EXPECT_EQ(CheckedMul(1u << 20, 512), (1ull << 29));
  EXPECT_FALSE(CheckedMul(std::numeric_limits<std::uint64_t>::max() / 2 + 1, 2));
  EXPECT_FALSE(CheckedAdd(std::numeric_limits<std::uint64_t>::max(), 1));
}

}  // namespace
}  // namespace tarnwick
