// The FAT boot sector, the allocation tables, directory entries and names,
// DOS times and the volume-label lookup, on byte arrays and small volumes
// in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ByteView.h"
#include "core/Text.h"
#include "fat/FatBootSector.h"
#include "fat/FatCodePage.h"
#include "fat/FatDirEntry.h"
#include "fat/FatFileProperties.h"
#include "fat/FatTable.h"
#include "fat/FatTime.h"
#include "fat/FatVolumeLabel.h"
#include "scan/FileSystemType.h"
#include "support/MemoryDev.h"
#include "FatTestUtil.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::BootFields;
using test::BootSectorBytes;
using test::FatImage;
using test::PutLe;
using test::ShortEntryBytes;

ByteView View(const Bytes& b) { return ByteView(b.data(), b.size()); }

// ---- boot sector ----

TEST(FatBootSectorTest, TypeDecision) {
  struct Case {
    const char* what;
    BootFields fields;
    void (*edit)(Bytes&);
    int expected;
  };
  const BootFields fat12{kFsFat12, 4, 1, 2, 224, 2, 2880, 0};
  const BootFields fat16{kFsFat16, 4, 1, 2, 512, 32, 40000, 0};
  const BootFields fat32{kFsFat32, 1, 32, 2, 0, 640, 81920, 2};
  auto none = [](Bytes&) {};
  const Case cases[] = {
      {"FAT12 with 224 root entries", fat12, none, kFsFat12},
      {"FAT12 with 112 root entries (720 KiB floppy)", fat12, [](Bytes& b) { PutLe(b, 17, 112, 2); }, kFsUnknown},
      {"FAT12 root entries not filling whole sectors", fat12, [](Bytes& b) { PutLe(b, 17, 232, 2); }, kFsUnknown},
      {"FAT12 with a FAT of 200 sectors", fat12, [](Bytes& b) { PutLe(b, 22, 200, 2); }, kFsFat12},
      {"FAT12 with a FAT of 201 sectors", fat12, [](Bytes& b) { PutLe(b, 22, 201, 2); }, kFsUnknown},
      {"FAT12 with one FAT", fat12, [](Bytes& b) { b[16] = 1; }, kFsUnknown},
      {"FAT16", fat16, none, kFsFat16},
      {"FAT16 type text in lower case", fat16, [](Bytes& b) { std::memcpy(b.data() + 54, "fat16   ", 8); }, kFsFat16},
      {"FAT16 with 2048 root entries", fat16, [](Bytes& b) { PutLe(b, 17, 2048, 2); }, kFsFat16},
      {"FAT16 with 2064 root entries", fat16, [](Bytes& b) { PutLe(b, 17, 2064, 2); }, kFsUnknown},
      {"FAT16 with a FAT of 0 sectors", fat16, [](Bytes& b) { PutLe(b, 22, 0, 2); }, kFsUnknown},
      {"FAT16 with 3 sectors per cluster", fat16, [](Bytes& b) { b[13] = 3; }, kFsUnknown},
      {"FAT16 without the signature", fat16, [](Bytes& b) { b[511] = 0; }, kFsUnknown},
      {"FAT32", fat32, none, kFsFat32},
      {"FAT32 with 128 sectors per cluster", fat32, [](Bytes& b) { b[13] = 128; }, kFsFat32},
      {"FAT32 with 0 sectors per cluster", fat32, [](Bytes& b) { b[13] = 0; }, kFsUnknown},
      {"FAT32 type text only at offset 54",
       fat32,
       [](Bytes& b) {
         std::memcpy(b.data() + 54, "FAT32   ", 8);
         std::memset(b.data() + 82, ' ', 8);
       },
       kFsUnknown},
      {"FAT32 with three FATs", fat32, [](Bytes& b) { b[16] = 3; }, kFsUnknown},
      {"FAT32 with a FAT of 0 sectors", fat32, [](Bytes& b) { PutLe(b, 36, 0, 4); }, kFsUnknown},
  };
  for (const Case& c : cases) {
    Bytes b = BootSectorBytes(c.fields);
    c.edit(b);
    EXPECT_EQ(ClassifyFATBootSector(View(b)), c.expected) << c.what;
    // Cut anywhere before the signature, nothing is FAT.
    EXPECT_EQ(ClassifyFATBootSector(ByteView(b.data(), 511)), kFsUnknown) << c.what;
  }
}

TEST(FatBootSectorTest, AccessorsFollowTheType) {
  Bytes b16 = BootSectorBytes({kFsFat16, 4, 6, 2, 512, 200, 0, 0});
  PutLe(b16, 19, 0, 2);
  PutLe(b16, 32, 100000, 4);
  const FATBootSector fat16(View(b16));
  EXPECT_EQ(fat16.GetType(), kFsFat16);
  EXPECT_EQ(fat16.SectorsPerCluster(), 4);
  EXPECT_EQ(fat16.ReservedSectors(), 6);
  EXPECT_EQ(fat16.NumberOfFats(), 2);
  EXPECT_EQ(fat16.RootEntryCount(), 512);
  EXPECT_EQ(fat16.FatSize(), 200U);
  EXPECT_EQ(fat16.TotalSectors(), 100000U);  // the 16-bit field is 0
  EXPECT_EQ(fat16.RootCluster(), 0U);

  Bytes b12 = BootSectorBytes({kFsFat12, 1, 1, 2, 224, 9, 2880, 0});
  PutLe(b12, 32, 5000, 4);  // FAT12 reads the 16-bit field only
  EXPECT_EQ(FATBootSector(View(b12)).TotalSectors(), 2880U);

  Bytes b32 = BootSectorBytes({kFsFat32, 8, 32, 2, 0, 1000, 500000, 7});
  PutLe(b32, 22, 33, 2);
  const FATBootRecord fat32(View(b32));
  b32.assign(b32.size(), 0);  // the record keeps its own copy
  EXPECT_EQ(fat32.GetType(), kFsFat32);
  EXPECT_EQ(fat32.FatSize(), 1000U);
  EXPECT_EQ(fat32.TotalSectors(), 500000U);
  EXPECT_EQ(fat32.RootCluster(), 7U);
  const FATBootRecord copy = fat32;
  EXPECT_EQ(copy.RootCluster(), 7U);
  EXPECT_EQ(copy.Bytes().data() != fat32.Bytes().data(), true);

  Bytes junk(512, 0x11);
  const FATBootSector notFat(View(junk));
  EXPECT_FALSE(notFat.IsFat());
  EXPECT_EQ(notFat.SectorsPerCluster(), 0);
  EXPECT_EQ(notFat.ReservedSectors(), 0);
  EXPECT_EQ(notFat.TotalSectors(), 0U);
  EXPECT_EQ(notFat.FatSize(), 0U);
  EXPECT_EQ(ReservedSectorsOf(View(junk)), 0x1111);
  EXPECT_FALSE(GetFirstDataSector(0, notFat));
  EXPECT_FALSE(GetClusterSector(0, notFat, 5));
}

TEST(FatBootSectorTest, SignatureAndFatHeaderTests) {
  Bytes b(512, 0);
  b[510] = 0x55;
  b[511] = 0xAA;
  EXPECT_FALSE(HasBootSignature(View(b)));  // byte 0 is zero
  b[0] = 0xEB;
  EXPECT_TRUE(HasBootSignature(View(b)));
  b[511] = 0xAB;
  EXPECT_FALSE(HasBootSignature(View(b)));

  struct Case {
    std::uint32_t w0, w1;
    bool fat32, fat16, fat12;
  };
  const Case cases[] = {
      {0x0FFFFFF8, 0x0FFFFFFF, true, false, true},   // mkfs.fat FAT32 (its start looks like FAT12 too)
      {0xFFFFFFF8, 0x0FFFFFFF, true, true, true},    // upper bits of entry 0 are ignored by FAT32
      {0x0FFFFFF8, 0x07FFFFFF, false, false, true},  // FAT32 entry 1 needs 0x0FFFFFF8 set
      {0xFFFFFFF8, 0x00000000, false, true, true},   // FAT16: media 0xF8, entry 1 0xFFFF
      {0xFFFFFFF0, 0x00000000, false, false, true},  // FAT12 media 0xF0
      {0x00FFFFF8, 0x00000000, false, false, true},  // FAT12 media 0xF8, third byte of the word free
      {0x00FFFFE0, 0x00000000, false, false, false},
  };
  for (const Case& c : cases) {
    Bytes s(512, 0);
    PutLe(s, 0, c.w0, 4);
    PutLe(s, 4, c.w1, 4);
    EXPECT_EQ(IsFAT32Header(View(s)), c.fat32) << std::hex << c.w0;
    EXPECT_EQ(IsFAT16Header(View(s)), c.fat16) << std::hex << c.w0;
    EXPECT_EQ(IsFAT12Header(View(s)), c.fat12) << std::hex << c.w0;
    EXPECT_EQ(IsFATHeaderSector(View(s)), c.fat32 || c.fat16 || c.fat12) << std::hex << c.w0;
  }
  EXPECT_FALSE(IsFATHeaderSector(ByteView(b.data(), 3)));
}

TEST(FatBootSectorTest, LayoutArithmetic) {
  EXPECT_FALSE(IsDataCluster(0));
  EXPECT_FALSE(IsDataCluster(1));
  EXPECT_TRUE(IsDataCluster(2));
  EXPECT_TRUE(IsDataCluster(0x0FFFFFEF));
  EXPECT_FALSE(IsDataCluster(0x0FFFFFF0));

  const Bytes b16 = BootSectorBytes({kFsFat16, 4, 6, 2, 512, 200, 60000, 0});
  const FATBootSector fat16(View(b16));
  EXPECT_EQ(GetRootDirectoryStart(1000, fat16), 1000U + 6 + 400);
  EXPECT_EQ(GetRootDirectorySectors(fat16), 32U);
  EXPECT_EQ(GetFirstDataSector(1000, fat16), 1000U + 6 + 400 + 32);
  EXPECT_EQ(GetClusterSector(1000, fat16, 2), 1438U);
  EXPECT_EQ(GetClusterSector(1000, fat16, 10), 1438U + 32);
  EXPECT_FALSE(GetClusterSector(1000, fat16, 1));

  const Bytes b32 = BootSectorBytes({kFsFat32, 8, 32, 2, 0, 0x0FFFFFFF, 0xFFFFFFFF, 2});
  const FATBootSector fat32(View(b32));
  EXPECT_EQ(GetFirstDataSector(0, fat32), 32U + 2ULL * 0x0FFFFFFF);
  // Computed in 64 bits.
  EXPECT_EQ(GetClusterSector(0, fat32, 0x0FFFFFEF), 32U + 2ULL * 0x0FFFFFFF + (0x0FFFFFEFULL - 2) * 8);

  FatProbe probe;
  EXPECT_TRUE(ProbeFatVolume(View(b16), probe));
  EXPECT_EQ(probe.type, kFsFat16);
  EXPECT_EQ(probe.totalSectors, 60000U);
  EXPECT_EQ(probe.sectorsPerCluster, 4U);
  Bytes junk(512, 0);
  FatProbe untouched;
  EXPECT_FALSE(ProbeFatVolume(View(junk), untouched));
  EXPECT_EQ(untouched.type, kFsUnknown);
}

// A volume whose boot sector says 1024, 2048 or 4096 bytes per sector (as
// on disks of 4 KiB sectors) answers in 512-byte device sectors; any other
// value of the field counts as 512, as it always did.
TEST(FatBootSectorTest, LargerSectorsCountIn512ByteSectors) {
  struct Case {
    std::uint16_t field;
    std::uint32_t k;            // device sectors per volume sector
    std::uint32_t rootSectors;  // 224 entries of 32 bytes, whole volume sectors
  };
  const Case cases[] = {{0, 1, 14},    {512, 1, 14},   {1000, 1, 14}, {1024, 2, 14},
                        {2048, 4, 16}, {4096, 8, 16},  {8192, 1, 14}};
  for (const Case& c : cases) {
    Bytes b = BootSectorBytes({kFsFat16, 4, 6, 2, 224, 200, 60000, 0});
    PutLe(b, 11, c.field, 2);
    const FATBootSector boot(View(b));
    ASSERT_EQ(boot.GetType(), kFsFat16) << c.field;
    EXPECT_EQ(boot.BytesPerSector(), 512 * c.k) << c.field;
    EXPECT_EQ(boot.SectorsPerCluster(), 4 * c.k) << c.field;
    EXPECT_EQ(boot.ReservedSectors(), 6 * c.k) << c.field;
    EXPECT_EQ(boot.FatSize(), 200 * c.k) << c.field;
    EXPECT_EQ(boot.TotalSectors(), 60000U * c.k) << c.field;
    EXPECT_EQ(boot.RootEntryCount(), 224) << c.field;
    EXPECT_EQ(GetRootDirectorySectors(boot), c.rootSectors) << c.field;
    EXPECT_EQ(GetFirstDataSector(1000, boot), 1000U + 6 * c.k + 400 * c.k + c.rootSectors) << c.field;
    EXPECT_EQ(GetClusterSector(1000, boot, 3), 1000U + 6 * c.k + 400 * c.k + c.rootSectors + 4 * c.k) << c.field;
  }
  // The largest fields: the length in 64 bits; a FAT copy past 2^32 device
  // sectors saturates.
  Bytes b32 = BootSectorBytes({kFsFat32, 128, 0xFFFF, 2, 0, 0xFFFFFFFF, 0xFFFFFFFF, 2});
  PutLe(b32, 11, 4096, 2);
  const FATBootSector fat32(View(b32));
  EXPECT_EQ(fat32.SectorsPerCluster(), 1024U);
  EXPECT_EQ(fat32.ReservedSectors(), 0xFFFFU * 8);
  EXPECT_EQ(fat32.TotalSectors(), 0xFFFFFFFFULL * 8);
  EXPECT_EQ(fat32.FatSize(), 0xFFFFFFFFU);
}

// ---- allocation tables ----

// A device holding one FAT copy at sector 0 (and a second one after it).
test::MemoryDev FatDevice(std::uint32_t sectors, const std::vector<std::pair<std::size_t, Bytes>>& writes) {
  test::MemoryDev dev(2ULL * sectors + 1);
  for (const auto& [offset, bytes] : writes) std::memcpy(dev.Bytes().data() + offset, bytes.data(), bytes.size());
  return dev;
}

TEST(FatTableTest, Fat12EntriesShareBytes) {
  // Entries 0..3 = 0xFF8, 0xFFF, 0x123, 0xABC: bytes F8 FF FF 23 C1 AB.
  test::MemoryDev dev = FatDevice(1, {{0, {0xF8, 0xFF, 0xFF, 0x23, 0xC1, 0xAB}}});
  const CFAT12Table table(dev, 0, 1);
  EXPECT_TRUE(table.Validate());
  EXPECT_EQ(table.GetEntryCount(), 341U);
  EXPECT_EQ(table.NextCluster(2), 0x123U);  // even: low 12 bits of the word at 3
  EXPECT_EQ(table.NextCluster(3), 0xABCU);  // odd: upper 12 bits of the word at 4
  EXPECT_EQ(table.NextCluster(1), 0xFFFFFFFFU);
  EXPECT_EQ(table.NextCluster(0), 0x0FFFFFF8U);
  EXPECT_EQ(table.NextCluster(4), 0U);

  Bytes marks(512, 0);
  PutLe(marks, 0, 0xFFFFF8, 3);
  PutLe(marks, 3, 0xFF7 | (0xFF9 << 12), 3);  // clusters 2 (bad) and 3 (end mark)
  PutLe(marks, 507, 0x456 | (0x789 << 12), 3); // clusters 338 and 339
  PutLe(marks, 510, 0xDEF, 2);                  // cluster 340: its word would need byte 512
  test::MemoryDev dev2 = FatDevice(1, {{0, marks}});
  const CFAT12Table t2(dev2, 0, 1);
  EXPECT_EQ(t2.NextCluster(2), 0xFF7U);
  EXPECT_EQ(t2.NextCluster(3), 0x0FFFFFF8U);
  EXPECT_EQ(t2.NextCluster(338), 0x456U);
  EXPECT_EQ(t2.NextCluster(339), 0x789U);
  EXPECT_EQ(t2.NextCluster(340), 0xDEFU);
  EXPECT_EQ(t2.NextCluster(341), 0U);  // its second byte lies beyond the copy
  EXPECT_EQ(t2.NextCluster(0xFFFFFFFF), 0U);
}

TEST(FatTableTest, Fat16AndFat32Entries) {
  Bytes fat16(12 * 512, 0);
  PutLe(fat16, 0, 0xFFFFFFF8, 4);
  PutLe(fat16, 4, 0xFFF8, 2);   // 2: end mark
  PutLe(fat16, 6, 0xFFFF, 2);   // 3: end mark (all ones)
  PutLe(fat16, 8, 0xFFF7, 2);   // 4: bad
  PutLe(fat16, 10, 0x0007, 2);  // 5 -> 7
  test::MemoryDev dev = FatDevice(12, {{0, fat16}});
  const CFAT16Table t16(dev, 0, 12);
  EXPECT_TRUE(t16.Validate());
  EXPECT_EQ(t16.GetEntryCount(), 12U * 256);
  EXPECT_EQ(t16.NextCluster(2), 0x0FFFFFF8U);
  EXPECT_EQ(t16.NextCluster(3), 0xFFFFFFFFU);
  EXPECT_EQ(t16.NextCluster(4), 0xFFF7U);
  EXPECT_EQ(t16.NextCluster(5), 7U);
  EXPECT_EQ(t16.NextCluster(12 * 256 - 1), 0U);
  EXPECT_EQ(t16.NextCluster(12 * 256), 0U);

  Bytes fat32(256 * 512, 0);
  PutLe(fat32, 0, 0x0FFFFFF8, 4);
  PutLe(fat32, 4, 0x0FFFFFFF, 4);
  PutLe(fat32, 8, 0xFFFFFFFF, 4);   // 2: all ones, answered raw
  PutLe(fat32, 12, 0x0FFFFFFF, 4);  // 3: the usual end mark, raw as well
  PutLe(fat32, 16, 0x10000006, 4);  // 4: upper bits kept
  test::MemoryDev dev32 = FatDevice(256, {{0, fat32}});
  const CFAT32Table t32(dev32, 0, 256);
  EXPECT_TRUE(t32.Validate());
  EXPECT_EQ(t32.NextCluster(2), 0xFFFFFFFFU);
  EXPECT_EQ(t32.NextCluster(3), 0x0FFFFFFFU);
  EXPECT_EQ(t32.NextCluster(4), 0x10000006U);
  EXPECT_EQ(t32.NextCluster(256 * 128), 0U);
}

TEST(FatTableTest, SizesOutsideTheWindowHoldNothing) {
  struct Case {
    int type;
    std::uint32_t sectors;
    bool held;
  };
  const Case cases[] = {{kFsFat12, 0, false},  {kFsFat12, 1, true},     {kFsFat12, 12, true},
                        {kFsFat12, 13, false}, {kFsFat16, 11, false},   {kFsFat16, 12, true},
                        {kFsFat16, 256, true}, {kFsFat16, 257, false},  {kFsFat32, 255, false},
                        {kFsFat32, 256, true}, {kFsFat32, 128001, false}};
  for (const Case& c : cases) {
    test::MemoryDev dev(300);
    std::unique_ptr<CFATTable> table;
    if (c.type == kFsFat12) table = std::make_unique<CFAT12Table>(dev, 0, c.sectors);
    if (c.type == kFsFat16) table = std::make_unique<CFAT16Table>(dev, 0, c.sectors);
    if (c.type == kFsFat32) table = std::make_unique<CFAT32Table>(dev, 0, c.sectors);
    EXPECT_EQ(table->HasBuffer(), c.held) << c.type << " " << c.sectors;
    EXPECT_EQ(dev.ReadCount(), c.held ? 1U : 0U) << c.type << " " << c.sectors;
    if (!c.held) {
      EXPECT_FALSE(table->Validate());
      EXPECT_EQ(table->NextCluster(2), 0U);
    }
  }
}

TEST(FatTableTest, Validation) {
  auto fat16 = [](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    Bytes b(16 * 512, 0);
    PutLe(b, 0, 0xFFFFFFF8, 4);
    for (const auto& [i, v] : entries) PutLe(b, i * 2, v, 2);
    return b;
  };
  auto fat32 = [](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    Bytes b(256 * 512, 0);
    PutLe(b, 0, 0x0FFFFFF8, 4);
    PutLe(b, 4, 0x0FFFFFFF, 4);
    for (const auto& [i, v] : entries) PutLe(b, i * 4, v, 4);
    return b;
  };
  struct Case {
    const char* what;
    int type;
    Bytes fat;
    bool valid;
  };
  const std::uint32_t count16 = 16 * 256, count32 = 256 * 128;
  const Case cases[] = {
      {"chains 2-3-4 and 5-9", kFsFat16, fat16({{2, 3}, {3, 4}, {4, 0xFFFF}, {5, 9}, {9, 0xFFF8}}), true},
      {"a bad cluster", kFsFat16, fat16({{7, 0xFFF7}}), true},
      {"entry 5 names itself", kFsFat16, fat16({{5, 5}}), false},
      {"an entry is 1", kFsFat16, fat16({{6, 1}}), false},
      {"an entry past the table", kFsFat16, fat16({{6, count16}}), false},
      {"clusters 3 and 4 both name 6", kFsFat16, fat16({{3, 6}, {4, 6}, {6, 0xFFFF}}), false},
      {"a loop 3-4-5-3", kFsFat16, fat16({{3, 4}, {4, 5}, {5, 3}}), false},
      {"a chain that runs into a loop", kFsFat16, fat16({{2, 3}, {3, 4}, {4, 3}}), false},
      {"the header is not FAT16", kFsFat16, [&] { Bytes b = fat16({}); b[0] = 0xF0; return b; }(), false},
      {"FAT32 entry 2 is 1", kFsFat32, fat32({{2, 1}}), false},
      {"FAT32 chains", kFsFat32, fat32({{2, 0x0FFFFFFF}, {3, 10}, {10, 4}, {4, 0x0FFFFFFF}}), true},
      {"FAT32 entry past the table", kFsFat32, fat32({{3, count32 + 5}}), false},
      {"FAT32 upper bits set: not a cluster number", kFsFat32, fat32({{3, 0xF0000003}}), true},
      {"FAT32 loop", kFsFat32, fat32({{100, 200}, {200, 100}}), false},
      {"FAT32 join", kFsFat32, fat32({{100, 300}, {200, 300}, {300, 0x0FFFFFFF}}), false},
  };
  for (const Case& c : cases) {
    const std::uint32_t sectors = c.type == kFsFat16 ? 16 : 256;
    test::MemoryDev dev = FatDevice(sectors, {{0, c.fat}});
    std::unique_ptr<CFATTable> table;
    if (c.type == kFsFat16) table = std::make_unique<CFAT16Table>(dev, 0, sectors);
    if (c.type == kFsFat32) table = std::make_unique<CFAT32Table>(dev, 0, sectors);
    EXPECT_EQ(table->Validate(), c.valid) << c.what;
    EXPECT_EQ(LoadFATTable(dev, 0, c.type, sectors) != nullptr, c.valid) << c.what;
  }
}

TEST(FatTableTest, ValidationOfALongBackwardChainIsQuick) {
  // One chain through every entry, stored backwards: following chains from
  // each start in turn would take quadratic time.
  const std::uint32_t sectors = 20000, count = sectors * 128;
  test::MemoryDev dev(sectors);
  std::uint8_t* fat = dev.Bytes().data();
  PutLe(fat, 0x0FFFFFF8, 4);
  PutLe(fat + 4, 0x0FFFFFFF, 4);
  PutLe(fat + 8, 0x0FFFFFFF, 4);
  for (std::uint32_t i = 3; i < count; ++i) PutLe(fat + std::size_t{i} * 4, i - 1, 4);
  const CFAT32Table table(dev, 0, sectors);
  EXPECT_TRUE(table.Validate());
  // Closing the chain into a loop is caught.
  PutLe(fat + 8, count - 1, 4);
  EXPECT_FALSE(CFAT32Table(dev, 0, sectors).Validate());
}

TEST(FatTableTest, PairPrefersAValidFirstCopy) {
  Bytes good(16 * 512, 0);
  PutLe(good, 0, 0xFFFFFFF8, 4);
  PutLe(good, 2 * 5, 6, 2);
  Bytes bad = good;
  PutLe(bad, 2 * 7, 7, 2);  // names itself
  {
    test::MemoryDev dev = FatDevice(16, {{512, bad}, {512 + 16 * 512, good}});
    const auto pair = MakeFATTablePair(dev, 1, kFsFat16, 16, true, true);
    EXPECT_FALSE(pair->First());
    ASSERT_TRUE(pair->Second());
    EXPECT_EQ(pair->NextCluster(5), 6U);
    const auto firstOnly = MakeFATTablePair(dev, 1, kFsFat16, 16, true, false);
    EXPECT_FALSE(firstOnly->First() || firstOnly->Second());
    EXPECT_EQ(firstOnly->NextCluster(5), 0U);
    const auto none = MakeFATTablePair(dev, 1, kFsFat16, 16, false, false);
    EXPECT_EQ(none->NextCluster(5), 0U);
  }
  {
    // A first copy that passes: the second one is never read.
    test::MemoryDev dev = FatDevice(16, {{512, good}});
    for (std::uint64_t s = 17; s <= 32; ++s) dev.FailSector(s);
    const auto pair = MakeFATTablePair(dev, 1, kFsFat16, 16, true, true);
    ASSERT_TRUE(pair->First());
    EXPECT_FALSE(pair->Second());
    EXPECT_EQ(dev.ReadCount(), 1U);
    // An unreadable first copy counts as absent.
    dev.FailSector(3);
    const auto unreadable = MakeFATTablePair(dev, 1, kFsFat16, 16, true, true);
    EXPECT_FALSE(unreadable->First() || unreadable->Second());
  }
  test::MemoryDev dev(100);
  EXPECT_EQ(MakeFATTablePair(dev, 0, kFsNtfs, 16, true, true)->NextCluster(2), 0U);
}

// ---- directory entries ----

TEST(FatDirEntryTest, EntryTests) {
  const FatEntryChecks all{true, true};
  const FatEntryChecks none{false, false};
  struct Case {
    const char* what;
    Bytes entry;
    bool relaxed;
    bool relaxedUnchecked;  // with the date and time checks off
    bool strict;
  };
  auto edit = [](Bytes e, std::size_t offset, std::uint64_t value, std::size_t width) {
    PutLe(e, offset, value, width);
    return e;
  };
  const Bytes file = ShortEntryBytes("README  TXT", 0x20, 5, 100);
  const Bytes dir = ShortEntryBytes("DOCS       ", 0x10, 9, 0);
  const Case cases[] = {
      {"a file", file, true, true, true},
      {"a directory", dir, true, true, true},
      {"a deleted file", edit(file, 0, 0xE5, 1), true, true, true},
      {"a long-name entry, whatever else it holds", edit(Bytes(32, 0xFF), 11, 0x0F, 1), true, true, true},
      {"the end of the directory", Bytes(32, 0), false, false, false},
      {"a blank first name byte", edit(file, 0, ' ', 1), false, false, false},
      {"a control byte in the name", edit(file, 3, 0x19, 1), false, false, false},
      {"0x1A in the name", edit(file, 3, 0x1A, 1), true, true, true},
      {"a '?' in the extension", edit(file, 9, '?', 1), false, false, false},
      {"a '|' in the name", edit(file, 2, '|', 1), false, false, false},
      {"0xFF in the name", edit(file, 2, 0xFF, 1), false, false, false},
      {"attribute bit 0x40", edit(file, 11, 0x60, 1), false, false, false},
      {"month 13 in the write date", edit(file, 24, test::DosDate(2020, 13, 1), 2), false, true, true},
      {"day 0 in the creation date", edit(file, 16, (2020 - 1980) << 9 | 1 << 5, 2), false, true, true},
      {"hour 24 in the write time", edit(file, 22, 24 << 11, 2), false, true, true},
      {"minute 60 in the creation time", edit(file, 14, 60 << 5, 2), false, true, true},
      {"second 60 in the write time", edit(file, 22, 30, 2), false, true, true},
      {"zero dates and times", edit(edit(edit(edit(edit(file, 14, 0, 2), 16, 0, 2), 18, 0, 2), 22, 0, 2), 24, 0, 2),
       true, true, true},
      {"a label with a blank first byte", edit(ShortEntryBytes("           ", 0x08, 0, 0), 1, 'A', 1), true, true,
       true},
      {"a file with a size and no cluster", edit(file, 26, 0, 2), true, true, false},
      {"a file with a cluster and no size", edit(file, 28, 0, 4), true, true, false},
      {"an empty file", edit(edit(file, 26, 0, 2), 28, 0, 4), true, true, true},
      {"a directory with a size and a high cluster word", edit(edit(dir, 28, 4096, 4), 20, 1, 2), true, true, false},
      {"a directory with a size", edit(dir, 28, 4096, 4), true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassesRelaxedEntryTest(View(c.entry), all), c.relaxed) << c.what;
    EXPECT_EQ(PassesRelaxedEntryTest(View(c.entry), none), c.relaxedUnchecked) << c.what;
    EXPECT_EQ(PassesStrictEntryTest(View(c.entry), none), c.strict) << c.what;
    EXPECT_FALSE(PassesRelaxedEntryTest(ByteView(c.entry.data(), 31), none)) << c.what;
  }
}

TEST(FatDirEntryTest, KindsAndFields) {
  const Bytes dot = ShortEntryBytes(".", 0x10, 7, 0);
  const Bytes dotDot = ShortEntryBytes("..", 0x10, 3, 0);
  EXPECT_TRUE(IsDotEntry(View(dot), 1));
  EXPECT_FALSE(IsDotEntry(View(dot), 2));
  EXPECT_TRUE(IsDotEntry(View(dotDot), 2));
  EXPECT_FALSE(IsDotEntry(View(ShortEntryBytes(".", 0x20, 7, 0)), 1));  // not a directory
  EXPECT_FALSE(IsDotEntry(View(ShortEntryBytes(".      X   ", 0x10, 7, 0)), 1));
  const Bytes big = ShortEntryBytes("BIG     BIN", 0x20, 0x0012ABCD, 0xFFFFFFFF);
  EXPECT_EQ(EntryFirstCluster(View(big)), 0x0012ABCDU);
  EXPECT_EQ(EntryFileSize(View(big)), 0xFFFFFFFFU);
  EXPECT_TRUE(IsVolumeLabelEntry(View(ShortEntryBytes("LABEL", 0x08, 0, 0))));
  EXPECT_FALSE(IsVolumeLabelEntry(View(ShortEntryBytes("LABEL", 0x28, 0, 0))));
  EXPECT_TRUE(IsLongNameEntry(View(test::LongNameEntries(u"x", "X          "))));
}

TEST(FatDirEntryTest, Names) {
  struct Case {
    const char* name11;
    bool withDot;
    std::u16string expected;
  };
  const Case cases[] = {
      {"README  TXT", true, u"README.TXT"}, {"NOEXT      ", true, u"NOEXT"},
      {"A       B  ", true, u"A.B"},        {"\xE5RAFT   BIN", true, u"#RAFT.BIN"},
      {"MY DOC  TXT", true, u"MY DOC.TXT"}, {"TARNWICKVOL", false, u"TARNWICKVOL"},
      {"LABEL   X  ", false, u"LABELX"},    {"\x81" "BER    TXT", true, u"\u00FCBER.TXT"},
      {"A\xE5      TXT", true, u"A\u03C3.TXT"},  // 0xE5 only stands for '#' in the first byte
  };
  for (const Case& c : cases) EXPECT_EQ(ShortEntryName(View(ShortEntryBytes(c.name11, 0x20, 2, 1)), c.withDot), c.expected) << c.name11;

  const Bytes lfn = test::LongNameEntries(u"A long name.txt", "ALONGN~1TXT");
  ASSERT_EQ(lfn.size(), 64U);
  EXPECT_EQ(LongNamePiece(ByteView(lfn.data(), 32)), u"xt");              // the last part stands first
  EXPECT_EQ(LongNamePiece(ByteView(lfn.data() + 32, 32)), u"A long name.t");  // 13 characters
  EXPECT_TRUE(IsUsableLongName(u"Grüße aus Köln.txt"));
  EXPECT_FALSE(IsUsableLongName(u""));
  for (const char16_t* bad : {u"a:b", u"a?", u"*", u"x|y", u"\\", u"/", u"<a>", u"say \"hi\""})
    EXPECT_FALSE(IsUsableLongName(bad)) << ToUtf8(bad);
}

TEST(FatDirEntryTest, CaseFlagsOfThe83Name) {
  struct Case {
    const char* name11;
    std::uint8_t flags;  // byte 12
    const char16_t* expected;
  };
  const Case cases[] = {
      {"NOTES   TXT", 0x18, u"notes.txt"},  // as Windows stores "notes.txt"
      {"README  TXT", 0x10, u"README.txt"},
      {"MAKEFILE   ", 0x08, u"makefile"},
      {"IMG_0001JPG", 0x00, u"IMG_0001.JPG"},
      {"\xE5MG_0001JPG", 0x18, u"#mg_0001.jpg"},
      {"\x81"
       "BER    TXT",
       0x18, u"\u00FCber.txt"},  // only A-Z change
  };
  for (const Case& c : cases) {
    Bytes e = ShortEntryBytes(c.name11, 0x20, 2, 1);
    e[12] = c.flags;
    EXPECT_EQ(FileEntryShortName(View(e)), c.expected) << c.name11;
  }
}

TEST(FatDirEntryTest, LongNamesCountOnlyWithTheirShortEntrysChecksum) {
  EXPECT_EQ(ShortNameChecksum(View(ShortEntryBytes("NOTES   TXT", 0x20, 2, 1))), 0xC1);
  const Bytes shortEntry = ShortEntryBytes("LONGFI~1TXT", 0x20, 5, 10);
  const Bytes name = test::LongNameEntries(u"Long file name.txt", "LONGFI~1TXT");
  auto matching = [](const Bytes& entries) { return MatchingLongName(View(entries), 0, entries.size() - 32); };
  EXPECT_EQ(matching(test::Concat({name, shortEntry})), u"Long file name.txt");
  // Pieces of another name.
  EXPECT_EQ(matching(test::Concat({test::LongNameEntries(u"Long file name.txt", "OTHER   TXT"), shortEntry})), u"");
  // The nearer piece alone: the name's end is missing.
  EXPECT_EQ(matching(test::Concat({Bytes(name.begin() + 32, name.end()), shortEntry})), u"");
  // A stale piece of a deleted name before the whole one is passed over.
  const Bytes stale = test::LongNameEntries(u"x", "STALE   TXT", true);
  EXPECT_EQ(matching(test::Concat({stale, name, shortEntry})), u"Long file name.txt");
  // Deleted: the checksum was made with the lost first byte.
  Bytes deletedShort = shortEntry;
  deletedShort[0] = 0xE5;
  EXPECT_EQ(matching(test::Concat({test::LongNameEntries(u"Long file name.txt", "LONGFI~1TXT", true), deletedShort})),
            u"Long file name.txt");
  EXPECT_EQ(
      matching(test::Concat({stale, test::LongNameEntries(u"Long file name.txt", "LONGFI~1TXT", true), deletedShort})),
      u"");
}

TEST(FatCodePageTest, OneSettingForEveryConversion) {
  EXPECT_EQ(GetFatCodePage(), kDefaultFatCodePage);
  EXPECT_EQ(FatOemChar(0x9B), u'\u00A2');  // 437: cent sign
  EXPECT_EQ(FatOemChar('A'), u'A');
  EXPECT_FALSE(SetFatCodePage(1252));
  EXPECT_EQ(GetFatCodePage(), 437);
  ASSERT_TRUE(SetFatCodePage(850));
  EXPECT_EQ(FatOemChar(0x9B), u'\u00F8');  // 850: o with stroke
  EXPECT_EQ(ShortEntryName(View(ShortEntryBytes("\x9B" "L      TXT", 0x20, 2, 1))), u"\u00F8L.TXT");
  ASSERT_TRUE(SetFatCodePage(437));
  const std::uint8_t bytes[] = {0x80, 0xE1, 0xFE, 0x41};
  EXPECT_EQ(DecodeFatOemText(bytes), u"\u00C7\u00DF\u25A0A");
}

TEST(FatTimeTest, DosDatesAndTimes) {
  // 2025-01-01 12:00:00 as stored, no zone shift: 133801488000000000.
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2025, 1, 1), test::DosTime(12, 0, 0)), 133802064000000000ULL);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(1980, 1, 1), 0), 119600064000000000ULL);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2107, 12, 31), test::DosTime(23, 59, 58)),
          DosDateTimeToFileTime(test::DosDate(2107, 12, 31), 0) + (86398ULL * 10000000));
  EXPECT_NE(DosDateTimeToFileTime(test::DosDate(2024, 2, 29), 0), 0U);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2023, 2, 29), 0), 0U);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2023, 4, 31), 0), 0U);
  EXPECT_EQ(DosDateTimeToFileTime(0, 0), 0U);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2023, 13, 1), 0), 0U);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2023, 1, 1), 24 << 11), 0U);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2023, 1, 1), 60 << 5), 0U);
  EXPECT_EQ(DosDateTimeToFileTime(test::DosDate(2023, 1, 1), 30), 0U);
}

TEST(FatFilePropertiesTest, FieldsAndRuns) {
  CFATFileProperties p(u"name.txt", 0x20, kStatusDeleted);
  EXPECT_EQ(p.GetAvailableFields(), 255);
  EXPECT_EQ(p.SetMark(7), 1);
  EXPECT_EQ(p.GetMark(), 7);
  EXPECT_EQ(p.GetParentCluster(), CFATFileProperties::kNoParentCluster);
  EXPECT_EQ(p.GetDataRunList(), nullptr);

  FatRunCollector runs;
  runs.Add(5, 1);
  runs.Add(6, 2);  // joins
  runs.Add(10, 1);
  runs.Add(11, 0);  // ignored
  runs.Add(11, 1);
  const auto list = runs.Take();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Runs(), (std::vector<DataRun>{{5, 3}, {10, 2}}));
  EXPECT_FALSE(list->IsResident());
  EXPECT_TRUE(runs.Empty());
  EXPECT_EQ(runs.Take(), nullptr);
}

// ---- volume label ----

TEST(FatVolumeLabelTest, Fat16RootDirectory) {
  FatImage image(kFsFat16, 4, 40);
  // The label sits in the second cluster-sized chunk of the root directory,
  // after a deleted label entry.
  Bytes root(4 * 512, 0);
  for (std::size_t i = 0; i < 64; ++i) {
    const Bytes e = ShortEntryBytes("FILE" + std::to_string(100 + i) + "TXT", 0x20, 0, 0);
    std::memcpy(root.data() + i * 32, e.data(), 32);
  }
  image.WriteRoot(root);
  const Bytes deletedLabel = ShortEntryBytes("\xE5OLD       ", 0x08, 0, 0);
  const Bytes label = ShortEntryBytes("MY DISK    ", 0x08, 0, 0);
  std::memcpy(image.Sector(image.RootStart() + 4), deletedLabel.data(), 32);
  std::memcpy(image.Sector(image.RootStart() + 4) + 32, label.data(), 32);
  test::MemoryDev dev(image.bytes());
  const FATBootSector boot(ByteView(image.bytes().data(), 512));
  std::u16string text;
  ASSERT_TRUE(ReadFATVolumeLabel(dev, 0, boot, text, {true, true}));
  EXPECT_EQ(text, u"MY DISK");

  // An entry that fails the entry test ends the chunk before the label.
  image.bytes()[(image.RootStart() + 4) * 512] = 0;
  test::MemoryDev cut(image.bytes());
  EXPECT_FALSE(ReadFATVolumeLabel(cut, 0, boot, text, {true, true}));
  // A label entry whose first byte is 0 ends the scan without a label.
  Bytes emptyLabel = label;
  emptyLabel[0] = 0;
  std::memcpy(image.Sector(image.RootStart() + 4), emptyLabel.data(), 32);
  std::memcpy(image.Sector(image.RootStart() + 4) + 32, label.data(), 32);
  test::MemoryDev zero(image.bytes());
  EXPECT_FALSE(ReadFATVolumeLabel(zero, 0, boot, text, {true, true}));
}

TEST(FatVolumeLabelTest, Fat32RootChain) {
  FatImage image(kFsFat32, 1, 64);
  // Root: clusters 2 -> 9 -> 5; the label is in cluster 5, cluster 9 cannot be read.
  image.Chain({2, 9, 5});
  Bytes files;
  for (int i = 0; i < 16; ++i) files = test::Concat({files, ShortEntryBytes("F" + std::to_string(10 + i) + "     BIN", 0x20, 0, 0)});
  image.WriteDirectory({2}, files);
  image.WriteDirectory({9}, files);
  image.WriteDirectory({5}, ShortEntryBytes("VOLUME32   ", 0x08, 0, 0));
  const FATBootSector boot(ByteView(image.bytes().data(), 512));
  {
    test::MemoryDev dev(image.bytes());
    dev.FailSector(image.DataStart() + 7);
    std::u16string text;
    ASSERT_TRUE(ReadFATVolumeLabel(dev, 0, boot, text, {true, true}));
    EXPECT_EQ(text, u"VOLUME32");
  }
  // A chain that loops without a label ends.
  image.WriteDirectory({5}, files);
  image.SetNext(5, 9);
  {
    test::MemoryDev dev(image.bytes());
    std::u16string text;
    EXPECT_FALSE(ReadFATVolumeLabel(dev, 0, boot, text, {true, true}));
  }
  // An unreadable FAT piece ends the lookup.
  image.WriteDirectory({5}, ShortEntryBytes("VOLUME32   ", 0x08, 0, 0));
  {
    test::MemoryDev dev(image.bytes());
    dev.FailSector(image.FatStart(0));
    std::u16string text;
    EXPECT_FALSE(ReadFATVolumeLabel(dev, 0, boot, text, {true, true}));
  }
}

}  // namespace
}  // namespace tarnwick
