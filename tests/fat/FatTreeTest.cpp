// The FAT directory-tree builder on small volumes written entry by entry:
// extents of deleted and existing files, names, entries that own the same
// cluster, the "." test, listing switches and type lists, the tidy-up, the
// FAT copies, damaged and looping chains, cancelling.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fat/FatBootSector.h"
#include "fat/FatTreeBuilder.h"
#include "raw/FileTypeRegistry.h"
#include "scan/FileSystemType.h"
#include "support/MemoryDev.h"
#include "FatTestSupport.h"
#include "FatTestUtil.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ChildNames;
using test::Concat;
using test::DotEntries;
using test::FatImage;
using test::Find;
using test::LongNameEntries;
using test::RunsOf;
using test::ShortEntryBytes;

constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kDir = 0x10;

// name11 with its first byte marked as deleted.
std::string Deleted(std::string name11) {
  name11[0] = '\xE5';
  return name11;
}

TEST(FatTreeTest, RootNodeNamesTheVolume) {
  for (const int type : {kFsFat12, kFsFat16, kFsFat32}) {
    FatImage image(type, 2, 40);
    image.WriteRoot(Concat({ShortEntryBytes("MY LABEL   ", 0x08, 0, 0), ShortEntryBytes("A       TXT", kFile, 5, 10)}));
    image.Chain({5});
    test::MemoryDev dev(image.bytes());
    FatTreeOptions options;
    options.fileSystemNumber = 3;
    TreePtr tree = test::BuildVolumeTree(dev, type, options);
    ASSERT_TRUE(tree) << type;
    ASSERT_TRUE(tree->IsFileSystemNode());
    auto* fs = static_cast<CFileSystemNode*>(tree.get());
    const char* expected = type == kFsFat12 ? "3 FAT12" : type == kFsFat16 ? "3 FAT16" : "3 FAT32";
    EXPECT_EQ(test::NameOf(fs), expected);
    EXPECT_EQ(fs->properties->GetAttributes(), kAttrDirectory);
    EXPECT_EQ(test::FirstClusterOf(fs), 0U);
    EXPECT_EQ(static_cast<CFATFileProperties*>(fs->properties)->GetParentCluster(), 0xFFFFFFFFU);
    EXPECT_EQ(fs->GetFileSystemType(), type);
    EXPECT_EQ(fs->GetLabel(), u"MY LABEL");
    std::uint64_t first = 0;
    int spc = 0;
    fs->GetPartitionLocation(first, spc);
    EXPECT_EQ(first, image.DataStart());
    EXPECT_EQ(spc, 2);
    EXPECT_EQ(ChildNames(fs), std::vector<std::string>{"A.TXT"});
  }
}

TEST(FatTreeTest, DeletedFilesAreAssumedContiguous) {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(Concat({
      ShortEntryBytes(Deleted("FREE    BIN"), kFile, 10, 1500),   // 10, 11, 12 free
      ShortEntryBytes(Deleted("CROSS   BIN"), kFile, 20, 1500),   // 21 ends a chain (0xFFFF)
      ShortEntryBytes(Deleted("EMPTY   BIN"), kFile, 30, 0),
      ShortEntryBytes(Deleted("NOCLUST BIN"), kFile, 0, 700),
      ShortEntryBytes(Deleted("TAIL    BIN"), kFile, 99, 5000),  // runs into the end of the volume
  }));
  image.SetNext(21, 0xFFFF);
  image.SetNext(22, 0xFFF8);  // another end mark: not passed over
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_EQ(RunsOf(Find(tree.get(), "#REE.BIN")), (std::vector<DataRun>{{8, 3}}));
  EXPECT_EQ(RunsOf(Find(tree.get(), "#ROSS.BIN")), (std::vector<DataRun>{{18, 1}, {20, 2}}));
  ASSERT_TRUE(Find(tree.get(), "#MPTY.BIN"));
  EXPECT_EQ(Find(tree.get(), "#MPTY.BIN")->properties->GetDataRunList(), nullptr);
  // First cluster 0 is the root's own cluster number: such a root entry is skipped.
  EXPECT_FALSE(Find(tree.get(), "#OCLUST.BIN"));
  // Clusters are taken while (cluster - 2) * 1 is below the total sectors
  // and while they lie on the device: the image ends after cluster 101, so
  // the guess stops there although the total sectors would allow more (the
  // recovery reports the rest missing).
  const std::uint64_t total = image.fields().totalSectors;
  EXPECT_EQ(RunsOf(Find(tree.get(), "#AIL.BIN")), (std::vector<DataRun>{{97, 3}}));
  EXPECT_LT(97U + 9, total);
  EXPECT_EQ(dev.GetSectorCount(), image.DataStart() + 100);
  EXPECT_EQ(Find(tree.get(), "#REE.BIN")->properties->GetStatus(), kStatusDeleted);
}

TEST(FatTreeTest, Fat32PassesOverOnlyAllOnesEntries) {
  FatImage image(kFsFat32, 1, 64);
  image.WriteRoot(ShortEntryBytes(Deleted("GONE    BIN"), kFile, 10, 2048));
  image.SetNext(11, 0x0FFFFFFF);  // the end mark mkfs.fat and mtools write: taken
  image.SetNext(12, 0xFFFFFFFF);  // all ones: passed over
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat32);
  ASSERT_TRUE(tree);
  EXPECT_EQ(RunsOf(Find(tree.get(), "#ONE.BIN")), (std::vector<DataRun>{{8, 2}, {11, 2}}));
}

TEST(FatTreeTest, ExistingFilesFollowTheirChains) {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(Concat({
      ShortEntryBytes("A       BIN", kFile, 5, 1536),
      ShortEntryBytes("B       BIN", kFile, 8, 2048),
      ShortEntryBytes("SHORT   BIN", kFile, 20, 2000),
      ShortEntryBytes("LONG    BIN", kFile, 30, 600),
      ShortEntryBytes("HUGE    BIN", kFile, 40, 10000000),
      ShortEntryBytes("FAR     BIN", kFile, 5000, 100),
  }));
  image.Chain({5, 6, 7});
  image.Chain({8, 9, 15, 16});
  image.Chain({20});              // shorter than the size: the run is lengthened
  image.Chain({30, 31, 32, 33});  // longer than the size: only what the size needs
  image.Chain({40});
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_EQ(RunsOf(Find(tree.get(), "A.BIN")), (std::vector<DataRun>{{3, 3}}));
  EXPECT_EQ(RunsOf(Find(tree.get(), "B.BIN")), (std::vector<DataRun>{{6, 2}, {13, 2}}));
  EXPECT_EQ(RunsOf(Find(tree.get(), "SHORT.BIN")), (std::vector<DataRun>{{18, 4}}));
  EXPECT_EQ(RunsOf(Find(tree.get(), "LONG.BIN")), (std::vector<DataRun>{{28, 2}}));
  // A run that would end beyond the volume leaves the file without extents.
  ASSERT_TRUE(Find(tree.get(), "HUGE.BIN"));
  EXPECT_EQ(Find(tree.get(), "HUGE.BIN")->properties->GetDataRunList(), nullptr);
  // An entry whose first cluster lies beyond the volume is not listed.
  EXPECT_FALSE(Find(tree.get(), "FAR.BIN"));
  EXPECT_EQ(Find(tree.get(), "A.BIN")->properties->GetStatus(), 0);
}

TEST(FatTreeTest, NamesFromLongNameEntries) {
  FatImage image(kFsFat16, 1, 100);
  Bytes root = DotEntries(0, 0);  // the root is parsed whole; dot entries there are skipped
  root = Concat({
      ShortEntryBytes("SUB        ", kDir, 40, 0),
      LongNameEntries(u"Grüße aus Köln.txt", "GRSEAU~1TXT"),
      ShortEntryBytes("GRSEAU~1TXT", kFile, 6, 10),
      LongNameEntries(u"time 10:30.txt", "TIME10~1TXT"),
      ShortEntryBytes("TIME10~1TXT", kFile, 7, 10),
      LongNameEntries(u"Old report.doc", "OLDREP~1DOC", true),
      ShortEntryBytes(Deleted("OLDREP~1DOC"), kFile, 8, 10),
      ShortEntryBytes(Deleted("NOLONG  TXT"), kFile, 9, 10),
  });
  image.WriteRoot(root);
  image.Chain({6});
  image.Chain({7});
  // A long name that begins in the last entry of cluster 40 and ends in
  // cluster 50: the two clusters are not adjacent.
  Bytes sub = DotEntries(40, 0);
  for (int i = 0; i < 13; ++i) sub = Concat({sub, ShortEntryBytes("F" + std::to_string(10 + i) + "     TXT", kFile, 0, 0)});
  sub = Concat({sub, LongNameEntries(u"A name that spans two clusters.txt", "ANAMET~1TXT"),
                ShortEntryBytes("ANAMET~1TXT", kFile, 60, 10)});
  ASSERT_EQ(sub.size(), 19U * 32);
  image.WriteDirectory({40, 50}, sub);
  image.Chain({40, 50});
  image.Chain({60});
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(Find(tree.get(), "Grüße aus Köln.txt"));
  EXPECT_TRUE(Find(tree.get(), "TIME10~1.TXT"));  // ':' is not allowed: the 8.3 name
  ASSERT_TRUE(Find(tree.get(), "Old report.doc"));  // a deleted long name survives whole
  EXPECT_EQ(Find(tree.get(), "Old report.doc")->properties->GetStatus(), kStatusDeleted);
  EXPECT_TRUE(Find(tree.get(), "#OLONG.TXT"));
  EXPECT_TRUE(Find(tree.get(), "SUB/A name that spans two clusters.txt"));
  EXPECT_EQ(ChildNames(Find(tree.get(), "SUB")).size(), 14U);
}

TEST(FatTreeTest, LongNamesBeyondTheBufferGiveWayToTheShortName) {
  FatImage image(kFsFat16, 8, 100);
  const std::u16string tooLong(FATTreeBuilder::kMaxLongName + 1, u'x');
  const std::u16string longest(FATTreeBuilder::kMaxLongName, u'y');
  image.WriteRoot(ShortEntryBytes("DIR        ", kDir, 10, 0));
  image.WriteDirectory(
      {10},
      Concat({DotEntries(10, 0), LongNameEntries(tooLong, "XXXXXX~1TXT"), ShortEntryBytes("XXXXXX~1TXT", kFile, 0, 0),
              LongNameEntries(longest, "YYYYYY~1TXT"), ShortEntryBytes("YYYYYY~1TXT", kFile, 0, 0)}));
  image.Chain({10});
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(Find(tree.get(), "DIR")), (std::vector<std::string>{std::string(longest.size(), 'y'), "XXXXXX~1.TXT"}));
}

TEST(FatTreeTest, TwoDeletedEntriesOfOneFolderLeaveTheLaterModified) {
  for (const bool newerFirst : {false, true}) {
    FatImage image(kFsFat16, 1, 100);
    const Bytes older = ShortEntryBytes(Deleted("OLDER      "), kDir, 60, 0, {test::DosDate(2020, 1, 1), 0});
    const Bytes newer = ShortEntryBytes(Deleted("NEWER      "), kDir, 60, 0, {test::DosDate(2024, 1, 1), 0});
    const Bytes same = ShortEntryBytes(Deleted("SAME       "), kDir, 60, 0, {test::DosDate(2024, 1, 1), 0});
    image.WriteRoot(newerFirst ? Concat({newer, older, same}) : Concat({older, newer, same}));
    image.WriteDirectory({60}, Concat({DotEntries(60, 0), ShortEntryBytes(Deleted("INSIDE  TXT"), kFile, 61, 10)}));
    test::MemoryDev dev(image.bytes());
    TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
    ASSERT_TRUE(tree);
    // A tie keeps the entry met first.
    EXPECT_EQ(ChildNames(tree.get()), std::vector<std::string>{"#EWER"}) << newerFirst;
    EXPECT_TRUE(Find(tree.get(), "#EWER/#NSIDE.TXT"));
  }
}

TEST(FatTreeTest, ALiveEntryTakesAFolderOverFromADeletedOne) {
  FatImage image(kFsFat16, 1, 100);
  // Root: GONE (deleted, cluster 60) is read first; SUB holds LIVE, which
  // names cluster 60 as well and is met later: LIVE gets GONE's files.
  image.WriteRoot(Concat({ShortEntryBytes(Deleted("GONE       "), kDir, 60, 0), ShortEntryBytes("SUB        ", kDir, 61, 0),
                          ShortEntryBytes("KEEP       ", kDir, 62, 0)}));
  image.WriteDirectory({60}, Concat({DotEntries(60, 0), ShortEntryBytes("A       TXT", kFile, 70, 10),
                                     ShortEntryBytes("B       TXT", kFile, 71, 10)}));
  image.WriteDirectory({61}, Concat({DotEntries(61, 0), ShortEntryBytes("LIVE       ", kDir, 60, 0)}));
  // KEEP (live, 62) is met first; a deleted entry naming 62 loses.
  image.WriteDirectory({62}, Concat({DotEntries(62, 0), ShortEntryBytes(Deleted("AGAIN     "), kDir, 62, 0),
                                     ShortEntryBytes("X       TXT", kFile, 72, 10)}));
  for (std::uint32_t c : {60u, 61u, 62u, 70u, 71u, 72u}) image.Chain({c});
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_FALSE(Find(tree.get(), "#ONE"));
  ASSERT_TRUE(Find(tree.get(), "SUB/LIVE"));
  EXPECT_EQ(ChildNames(Find(tree.get(), "SUB/LIVE")), (std::vector<std::string>{"B.TXT", "A.TXT"}));
  EXPECT_EQ(Find(tree.get(), "SUB/LIVE/A.TXT")->parent, Find(tree.get(), "SUB/LIVE"));
  EXPECT_EQ(ChildNames(Find(tree.get(), "KEEP")), std::vector<std::string>{"X.TXT"});
}

TEST(FatTreeTest, AnEntryNamingItsOwnAncestorIsDropped) {
  FatImage image(kFsFat16, 1, 100);
  // TOP (deleted, 60) holds MID (deleted, 61), which holds LOOP (live, 60).
  image.WriteRoot(ShortEntryBytes(Deleted("TOP        "), kDir, 60, 0));
  image.WriteDirectory({60}, Concat({DotEntries(60, 0), ShortEntryBytes(Deleted("MID        "), kDir, 61, 0)}));
  image.WriteDirectory({61}, Concat({DotEntries(61, 60), ShortEntryBytes("LOOP       ", kDir, 60, 0),
                                     ShortEntryBytes(Deleted("FILE    TXT"), kFile, 62, 10)}));
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(Find(tree.get(), "#OP/#ID")), std::vector<std::string>{"#ILE.TXT"});
  EXPECT_EQ(Find(tree.get(), "#OP/#ID")->parent, Find(tree.get(), "#OP"));
}

TEST(FatTreeTest, DotEntriesDecideWhetherAFolderIsRead) {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(Concat({ShortEntryBytes("NODOT      ", kDir, 60, 0), ShortEntryBytes("GOOD       ", kDir, 61, 0),
                          ShortEntryBytes(Deleted("REUSED     "), kDir, 62, 0), ShortEntryBytes("THIRD      ", kDir, 63, 0)}));
  image.WriteDirectory({60}, Concat({ShortEntryBytes("A       TXT", kFile, 70, 10), ShortEntryBytes("B       TXT", kFile, 71, 10)}));
  image.WriteDirectory({61}, Concat({DotEntries(61, 0), ShortEntryBytes("C       TXT", kFile, 72, 10)}));
  image.WriteDirectory({62}, Bytes(512, 0xF6));  // a reused cluster
  image.WriteDirectory({63}, Concat({DotEntries(63, 0), ShortEntryBytes("D       TXT", kFile, 73, 10),
                                     ShortEntryBytes(".          ", kDir, 63, 0), ShortEntryBytes("E       TXT", kFile, 74, 10)}));
  for (std::uint32_t c = 60; c <= 74; ++c) image.Chain({c});
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(Find(tree.get(), "NODOT"));
  EXPECT_FALSE(Find(tree.get(), "NODOT")->firstChild);
  EXPECT_EQ(ChildNames(Find(tree.get(), "GOOD")), std::vector<std::string>{"C.TXT"});
  // Unread and deleted: the tidy-up drops it.
  EXPECT_FALSE(Find(tree.get(), "#EUSED"));
  // A third dot entry abandons the rest of the folder.
  EXPECT_EQ(ChildNames(Find(tree.get(), "THIRD")), std::vector<std::string>{"D.TXT"});

  // A FAT32 root directory that begins with "." is not read.
  FatImage fat32(kFsFat32, 1, 64);
  fat32.WriteRoot(Concat({DotEntries(2, 0), ShortEntryBytes("A       TXT", kFile, 5, 10)}));
  test::MemoryDev dev32(fat32.bytes());
  TreePtr tree32 = test::BuildVolumeTree(dev32, kFsFat32);
  ASSERT_TRUE(tree32);
  EXPECT_FALSE(tree32->firstChild);
}

TEST(FatTreeTest, ListingExistingFilesCanBeSwitchedOff) {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(Concat({ShortEntryBytes("ROOTFILETXT", kFile, 50, 10),
                          ShortEntryBytes(Deleted("ROOTGONETXT"), kFile, 51, 10),
                          ShortEntryBytes("LIVE       ", kDir, 60, 0), ShortEntryBytes(Deleted("DEAD       "), kDir, 61, 0)}));
  image.WriteDirectory({60}, Concat({DotEntries(60, 0), ShortEntryBytes("A       TXT", kFile, 52, 10),
                                     ShortEntryBytes(Deleted("B       TXT"), kFile, 53, 10),
                                     ShortEntryBytes("SUB        ", kDir, 62, 0)}));
  image.WriteDirectory({61}, Concat({DotEntries(61, 0), ShortEntryBytes("C       TXT", kFile, 54, 10)}));
  image.WriteDirectory({62}, Concat({DotEntries(62, 60), ShortEntryBytes("D       TXT", kFile, 55, 10)}));
  for (std::uint32_t c : {50u, 52u, 60u, 62u, 55u}) image.Chain({c});
  test::MemoryDev dev(image.bytes());
  FatTreeOptions options;
  options.listExistingFiles = false;
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16, options);
  ASSERT_TRUE(tree);
  EXPECT_FALSE(Find(tree.get(), "ROOTFILE.TXT"));
  EXPECT_TRUE(Find(tree.get(), "#OOTGONE.TXT"));
  EXPECT_EQ(ChildNames(Find(tree.get(), "LIVE")), (std::vector<std::string>{"SUB", "#.TXT"}));
  EXPECT_FALSE(Find(tree.get(), "LIVE/SUB")->firstChild);
  // In a deleted folder every file is listed, and counts as deleted.
  ASSERT_TRUE(Find(tree.get(), "#EAD/C.TXT"));
  EXPECT_EQ(Find(tree.get(), "#EAD/C.TXT")->properties->GetStatus(), kStatusDeleted);
  EXPECT_EQ(RunsOf(Find(tree.get(), "#EAD/C.TXT")), (std::vector<DataRun>{{52, 1}}));

  options.listExistingFiles = true;
  TreePtr all = test::BuildVolumeTree(dev, kFsFat16, options);
  EXPECT_TRUE(Find(all.get(), "ROOTFILE.TXT"));
  EXPECT_TRUE(Find(all.get(), "LIVE/SUB/D.TXT"));
}

TEST(FatTreeTest, TypeListsFilterFilesByExtension) {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(Concat({ShortEntryBytes("PHOTO   JPG", kFile, 50, 10), ShortEntryBytes("NOTE    TXT", kFile, 51, 10),
                          ShortEntryBytes("NOEXT      ", kFile, 52, 10), ShortEntryBytes("PICS       ", kDir, 60, 0)}));
  image.WriteDirectory({60}, Concat({DotEntries(60, 0), LongNameEntries(u"b.jpeg", "B~1     JPE"),
                                     ShortEntryBytes("B~1     JPE", kFile, 53, 10)}));
  for (std::uint32_t c : {50u, 51u, 52u, 53u, 60u}) image.Chain({c});
  test::MemoryDev dev(image.bytes());
  const FileTypeEntry* jpg = FindFileTypeByExtension(u"JPG");
  ASSERT_TRUE(jpg);
  FatTreeOptions include;
  include.includeTypes = std::vector<int>{jpg->type};
  TreePtr only = test::BuildVolumeTree(dev, kFsFat16, include);
  ASSERT_TRUE(only);
  EXPECT_EQ(ChildNames(only.get()), (std::vector<std::string>{"PICS", "PHOTO.JPG"}));
  FatTreeOptions exclude;
  exclude.excludeTypes = std::vector<int>{jpg->type};
  TreePtr without = test::BuildVolumeTree(dev, kFsFat16, exclude);
  ASSERT_TRUE(without);
  EXPECT_EQ(ChildNames(without.get()), (std::vector<std::string>{"PICS", "NOEXT", "NOTE.TXT"}));
  EXPECT_FALSE(Find(without.get(), "PICS")->firstChild);
}

TEST(FatTreeTest, TidyUp) {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(Concat({ShortEntryBytes("DUP     TXT", kFile, 50, 100), ShortEntryBytes("DUP     TXT", kFile, 50, 100),
                          ShortEntryBytes("BIGDUP  BIN", kFile, 51, 2000), ShortEntryBytes("BIGDUP  BIN", kFile, 51, 2000),
                          ShortEntryBytes(Deleted("EMPTY      "), kDir, 60, 0), ShortEntryBytes("LIVE       ", kDir, 61, 0),
                          ShortEntryBytes(Deleted("FULL       "), kDir, 62, 0)}));
  image.WriteDirectory({60}, DotEntries(60, 0));
  image.WriteDirectory({61}, DotEntries(61, 0));
  image.WriteDirectory({62}, Concat({DotEntries(62, 0), ShortEntryBytes(Deleted("X       TXT"), kFile, 70, 10)}));
  image.Chain({50});
  image.Chain({51, 52, 53, 54});
  image.Chain({61});
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"#ULL", "LIVE", "BIGDUP.BIN", "BIGDUP.BIN", "DUP.TXT"}));
}

TEST(FatTreeTest, ClusterUseBitmapFollowsTheExtents) {
  FatImage image(kFsFat16, 2, 100);
  image.WriteRoot(Concat({ShortEntryBytes("A       BIN", kFile, 5, 3000), ShortEntryBytes(Deleted("       BIN"), kFile, 40, 1500),
                          ShortEntryBytes("D          ", kDir, 60, 0)}));
  image.Chain({5, 6, 20});
  image.WriteDirectory({60}, DotEntries(60, 0));
  image.Chain({60});
  test::MemoryDev dev(image.bytes());

  const FATBootSector boot(ByteView(image.bytes().data(), 512));
  FatVolumeLayout layout;
  ASSERT_TRUE(ComputeFatLayout(0, boot, layout));
  EXPECT_EQ(layout.dataStart, image.DataStart());
  EXPECT_EQ(layout.rootStart, image.RootStart());
  EXPECT_EQ(layout.rootSectors, 32U);
  FATTreeBuilder builder(dev, nullptr);
  builder.Setup(layout, MakeFATTablePair(dev, 1, kFsFat16, 16, true, true), true);
  FileSystemTreePtr root = builder.MakeRootNode(1);
  builder.SetRootNode(root.get());
  builder.WalkTree();
  ASSERT_FALSE(builder.IsCancelled());
  const CClusterUseBitMap* bitmap = builder.ClusterUse();
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->GetClusterCount(), 103);  // 100 clusters + 3
  std::set<std::int64_t> marked;
  for (std::int64_t c = 0; c < bitmap->GetClusterCount(); ++c)
    if (bitmap->IsMarked(c)) marked.insert(c);
  // A.BIN: clusters 5, 6, 20; the deleted file: 40, 41; folders are not marked.
  EXPECT_EQ(marked, (std::set<std::int64_t>{3, 4, 18, 38, 39}));
  EXPECT_TRUE(bitmap->IsClusterUsed(image.DataStart() + 3 * 2));
  EXPECT_FALSE(bitmap->IsClusterUsed(image.DataStart() + 58 * 2));
  EXPECT_EQ(builder.DirectoryMap().count(60), 1U);
}

TEST(FatTreeTest, LostDirectoryModeStopsEarlyAndReplacesProperties) {
  FatImage image(kFsFat16, 1, 100);
  test::MemoryDev dev(image.bytes());
  const FATBootSector boot(ByteView(image.bytes().data(), 512));
  FatVolumeLayout layout;
  ASSERT_TRUE(ComputeFatLayout(0, boot, layout));
  FATTreeBuilder builder(dev, nullptr);
  builder.Setup(layout, nullptr, false);
  FileSystemTreePtr root = builder.MakeRootNode(1);
  builder.SetRootNode(root.get());

  // A folder made up by a full scan owns cluster 70; a found folder (status
  // 0x29) is parsed in lost-directory mode.
  auto* madeUp = new CFileNode(new CFATFileProperties(u"DIR1", kAttrDirectory, 0x08));
  static_cast<CFATFileProperties*>(madeUp->properties)->SetFirstCluster(70);
  static_cast<CFATFileProperties*>(madeUp->properties)->SetParentCluster(5);
  root->AddChild(madeUp);
  builder.DirectoryMap()[70] = madeUp;
  auto* found = new CFileNode(new CFATFileProperties(u"DIR2", kAttrDirectory, 0x29));
  static_cast<CFATFileProperties*>(found->properties)->SetFirstCluster(60);
  root->AddChild(found);

  const Bytes entries = Concat({ShortEntryBytes("A       TXT", kFile, 80, 10), ShortEntryBytes("LOST LABEL ", 0x08, 0, 0),
                                ShortEntryBytes(Deleted("XDIR       "), kDir, 70, 0), ShortEntryBytes("B       TXT", kFile, 81, 10),
                                Bytes(32, 0), ShortEntryBytes("C       TXT", kFile, 82, 10)});
  EXPECT_EQ(builder.ParseEntries(ByteView(entries.data(), entries.size()), found, true),
            static_cast<std::int64_t>(entries.size()));
  EXPECT_EQ(ChildNames(found), (std::vector<std::string>{"B.TXT", "A.TXT"}));
  EXPECT_TRUE(root->GetLabel().empty());
  // The found entry's properties now sit in the made-up folder's node, with
  // the made-up folder's parent cluster.
  EXPECT_EQ(test::NameOf(madeUp), "#DIR");
  EXPECT_EQ(static_cast<CFATFileProperties*>(madeUp->properties)->GetParentCluster(), 5U);
  EXPECT_EQ(madeUp->properties->GetStatus(), kStatusDeleted);
  EXPECT_EQ(builder.DirectoryMap().at(70), madeUp);
  // Status 0x29 carries the deleted bit: the found folder's files count as deleted.
  EXPECT_EQ(Find(found, "A.TXT")->properties->GetStatus(), kStatusDeleted);

  // An entry beyond the volume ends the parse as well.
  auto* other = new CFileNode(new CFATFileProperties(u"DIR3", kAttrDirectory, 0x29));
  root->AddChild(other);
  const Bytes beyond = Concat({ShortEntryBytes("D       TXT", kFile, 83, 10), ShortEntryBytes("E       TXT", kFile, 60000, 10),
                               ShortEntryBytes("F       TXT", kFile, 84, 10)});
  builder.ParseEntries(ByteView(beyond.data(), beyond.size()), other, true);
  EXPECT_EQ(ChildNames(other), std::vector<std::string>{"D.TXT"});

  // Outside lost-directory mode: an unfinished long-name sequence at the end
  // answers where it began.
  const Bytes open = Concat(
      {ShortEntryBytes("G       TXT", kFile, 85, 10), LongNameEntries(u"a rather long name.txt", "ARATHE~1TXT")});
  EXPECT_EQ(builder.ParseEntries(ByteView(open.data(), open.size()), other, false), 32);
  EXPECT_EQ(ChildNames(other), (std::vector<std::string>{"G.TXT", "D.TXT"}));
}

TEST(FatTreeTest, BootSectorAcceptance) {
  FatImage image(kFsFat32, 1, 64);
  image.WriteRoot(ShortEntryBytes("A       TXT", kFile, 5, 10));
  image.Chain({5});
  // The FAT32 backup boot sector at 6.
  std::memcpy(image.Sector(6), image.Sector(0), 512);
  {
    test::MemoryDev dev(image.bytes());
    EXPECT_TRUE(test::BuildVolumeTree(dev, kFsFat32));
  }
  Bytes noBoot = image.bytes();
  std::memset(noBoot.data(), 0, 512);
  {
    test::MemoryDev dev(noBoot);
    TreePtr tree = test::BuildVolumeTree(dev, kFsFat32);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(Find(tree.get(), "A.TXT"));
    // Without the backup flag the backup is not looked at.
    CFATSearchedPartitionInfo info = MakeFatPartitionInfo(0, kFsFat32, ScanOptions{});
    info.evidence &= ~kFatEvidenceFat32BackupBoot;
    test::CountingCallback callback;
    EXPECT_FALSE(BuildFatTree(dev, info, {}, &callback));
    EXPECT_EQ(callback.resets, 1);
  }
  {
    // The second FAT's header is enough.
    Bytes firstFatGone = image.bytes();
    std::memset(firstFatGone.data() + image.FatStart(0) * 512, 0, 8);
    test::MemoryDev dev(firstFatGone);
    EXPECT_TRUE(test::BuildVolumeTree(dev, kFsFat32));
    // Neither is.
    std::memset(firstFatGone.data() + image.FatStart(1) * 512, 0, 8);
    test::MemoryDev none(firstFatGone);
    EXPECT_FALSE(test::BuildVolumeTree(none, kFsFat32));
  }
  {
    // Total sectors that cannot hold the FATs.
    FatImage small(kFsFat16, 1, 40);
    test::PutLe(small.bytes(), 19, 31, 2);
    test::MemoryDev dev(small.bytes());
    EXPECT_FALSE(test::BuildVolumeTree(dev, kFsFat16));
  }
  {
    test::MemoryDev dev(Bytes(4096, 0));
    test::CountingCallback callback;
    EXPECT_FALSE(test::BuildVolumeTree(dev, kFsFat16, {}, &callback));
    EXPECT_EQ(callback.resets, 1);
  }
}

// A fragmented existing file in a volume whose FAT copies can be damaged.
FatImage FragmentedVolume() {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(Concat({ShortEntryBytes("FRAG    BIN", kFile, 10, 2048), ShortEntryBytes("DIR        ", kDir, 30, 0)}));
  image.Chain({10, 12, 14, 16});
  for (std::uint32_t c : {10u, 12u, 14u, 16u}) image.FillCluster(c, static_cast<std::uint8_t>(c));
  Bytes dir = DotEntries(30, 0);
  for (int i = 0; i < 20; ++i) dir = Concat({dir, ShortEntryBytes("F" + std::to_string(10 + i) + "     TXT", kFile, 0, 0)});
  image.WriteDirectory({30, 40}, dir);
  image.Chain({30, 40});
  return image;
}

TEST(FatTreeTest, ADamagedFirstFatGivesWayToTheSecond) {
  FatImage image = FragmentedVolume();
  image.SetNext(50, 50, 1);  // the first copy names itself at 50
  test::MemoryDev dev(image.bytes());
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  EXPECT_EQ(RunsOf(Find(tree.get(), "FRAG.BIN")), (std::vector<DataRun>{{8, 1}, {10, 1}, {12, 1}, {14, 1}}));
  EXPECT_EQ(ChildNames(Find(tree.get(), "DIR")).size(), 20U);

  // With both copies damaged every existing file is one run from its size,
  // and a folder ends with its first piece.
  image.SetNext(50, 50, 2);
  test::MemoryDev both(image.bytes());
  TreePtr guessed = test::BuildVolumeTree(both, kFsFat16);
  ASSERT_TRUE(guessed);
  EXPECT_EQ(RunsOf(Find(guessed.get(), "FRAG.BIN")), (std::vector<DataRun>{{8, 4}}));
  EXPECT_EQ(ChildNames(Find(guessed.get(), "DIR")).size(), 14U);

  // When the scan options switch the first copy off, only the second is used.
  image.SetNext(50, 0, 2);
  test::MemoryDev second(image.bytes());
  ScanOptions options;
  options.useFirstFat = 0;
  TreePtr fromSecond = BuildFatTree(second, MakeFatPartitionInfo(0, kFsFat16, options), {}, nullptr);
  ASSERT_TRUE(fromSecond);
  EXPECT_EQ(RunsOf(Find(fromSecond.get(), "FRAG.BIN")).size(), 4U);
}

TEST(FatTreeTest, LoopingAndUnreadableChainsEnd) {
  // FAT12 tables are only checked for their header, so loops reach the walk.
  FatImage image(kFsFat12, 1, 200);
  image.WriteRoot(Concat({ShortEntryBytes("LOOP       ", kDir, 30, 0), ShortEntryBytes("BAD        ", kDir, 50, 0),
                          ShortEntryBytes("FILE    BIN", kFile, 70, 3000)}));
  Bytes dir = DotEntries(30, 0);
  for (int i = 0; i < 20; ++i) dir = Concat({dir, ShortEntryBytes("F" + std::to_string(10 + i) + "     TXT", kFile, 0, 0)});
  image.WriteDirectory({30, 40}, dir);
  image.SetNext(30, 40);
  image.SetNext(40, 30);  // the folder's chain loops
  image.WriteDirectory({50}, DotEntries(50, 0));
  image.SetNext(50, 60);
  image.SetNext(60, 61);
  image.SetNext(61, 60);  // a loop through clusters that cannot be read
  image.SetNext(70, 80);
  image.SetNext(80, 70);  // the file's chain loops
  test::MemoryDev dev(image.bytes());
  for (std::uint64_t c : {60, 61}) dev.FailSector(image.DataStart() + c - 2);
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat12);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(Find(tree.get(), "LOOP")).size(), 20U);
  EXPECT_FALSE(Find(tree.get(), "BAD")->firstChild);
  // The file's extents stop once they hold its size.
  std::int64_t clusters = 0;
  for (const DataRun& run : RunsOf(Find(tree.get(), "FILE.BIN"))) clusters += run.length;
  EXPECT_EQ(clusters, 6);
}

TEST(FatTreeTest, UnreadablePiecesAreSkipped) {
  FatImage image(kFsFat16, 1, 100);
  image.WriteRoot(ShortEntryBytes("DIR        ", kDir, 30, 0));
  Bytes dir = DotEntries(30, 0);
  for (int i = 0; i < 40; ++i) dir = Concat({dir, ShortEntryBytes("F" + std::to_string(10 + i) + "     TXT", kFile, 0, 0)});
  image.WriteDirectory({30, 40, 50}, dir);
  image.Chain({30, 40, 50});
  test::MemoryDev dev(image.bytes());
  dev.FailSector(image.DataStart() + 38);  // cluster 40
  TreePtr tree = test::BuildVolumeTree(dev, kFsFat16);
  ASSERT_TRUE(tree);
  // 14 entries in cluster 30, 16 lost with cluster 40, 10 in cluster 50.
  EXPECT_EQ(ChildNames(Find(tree.get(), "DIR")).size(), 24U);
}

TEST(FatTreeTest, CancellingAtAnyCallFreesEverything) {
  FatImage image = FragmentedVolume();
  test::MemoryDev dev(image.bytes());
  test::CountingCallback counter;
  ASSERT_TRUE(test::BuildVolumeTree(dev, kFsFat16, {}, &counter));
  ASSERT_GT(counter.calls, 5);
  ASSERT_EQ(counter.stages.size(), 2U);
  EXPECT_EQ(counter.stages[0], u"Reading partition information...");
  EXPECT_EQ(counter.stages[1], u"Building FAT directory tree...");
  EXPECT_EQ(counter.positions.front(), 30);
  for (int at = 1; at <= counter.calls; ++at) {
    test::CountingCallback cancel(at);
    EXPECT_FALSE(test::BuildVolumeTree(dev, kFsFat16, {}, &cancel)) << at;
  }
}

}  // namespace
}  // namespace tarnwick
