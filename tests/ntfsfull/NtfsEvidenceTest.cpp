// The NTFS full scan on small crafted devices: candidate arithmetic and
// scores, boot sectors and their backups, $LogFile restart pages, folder
// index blocks, the rules that thin out many candidates, the built-in
// $AttrDef and $UpCase images, and hostile devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Text.h"
#include "ntfsfull/NtfsEvidence.h"
#include "ntfsfull/NtfsFullScan.h"
#include "ntfsfull/UpCaseTable.h"
#include "recovery/IntelligentSearch.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "scan/ScanOptions.h"
#include "scan/ntfs/NtfsTestUtil.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::AttributeBuilder;
using test::Bytes;
using test::EncodeRuns;
using test::MemoryDev;
using test::PutLe;
using test::RecordBuilder;

constexpr std::uint32_t kHiddenSystem = 0x06;

void Put(MemoryDev& dev, std::uint64_t sector, const Bytes& bytes) {
  std::memcpy(dev.Sector(sector), bytes.data(), bytes.size());
}

PartitionCandidateList Scan(MemoryDev& dev) {
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  EXPECT_TRUE(scan.RunScan(nullptr));
  PartitionCandidateList out;
  scan.CollectFoundPartitions(out);
  return out;
}

const CSearchedNTFSPartitionInfo* Find(const PartitionCandidateList& list, std::int64_t first, int spc) {
  for (const auto& c : list)
    if (c->firstSector == first && c->sectorsPerCluster == spc)
      return static_cast<const CSearchedNTFSPartitionInfo*>(c.get());
  return nullptr;
}

// A system-file record whose unnamed $DATA is one run of `clusters`
// clusters at lcn holding dataSize bytes.
Bytes SystemRecord(std::u16string_view name, std::uint32_t number, std::int64_t lcn, std::int64_t clusters,
                   std::int64_t dataSize) {
  return RecordBuilder()
      .Number(number)
      .SI(kHiddenSystem)
      .FN(5, name)
      .Add(AttributeBuilder::NonResident(0x80, EncodeRuns({{lcn, clusters}}), 0, clusters - 1, dataSize))
      .Build();
}

// A $LogFile restart page (4096 bytes): client "NTFS", restart area of 208
// bytes at 0x30, every sector ending with the update-sequence number.
Bytes RestartPage() {
  Bytes p(4096, 0);
  std::memcpy(p.data(), "RSTR", 4);
  PutLe(p, 0x04, 0x1E, 2);
  PutLe(p, 0x06, 9, 2);
  PutLe(p, 0x10, 4096, 4);
  PutLe(p, 0x14, 4096, 4);
  PutLe(p, 0x18, 0x30, 2);
  PutLe(p, 0x30 + 0x14, 0xD0, 2);
  const char16_t name[] = u"NTFS";
  for (int i = 0; i < 4; ++i) PutLe(p, 0x90 + 2 * static_cast<std::size_t>(i), name[i], 2);
  PutLe(p, 0x1E, 0x0042, 2);
  for (std::size_t k = 0; k < 8; ++k) PutLe(p, k * 512 + 510, 0x0042, 2);
  return p;
}

// A folder index block of the folder `parent` at vcn: one file entry, then
// the last entry; update-sequence array at 0x28 (9 entries).
Bytes IndexBlock(std::int64_t parent, std::int64_t vcn, std::u16string_view name = u"photo.jpg") {
  Bytes b(4096, 0);
  std::memcpy(b.data(), "INDX", 4);
  PutLe(b, 0x04, 0x28, 2);
  PutLe(b, 0x06, 9, 2);
  PutLe(b, 0x08, 0x1234, 8);
  PutLe(b, 0x10, static_cast<std::uint64_t>(vcn), 8);
  const std::size_t entries = 0x40;  // from 0x18
  PutLe(b, 0x18, entries, 4);
  const std::size_t at = 0x18 + entries;
  const std::size_t keyLength = 0x42 + 2 * name.size();
  const std::size_t entryLength = (16 + keyLength + 7) & ~std::size_t{7};
  PutLe(b, at + 0, 200 | (std::uint64_t{1} << 48), 8);
  PutLe(b, at + 8, entryLength, 2);
  PutLe(b, at + 10, keyLength, 2);
  PutLe(b, at + 12, 0, 2);
  const std::size_t key = at + 16;
  PutLe(b, key + 0, static_cast<std::uint64_t>(parent) | (std::uint64_t{3} << 48), 8);
  PutLe(b, key + 0x28, 4096, 8);
  PutLe(b, key + 0x30, 1000, 8);
  b[key + 0x40] = static_cast<std::uint8_t>(name.size());
  b[key + 0x41] = 1;
  for (std::size_t i = 0; i < name.size(); ++i) PutLe(b, key + 0x42 + 2 * i, name[i], 2);
  const std::size_t last = at + entryLength;
  PutLe(b, last + 8, 16, 2);
  PutLe(b, last + 12, 0x02, 2);
  PutLe(b, 0x1C, last + 16 - 0x18, 4);  // entries size
  PutLe(b, 0x20, 4096 - 0x18, 4);       // allocated size
  // Fix-ups: real sector ends into the array, the sequence number over them.
  PutLe(b, 0x28, 0x0007, 2);
  for (std::size_t k = 0; k < 8; ++k) {
    b[0x28 + 2 * (k + 1)] = b[k * 512 + 510];
    b[0x28 + 2 * (k + 1) + 1] = b[k * 512 + 511];
    PutLe(b, k * 512 + 510, 0x0007, 2);
  }
  return b;
}

// The record of folder `number` (named name in the root) whose index
// allocation is one run of `clusters` 4 KiB clusters at lcn: its cluster
// size is 8 sectors.
Bytes FolderRecord(std::uint32_t number, std::int64_t lcn, std::int64_t clusters, std::u16string_view name) {
  Bytes root(0x20 + 0x10, 0);  // index root: header and the last entry only
  PutLe(root, 0x00, 0x30, 4);
  PutLe(root, 0x04, 1, 4);
  PutLe(root, 0x08, 4096, 4);
  root[0x0C] = 1;
  PutLe(root, 0x10, 0x10, 4);
  PutLe(root, 0x14, 0x20, 4);
  PutLe(root, 0x18, 0x20, 4);
  root[0x1C] = 1;
  PutLe(root, 0x20 + 8, 16, 2);
  PutLe(root, 0x20 + 12, 0x03, 2);
  return RecordBuilder()
      .Directory(true)
      .Number(number)
      .SI(0x10)
      .FN(5, name, 1, 0x10000000)
      .Add(AttributeBuilder::Resident(0x90, root, u"$I30"))
      .Add(AttributeBuilder::NonResident(0xA0, EncodeRuns({{lcn, clusters}}), 0, clusters - 1, 4096 * clusters, 0,
                                         u"$I30"))
      .Build();
}

// ---- arithmetic ----

TEST(NtfsCandidateMath, StartSizesAndRefusals) {
  auto c = MakeNtfsCandidate(1000, 100, 8, 0x08, 5000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->firstSector, 200);
  EXPECT_EQ(c->sectorsPerCluster, 8);
  EXPECT_EQ(c->fileSystemType, kFsNtfs);
  EXPECT_EQ(c->clusterCount, (5000 - 200) / 8);
  EXPECT_EQ(c->sectorCount, c->clusterCount * 8);
  EXPECT_EQ(c->evidence, 0x08);
  auto near = MakeNtfsCandidate(1000, 1, 8, 0x08, 5000);  // exactly 8 sectors in
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(near->firstSector, 992);
  EXPECT_EQ(MakeNtfsCandidate(1000, 1, 4, 0x08, 5000), nullptr);              // only 4 sectors in
  EXPECT_EQ(MakeNtfsCandidate(1000, 126, 8, 0x08, 5000), nullptr);            // before the device
  EXPECT_EQ(MakeNtfsCandidate(1000, 1, 3, 0x08, 5000), nullptr);              // not a cluster size
  EXPECT_EQ(MakeNtfsCandidate(1000, INT64_MAX / 2, 8, 0x08, 5000), nullptr);  // overflow
  // Unknown cluster size: 1, 2, ..., 128 as far as they fit.
  auto all = MakeNtfsCandidates(1000, 10, 0x20, 5000);
  std::vector<int> sizes;
  for (const auto& x : all) sizes.push_back(x->sectorsPerCluster);
  EXPECT_EQ(sizes, (std::vector<int>{1, 2, 4, 8, 16, 32, 64}));
}

TEST(NtfsCandidateMath, ScoreWeights) {
  struct Case {
    int evidence;
    std::int64_t upCase, logFile, attrDef, score;
  };
  const Case cases[] = {
      {0x00, -1, -1, -1, 0},     {0x01, 0, 0, 0, 10},          {0x03, 0, 0, 0, 20},   {0x04, 0, 0, 0, 30},
      {0x20, 0, 0, 0, 0},        {0xC0, 0, 0, 0, 20},          {0xFF, 0, 0, 0, 90},   {0x00, 255, 9999, 4, 0},
      {0x00, 256, 10000, 5, 30}, {0x00, 5000, 900000, 50, 30}, {0x18, 512, 0, 0, 30},
  };
  for (const Case& k : cases) {
    CSearchedNTFSPartitionInfo c;
    c.evidence = k.evidence;
    c.upCaseMatches = k.upCase;
    c.logFileMatches = k.logFile;
    c.attrDefMatches = k.attrDef;
    EXPECT_EQ(NtfsCandidateScore(c), k.score) << std::hex << k.evidence << std::dec << " " << k.upCase;
  }
}

// ---- boot sectors ----

TEST(NtfsFullScanCrafted, BootSectorsAndTheirBackupsMakeOneCandidatePerVolume) {
  MemoryDev dev(4000);
  // A volume at 100 of 1000 sectors with its backup at 1100; one at 2000
  // of 1000 sectors with its backup at 3000. The hypothesis that the boot
  // sector at 2000 was itself the backup of a volume at 1000 goes away when
  // the backup at 3000 confirms the one at 2000.
  Put(dev, 100, test::MakeBootSector(8, 4, 60, 1000));
  Put(dev, 1100, test::MakeBootSector(8, 4, 60, 1000));
  Put(dev, 2000, test::MakeBootSector(8, 4, 60, 1000));
  Put(dev, 3000, test::MakeBootSector(8, 4, 60, 1000));
  PartitionCandidateList list = Scan(dev);
  ASSERT_EQ(list.size(), 2U);
  for (std::int64_t start : {100, 2000}) {
    const CSearchedNTFSPartitionInfo* c = Find(list, start, 8);
    ASSERT_NE(c, nullptr) << start;
    EXPECT_EQ(c->evidence, 0x03);
    EXPECT_EQ(c->score, 20);
    EXPECT_EQ(c->sectorCount, 1000);
    EXPECT_EQ(c->clusterCount, 125);
    EXPECT_EQ(c->volumeSerial, 0x1122334455667788LL);
  }
}

// The total-sector count is taken whole: a volume of 2^32 + 900 sectors
// (2 TiB and more) is not one of 900 whose backup lies 900 sectors on. Each
// boot sector stands for a volume of its own, cut to the device.
TEST(NtfsFullScanCrafted, TotalSectorsPast32BitsAreTakenWhole) {
  MemoryDev dev(4000);
  constexpr std::uint64_t kTotal = (std::uint64_t{1} << 32) + 900;
  Put(dev, 100, test::MakeBootSector(8, 4, 60, kTotal));
  Put(dev, 1000, test::MakeBootSector(8, 4, 60, kTotal));
  PartitionCandidateList list = Scan(dev);
  ASSERT_EQ(list.size(), 2U);
  for (const auto& [start, clusters] : {std::pair<std::int64_t, std::int64_t>{100, 487}, {1000, 375}}) {
    const CSearchedNTFSPartitionInfo* c = Find(list, start, 8);
    ASSERT_NE(c, nullptr) << start;
    EXPECT_EQ(c->evidence, 0x01) << start;  // no backup
    EXPECT_EQ(c->clusterCount, clusters) << start;
    EXPECT_EQ(c->sectorCount, clusters * 8) << start;
  }
}

TEST(NtfsFullScanCrafted, BootSectorsAreIgnoredWhenTheOptionIsOff) {
  ScanOptions saved = GetScanOptions();
  GetScanOptions().searchBootSectors = 0;
  MemoryDev dev(4000);
  Put(dev, 100, test::MakeBootSector(8, 4, 60, 1000));
  Put(dev, 1100, test::MakeBootSector(8, 4, 60, 1000));
  EXPECT_TRUE(Scan(dev).empty());
  GetScanOptions() = saved;
}

// ---- $LogFile restart pages ----

TEST(NtfsFullScanCrafted, RestartPagesWhereTheLogFileRecordPutsThemInEitherOrder) {
  // $LogFile at cluster 50 (4 KiB clusters: 16 clusters, 64 KiB) of a volume
  // at 800: restart pages at 800 + 400 and 8 sectors further.
  for (bool recordFirst : {true, false}) {
    MemoryDev dev(4000);
    const Bytes record = SystemRecord(u"$LogFile", 2, 50, 16, 16 * 4096);
    const std::uint64_t recordAt = recordFirst ? 900 : 3000;
    Put(dev, recordAt, record);
    Put(dev, 1200, RestartPage());
    Put(dev, 1208, RestartPage());
    PartitionCandidateList list = Scan(dev);
    const CSearchedNTFSPartitionInfo* c = Find(list, 800, 8);
    ASSERT_NE(c, nullptr) << recordFirst;
    EXPECT_EQ(c->evidence, 0xC0) << recordFirst;
    EXPECT_EQ(c->score, 20);
    // The 8 sectors of each page are no log pages: no log data.
    EXPECT_EQ(c->logFileMatches, 0);
  }
}

TEST(NtfsPageTests, RestartAndLogPages) {
  const Bytes page = RestartPage();
  EXPECT_TRUE(IsNtfsRestartPage(ByteView(page.data(), page.size())));
  EXPECT_FALSE(IsNtfsRestartPage(ByteView(page.data(), 4095)));  // too short
  Bytes bad = page;
  PutLe(bad, 3 * 512 + 510, 0x0043, 2);
  EXPECT_FALSE(IsNtfsRestartPage(ByteView(bad.data(), bad.size())));
  bad = page;
  PutLe(bad, 0x44, 151, 2);
  EXPECT_FALSE(IsNtfsRestartPage(ByteView(bad.data(), bad.size())));
  Bytes log(4096, 0);
  std::memcpy(log.data(), "RCRD", 4);
  PutLe(log, 4, 40, 2);
  PutLe(log, 6, 9, 2);
  PutLe(log, 40, 5, 2);
  for (std::size_t k = 0; k < 8; ++k) PutLe(log, k * 512 + 510, 5, 2);
  EXPECT_TRUE(IsNtfsLogPage(ByteView(log.data(), log.size())));
  PutLe(log, 6, 8, 2);
  EXPECT_FALSE(IsNtfsLogPage(ByteView(log.data(), log.size())));
}

TEST(NtfsFullScanCrafted, LogPagesWhereTheLogFileExpectsThemAreCounted) {
  // A volume at 800 (boot sector there) whose $LogFile (cluster 50, 16
  // clusters) holds 3 log pages; a fourth page lies outside it.
  MemoryDev dev(4000);
  Put(dev, 800, test::MakeBootSector(8, 4, 60, 3000));
  Put(dev, 900, SystemRecord(u"$LogFile", 2, 50, 16, 16 * 4096));
  Bytes log(4096, 0);
  std::memcpy(log.data(), "RCRD", 4);
  PutLe(log, 4, 40, 2);
  PutLe(log, 6, 9, 2);
  PutLe(log, 40, 5, 2);
  for (std::size_t k = 0; k < 8; ++k) PutLe(log, k * 512 + 510, 5, 2);
  for (std::uint64_t s : {1216, 1224, 1240, 2000}) Put(dev, s, log);
  PartitionCandidateList list = Scan(dev);
  const CSearchedNTFSPartitionInfo* c = Find(list, 800, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->logFileMatches, 24);
  EXPECT_EQ(c->logFileRecordSector, 900);
}

// ---- folder index blocks ----

TEST(NtfsIndexBlockTest, ValidBlocksAndRefusals) {
  const Bytes block = IndexBlock(70, 3);
  const auto info = TestNtfsIndexBlock(ByteView(block.data(), block.size()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->parent, 70);
  EXPECT_EQ(info->parentSequence, 3);
  EXPECT_EQ(info->vcn, 3);
  EXPECT_EQ(info->lsn, 0x1234);
  // Shorter than its allocated size.
  EXPECT_FALSE(TestNtfsIndexBlock(ByteView(block.data(), 4000)));
  // A sector end without the sequence number.
  Bytes bad = block;
  bad[2 * 512 + 510] ^= 1;
  EXPECT_FALSE(TestNtfsIndexBlock(ByteView(bad.data(), bad.size())));
  // An entry of length 0 that is not the last one.
  bad = block;
  PutLe(bad, 0x58 + 8, 0, 2);
  EXPECT_FALSE(TestNtfsIndexBlock(ByteView(bad.data(), bad.size())));
  // An entries size far beyond the block.
  bad = block;
  PutLe(bad, 0x1C, 0x7FFFFFFF, 4);
  EXPECT_FALSE(TestNtfsIndexBlock(ByteView(bad.data(), bad.size())));
}

TEST(NtfsFullScanCrafted, IndexBlocksMapThroughTheirFolderRecord) {
  // Folder 70 has its index at clusters 200..203 (8-sector clusters) of a
  // volume at 400: blocks at 400 + 1600 (vcn 0) and 400 + 1616 (vcn 2); a
  // block of the root folder elsewhere. The folder record comes after the
  // first block and before the second: both orders are matched.
  MemoryDev dev(4000);
  Put(dev, 2000, IndexBlock(70, 0));
  Put(dev, 2008, FolderRecord(70, 200, 4, u"Photos"));
  Put(dev, 2016, IndexBlock(70, 2));
  Put(dev, 3000, IndexBlock(5, 0));
  PartitionCandidateList list = Scan(dev);
  ASSERT_EQ(list.size(), 1U);
  const CSearchedNTFSPartitionInfo* c = Find(list, 400, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->evidence, 0x20);
  EXPECT_EQ(c->indexMatches, 1);  // the first block made it, the second confirmed it
  EXPECT_EQ(c->score, 0);
}

TEST(NtfsFullScanCrafted, RootFolderBlocksNeverMakeACandidate) {
  MemoryDev dev(4000);
  Put(dev, 2004, FolderRecord(5, 200, 4, u"."));
  Put(dev, 2000, IndexBlock(5, 0));
  EXPECT_TRUE(Scan(dev).empty());
}

// ---- $MFT records ----

TEST(NtfsFullScanCrafted, AnMftRecordWithoutADerivableClusterSizeMakesNothing) {
  // 64 records of 1 KiB in 16 clusters of 4 KiB: 8-sector clusters.
  MemoryDev good(4000);
  Put(good, 1032, SystemRecord(u"$MFT", 0, 4, 16, 64 * 1024));
  PartitionCandidateList list = Scan(good);
  const CSearchedNTFSPartitionInfo* c = Find(list, 1000, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->evidence, 0x08);
  EXPECT_EQ(c->mftRecordSector, 1032);
  // A data size of 0 gives no cluster size.
  MemoryDev bad(4000);
  Put(bad, 1032, SystemRecord(u"$MFT", 0, 4, 16, 0));
  EXPECT_TRUE(Scan(bad).empty());
}

TEST(NtfsFullScanCrafted, TheBitmapSizeBoundsTheClusterCount) {
  // $MFT at 1032 (cluster 4 of a volume at 1000), $Bitmap record 6 at
  // 1044 with a data size of 20 bytes: 160 clusters.
  // Records 1 to 5 in between keep the run of system records going; the
  // $MFTMirr names a cluster that puts no volume on the device.
  MemoryDev dev(4000);
  Put(dev, 1032, SystemRecord(u"$MFT", 0, 4, 16, 64 * 1024));
  Put(dev, 1034, SystemRecord(u"$MFTMirr", 1, 1000, 1, 4096));
  Put(dev, 1036, SystemRecord(u"$LogFile", 2, 20, 4, 4 * 4096));
  Put(dev, 1038, SystemRecord(u"$Volume", 3, 24, 1, 10));
  Put(dev, 1040, SystemRecord(u"$AttrDef", 4, 25, 1, 2560));
  Put(dev, 1042, SystemRecord(u".", 5, 26, 1, 10));
  Put(dev, 1044, SystemRecord(u"$Bitmap", 6, 30, 1, 20));
  PartitionCandidateList list = Scan(dev);
  const CSearchedNTFSPartitionInfo* c = Find(list, 1000, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->clusterCount, 160);
  EXPECT_EQ(c->sectorCount, 1280);
  EXPECT_EQ(c->bitmapSectors, 1280);
}

// ---- many candidates ----

// count boot sectors from sector 1000 on, each claiming a volume longer
// than the device (so that none is a backup of another); with backupOfLast
// the last one also gets its backup.
MemoryDev ManyBootSectors(int count, bool backupOfLast) {
  MemoryDev dev(8000);
  for (int k = 0; k < count; ++k)
    Put(dev, 1000 + static_cast<std::uint64_t>(k), test::MakeBootSector(8, 4, 60, 0xFFFFFF00));
  const std::uint64_t last = 1000 + static_cast<std::uint64_t>(count) - 1;
  if (backupOfLast) {
    Put(dev, last, test::MakeBootSector(8, 4, 60, 5000));
    Put(dev, last + 5000, test::MakeBootSector(8, 4, 60, 5000));
  }
  return dev;
}

TEST(NtfsFullScanMany, BeyondAThousandOnlyCandidatesScoringAboveTenStay) {
  {
    MemoryDev dev = ManyBootSectors(1001, false);
    PartitionCandidateList list = Scan(dev);
    EXPECT_EQ(list.size(), 1000U);
    EXPECT_EQ(Find(list, 2000, 8), nullptr);  // the 1001st, score 10
  }
  {
    MemoryDev dev = ManyBootSectors(1001, true);
    PartitionCandidateList list = Scan(dev);
    EXPECT_EQ(list.size(), 1001U);
    const CSearchedNTFSPartitionInfo* c = Find(list, 2000, 8);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->score, 20);
  }
  {
    MemoryDev dev = ManyBootSectors(1000, false);
    EXPECT_EQ(Scan(dev).size(), 1000U);
  }
}

TEST(NtfsFullScanMany, BeyondFortyNineUnconfirmedIndexOnlyCandidatesGo) {
  for (int boots : {48, 49}) {
    MemoryDev dev(8000);
    for (int k = 0; k < boots; ++k)
      Put(dev, 4000 + static_cast<std::uint64_t>(k), test::MakeBootSector(8, 4, 60, 0xFFFFFF00));
    Put(dev, 2000, IndexBlock(70, 0));
    Put(dev, 2008, FolderRecord(70, 200, 4, u"Photos"));
    PartitionCandidateList list = Scan(dev);
    // 48 + 1 = 49 candidates stay; with 50 the index-only one goes.
    EXPECT_EQ(list.size(), 49U) << boots;
    EXPECT_EQ(Find(list, 400, 8) != nullptr, boots == 48) << boots;
  }
}

// ---- built-in images ----

TEST(NtfsBuiltInImages, AttrDefLayout) {
  const auto& image = BuiltInAttrDef();
  const ByteView v(image.data(), image.size());
  // $FILE_NAME is the third entry.
  EXPECT_EQ(v.le16(2 * 160).value_or(0), u'$');
  EXPECT_EQ(v.le32(2 * 160 + 0x80).value_or(0), 0x30U);
  EXPECT_EQ(v.le32(2 * 160 + 0x8C).value_or(0), 0x42U);
  EXPECT_EQ(v.le64(2 * 160 + 0x90).value_or(0), 68U);
  EXPECT_EQ(v.le64(2 * 160 + 0x98).value_or(0), 578U);
  // $LOGGED_UTILITY_STREAM is the 15th; the 16th is all zero.
  EXPECT_EQ(v.le32(14 * 160 + 0x80).value_or(0), 0x100U);
  EXPECT_TRUE(std::all_of(image.begin() + 15 * 160, image.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(BuiltInAttrDefSector(4).size(), 512U);
  EXPECT_EQ(BuiltInAttrDefSector(5).size(), 0U);
}

TEST(NtfsBuiltInImages, UpCaseRanges) {
  const auto& image = BuiltInUpCase();
  auto up = [&](char16_t c) { return static_cast<char16_t>(image[2 * c] | (image[2 * c + 1] << 8)); };
  EXPECT_EQ(up(u'a'), u'A');
  EXPECT_EQ(up(u'z'), u'Z');
  EXPECT_EQ(up(0x00E9), 0x00C9);
  EXPECT_EQ(up(0x00F7), 0x00F7);  // division sign
  EXPECT_EQ(up(0x00FF), 0x0178);
  EXPECT_EQ(up(0x00B5), 0x00B5);
  EXPECT_EQ(up(0x0131), 0x0131);
  EXPECT_EQ(up(0x017F), 0x017F);
  EXPECT_EQ(up(0x0101), 0x0100);
  EXPECT_EQ(up(0x013A), 0x0139);
  EXPECT_EQ(up(0x03C2), 0x03A3);
  EXPECT_EQ(up(0x0451), 0x0401);
  EXPECT_EQ(up(0x045D), 0x045D);
  EXPECT_EQ(up(0x0586), 0x0556);
  EXPECT_EQ(up(0x1E01), 0x1E00);
  EXPECT_EQ(up(0x1F00), 0x1F08);
  EXPECT_EQ(up(0x217F), 0x216F);
  EXPECT_EQ(up(0x24E9), 0x24CF);
  EXPECT_EQ(up(0xFF5A), 0xFF3A);
  EXPECT_EQ(up(u'A'), u'A');
  // Byte 1 of sector k is k (the high byte of its first code unit).
  for (std::size_t k = 0; k < kUpCaseImageSectors; ++k) EXPECT_EQ(BuiltInUpCaseSector(k).u8(1).value_or(0xFF), k);
}

// How the built-in table differs from the $UpCase that mkntfs writes (read
// out of the intact fixture volume by icat): mkntfs follows a newer Unicode
// table. It also leaves the final sigma U+03C2 alone, which the built-in
// table maps to U+03A3. The 244 other sectors are equal, which is what a
// scan of an mkntfs volume counts.
TEST(NtfsBuiltInImages, DiffersFromMkntfsOnlyInTheseRanges) {
  const test::CommandResult xz =
      test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/ntfsfull/upcase.bin.xz"});
  ASSERT_EQ(xz.exitCode, 0);
  ASSERT_EQ(xz.out.size(), kUpCaseImageBytes);
  const auto& image = BuiltInUpCase();
  struct Range {
    char16_t first, last;
    const char* what;
  };
  const Range ranges[] = {
      {0x0180, 0x024F, "Latin Extended-B"},
      {0x0250, 0x0292, "IPA extensions"},
      {0x0371, 0x03FB, "Greek: archaic and accented letters, final sigma"},
      {0x0450, 0x0450, "Cyrillic small ie with grave"},
      {0x045D, 0x045D, "Cyrillic small i with grave"},
      {0x0461, 0x0523, "Cyrillic historic and extended letters"},
      {0x1D79, 0x1D7D, "phonetic extensions"},
      {0x1EFB, 0x1EFF, "Latin Extended Additional, the last pairs"},
      {0x214E, 0x214E, "turned small f"},
      {0x2184, 0x2184, "reversed c"},
      {0x2C30, 0x2CE3, "Glagolitic, Latin Extended-C, Coptic"},
      {0x2D00, 0x2D25, "Georgian small letters"},
      {0xA641, 0xA697, "Cyrillic Extended-B"},
      {0xA723, 0xA78C, "Latin Extended-D"},
  };
  std::vector<int> hits(std::size(ranges), 0);
  std::vector<std::size_t> sectors;
  int differing = 0;
  for (std::size_t c = 0; c < kUpCaseImageEntries; ++c) {
    const auto theirs = static_cast<char16_t>(static_cast<std::uint8_t>(xz.out[2 * c]) |
                                              (static_cast<std::uint8_t>(xz.out[2 * c + 1]) << 8));
    const auto ours = static_cast<char16_t>(image[2 * c] | (image[2 * c + 1] << 8));
    if (theirs == ours) continue;
    ++differing;
    if (sectors.empty() || sectors.back() != c / 256) sectors.push_back(c / 256);
    bool inside = false;
    for (std::size_t r = 0; r < std::size(ranges); ++r)
      if (c >= ranges[r].first && c <= ranges[r].last) {
        inside = true;
        ++hits[r];
      }
    EXPECT_TRUE(inside) << std::hex << c;
  }
  EXPECT_EQ(differing, 462);
  for (std::size_t r = 0; r < std::size(ranges); ++r) EXPECT_GT(hits[r], 0) << ranges[r].what;
  EXPECT_EQ(sectors, (std::vector<std::size_t>{1, 2, 3, 4, 5, 29, 30, 33, 44, 45, 166, 167}));
}

// ---- the tree of a candidate ----

CSearchedNTFSPartitionInfo WholeDevice(std::int64_t sectors) {
  CSearchedNTFSPartitionInfo c;
  c.fileSystemType = kFsNtfs;
  c.sectorsPerCluster = 8;
  c.sectorCount = sectors;
  c.clusterCount = sectors / 8;
  c.attachToMftStores = 1;
  return c;
}

TEST(NtfsFoundTreeCrafted, LargeFilesWithoutExtentsAreDroppedFoldersAndSmallFilesKept) {
  // Loose records in folder 90: a 5000-byte file and a 500-byte file whose
  // records have no $DATA, a folder without index allocation, and a file
  // with its data in cluster 100.
  MemoryDev dev(4096);
  Put(dev, 100, RecordBuilder().Number(100).SI(0x20).FN(90, u"big.bin", 1, 0, 5000).Build());
  Put(dev, 102, RecordBuilder().Number(101).SI(0x20).FN(90, u"small.txt", 1, 0, 500).Build());
  Put(dev, 104, RecordBuilder().Directory(true).Number(102).SI(0x10).FN(90, u"Folder", 1, 0x10000000).Build());
  Put(dev, 106,
      RecordBuilder()
          .Number(103)
          .SI(0x20)
          .FN(90, u"data.jpg", 1, 0, 6000)
          .Add(AttributeBuilder::NonResident(0x80, EncodeRuns({{100, 2}}), 0, 1, 6000))
          .Build());
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  ASSERT_TRUE(scan.RunScan(nullptr));
  CSearchedNTFSPartitionInfo c = WholeDevice(4096);
  TreePtr tree = ntfs.BuildFileTree(&c, &dev, 4, 0, 0, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ToUtf8(tree->properties->GetNameView()), "5 NTFS");
  std::vector<std::string> names;
  std::vector<const CFileNode*> stack{tree.get()};
  while (!stack.empty()) {
    const CFileNode* n = stack.back();
    stack.pop_back();
    for (const CFileNode* ch = n->firstChild; ch; ch = ch->nextSibling) {
      names.push_back(ToUtf8(ch->properties->GetNameView()));
      stack.push_back(ch);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"#Dir1", "Folder", "LostFiles", "data.jpg", "small.txt"}));
}

// Records the progress calls of a build; cancels from the first call of
// the given kind on.
class RecordingCallback : public IDIRBuildCallback {
 public:
  explicit RecordingCallback(bool cancel) : cancel_(cancel) {}
  int BeginStage(std::u16string_view text, std::int64_t total) override {
    stages.emplace_back(ToUtf8(text), total);
    return answer();
  }
  int Advance(std::int64_t n) override {
    advanced[stages.empty() ? "" : stages.back().first] += n;
    return answer();
  }
  int SetPosition(std::int64_t) override { return answer(); }
  int ResetProgress() override { return answer(); }
  int PollCancel() override { return answer(); }

  std::vector<std::pair<std::string, std::int64_t>> stages;
  std::map<std::string, std::int64_t> advanced;

 private:
  int answer() const { return cancel_ ? kBuildCancelled : 0; }
  bool cancel_;
};

TEST(NtfsFoundTreeCrafted, ProgressStagesAndCancel) {
  MemoryDev dev(4096);
  // Two runs of records, 200 sectors apart: 3 windows (the first run of 70
  // records spans 140 sectors, more than one window of 128).
  for (std::uint32_t k = 0; k < 70; ++k) {
    std::u16string name = u"f" + Widen(std::to_string(k)) + u".txt";
    Put(dev, 100 + 2 * k, RecordBuilder().Number(200 + k).SI(0x20).FN(90, name, 1, 0, 10).Build());
  }
  Put(dev, 500, RecordBuilder().Number(300).SI(0x20).FN(90, u"last.txt", 1, 0, 10).Build());
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  ASSERT_TRUE(scan.RunScan(nullptr));
  CSearchedNTFSPartitionInfo c = WholeDevice(4096);
  RecordingCallback watch(false);
  TreePtr tree = ntfs.BuildFileTree(&c, &dev, 0, 0, 0, &watch);
  ASSERT_TRUE(tree);
  ASSERT_GE(watch.stages.size(), 2U);
  EXPECT_EQ(watch.stages[0], std::make_pair(std::string("Get NTFS file properties..."), std::int64_t{3}));
  EXPECT_EQ(watch.advanced["Get NTFS file properties..."], 3);
  EXPECT_EQ(watch.stages[1], std::make_pair(std::string("Building NTFS directory tree..."), std::int64_t{71}));
  // Cancelled: nothing.
  RecordingCallback cancel(true);
  EXPECT_FALSE(ntfs.BuildFileTree(&c, &dev, 0, 0, 0, &cancel));
}

// ---- hostile devices ----

TEST(NtfsFullScanHostile, ADeviceOfNothingButFileRecordsEndsBounded) {
  // 8 MiB of one valid file record repeated (number 100 in folder 90, its
  // $DATA claiming 2^31 - 1 clusters at cluster 10), and a candidate over it.
  const Bytes record = RecordBuilder()
                           .Number(100)
                           .SI(0x20)
                           .FN(90, u"same.jpg")
                           .Add(AttributeBuilder::NonResident(0x80, EncodeRuns({{10, (std::int64_t{1} << 31) - 1}}), 0,
                                                              (std::int64_t{1} << 31) - 2, std::int64_t{1} << 42))
                           .Build();
  MemoryDev dev(16384);
  for (std::uint64_t s = 0; s + 2 <= 16384; s += 2) Put(dev, s, record);
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  ASSERT_TRUE(scan.RunScan(nullptr));
  EXPECT_EQ(scan.GetCounters().Get(kCounterNtfsFileRecords), 8192);
  PartitionCandidateList list;
  scan.CollectFoundPartitions(list);
  EXPECT_TRUE(list.empty());
  CSearchedNTFSPartitionInfo c;
  c.fileSystemType = kFsNtfs;
  c.sectorsPerCluster = 8;
  c.firstSector = 0;
  c.sectorCount = 16384;
  c.clusterCount = 2048;
  c.attachToMftStores = 1;
  TreePtr tree = ntfs.BuildFileTree(&c, &dev, 0, 0, 0, nullptr);
  ASSERT_TRUE(tree);
  // 8192 copies of one record: shown once, in the lost-files folder.
  const CFileNode* lost = tree->firstChild;
  ASSERT_NE(lost, nullptr);
  ASSERT_NE(lost->firstChild, nullptr);
  const CFileNode* group = lost->firstChild;
  ASSERT_NE(group->firstChild, nullptr);
  EXPECT_EQ(ToUtf8(group->firstChild->properties->GetNameView()), "same.jpg");
  EXPECT_EQ(group->firstChild->nextSibling, nullptr);
  EXPECT_EQ(group->nextSibling, nullptr);
}

TEST(NtfsFullScanHostile, DeviceOfMftRecordsWithHugeRunsEndsBounded) {
  // $MFT records everywhere whose runs claim 2^31 - 1 clusters: a cluster
  // size is derived (1), and each makes a candidate that the tree refuses
  // as store (its $MFT would reach past it). Beyond 1000 candidates those
  // of score 10 go.
  const Bytes record = SystemRecord(u"$MFT", 0, 16, (std::int64_t{1} << 31) - 1, 64 * 1024);
  MemoryDev dev(4096);
  for (std::uint64_t s = 0; s + 2 <= 4096; s += 2) Put(dev, s, record);
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  ASSERT_TRUE(scan.RunScan(nullptr));
  PartitionCandidateList list;
  scan.CollectFoundPartitions(list);
  EXPECT_EQ(list.size(), 1000U);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0]->firstSector, 0);
  EXPECT_EQ(static_cast<CSearchedNTFSPartitionInfo*>(list[0].get())->mftRecordSector, 16);
  // The record is a hidden system file: the tree has nothing to show.
  EXPECT_FALSE(ntfs.BuildFileTree(list[0].get(), &dev, 0, 0, 0, nullptr));
}

TEST(NtfsFullScanHostile, AttributesPastTheRecordAreNoRecord) {
  Bytes plain = RecordBuilder().Number(100).SI(0x20).FN(90, u"a.jpg").BuildPlain();
  MemoryDev dev(64);
  // First attribute offset near the end; an attribute length past the end.
  Bytes far = plain;
  PutLe(far, 0x14, 1020, 2);
  Put(dev, 10, RecordBuilder::ToDisk(far));
  Bytes longer = plain;
  PutLe(longer, 0x38 + 4, 0x10000, 4);
  Put(dev, 20, RecordBuilder::ToDisk(longer));
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  ASSERT_TRUE(scan.RunScan(nullptr));
  // The record whose attributes would start past its end has none: it
  // counts as a record but names nothing; the other one is refused.
  EXPECT_EQ(scan.GetCounters().Get(kCounterNtfsFileRecords), 1);
  CSearchedNTFSPartitionInfo c;
  c.fileSystemType = kFsNtfs;
  c.sectorsPerCluster = 1;
  c.sectorCount = 64;
  c.clusterCount = 64;
  c.attachToMftStores = 1;
  EXPECT_FALSE(ntfs.BuildFileTree(&c, &dev, 0, 0, 0, nullptr));
}

TEST(NtfsFullScanHostile, FoldersNamingEachOtherDoNotLoop) {
  // Loose folders 100 (in 101) and 101 (in 100), a file in 100, a folder
  // 102 in itself.
  MemoryDev dev(4096);
  auto folder = [](std::uint32_t number, std::int64_t parent, std::u16string_view name) {
    return RecordBuilder().Directory(true).Number(number).SI(0x10).FN(parent, name, 1, 0x10000000).Build();
  };
  Put(dev, 100, folder(100, 101, u"A"));
  Put(dev, 102, folder(101, 100, u"B"));
  Put(dev, 104, folder(102, 102, u"C"));
  Put(dev, 106, RecordBuilder().Number(103).SI(0x20).FN(100, u"x.txt").Build());
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  ASSERT_TRUE(scan.RunScan(nullptr));
  CSearchedNTFSPartitionInfo c;
  c.fileSystemType = kFsNtfs;
  c.sectorsPerCluster = 8;
  c.sectorCount = 4096;
  c.clusterCount = 512;
  c.attachToMftStores = 1;
  TreePtr tree = ntfs.BuildFileTree(&c, &dev, 0, 0, 0, nullptr);
  ASSERT_TRUE(tree);
  // Every node once, and every parent chain ends at the top.
  std::map<std::string, int> seen;
  std::vector<const CFileNode*> stack{tree.get()};
  int nodes = 0;
  while (!stack.empty()) {
    const CFileNode* n = stack.back();
    stack.pop_back();
    ASSERT_LT(++nodes, 100);
    for (const CFileNode* ch = n->firstChild; ch; ch = ch->nextSibling) {
      ++seen[ToUtf8(ch->properties->GetNameView())];
      stack.push_back(ch);
    }
  }
  for (const char* name : {"A", "B", "C", "x.txt"}) EXPECT_EQ(seen[name], 1) << name;
}

TEST(NtfsFullScanHostile, NotAnNtfsCandidateBuildsNothing) {
  MemoryDev dev(64);
  CNTFSSearchController ntfs;
  CFATSearchedPartitionInfo fat;
  fat.fileSystemType = kFsFat32;
  EXPECT_FALSE(ntfs.BuildFileTree(&fat, &dev, 0, 0, 0, nullptr));
  CSearchedNTFSPartitionInfo none;  // nothing scanned
  none.sectorsPerCluster = 8;
  none.sectorCount = 64;
  EXPECT_FALSE(ntfs.BuildFileTree(&none, &dev, 0, 0, 0, nullptr));
  EXPECT_TRUE(ntfs.CanBuildTree(kFsNtfs));
  EXPECT_FALSE(ntfs.CanBuildTree(kFsFat32));
  EXPECT_EQ(ntfs.GetControllerKind(), kControllerNtfs);
}

}  // namespace
}  // namespace tarnwick
