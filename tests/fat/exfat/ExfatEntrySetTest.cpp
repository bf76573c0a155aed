// The parsers the exFAT full scan runs at every 32-byte slot: entry sets
// (with their checksum, live and deleted), the volume entries that open a
// root folder, and the first sector of a FAT.
#include <gtest/gtest.h>

#include <string>

#include "ExfatTestUtil.h"
#include "fat/exfat/ExfatEntrySet.h"

namespace tarnwick {
namespace {

using test::Bytes;

// The checksum the parser computes agrees with the one the test builder
// writes (summed by hand there).
Bytes CheckedSet(std::u16string_view name, std::uint16_t attributes, std::uint32_t cluster, std::uint64_t length,
                 bool noFatChain, bool deleted = false) {
  Bytes set = test::SealedEntrySet(name, attributes, cluster, length, noFatChain, deleted);
  EXPECT_EQ(ExfatEntrySetChecksum(ByteView(set.data(), set.size()), set.size() / 32, deleted),
            static_cast<std::uint16_t>(set[2] | set[3] << 8));
  return set;
}

std::optional<ExfatEntrySet> Parse(const Bytes& b) { return ParseExfatEntrySet(ByteView(b.data(), b.size())); }

TEST(ExfatEntrySetTest, LiveAndDeletedSetsAreRead) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted);
    Bytes b = CheckedSet(u"IMG_0001.JPG", 0x20, 1234, 51444, true, deleted);
    b.resize(b.size() + 64, 0xEE);  // whatever follows the set
    const auto set = Parse(b);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->name, u"IMG_0001.JPG");
    EXPECT_EQ(set->firstCluster, 1234u);
    EXPECT_EQ(set->dataLength, 51444u);
    EXPECT_TRUE(set->noFatChain);
    EXPECT_EQ(set->deleted, deleted);
    EXPECT_FALSE(set->IsDirectory());
    EXPECT_EQ(set->modifyTimestamp, test::kSampleTimestamp);
    EXPECT_EQ(set->Bytes(), 96u);
  }
  // A name of 255 characters fills 17 name entries (18 secondaries).
  const std::u16string longName(255, u'é');
  const auto set = Parse(CheckedSet(longName, 0x10, 7, 32768, false));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->name, longName);
  EXPECT_TRUE(set->IsDirectory());
  EXPECT_EQ(set->secondaryCount, 18);
}

TEST(ExfatEntrySetTest, BrokenSetsAreNotSets) {
  const Bytes good = CheckedSet(u"DCIM", 0x10, 5, 32768, true);
  struct Case {
    const char* what;
    std::size_t offset;
    int value;  // -1: cut the bytes at offset
  } const cases[] = {
      {"a name character changed", 66, 'X'},
      {"the length changed", 32 + 24, 0x11},
      {"cut inside the name entry", 80, -1},
      {"one secondary entry", 1, 1},
      {"more secondaries than follow", 1, 19},
      {"no stream extension second", 32, 0xC1},
      {"a name length of 0", 32 + 3, 0},
      {"a name longer than its entries", 32 + 3, 16},
      {"a deleted name entry in a live set", 64, 0x41},
      {"not a file entry", 0, 0x86},
  };
  ASSERT_TRUE(Parse(good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    if (c.value < 0)
      b.resize(c.offset);
    else
      b[c.offset] = static_cast<std::uint8_t>(c.value);
    EXPECT_FALSE(Parse(b));
  }
  EXPECT_FALSE(ParseExfatEntrySet(ByteView()));
}

TEST(ExfatEntrySetTest, RootEntriesOpenARoot) {
  const Bytes root = test::Join({test::LabelEntry(u"CANON", 5), test::BitmapEntry(2, 8128), test::UpcaseEntry(3, 5836),
                                 CheckedSet(u"DCIM", 0x10, 5, 32768, true)});
  const auto entries = ParseExfatRootEntries(ByteView(root.data(), root.size()));
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->label, u"CANON");
  EXPECT_EQ(entries->bitmapCluster, 2u);
  EXPECT_EQ(entries->bitmapLength, 8128u);
  EXPECT_EQ(entries->upcaseCluster, 3u);
  EXPECT_EQ(entries->firstEntry, 0u);

  const Bytes noUpcase = test::Join({test::BitmapEntry(2, 8128), CheckedSet(u"DCIM", 0x10, 5, 32768, true)});
  EXPECT_FALSE(ParseExfatRootEntries(ByteView(noUpcase.data(), noUpcase.size())));
  Bytes reserved = root;
  reserved[32 + 10] = 1;  // a reserved byte of the bitmap entry
  EXPECT_FALSE(ParseExfatRootEntries(ByteView(reserved.data(), reserved.size())));
  Bytes oddUpcase = root;
  oddUpcase[64 + 24] = 0xCD;  // an odd table length
  EXPECT_FALSE(ParseExfatRootEntries(ByteView(oddUpcase.data(), oddUpcase.size())));
}

TEST(ExfatEntrySetTest, FatStart) {
  const Bytes fat = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(IsExfatFatStart(ByteView(fat.data(), fat.size())));
  const Bytes fat32 = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_FALSE(IsExfatFatStart(ByteView(fat32.data(), fat32.size())));
  EXPECT_FALSE(IsExfatFatStart(ByteView(fat.data(), 6)));
}

}  // namespace
}  // namespace tarnwick
