// The tree of deleted files built from small synthetic volumes: what is
// listed, the extents of chained and unchained files, chains that end early
// or loop, directories that loop or cannot be read.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fat/FatTime.h"
#include "core/Text.h"
#include "fat/FatFileProperties.h"
#include "fat/exfat/ExfatTreeBuilder.h"
#include "fat/exfat/ExfatVolume.h"
#include "scan/DataRunList.h"
#include "scan/FileSystemType.h"
#include "support/MemoryDev.h"
#include "ExfatTestUtil.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::EntrySet;
using test::ExfatImage;
using test::Join;

constexpr std::uint16_t kDir = 0x10;
constexpr std::uint16_t kArchive = 0x20;

std::string NameOf(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }

std::vector<std::string> ChildNames(const CFileNode* node) {
  std::vector<std::string> names;
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) names.push_back(NameOf(c));
  return names;
}

const CFileNode* Child(const CFileNode* node, const std::string& name) {
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling)
    if (NameOf(c) == name) return c;
  return nullptr;
}

std::vector<DataRun> RunsOf(const CFileNode* node) {
  const IDataRunList* runs = node ? node->properties->GetDataRunList() : nullptr;
  return runs ? runs->Runs() : std::vector<DataRun>{};
}

TreePtr Build(const Bytes& bytes, std::uint64_t firstSector = 0) {
  test::MemoryDev dev(bytes);
  return BuildExFatTree(dev, firstSector, 1, nullptr);
}

TEST(ExfatTree, ListsDeletedFilesAndTheFoldersAboveThem) {
  ExfatImage image;
  // Root: a live file, a deleted file, a live folder with a deleted file, a
  // live folder without, a deleted folder, an empty deleted folder.
  image.AddRootEntries(Join({EntrySet(u"live.txt", kArchive, 5, 100, true),
                             EntrySet(u"deleted.txt", 0x21 | 0x800 | 0x40, 6, 5000, true, false),
                             EntrySet(u"live folder", kDir, 8, 4096, true),
                             EntrySet(u"clean", kDir, 9, 4096, true),
                             EntrySet(u"gone", kDir, 10, 4096, true, false),
                             EntrySet(u"empty gone", kDir, 11, 4096, true, false)}));
  image.Write(8, Join({EntrySet(u"kept.bin", kArchive, 12, 10, true), EntrySet(u"lost.bin", kArchive, 13, 4097, true, false)}));
  image.Write(9, EntrySet(u"only live.bin", kArchive, 15, 10, true));
  // A deleted folder's entries still carry the in-use bit when the folder
  // was removed whole; they count as deleted all the same.
  image.Write(10, Join({EntrySet(u"inner.txt", kArchive, 16, 300, true), EntrySet(u"sub", kDir, 17, 4096, true)}));
  image.Write(17, EntrySet(u"deep.txt", kArchive, 18, 20, true));
  const Bytes bytes = image.Build();
  TreePtr tree = Build(bytes);
  ASSERT_TRUE(tree);

  auto* fs = static_cast<CFileSystemNode*>(tree.get());
  EXPECT_EQ(NameOf(fs), "1 exFAT");
  EXPECT_TRUE(fs->properties->IsDirectory());
  EXPECT_EQ(fs->GetFileSystemType(), kFsExFat);
  EXPECT_EQ(fs->GetLabel(), u"Synthetic");
  std::uint64_t first = 0;
  int spc = 0;
  ASSERT_TRUE(fs->GetPartitionLocation(first, spc));
  EXPECT_EQ(first, image.HeapSector());
  EXPECT_EQ(spc, 8);
  const auto* fsProps = dynamic_cast<const CFATFileProperties*>(fs->properties);
  ASSERT_TRUE(fsProps);
  EXPECT_EQ(fsProps->GetFirstCluster(), 0U);
  EXPECT_EQ(fsProps->GetParentCluster(), 0xFFFFFFFFU);

  // Directory order; the live file, the clean folder and the empty deleted
  // folder are not there.
  EXPECT_EQ(ChildNames(fs), (std::vector<std::string>{"deleted.txt", "live folder", "gone"}));
  const CFileNode* deleted = Child(fs, "deleted.txt");
  const IFileProperties& p = *deleted->properties;
  EXPECT_EQ(p.GetStatus(), kStatusDeleted);
  EXPECT_EQ(p.GetSize(), 5000);
  // Bits exFAT does not define are dropped (they would read as compressed
  // or encrypted).
  EXPECT_EQ(p.GetAttributes(), 0x21);
  EXPECT_EQ(p.GetAvailableFields(), 255);
  EXPECT_EQ(RunsOf(deleted), (std::vector<DataRun>{{4, 2}}));
  FileTime t = 0;
  p.GetWriteTime(t);
  EXPECT_EQ(t, DosDateTimeToFileTime(test::kSampleTimestamp >> 16, test::kSampleTimestamp & 0xFFFF));
  p.GetCreationTime(t);
  EXPECT_EQ(t, DosDateTimeToFileTime(test::kSampleTimestamp >> 16, test::kSampleTimestamp & 0xFFFF));
  p.GetAccessTime(t);
  EXPECT_EQ(t, DosDateTimeToFileTime(test::kSampleTimestamp >> 16, 0));
  const auto* props = dynamic_cast<const CFATFileProperties*>(deleted->properties);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->GetFirstCluster(), 6U);
  EXPECT_EQ(props->GetParentCluster(), 2U);
  EXPECT_EQ(deleted->properties->SetMark(5), 1);
  EXPECT_EQ(p.GetMark(), 5);

  const CFileNode* liveFolder = Child(fs, "live folder");
  EXPECT_EQ(liveFolder->properties->GetStatus(), 0);
  EXPECT_EQ(ChildNames(liveFolder), (std::vector<std::string>{"lost.bin"}));
  const CFileNode* lost = Child(liveFolder, "lost.bin");
  EXPECT_EQ(RunsOf(lost), (std::vector<DataRun>{{11, 2}}));
  EXPECT_EQ(dynamic_cast<const CFATFileProperties*>(lost->properties)->GetParentCluster(), 8U);
  std::uint64_t fileFirst = 0;
  int fileSpc = 0;
  lost->GetPartitionLocation(fileFirst, fileSpc);
  EXPECT_EQ(fileFirst, image.HeapSector());
  EXPECT_EQ(lost->GetFileSystemType(), kFsExFat);

  const CFileNode* gone = Child(fs, "gone");
  EXPECT_EQ(gone->properties->GetStatus(), kStatusDeleted);
  EXPECT_EQ(ChildNames(gone), (std::vector<std::string>{"inner.txt", "sub"}));
  for (const CFileNode* c = gone->firstChild; c; c = c->nextSibling)
    EXPECT_EQ(c->properties->GetStatus(), kStatusDeleted) << NameOf(c);
  const CFileNode* deep = Child(Child(gone, "sub"), "deep.txt");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->properties->GetStatus(), kStatusDeleted);
  // The folders carry their own cluster too.
  EXPECT_EQ(RunsOf(gone), (std::vector<DataRun>{{8, 1}}));
}

TEST(ExfatTree, NothingDeletedGivesAnEmptyFileSystemNode) {
  ExfatImage image;
  image.AddRootEntries(Join({EntrySet(u"a", kArchive, 5, 1, true), EntrySet(u"d", kDir, 6, 4096, true)}));
  image.Write(6, EntrySet(u"b", kArchive, 7, 1, true));
  TreePtr tree = Build(image.Build());
  ASSERT_TRUE(tree);
  EXPECT_FALSE(tree->firstChild);
}

struct ChainCase {
  const char* what;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fat;  // cluster -> entry
  std::uint64_t length;
  std::vector<DataRun> expected;
};

// Deleted files without the no-FAT-chain flag follow the FAT. A chain ends
// at the end and bad-cluster marks and at any entry that names no cluster
// of the heap. A chain that was zeroed with the deletion (the first
// cluster's entry free) is placed over the free clusters instead.
TEST(ExfatTree, ChainedExtents) {
  const std::vector<ChainCase> cases = {
      {"intact chain", {{5, 9}, {9, 10}, {10, 6}, {6, 0xFFFFFFFF}}, 4 * 4096, {{3, 1}, {7, 2}, {4, 1}}},
      {"length covered before the chain ends", {{5, 9}, {9, 10}, {10, 6}, {6, 0xFFFFFFFF}}, 2 * 4096 + 1,
       {{3, 1}, {7, 2}}},
      {"zeroed chain: placed over the free clusters", {{5, 0}}, 4 * 4096, {{3, 4}}},
      {"chain meets 0 later", {{5, 6}, {6, 0}}, 4 * 4096, {{3, 2}}},
      {"chain meets 1", {{5, 6}, {6, 1}}, 4 * 4096, {{3, 2}}},
      {"chain meets the media mark", {{5, 0xFFFFFFF8}}, 4 * 4096, {{3, 1}}},
      {"chain leaves the heap", {{5, 6}, {6, 66}}, 4 * 4096, {{3, 2}}},
      {"last cluster of the heap", {{5, 65}, {65, 0xFFFFFFFF}}, 4 * 4096, {{3, 1}, {63, 1}}},
      {"bad-cluster mark", {{5, 6}, {6, 0xFFFFFFF7}}, 4 * 4096, {{3, 2}}},
      {"loop", {{5, 6}, {6, 7}, {7, 5}}, 100 * 4096, {{3, 3}}},
      {"loop into the middle of the chain", {{5, 9}, {9, 10}, {10, 6}, {6, 10}}, 100 * 4096, {{3, 1}, {7, 2}, {4, 1}}},
      {"cluster that points to itself", {{5, 5}}, 100 * 4096, {{3, 1}}},
      {"length 0", {{5, 6}, {6, 0xFFFFFFFF}}, 0, {}},
  };
  for (const ChainCase& c : cases) {
    ExfatImage image;
    for (const auto& [cluster, entry] : c.fat) image.SetFat(cluster, entry);
    image.AddRootEntries(EntrySet(u"f", kArchive, 5, c.length, false, false));
    TreePtr tree = Build(image.Build());
    ASSERT_TRUE(tree) << c.what;
    ASSERT_TRUE(tree->firstChild) << c.what;
    EXPECT_EQ(RunsOf(tree->firstChild), c.expected) << c.what;
  }
}

struct RunCase {
  const char* what;
  std::uint32_t firstCluster;
  std::uint64_t length;
  std::size_t deviceBytesCut;  // bytes taken off the end of the image
  bool hasList;
  std::vector<DataRun> expected;
};

TEST(ExfatTree, UnchainedExtents) {
  const std::vector<RunCase> cases = {
      {"one run covering the length", 5, 3 * 4096 + 1, 0, true, {{3, 4}}},
      {"one byte", 5, 1, 0, true, {{3, 1}}},
      {"exactly one cluster", 5, 4096, 0, true, {{3, 1}}},
      {"empty file", 0, 0, 0, false, {}},
      {"first cluster 1", 1, 100, 0, false, {}},
      {"clipped at the end of the heap", 60, 20 * 4096, 0, true, {{58, 6}}},
      {"first cluster past the heap", 70, 4096, 0, true, {}},
      {"clipped at the device's end", 60, 20 * 4096, 2 * 4096 + 512, true, {{58, 4}}},
      {"huge length", 5, UINT64_MAX, 0, true, {{3, 61}}},
  };
  for (const RunCase& c : cases) {
    ExfatImage image;
    image.AddRootEntries(EntrySet(u"f", kArchive, c.firstCluster, c.length, true, false));
    Bytes bytes = image.Build();
    bytes.resize(bytes.size() - c.deviceBytesCut);
    TreePtr tree = Build(bytes);
    ASSERT_TRUE(tree) << c.what;
    ASSERT_TRUE(tree->firstChild) << c.what;
    const IDataRunList* runs = tree->firstChild->properties->GetDataRunList();
    EXPECT_EQ(runs != nullptr, c.hasList) << c.what;
    EXPECT_EQ(RunsOf(tree->firstChild), c.expected) << c.what;
  }
}

// A folder whose entries fill two clusters that are not neighbours, with an
// entry set that straddles them, and a root that spans a chain of clusters.
TEST(ExfatTree, DirectoriesInFatChains) {
  ExfatImage image(64, 0);  // 512-byte clusters: 16 entries each
  image.Chain({2, 20, 21});
  Bytes root = Join({test::LabelEntry(u"Chained", 7), test::BitmapEntry(3, 8), test::UpcaseEntry(4, 128)});
  for (int i = 0; i < 8; ++i) root = Join({root, EntrySet(u"live" + std::u16string(1, static_cast<char16_t>(u'0' + i)), kArchive, 5, 1, true)});
  // 3 + 24 entries so far: the folder's set fills entries 27 to 29 of the
  // root, and the last set straddles clusters 20 and 21.
  root = Join({root, EntrySet(u"folder", kDir, 6, 1024, false), EntrySet(u"end.txt", kArchive, 30, 10, true, false)});
  image.SetRootEntries({});
  Bytes first(root.begin(), root.begin() + 512);
  Bytes second(root.begin() + 512, root.begin() + 1024);
  Bytes third(root.begin() + 1024, root.end());
  image.Write(2, first);
  image.Write(20, second);
  image.Write(21, third);

  image.Chain({6, 9});
  Bytes folder;
  for (int i = 0; i < 3; ++i) folder = Join({folder, EntrySet(u"x" + std::u16string(1, static_cast<char16_t>(u'0' + i)), kArchive, 5, 1, true)});
  // 9 entries, then a deleted set of 4 entries from entry 13 to entry 16:
  // the last one lies in cluster 9.
  folder = Join({folder, Bytes(4 * 32, 0), EntrySet(u"straddles the border.txt", kArchive, 40, 700, true, false)});
  ASSERT_GT(folder.size(), 512U);
  image.Write(6, Bytes(folder.begin(), folder.begin() + 512));
  image.Write(9, Bytes(folder.begin() + 512, folder.end()));
  const Bytes bytes = image.Build();

  test::MemoryDev dev(bytes);
  ExfatVolume volume;
  ASSERT_EQ(volume.Mount(dev, 0), kExfatOk);
  EXPECT_EQ(volume.Root()->dataLength, 3U * 512);
  EXPECT_EQ(volume.Label(), u"Chained");
  volume.Unmount();

  TreePtr tree = BuildExFatTree(dev, 0, 2, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(NameOf(tree.get()), "2 exFAT");
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"folder", "end.txt"}));
  const CFileNode* folderNode = Child(tree.get(), "folder");
  EXPECT_EQ(ChildNames(folderNode), (std::vector<std::string>{"straddles the border.txt"}));
  EXPECT_EQ(RunsOf(folderNode), (std::vector<DataRun>{{4, 1}, {7, 1}}));
  EXPECT_EQ(RunsOf(Child(tree.get(), "end.txt")), (std::vector<DataRun>{{28, 1}}));
}

// Folders that lead back to the root or to themselves are read once.
TEST(ExfatTree, LoopingFoldersEnd) {
  ExfatImage image;
  image.AddRootEntries(Join({EntrySet(u"back to root", kDir, 2, 4096, true),
                             EntrySet(u"deleted back to root", kDir, 2, 4096, true, false),
                             EntrySet(u"self", kDir, 6, 4096, true), EntrySet(u"x.txt", kArchive, 7, 10, true, false)}));
  image.Write(6, Join({EntrySet(u"self again", kDir, 6, 4096, true), EntrySet(u"y.txt", kArchive, 8, 10, true, false)}));
  image.Chain({2, 2});  // the root's chain loops onto itself
  TreePtr tree = Build(image.Build());
  ASSERT_TRUE(tree);
  // The deleted copy of the root is read once as a deleted folder: every
  // entry below it is deleted, and its own folders lead nowhere new.
  std::size_t nodes = 0;
  std::vector<const CFileNode*> stack{tree.get()};
  while (!stack.empty()) {
    const CFileNode* n = stack.back();
    stack.pop_back();
    ++nodes;
    ASSERT_LT(nodes, 100U);
    for (const CFileNode* c = n->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"deleted back to root", "self", "x.txt"}));
  EXPECT_EQ(ChildNames(Child(tree.get(), "self")), (std::vector<std::string>{"y.txt"}));
  const CFileNode* copy = Child(tree.get(), "deleted back to root");
  EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"self", "x.txt"}));
  EXPECT_EQ(ChildNames(Child(copy, "self")), (std::vector<std::string>{"y.txt"}));
}

TEST(ExfatTree, UnreadableFolderLosesItsChildrenOnly) {
  ExfatImage image;
  image.AddRootEntries(Join({EntrySet(u"a", kDir, 5, 4096, true), EntrySet(u"b", kDir, 6, 8192, true, false),
                             EntrySet(u"c", kDir, 8, 4096, true)}));
  image.Write(5, EntrySet(u"a.txt", kArchive, 20, 1, true, false));
  image.Write(6, EntrySet(u"b.txt", kArchive, 21, 1, true, false));
  image.Write(8, EntrySet(u"c.txt", kArchive, 22, 1, true, false));
  const Bytes bytes = image.Build();
  test::MemoryDev dev(bytes);
  // The second cluster of b cannot be read.
  dev.FailSector((image.ClusterByte(7) / 512) + 3);
  TreePtr tree = BuildExFatTree(dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ChildNames(tree.get()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ChildNames(Child(tree.get(), "c")), (std::vector<std::string>{"c.txt"}));
}

TEST(ExfatTree, VolumeInsideALargerDevice) {
  ExfatImage image;
  image.AddRootEntries(EntrySet(u"f.bin", kArchive, 5, 5000, true, false));
  const Bytes volume = image.Build();
  Bytes disk(100 * 512, 0xEE);
  disk.insert(disk.end(), volume.begin(), volume.end());
  TreePtr tree = Build(disk, 100);
  ASSERT_TRUE(tree);
  std::uint64_t first = 0;
  int spc = 0;
  tree->GetPartitionLocation(first, spc);
  EXPECT_EQ(first, 100 + image.HeapSector());
  ASSERT_TRUE(tree->firstChild);
  EXPECT_EQ(RunsOf(tree->firstChild), (std::vector<DataRun>{{3, 2}}));
  // Not at sector 0 of the disk.
  EXPECT_FALSE(Build(disk, 0));
  EXPECT_FALSE(Build(disk, 101));
}

TEST(ExfatTree, NotMountedGivesNothing) {
  ExfatImage image;
  image.AddRootEntries(EntrySet(u"f.bin", kArchive, 5, 5000, true, false));
  Bytes bytes = image.Build(2);
  EXPECT_FALSE(Build(bytes));
  test::MemoryDev empty(64);
  EXPECT_FALSE(BuildExFatTree(empty, 0, 1, nullptr));
  test::MemoryDev none(std::uint64_t{0});
  EXPECT_FALSE(BuildExFatTree(none, 0, 1, nullptr));
}

}  // namespace
}  // namespace tarnwick
