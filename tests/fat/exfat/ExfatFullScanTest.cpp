// The exFAT full-scan controller over small synthetic volumes in memory:
// the tree of a volume with its boot sector, without it (the grid found
// from the folders), without its FAT; and entries that claim too much.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ExfatTestUtil.h"
#include "core/Text.h"
#include "fat/FatFileProperties.h"
#include "fat/FatTime.h"
#include "fat/exfat/ExfatFullScan.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "scan/FileSystemType.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ExfatImage;
using test::SealedEntrySet;

constexpr std::uint16_t kDir = 0x10;
constexpr std::uint16_t kFile = 0x20;

struct Scan {
  CExfatSearchController controller;
  PartitionCandidateList candidates;
};

void ScanDevice(Scan& scan, IStorageDev& dev) {
  ScanCounters counters;
  scan.controller.SetDevice(&dev);
  scan.controller.BeginSearch();
  const std::uint64_t total = dev.GetSectorCount();
  for (std::uint64_t first = 0; first < total; first += kFullScanChunkSectors)
    scan.controller.SearchChunk(first, std::min<std::uint64_t>(kFullScanChunkSectors, total - first), counters);
  scan.controller.EndSearch();
  scan.controller.GetFoundPartitions(scan.candidates);
  EXPECT_EQ(counters.Get(kCounterExfatEntrySets), static_cast<std::int64_t>(scan.controller.Sets().size()));
}

const CFileNode* Child(const CFileNode* folder, std::u16string_view name) {
  for (const CFileNode* c = folder ? folder->firstChild : nullptr; c; c = c->nextSibling)
    if (c->properties->GetNameView() == name) return c;
  return nullptr;
}

std::vector<DataRun> Runs(const CFileNode* node) {
  const IDataRunList* runs = node ? node->properties->GetDataRunList() : nullptr;
  return runs ? runs->Runs() : std::vector<DataRun>{};
}

// Root: DCIM (cluster 5); DCIM: 100CANON (6); 100CANON: IMG_0001.JPG
// (clusters 7-8, no FAT chain), IMG_0002.JPG deleted (9), FRAG.BIN in the
// FAT chain 10 -> 12.
ExfatImage Card() {
  ExfatImage image(64, 3);
  image.AddRootEntries(SealedEntrySet(u"DCIM", kDir, 5, 4096, true));
  image.Write(5, SealedEntrySet(u"100CANON", kDir, 6, 4096, true));
  image.Write(6, test::Join({SealedEntrySet(u"IMG_0001.JPG", kFile, 7, 5000, true),
                             SealedEntrySet(u"IMG_0002.JPG", kFile, 9, 100, true, true),
                             SealedEntrySet(u"FRAG.BIN", kFile, 10, 8192, false)}));
  image.Chain({10, 12});
  return image;
}

TEST(ExfatFullScanTest, TheTreeComesBackWithOrWithoutBootSectorAndFat) {
  struct Case {
    const char* what;
    bool zeroBoot;
    bool zeroFat;
    std::uint32_t evidence;  // expected among the candidate's flags
    std::vector<DataRun> fragRuns;
    std::uint8_t fragStatus;
  } const cases[] = {
      {"intact", false, false, kExfatEvidenceBoot | kExfatEvidenceFat | kExfatEvidenceRoot, {{8, 1}, {10, 1}}, 0},
      {"boot region zeroed",
       true,
       false,
       kExfatEvidenceFolders | kExfatEvidenceFat | kExfatEvidenceRoot,
       {{8, 1}, {10, 1}},
       0},
      {"FAT zeroed", false, true, kExfatEvidenceBoot | kExfatEvidenceRoot, {{8, 2}}, kStatusAssumedData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExfatImage image = Card();
    Bytes bytes = image.Build();
    if (c.zeroBoot) std::fill(bytes.begin(), bytes.begin() + 24 * 512, 0);
    if (c.zeroFat) std::fill(bytes.begin() + ExfatImage::kFatOffset * 512, bytes.begin() + image.HeapOffset() * 512, 0);
    test::MemoryDev dev(bytes);
    Scan scan;
    ScanDevice(scan, dev);
    ASSERT_EQ(scan.candidates.size(), 1u);
    auto* candidate = dynamic_cast<CExfatSearchedPartitionInfo*>(scan.candidates[0].get());
    ASSERT_NE(candidate, nullptr);
    EXPECT_EQ(candidate->fileSystemType, kFsExFat);
    EXPECT_EQ(candidate->firstSector, static_cast<std::int64_t>(image.HeapSector()));
    EXPECT_EQ(candidate->sectorsPerCluster, 8);
    EXPECT_EQ(candidate->evidence & c.evidence, c.evidence);
    EXPECT_EQ(candidate->indexMatches, 2);  // DCIM and 100CANON on the grid
    EXPECT_EQ(candidate->volumeLabel, u"Synthetic");

    TreePtr tree = scan.controller.BuildFileTree(candidate, &dev, 0, 0, 0, nullptr);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->properties->GetNameView(), u"1 exFAT");
    const CFileNode* folder = Child(Child(tree.get(), u"DCIM"), u"100CANON");
    ASSERT_NE(folder, nullptr);
    const CFileNode* photo = Child(folder, u"IMG_0001.JPG");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->properties->GetSize(), 5000);
    EXPECT_EQ(photo->properties->GetStatus(), 0);
    EXPECT_EQ(Runs(photo), (std::vector<DataRun>{{5, 2}}));
    const CFileNode* deleted = Child(folder, u"IMG_0002.JPG");
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->properties->GetStatus(), kStatusDeleted);
    const CFileNode* frag = Child(folder, u"FRAG.BIN");
    ASSERT_NE(frag, nullptr);
    EXPECT_EQ(Runs(frag), c.fragRuns);
    EXPECT_EQ(frag->properties->GetStatus(), c.fragStatus);
    FileTime written = 0;
    frag->properties->GetWriteTime(written);
    EXPECT_EQ(written, DosDateTimeToFileTime(test::kSampleTimestamp >> 16, test::kSampleTimestamp & 0xFFFF));
  }
}

TEST(ExfatFullScanTest, ATopFolderWhoseRootIsGoneGoesUnderLostDir) {
  ExfatImage image = Card();
  // Two more top folders in clusters side by side: each its own made-up
  // folder, told apart by the end of the first one's entries.
  image.Write(14, SealedEntrySet(u"a.txt", kFile, 20, 10, true));
  image.Write(15, SealedEntrySet(u"b.txt", kFile, 21, 10, true));
  image.SetRootEntries(test::Join({test::LabelEntry(u"NEW", 3), test::BitmapEntry(3, 8), test::UpcaseEntry(4, 128)}));
  test::MemoryDev dev(image.Build());
  Scan scan;
  ScanDevice(scan, dev);
  ASSERT_FALSE(scan.candidates.empty());
  TreePtr tree = scan.controller.BuildFileTree(scan.candidates[0].get(), &dev, 1, 0, 0, nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(Child(tree.get(), u"DCIM"), nullptr);
  const CFileNode* lost = Child(tree.get(), u"LOST DIR");
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->properties->GetStatus(), kStatusLostFolder | kStatusDeleted);
  ASSERT_NE(lost->firstChild, nullptr);  // DIR<n>: DCIM's own cluster
  EXPECT_EQ(lost->firstChild->properties->GetStatus(), kStatusReconstructed | kStatusLostFolder | kStatusDeleted);
  int made = 0;
  const CFileNode* holdsA = nullptr;
  const CFileNode* holdsB = nullptr;
  for (const CFileNode* d = lost->firstChild; d; d = d->nextSibling) {
    ++made;
    if (Child(d, u"100CANON")) {
      EXPECT_NE(Child(Child(d, u"100CANON"), u"IMG_0001.JPG"), nullptr);
    }
    if (Child(d, u"a.txt")) holdsA = d;
    if (Child(d, u"b.txt")) holdsB = d;
  }
  EXPECT_EQ(made, 3);
  ASSERT_NE(holdsA, nullptr);
  EXPECT_NE(holdsA, holdsB);
}

TEST(ExfatFullScanTest, EntriesThatClaimTooMuchCostLittle) {
  ExfatImage image(64, 3);
  image.AddRootEntries(test::Join({
      SealedEntrySet(u"HUGE.BIN", kFile, 7, std::uint64_t{1} << 62, true),
      SealedEntrySet(u"HUGECHAIN.BIN", kFile, 20, std::uint64_t{1} << 62, false),
      SealedEntrySet(u"LOOP", kDir, 13, std::uint64_t{1} << 40, false),
      SealedEntrySet(u"SELF", kDir, 15, 4096, true),
      SealedEntrySet(u"OUTSIDE", kDir, 0xFFFFFF00, 4096, true),
  }));
  image.Chain({13, 14});
  image.SetFat(14, 13);  // the folder's chain loops
  image.SetFat(20, 21);
  image.SetFat(21, 20);  // so does the file's
  image.Write(13, SealedEntrySet(u"inloop.txt", kFile, 30, 10, true));
  image.Write(15, SealedEntrySet(u"SELF", kDir, 15, 4096, true));  // names its own cluster
  test::MemoryDev dev(image.Build());
  Scan scan;
  ScanDevice(scan, dev);
  ASSERT_FALSE(scan.candidates.empty());
  const auto start = std::chrono::steady_clock::now();
  TreePtr tree = scan.controller.BuildFileTree(scan.candidates[0].get(), &dev, 0, 0, 0, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(tree);
  // Sizes end with the heap: 64 clusters of 4 KiB from cluster 2.
  const CFileNode* huge = Child(tree.get(), u"HUGE.BIN");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->properties->GetSize(), (64 + 2 - 7) * 4096);
  const CFileNode* chain = Child(tree.get(), u"HUGECHAIN.BIN");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->properties->GetStatus(), kStatusAssumedData);  // the chain loops: not followed
  EXPECT_NE(Child(Child(tree.get(), u"LOOP"), u"inloop.txt"), nullptr);
  const CFileNode* self = Child(tree.get(), u"SELF");
  ASSERT_NE(self, nullptr);
  const CFileNode* inner = Child(self, u"SELF");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->firstChild, nullptr);  // its cluster is listed once
}

}  // namespace
}  // namespace tarnwick
