// Small synthetic NTFS volumes in memory: the tree builder, the $MFTMirr
// fallback, the lost-files folder, attribute lists, and the readers of a
// file's own record (resident data, encryption stream).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "NtfsTestUtil.h"
#include "core/Text.h"
#include "scan/DataRunList.h"
#include "scan/FileNode.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsData.h"
#include "scan/ntfs/NtfsFileProperties.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

using test::AttributeBuilder;
using test::Bytes;
using test::RecordBuilder;

constexpr std::uint32_t kDirFlag = 0x10000000;

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A volume of 4096 sectors with one sector per cluster: boot sector at 0,
// an MFT of 64 records at cluster 64 and the mirror of its first four
// records at cluster 1024.
class SyntheticVolume {
 public:
  static constexpr std::uint64_t kSectors = 4096;
  static constexpr std::uint64_t kMftCluster = 64;
  static constexpr std::uint64_t kMirrCluster = 1024;
  static constexpr std::int64_t kRecords = 64;

  explicit SyntheticVolume(std::size_t recordBytes = 1024, std::u16string_view label = u"Synthetic")
      : dev(kSectors), recordBytes_(recordBytes), spr_(static_cast<std::int64_t>(recordBytes / 512)) {
    const Bytes boot = test::MakeBootSector(1, kMftCluster, kMirrCluster, kSectors - 1, recordBytes == 1024 ? -10 : -12);
    std::memcpy(dev.Sector(0), boot.data(), boot.size());
    Put(0, Record().SI(0x06).FN(5, u"$MFT", 3)
               .Add(AttributeBuilder::NonResident(
                   0x80, test::EncodeRuns({{static_cast<std::int64_t>(kMftCluster), kRecords * spr_}}), 0,
                   kRecords * spr_ - 1, kRecords * static_cast<std::int64_t>(recordBytes)))
               .Build());
    Put(1, Record().SI(0x06).FN(5, u"$MFTMirr", 3).Build());
    Put(2, Record().SI(0x06).FN(5, u"$LogFile", 3).Build());
    Bytes name;
    for (char16_t c : label) {
      name.push_back(static_cast<std::uint8_t>(c));
      name.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    Put(3, Record().SI(0x06).FN(5, u"$Volume", 3).Add(AttributeBuilder::Resident(0x60, name)).Build());
    Put(5, Record().Directory(true).SI(0x06).FN(5, u".", 3, kDirFlag).Build());
    Mirror();
  }

  RecordBuilder Record() const { return RecordBuilder(recordBytes_); }
  Bytes Dir(std::int64_t parent, std::u16string_view name, bool inUse = true) const {
    return Record().InUse(inUse).Directory(true).SI(0x10).FN(parent, name, 1, kDirFlag).Build();
  }
  Bytes File(std::int64_t parent, std::u16string_view name, bool inUse = true, std::string_view data = "data") const {
    return Record().InUse(inUse).SI(0x20, 0x01D0000000000000ULL).FN(parent, name, 1, 0, 0)
        .Add(AttributeBuilder::Resident(0x80, Text(data))).Build();
  }

  std::int64_t SectorOf(std::int64_t record) const {
    return static_cast<std::int64_t>(kMftCluster) + record * spr_;
  }
  // Writes a record at its place in the MFT, with its number in the header.
  void Put(std::int64_t record, Bytes bytes) {
    test::PutLe(bytes, 0x2C, static_cast<std::uint64_t>(record), 4);
    PutAt(SectorOf(record), bytes);
  }
  void PutAt(std::int64_t sector, const Bytes& bytes) {
    std::memcpy(dev.Sector(static_cast<std::uint64_t>(sector)), bytes.data(), bytes.size());
  }
  void Mirror() {
    for (std::int64_t r = 0; r < 4; ++r)
      std::memcpy(dev.Sector(kMirrCluster + static_cast<std::uint64_t>(r * spr_)),
                  dev.Sector(static_cast<std::uint64_t>(SectorOf(r))), recordBytes_);
  }
  // Breaks a record on disk: its first sector no longer ends with the
  // update-sequence number.
  void Break(std::int64_t sector) { dev.Sector(static_cast<std::uint64_t>(sector))[510] ^= 0x5A; }

  test::MemoryDev dev;

 private:
  std::size_t recordBytes_;
  std::int64_t spr_;
};

std::string NameOf(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }

std::vector<std::string> ChildNames(const CFileNode* node) {
  std::vector<std::string> names;
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) names.push_back(NameOf(c));
  std::sort(names.begin(), names.end());
  return names;
}

// The node at a path of names below root; null when there is none.
CFileNode* Find(CFileNode* root, const std::vector<std::string>& path) {
  CFileNode* node = root;
  for (const std::string& name : path) {
    CFileNode* next = nullptr;
    for (CFileNode* c = node->firstChild; c && !next; c = c->nextSibling)
      if (NameOf(c) == name) next = c;
    if (!next) return nullptr;
    node = next;
  }
  return node;
}

std::size_t CountNodes(const CFileNode* root) {
  std::size_t n = 1;
  for (const CFileNode* c = root->firstChild; c; c = c->nextSibling) n += CountNodes(c);
  return n;
}

class SyntheticVolumeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SyntheticVolumeTest, BuildsTheTree) {
  SyntheticVolume vol(GetParam());
  vol.Put(30, vol.Dir(5, u"A"));
  vol.Put(31, vol.File(30, u"f.txt", false, "deleted content"));
  vol.Put(32, vol.Dir(5, u"B", false));
  vol.Put(33, vol.File(32, u"g.bin", false));
  vol.Put(34, vol.File(5, u"root.txt"));
  vol.Put(35, vol.File(5, u"damaged.txt"));
  vol.Break(vol.SectorOf(35));
  vol.Put(36, vol.Record().Base(34).FN(5, u"extension.txt").Build());
  vol.Put(37, vol.Record().SI(0x20).Build());  // no name
  vol.Put(38, vol.File(5, u"$Bitmap"));         // a user file with a system name
  vol.Put(39, vol.Record().SI(0x20).FN(5, u"").Build());  // an empty name

  TreePtr tree = BuildNtfsTree(vol.dev, 0, 2, nullptr);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->IsFileSystemNode());
  auto* fs = static_cast<CFileSystemNode*>(tree.get());
  EXPECT_EQ(NameOf(fs), "2 NTFS");
  EXPECT_EQ(fs->properties->GetAttributes(), 0x10);
  EXPECT_EQ(fs->GetFileSystemType(), kFsNtfs);
  EXPECT_EQ(fs->GetLabel(), u"Synthetic");
  std::uint64_t first = 99;
  int spc = 0;
  EXPECT_TRUE(fs->GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 0U);
  EXPECT_EQ(spc, 1);

  EXPECT_EQ(ChildNames(fs), (std::vector<std::string>{"$Bitmap", "A", "B", "root.txt"}));
  CFileNode* f = Find(fs, {"A", "f.txt"});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->properties->GetStatus(), kStatusDeleted);
  EXPECT_EQ(f->properties->GetSize(), 15);
  EXPECT_EQ(f->properties->GetAttributes(), kAttrArchive);
  FileTime t = 0;
  f->properties->GetWriteTime(t);
  EXPECT_EQ(t, 0x01D0000000000000ULL);
  std::uint64_t sector = 0;
  EXPECT_TRUE(f->properties->GetRecordSector(sector));
  EXPECT_EQ(sector, static_cast<std::uint64_t>(vol.SectorOf(31)));
  EXPECT_EQ(f->recordInfo, nullptr);
  IDataRunList* runs = f->properties->GetDataRunList();
  ASSERT_TRUE(runs);
  ASSERT_TRUE(runs->IsResident());
  EXPECT_EQ(runs->First()->start, vol.SectorOf(31));
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(ReadResidentData(*f, vol.dev, data, 4096));
  EXPECT_EQ(std::string(data.begin(), data.end()), "deleted content");

  CFileNode* b = Find(fs, {"B"});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->properties->GetStatus(), kStatusDeleted);
  EXPECT_TRUE(b->properties->IsDirectory());
  EXPECT_EQ(ChildNames(b), (std::vector<std::string>{"g.bin"}));
  EXPECT_EQ(Find(fs, {"root.txt"})->properties->GetStatus(), 0);
  EXPECT_EQ(CountNodes(fs), 7U);

  std::u16string label;
  ASSERT_TRUE(ReadVolumeLabel(vol.dev, 0, NtfsBootSector(ByteView(vol.dev.Sector(0), 512)), label));
  EXPECT_EQ(label, u"Synthetic");
}

TEST(NtfsVolumeTest, VolumeInsideALargerDevice) {
  SyntheticVolume vol;
  vol.Put(30, vol.Dir(5, u"A"));
  vol.Put(31, vol.File(30, u"f.txt", false, "inside"));
  constexpr std::uint64_t kStart = 2048;
  test::MemoryDev disk(kStart + SyntheticVolume::kSectors);
  std::memcpy(disk.Sector(kStart), vol.dev.Sector(0), SyntheticVolume::kSectors * 512);

  TreePtr tree = BuildNtfsTree(disk, kStart, 1, nullptr);
  ASSERT_TRUE(tree);
  std::uint64_t first = 0;
  int spc = 0;
  tree->GetPartitionLocation(first, spc);
  EXPECT_EQ(first, kStart);
  CFileNode* f = Find(tree.get(), {"A", "f.txt"});
  ASSERT_TRUE(f);
  std::uint64_t sector = 0;
  ASSERT_TRUE(f->properties->GetRecordSector(sector));
  EXPECT_EQ(sector, kStart + static_cast<std::uint64_t>(vol.SectorOf(31)));
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(ReadResidentData(*f, disk, data, 4096));
  EXPECT_EQ(std::string(data.begin(), data.end()), "inside");
  EXPECT_FALSE(BuildNtfsTree(disk, 0, 1, nullptr));
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, SyntheticVolumeTest, ::testing::Values(1024U, 4096U));

TEST(NtfsVolumeTest, UnreadableSectorsCostOnlyTheirRecords) {
  SyntheticVolume vol;
  vol.Put(30, vol.File(5, u"one.txt"));
  vol.Put(31, vol.File(5, u"two.txt"));
  vol.Put(32, vol.File(5, u"three.txt"));
  vol.dev.FailSector(static_cast<std::uint64_t>(vol.SectorOf(31)) + 1);
  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"one.txt", "three.txt"}));
}

// A crafted $MFT whose runs name the same 512 clusters 600 times over: the
// records there are read once, not once per run (before, every copy became
// a node of its own, as many as the device's size allowed).
TEST(NtfsVolumeTest, MftRunsNamingTheSameClustersAreReadOnce) {
  SyntheticVolume vol(4096);
  constexpr std::int64_t kRepeats = 600;
  constexpr std::int64_t kMftSectors = SyntheticVolume::kRecords * 8;
  std::vector<std::pair<std::int64_t, std::int64_t>> runs(
      kRepeats, {static_cast<std::int64_t>(SyntheticVolume::kMftCluster), kMftSectors});
  vol.Put(0, vol.Record()
                 .SI(0x06)
                 .FN(5, u"$MFT", 3)
                 .Add(AttributeBuilder::NonResident(0x80, test::EncodeRuns(runs), 0, kRepeats * kMftSectors - 1,
                                                    kRepeats * kMftSectors * 512))
                 .Build());
  vol.Mirror();
  std::vector<std::string> names;
  for (std::int64_t r = 16; r < 31; ++r) {
    names.push_back("file" + std::to_string(r) + ".txt");
    vol.Put(r, vol.File(5, FromUtf8(names.back())));
  }
  std::sort(names.begin(), names.end());

  const NtfsBootSector boot(ByteView(vol.dev.Sector(0), 512));
  MftLocation location;
  ASSERT_TRUE(LoadMftLocation(vol.dev, 0, boot, location));
  ASSERT_EQ(location.runs.Size(), static_cast<std::size_t>(kRepeats));
  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), names);
  EXPECT_EQ(CountNodes(tree.get()), 1U + names.size());
}

TEST(NtfsVolumeTest, BrokenMftRecordIsReadThroughTheMirror) {
  SyntheticVolume vol;
  vol.Put(30, vol.File(5, u"kept.txt"));
  vol.Break(vol.SectorOf(0));

  const NtfsBootSector boot(ByteView(vol.dev.Sector(0), 512));
  MftLocation location;
  ASSERT_TRUE(LoadMftLocation(vol.dev, 0, boot, location));
  EXPECT_EQ(location.recordSector, static_cast<std::int64_t>(SyntheticVolume::kMirrCluster));
  EXPECT_EQ(location.runs.Runs(), (std::vector<NtfsRun>{{64, 0, 128}}));
  EXPECT_EQ(location.sectorsPerCluster, 1);
  EXPECT_EQ(location.sectorsPerRecord, 2);

  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"kept.txt"}));
  // The label comes from the mirror's copy of $Volume.
  EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"Synthetic");

  // A record 0 that is valid but not the $MFT is refused the same way.
  SyntheticVolume other;
  other.Put(30, other.File(5, u"kept.txt"));
  other.Put(0, other.File(5, u"impostor.txt"));
  MftLocation viaMirror;
  ASSERT_TRUE(LoadMftLocation(other.dev, 0, boot, viaMirror));
  EXPECT_EQ(viaMirror.recordSector, static_cast<std::int64_t>(SyntheticVolume::kMirrCluster));

  vol.Break(static_cast<std::int64_t>(SyntheticVolume::kMirrCluster));
  EXPECT_FALSE(LoadMftLocation(vol.dev, 0, boot, location));
  EXPECT_FALSE(BuildNtfsTree(vol.dev, 0, 1, nullptr));
}

TEST(NtfsVolumeTest, NoTreeWithoutBootSectorOrFiles) {
  SyntheticVolume empty;
  EXPECT_FALSE(BuildNtfsTree(empty.dev, 0, 1, nullptr));  // only system files
  SyntheticVolume vol;
  vol.Put(30, vol.File(5, u"a.txt"));
  vol.dev.Sector(0)[0x0E] = 1;  // reserved sectors: not NTFS by the strict test
  EXPECT_FALSE(BuildNtfsTree(vol.dev, 0, 1, nullptr));
  test::MemoryDev tiny(0);
  EXPECT_FALSE(BuildNtfsTree(tiny, 0, 1, nullptr));
}

TEST(NtfsVolumeTest, OrphansGoToTheLostFilesFolder) {
  SyntheticVolume vol;
  vol.Put(40, vol.File(50, u"o1.txt", false));  // parent 50 has no record
  vol.Put(41, vol.File(50, u"o2.txt", false));
  vol.Put(51, vol.File(5, u"plain.txt"));        // a file: it cannot be a parent
  vol.Put(42, vol.File(51, u"o3.txt", false));
  vol.Put(43, vol.Dir(52, u"lostdir", false));   // a folder whose own parent is gone
  vol.Put(44, vol.File(43, u"inlost.txt", false));
  vol.Put(45, vol.Dir(46, u"loopA", false));     // two folders naming each other
  vol.Put(46, vol.Dir(45, u"loopB", false));
  vol.Put(47, vol.Dir(53, u"lostdir2", false));  // a folder and a file that name one parent
  vol.Put(48, vol.File(53, u"o5.txt", false));
  vol.Put(20, vol.Dir(54, u"reserved", false));  // reserved records take no orphans
  vol.Put(49, vol.File(20, u"o6.txt", false));

  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"LostFiles", "plain.txt"}));
  CFileNode* lost = Find(tree.get(), {"LostFiles"});
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->properties->GetStatus(), kStatusLostFolder);
  EXPECT_EQ(lost->properties->GetAttributes(), kAttrDirectory);
  EXPECT_EQ(ChildNames(lost), (std::vector<std::string>{"#Dir1", "#Dir2", "#Dir3", "#Dir4", "loopB", "lostdir",
                                                         "lostdir2", "reserved"}));
  // Groups are numbered in the order of the parents they stand for.
  EXPECT_EQ(ChildNames(Find(lost, {"#Dir1"})), (std::vector<std::string>{"o6.txt"}));
  EXPECT_EQ(ChildNames(Find(lost, {"#Dir2"})), (std::vector<std::string>{"o1.txt", "o2.txt"}));
  EXPECT_EQ(ChildNames(Find(lost, {"#Dir3"})), (std::vector<std::string>{"o3.txt"}));
  EXPECT_EQ(ChildNames(Find(lost, {"#Dir4"})), (std::vector<std::string>{"o5.txt"}));
  EXPECT_EQ(Find(lost, {"#Dir1"})->properties->GetStatus(), kStatusReconstructed);
  EXPECT_EQ(ChildNames(Find(lost, {"lostdir"})), (std::vector<std::string>{"inlost.txt"}));
  EXPECT_TRUE(ChildNames(Find(lost, {"lostdir2"})).empty());
  // The loop is cut: loopB holds loopA, and loopA does not hold loopB.
  EXPECT_EQ(ChildNames(Find(lost, {"loopB"})), (std::vector<std::string>{"loopA"}));
  EXPECT_TRUE(ChildNames(Find(lost, {"loopB", "loopA"})).empty());
  EXPECT_EQ(CountNodes(tree.get()), 1U + 2U + 4U + 4U + 7U);
}

TEST(NtfsVolumeTest, MftSpreadOverTwoExtents) {
  SyntheticVolume vol;
  // Records 0-31 at cluster 64, records 32-63 at cluster 2048; the second
  // extent is described by extension record 15.
  Bytes list;
  for (const Bytes& e : {AttributeBuilder::ListEntry(0x10, 0), AttributeBuilder::ListEntry(0x30, 0),
                         AttributeBuilder::ListEntry(0x80, 0, 0), AttributeBuilder::ListEntry(0x80, 15, 64)})
    list.insert(list.end(), e.begin(), e.end());
  vol.Put(0, vol.Record().SI(0x06).Add(AttributeBuilder::Resident(0x20, list)).FN(5, u"$MFT", 3)
                 .Add(AttributeBuilder::NonResident(0x80, test::EncodeRuns({{64, 64}}), 0, 63, 65536))
                 .Build());
  vol.Put(15, vol.Record().Base(0).Add(AttributeBuilder::NonResident(0x80, test::EncodeRuns({{2048, 64}}), 64, 127, 0))
                  .Build());
  vol.Put(30, vol.File(5, u"low.txt"));
  Bytes high = vol.File(5, u"high.txt");
  test::PutLe(high, 0x2C, 40, 4);
  vol.PutAt(2048 + 2 * (40 - 32), high);
  vol.Put(40, vol.File(5, u"not-in-the-mft.txt"));  // where record 40 would be without the second extent

  const NtfsBootSector boot(ByteView(vol.dev.Sector(0), 512));
  MftLocation location;
  ASSERT_TRUE(LoadMftLocation(vol.dev, 0, boot, location));
  EXPECT_EQ(location.runs.Runs(), (std::vector<NtfsRun>{{64, 0, 64}, {2048, 64, 64}}));
  EXPECT_EQ(location.recordSector, 64);

  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"high.txt", "low.txt"}));
  std::uint64_t sector = 0;
  ASSERT_TRUE(Find(tree.get(), {"high.txt"})->properties->GetRecordSector(sector));
  EXPECT_EQ(sector, 2048U + 16U);
}

TEST(NtfsVolumeTest, AttributesInExtensionRecords) {
  SyntheticVolume vol;
  auto listOf = [](std::initializer_list<std::pair<std::uint32_t, std::int64_t>> entries) {
    Bytes list;
    for (const auto& [type, record] : entries) {
      const Bytes e = AttributeBuilder::ListEntry(type, record);
      list.insert(list.end(), e.begin(), e.end());
    }
    return list;
  };
  // Name and data in extension record 35.
  vol.Put(34, vol.Record().SI(0x20).Add(AttributeBuilder::Resident(0x20, listOf({{0x10, 34}, {0x30, 35}, {0x80, 35}})))
                  .Build());
  vol.Put(35, vol.Record().Base(34).FN(5, u"spread.txt").Add(AttributeBuilder::Resident(0x80, Text("spread data")))
                  .Build());
  // An extension record that belongs to another file is not used.
  vol.Put(36, vol.Record().SI(0x20).Add(AttributeBuilder::Resident(0x20, listOf({{0x30, 37}}))).Build());
  vol.Put(37, vol.Record().Base(99).FN(5, u"stranger.txt").Build());
  // A non-resident attribute list at cluster 3000.
  const Bytes longList = listOf({{0x10, 38}, {0x30, 39}});
  std::memcpy(vol.dev.Sector(3000), longList.data(), longList.size());
  vol.Put(38, vol.Record().SI(0x20)
                  .Add(AttributeBuilder::NonResident(0x20, test::EncodeRuns({{3000, 1}}), 0, 0,
                                                     static_cast<std::int64_t>(longList.size()), 0, u"", 512))
                  .Build());
  vol.Put(39, vol.Record().Base(38).FN(5, u"long-list.txt")
                  .Add(AttributeBuilder::NonResident(0x80, test::EncodeRuns({{3500, 2}, {-1, 3}}), 0, 4, 2500))
                  .Build());

  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"long-list.txt", "spread.txt"}));

  CFileNode* spread = Find(tree.get(), {"spread.txt"});
  auto* props = dynamic_cast<CNTFSFileProperties*>(spread->properties);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->GetRecordSectorValue(), vol.SectorOf(34));
  ASSERT_TRUE(props->GetExtensionRecords());
  EXPECT_EQ(*props->GetExtensionRecords(), (std::vector<NtfsExtensionRecord>{{vol.SectorOf(35), 35}}));
  EXPECT_EQ(props->GetSize(), 11);
  ASSERT_TRUE(props->GetDataRunList() && props->GetDataRunList()->IsResident());
  EXPECT_EQ(props->GetDataRunList()->First()->start, vol.SectorOf(35));
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(ReadResidentData(*spread, vol.dev, data, 4096));
  EXPECT_EQ(std::string(data.begin(), data.end()), "spread data");

  CFileNode* longList2 = Find(tree.get(), {"long-list.txt"});
  EXPECT_EQ(longList2->properties->GetSize(), 2500);
  ASSERT_TRUE(longList2->properties->GetDataRunList());
  EXPECT_EQ(longList2->properties->GetDataRunList()->Runs(),
            (std::vector<DataRun>{{3500, 2}, {kSparseRunStart, 3}}));
  EXPECT_FALSE(ReadResidentData(*longList2, vol.dev, data, 4096));
}

TEST(NtfsVolumeTest, ResidentDataAndEncryptionStream) {
  SyntheticVolume vol;
  Bytes efs(100);
  for (std::size_t i = 0; i < efs.size(); ++i) efs[i] = static_cast<std::uint8_t>(200 - i);
  Bytes efsOnDisk(1024);
  for (std::size_t i = 0; i < efsOnDisk.size(); ++i) efsOnDisk[i] = static_cast<std::uint8_t>(i * 13);
  std::memcpy(vol.dev.Sector(3100), efsOnDisk.data(), efsOnDisk.size());
  const Bytes encryptedData = AttributeBuilder::NonResident(0x80, test::EncodeRuns({{3200, 1}}), 0, 0, 300, 0x4001);

  vol.Put(30, vol.File(5, u"small.txt", true, "hello world"));
  vol.Put(31, vol.Dir(5, u"folder"));
  vol.Put(32, vol.Record().SI(0x20).FN(5, u"secret.bin").Add(encryptedData)
                  .Add(AttributeBuilder::Resident(0x100, efs, u"$EFS")).Build());
  auto longEfs = [&](std::int64_t initialized) {
    return vol.Record().SI(0x20).FN(5, u"secret2.bin").Add(encryptedData)
        .Add(AttributeBuilder::NonResident(0x100, test::EncodeRuns({{3100, 2}}), 0, 1, 700, 0, u"$EFS", 1024,
                                           initialized))
        .Build();
  };
  vol.Put(33, longEfs(700));
  vol.Put(34, vol.Record().SI(0x20).FN(5, u"big.bin")
                  .Add(AttributeBuilder::NonResident(0x80, test::EncodeRuns({{3300, 4}}), 0, 3, 2000)).Build());

  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  std::vector<std::uint8_t> out;
  CFileNode* small = Find(tree.get(), {"small.txt"});
  ASSERT_TRUE(ReadResidentData(*small, vol.dev, out, 4096));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello world");
  EXPECT_FALSE(ReadResidentData(*small, vol.dev, out, 5));  // longer than the capacity
  EXPECT_FALSE(ReadResidentData(*Find(tree.get(), {"folder"}), vol.dev, out, 4096));
  EXPECT_FALSE(ReadResidentData(*Find(tree.get(), {"big.bin"}), vol.dev, out, 4096));
  EXPECT_FALSE(ReadEfsStream(*small, vol.dev, out, 65536));

  CFileNode* secret = Find(tree.get(), {"secret.bin"});
  // Compressed and encrypted: encrypted wins.
  EXPECT_EQ(secret->properties->GetAttributes(), kAttrArchive | kAttrEncrypted);
  ASSERT_TRUE(ReadEfsStream(*secret, vol.dev, out, 65536));
  EXPECT_EQ(out, efs);
  EXPECT_FALSE(ReadEfsStream(*secret, vol.dev, out, 99));

  CFileNode* secret2 = Find(tree.get(), {"secret2.bin"});
  ASSERT_TRUE(ReadEfsStream(*secret2, vol.dev, out, 65536));
  EXPECT_EQ(out, Bytes(efsOnDisk.begin(), efsOnDisk.begin() + 700));
  EXPECT_FALSE(ReadEfsStream(*secret2, vol.dev, out, 699));

  vol.Put(33, longEfs(600));  // not all of it was written
  EXPECT_FALSE(ReadEfsStream(*secret2, vol.dev, out, 65536));
  EXPECT_TRUE(out.empty());

  // Not an NTFS node.
  CFileNode plain(new CMyFileProperties(u"x"));
  EXPECT_FALSE(ReadResidentData(plain, vol.dev, out, 4096));
  EXPECT_FALSE(ReadEfsStream(plain, vol.dev, out, 4096));
  delete plain.properties;
}

TEST(NtfsVolumeTest, PropertiesFromNames) {
  SyntheticVolume vol;
  // Win32 name first, DOS name second: the first names the file.
  vol.Put(30, vol.Record().SI(0x21).FN(5, u"Long Name.txt", 1).FN(5, u"LONGNA~1.TXT", 2).Build());
  // DOS first, Win32 second: the second.
  vol.Put(31, vol.Record().SI(0x20).FN(5, u"SHORT~1.TXT", 2).FN(5, u"Short Name Too.txt", 1).Build());
  // Two POSIX names in two folders (hard links): the first name, in its own folder.
  vol.Put(32, vol.Dir(5, u"other"));
  vol.Put(33, vol.Record().SI(0x20).FN(5, u"link-in-root.txt", 0).FN(32, u"link-in-other.txt", 0).Build());
  // The name's size is stale; the data's size counts.
  vol.Put(34, vol.Record().SI(0x20).FN(5, u"shrunk.bin", 1, 0, 99999)
                  .Add(AttributeBuilder::NonResident(0x80, test::EncodeRuns({{3300, 4}}), 0, 3, 1500)).Build());
  // No data: the size of the name.
  vol.Put(35, vol.Record().SI(0x20).FN(5, u"nodata.bin", 1, 0, 777).Build());
  // A named stream only: the file keeps the size of its name, the stream is
  // a file of its own beside it.
  vol.Put(36, vol.Record().SI(0x20).FN(5, u"ads.bin", 1, 0, 5)
                  .Add(AttributeBuilder::Resident(0x80, Text("stream"), u"Zone.Identifier")).Build());

  TreePtr tree = BuildNtfsTree(vol.dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()),
            (std::vector<std::string>{"Long Name.txt", "Short Name Too.txt", "ads.bin", "ads.bin:Zone.Identifier",
                                      "link-in-root.txt", "nodata.bin", "other", "shrunk.bin"}));
  EXPECT_TRUE(ChildNames(Find(tree.get(), {"other"})).empty());
  EXPECT_EQ(Find(tree.get(), {"Long Name.txt"})->properties->GetAttributes(), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(Find(tree.get(), {"shrunk.bin"})->properties->GetSize(), 1500);
  EXPECT_EQ(Find(tree.get(), {"nodata.bin"})->properties->GetSize(), 777);
  EXPECT_EQ(Find(tree.get(), {"nodata.bin"})->properties->GetDataRunList(), nullptr);
  EXPECT_EQ(Find(tree.get(), {"ads.bin"})->properties->GetSize(), 5);
  EXPECT_EQ(Find(tree.get(), {"ads.bin"})->properties->GetDataRunList(), nullptr);
  const IFileProperties* stream = Find(tree.get(), {"ads.bin:Zone.Identifier"})->properties;
  EXPECT_EQ(stream->GetSize(), 6);
  ASSERT_NE(stream->GetDataRunList(), nullptr);
  EXPECT_TRUE(stream->GetDataRunList()->IsResident());
  EXPECT_FALSE(stream->IsDirectory());
}

}  // namespace
}  // namespace tarnwick
