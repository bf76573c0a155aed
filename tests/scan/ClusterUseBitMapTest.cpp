/*
 * Checks how the files of a tree are turned into a bitmap of used clusters, and how that map
 * answers for absolute sectors. BuildClusterUseBitMap takes the partition start and cluster size
 * from the tree, walks the files below, and marks clusters from their run lists and record
 * sectors. The bits live in a container passed in by the caller, with 64 clusters to a word.
 * Sectors outside the mapped range count as used.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "ScanTestUtil.h"

namespace tarnwick {
namespace {

using test::TestFileProperties;

// The partition does not start at sector 0, so a mix-up of absolute sectors and sectors relative
// to the partition shows up as a wrong cluster.
constexpr std::uint64_t kFirst = 1000;

FileSystemTreePtr MakeRoot(int sectorsPerCluster) {
  FileSystemTreePtr root(new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory)));
  root->SetFileSystemType(kFsNtfs);
  root->SetPartitionLocation(kFirst, sectorsPerCluster);
  return root;
}

// Reads the marks by cluster number, independently of the sector arithmetic in IsClusterUsed,
// which the table test checks separately.
std::set<std::int64_t> Marked(const CClusterUseBitMap& map) {
  std::set<std::int64_t> out;
  for (std::int64_t c = 0; c < map.GetClusterCount(); ++c)
    if (map.IsMarked(c)) out.insert(c);
  return out;
}

struct MarkCase {
  const char* what;
  int sectorsPerCluster;
  std::int64_t size;
  std::vector<DataRun> runs;    // non-resident runs (clusters)
  std::int64_t residentRecord;  // absolute record sector of a resident list; -1 for none
  std::int64_t recordSector;    // record sector the properties report; -1 for none
  std::set<std::int64_t> marked;
};

// With 8 sectors a cluster holds 4096 bytes. 10000 bytes over {1,1},{4,3} need three clusters, so
// 1, 4 and 5 are marked and 6 is not. In the 5 * 4096 case the sparse run uses up four clusters of
// the size, leaving one to mark at 6. The resident record at 1000 + 43 falls into cluster 43 / 8 =
// 5. With 1-sector clusters a record covers two of them, except at cluster 9, where the second
// would lie past the end.
const MarkCase kMarkCases[] = {
    {"3000 bytes in one run of 2 clusters of 8 sectors: the first cluster only", 8, 3000, {{2, 2}}, -1, -1, {2}},
    {"a size filling both clusters marks both", 8, 8192, {{2, 2}}, -1, -1, {2, 3}},
    {"runs are followed in order until the size is reached", 8, 10000, {{1, 1}, {4, 3}}, -1, -1, {1, 4, 5}},
    {"a sparse run marks nothing", 8, 4 * 4096, {{kSparseRunStart, 4}}, -1, -1, {}},
    {"a sparse run still counts toward the size", 8, 5 * 4096, {{kSparseRunStart, 4}, {6, 2}}, -1, -1, {6}},
    {"an empty file with a run still marks its first cluster", 8, 0, {{3, 2}}, -1, -1, {3}},
    {"clusters beyond the partition are ignored", 8, 1 << 20, {{8, 5}}, -1, -1, {8, 9}},
    {"a resident file marks the cluster of its record", 8, 200, {}, static_cast<std::int64_t>(kFirst) + 5 * 8 + 3, -1,
     {5}},
    {"a resident file with 1-sector clusters marks two clusters", 1, 200, {}, static_cast<std::int64_t>(kFirst) + 5,
     -1, {5, 6}},
    {"a resident record before the partition marks nothing", 8, 200, {}, 10, -1, {}},
    {"the file record of a non-resident file is marked too", 8, 3000, {{2, 1}}, -1,
     static_cast<std::int64_t>(kFirst) + 7 * 8, {2, 7}},
    {"the file record at the last 1-sector cluster marks only that one", 1, 0, {}, -1,
     static_cast<std::int64_t>(kFirst) + 9, {9}},
};

TEST(ClusterUseBitMapTest, MarkingTable) {
  constexpr std::int64_t kClusters = 10;
  for (const MarkCase& c : kMarkCases) {
    SCOPED_TRACE(c.what);
    FileSystemTreePtr root = MakeRoot(c.sectorsPerCluster);
    auto* props = new TestFileProperties(u"f.bin", c.size);
    // A case gives either a resident record or runs. With neither, the properties have no run list
    // at all and only the record sector can mark something.
    if (c.residentRecord >= 0) {
      props->SetRuns(std::make_unique<CResidentNTFSDataRunList>(c.residentRecord, 0x98));
    } else if (!c.runs.empty()) {
      auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
      for (const DataRun& r : c.runs) runs->AddRun(r.start, r.length);
      props->SetRuns(std::move(runs));
    }
    if (c.recordSector >= 0) props->SetRecordSector(static_cast<std::uint64_t>(c.recordSector));
    // The file sits one folder down, so the walk has to descend below the root's direct children
    // to find it.
    auto* dir = new CFileNode(new CMyFileProperties(u"dir", kAttrDirectory));
    root->AddChild(dir);
    dir->AddChild(new CFileNode(props));

    ClusterBits bits;
    std::unique_ptr<CClusterUseBitMap> map = BuildClusterUseBitMap(root.get(), bits, kClusters);
    ASSERT_NE(map, nullptr);
    // Ten clusters fit into a single 64-bit word.
    EXPECT_EQ(bits.size(), 1U);
    EXPECT_EQ(Marked(*map), c.marked);
    for (std::int64_t cluster = 0; cluster < kClusters; ++cluster) {
      // First sector of the cluster; for cluster 5 with 8 sectors each this is 1000 + 40 = 1040.
      const std::uint64_t sector = kFirst + static_cast<std::uint64_t>(cluster * c.sectorsPerCluster);
      EXPECT_EQ(map->IsClusterUsed(sector), c.marked.count(cluster) == 1) << "cluster " << cluster;
    }
  }
}

// The tree has no files, so nothing is marked and each "used" answer comes from the range check
// alone. 70 clusters of 8 sectors cover sectors 1000 to 1559; 1560 is the first one outside.
TEST(ClusterUseBitMapTest, SectorsOutsideThePartitionAreUsed) {
  FileSystemTreePtr root = MakeRoot(8);
  ClusterBits bits;
  auto map = BuildClusterUseBitMap(root.get(), bits, 70);  // spans two words
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(bits.size(), 2U);
  EXPECT_TRUE(map->IsClusterUsed(0));
  EXPECT_TRUE(map->IsClusterUsed(kFirst - 1));
  EXPECT_FALSE(map->IsClusterUsed(kFirst));
  EXPECT_FALSE(map->IsClusterUsed(kFirst + 69 * 8 + 7));  // last sector of the last cluster
  EXPECT_TRUE(map->IsClusterUsed(kFirst + 70 * 8));       // first sector past it
  // The largest possible sector number must be caught by the range check and not wrap around into
  // the partition.
  EXPECT_TRUE(map->IsClusterUsed(~std::uint64_t{0}));
  // Cluster 64 is the first bit of the second word. Sector 1000 + 515 lies inside it, while
  // cluster 63, the last bit of the first word, must stay clear.
  map->MarkCluster(64);
  EXPECT_TRUE(map->IsClusterUsed(kFirst + 64 * 8 + 3));
  EXPECT_FALSE(map->IsClusterUsed(kFirst + 63 * 8));
}

TEST(ClusterUseBitMapTest, NoMapWithoutALocation) {
  ClusterBits bits;
  EXPECT_EQ(BuildClusterUseBitMap(nullptr, bits, 10), nullptr);
  CFileNode loose;  // no file-system node above it
  EXPECT_EQ(BuildClusterUseBitMap(&loose, bits, 10), nullptr);
  // A cluster size of 0 would mean dividing by zero when sectors are converted to clusters, so it
  // is treated like a missing location.
  FileSystemTreePtr noClusterSize = MakeRoot(0);
  EXPECT_EQ(BuildClusterUseBitMap(noClusterSize.get(), bits, 10), nullptr);
  // No clusters: every sector counts as used.
  FileSystemTreePtr root = MakeRoot(8);
  // Zero clusters is not an error: a map is returned, but its range is empty.
  auto empty = BuildClusterUseBitMap(root.get(), bits, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->IsClusterUsed(kFirst));
}

}  // namespace
}  // namespace tarnwick
