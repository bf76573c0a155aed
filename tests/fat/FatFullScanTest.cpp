// The FAT member of the full scan, driven by the combined scan loop over
// memory devices: real volumes made by mkfs.fat and mtools (tests/fixtures/
// fat) intact, quick-formatted again by mkfs.fat (the overlays of
// tests/fixtures/fatfull), without their boot sector, and inside a disk
// whose partition table is gone; crafted directory sectors for the
// candidate arithmetic; hostile devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FatTestSupport.h"
#include "core/Text.h"
#include "fat/FatBootSector.h"
#include "fat/FatDirEntry.h"
#include "fat/FatFileProperties.h"
#include "fat/FatFullScan.h"
#include "raw/FileTypeRegistry.h"
#include "recovery/IntelligentSearch.h"
#include "scan/FileNode.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanOptions.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::MemoryDev;
using test::NameOf;

constexpr std::size_t kSector = 512;

std::vector<std::uint8_t> Unxz(const std::string& path) {
  const test::CommandResult xz = test::RunCommand({"xz", "-dc", path});
  EXPECT_EQ(xz.exitCode, 0) << xz.err;
  return std::vector<std::uint8_t>(xz.out.begin(), xz.out.end());
}
std::vector<std::uint8_t> Volume(const std::string& name) {
  return Unxz(std::string(TARNWICK_FIXTURES_DIR) + "/fat/" + name + ".img.xz");
}
// The volume as mkfs.fat left it after formatting it again.
std::vector<std::uint8_t> Reformatted(const std::string& name) {
  std::vector<std::uint8_t> bytes = Volume(name);
  const std::vector<std::uint8_t> prefix =
      Unxz(std::string(TARNWICK_FIXTURES_DIR) + "/fatfull/reformat-" + name + ".prefix.xz");
  EXPECT_GT(prefix.size(), 0U);
  EXPECT_LE(prefix.size(), bytes.size());
  std::copy(prefix.begin(), prefix.end(), bytes.begin());
  return bytes;
}

struct ManifestFile {
  std::string state;
  std::string path;
};
std::string Lower(std::string s);
std::vector<ManifestFile> Manifest(const std::string& name) {
  std::vector<ManifestFile> files;
  std::istringstream in(test::ReadFile(std::string(TARNWICK_FIXTURES_DIR) + "/fat/" + name + ".manifest"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (f.size() == 6 && f[1] != "0") files.push_back({f[0], Lower(f[5])});
  }
  return files;
}

// Runs the FAT controller through the combined scan over dev.
struct ScanResult {
  PartitionCandidateList candidates;
  ScanCounters counters;
};
ScanResult Scan(CFATSearchController& fat, IStorageDev& dev, RawFileIterator* raw = nullptr) {
  CIntelligentSearchController scan;
  scan.AddController(&fat);
  scan.SetDevice(&dev);
  scan.SetRawFileIterator(raw);
  EXPECT_TRUE(scan.RunScan(nullptr));
  ScanResult result;
  scan.CollectFoundPartitions(result.candidates);
  result.counters = scan.GetCounters();
  return result;
}

CFATSearchedPartitionInfo* Find(const PartitionCandidateList& list, std::int64_t firstSector, int spc) {
  for (const auto& c : list)
    if (c->firstSector == firstSector && c->sectorsPerCluster == spc)
      return static_cast<CFATSearchedPartitionInfo*>(c.get());
  return nullptr;
}

std::string PathOf(const CFileNode* node) {
  std::string path = NameOf(node);
  for (const CFileNode* p = node->parent; p && p->parent; p = p->parent) path = NameOf(p) + "/" + path;
  return path;
}
// Manifest paths and tree paths are compared in lower case (the manifest
// lists the names as written, the tree shows the 8.3 names of folders that
// lost their long name).
std::string Lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}
void CollectPaths(const CFileNode* node, std::vector<std::string>& out) {
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) {
    out.push_back(Lower(PathOf(c)));
    CollectPaths(c, out);
  }
}
std::vector<std::string> Paths(const CFileNode* root) {
  std::vector<std::string> out;
  CollectPaths(root, out);
  return out;
}
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
// A path ".../DIR<n>/<rest>": the folder that held rest was found without
// its own entry and got a made-up name.
bool HasMadeUpPath(const std::vector<std::string>& paths, const std::string& rest) {
  for (const std::string& p : paths) {
    if (!EndsWith(p, "/" + rest)) continue;
    const std::string head = p.substr(0, p.size() - rest.size() - 1);
    const std::size_t slash = head.rfind('/');
    const std::string folder = slash == std::string::npos ? head : head.substr(slash + 1);
    if (folder.rfind("dir", 0) == 0) return true;
  }
  return false;
}
bool HasLeaf(const std::vector<std::string>& paths, const std::string& leaf) {
  for (const std::string& p : paths)
    if (p == leaf || EndsWith(p, "/" + leaf)) return true;
  return false;
}

std::uint64_t DataStartOf(const std::vector<std::uint8_t>& bytes, std::uint64_t start = 0) {
  const FATBootSector boot(ByteView(bytes.data() + start * kSector, kSector));
  return GetFirstDataSector(start, boot).value_or(0);
}

// Every live file of the manifest at its own path.
void ExpectLiveFilesAtTheirPaths(const CFileNode* tree, const std::string& name) {
  const std::vector<std::string> paths = Paths(tree);
  int checked = 0;
  for (const ManifestFile& f : Manifest(name)) {
    if (f.state != "live") continue;
    EXPECT_NE(std::find(paths.begin(), paths.end(), f.path), paths.end()) << f.path;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TreePtr Build(CFATSearchController& fat, CSearchedPartitionInfo* c, IStorageDev& dev,
              IDIRBuildCallback* callback = nullptr) {
  return fat.BuildFileTree(c, &dev, 0, 0, 0, callback);
}

// ---- intact volumes ----

struct IntactCase {
  const char* name;
  int type;
  int spc;
  std::uint32_t bootFlags;
};

class IntactVolume : public ::testing::TestWithParam<IntactCase> {};

TEST_P(IntactVolume, OneCandidateWithAllEvidenceAndTheFullTree) {
  const IntactCase& k = GetParam();
  const std::vector<std::uint8_t> bytes = Volume(k.name);
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  const std::int64_t dataStart = static_cast<std::int64_t>(DataStartOf(bytes));
  CFATSearchedPartitionInfo* c = Find(r.candidates, dataStart, k.spc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetKind(), kCandidateFat);
  EXPECT_EQ(c->fileSystemType, k.type);
  EXPECT_EQ(c->originalFirstSector, 0);
  EXPECT_EQ(c->sectorCount, static_cast<std::int64_t>(bytes.size() / kSector));
  EXPECT_EQ(c->evidence & 0x00F, k.bootFlags);
  EXPECT_EQ(c->evidence & 0x3C0, 0x3C0U);  // both FATs found and usable
  EXPECT_EQ(c->score, 100);
  EXPECT_GT(c->indexMatches, 0);
  EXPECT_EQ(c->volumeLabel, u"TARNWICK");
  EXPECT_EQ(r.counters.Get(kCounterFatBootRecords), k.type == kFsFat32 ? 2 : 1);
  EXPECT_GE(r.counters.Get(kCounterFatFolders), c->indexMatches);
  EXPECT_GT(r.counters.Get(kCounterTotalFilesFound), 0);

  TreePtr tree = Build(fat, c, dev);
  ASSERT_TRUE(tree);
  EXPECT_EQ(NameOf(tree.get()), std::string("1 ") + (k.type == kFsFat12   ? "FAT12"
                                                     : k.type == kFsFat16 ? "FAT16"
                                                                          : "FAT32"));
  ExpectLiveFilesAtTheirPaths(tree.get(), k.name);

  // The volume fills the device and is the one chosen.
  const CSearchedPartitionInfo* chosen = c;
  ScoredCandidateList scored = ScoreCandidates(std::move(r.candidates));
  SelectCandidates(scored, dev.GetSectorCount());
  for (const ScoredCandidate& s : scored) EXPECT_EQ(s.selected, s.partition.get() == chosen);
}

INSTANTIATE_TEST_SUITE_P(Fat, IntactVolume,
                         ::testing::Values(IntactCase{"fat12", kFsFat12, 4, 0x001},
                                           IntactCase{"fat16", kFsFat16, 8, 0x002},
                                           IntactCase{"fat32", kFsFat32, 1, 0x00C}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- formatted again ----

// The live files of subfolders come back below made-up folders: the root
// directory was emptied, but the folders' own sectors are still there.
void ExpectSubfolderFiles(const CFileNode* tree, const std::string& name) {
  const std::vector<std::string> paths = Paths(tree);
  int checked = 0, many = 0, manyFound = 0;
  for (const ManifestFile& f : Manifest(name)) {
    if (f.state != "live" || f.path.find('/') == std::string::npos) continue;
    const std::string rest = f.path.substr(f.path.find('/') + 1);
    if (f.path.rfind("many/", 0) == 0) {
      // A folder of several clusters whose chain the FAT no longer gives:
      // read on over the clusters that continue it, every name whole.
      ++many;
      if (HasMadeUpPath(paths, rest)) ++manyFound;
    } else if (f.path.rfind("docs/", 0) == 0) {
      EXPECT_TRUE(HasMadeUpPath(paths, rest)) << f.path;
      ++checked;
    } else {
      EXPECT_TRUE(HasLeaf(paths, rest.substr(rest.rfind('/') + 1))) << f.path;
      ++checked;
    }
  }
  EXPECT_GT(checked, 3);
  EXPECT_GT(many, 10);
  EXPECT_EQ(manyFound, many) << manyFound << " of " << many;
}

TEST(FatFullScanReformat, SameGridKeepsTheBootCandidateAndFindsTheFolders) {
  for (const char* name : {"fat16", "fat32"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = Reformatted(name);
    MemoryDev dev(bytes);
    CFATSearchController fat;
    ScanResult r = Scan(fat, dev);
    const FATBootSector boot(ByteView(bytes.data(), kSector));
    CFATSearchedPartitionInfo* c =
        Find(r.candidates, static_cast<std::int64_t>(DataStartOf(bytes)), static_cast<int>(boot.SectorsPerCluster()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->originalFirstSector, 0);
    EXPECT_GT(c->indexMatches, 2);  // docs, docs/reports, docs/reports/2023, ...
    EXPECT_NE(c->evidence & kFatEvidenceDirectory, 0U);
    TreePtr tree = Build(fat, c, dev);
    ASSERT_TRUE(tree);
    // The new root holds only the label entry.
    EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"NEWVOL");
    ExpectSubfolderFiles(tree.get(), name);
  }
}

TEST(FatFullScanReformat, NewClusterSizeLeavesTheOldGridAsACandidateOfItsOwn) {
  // fat12 had 4 sectors per cluster, data at 45; now 2, data at 57.
  const std::vector<std::uint8_t> bytes = Reformatted("fat12");
  ASSERT_EQ(DataStartOf(bytes), 57U);
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  CFATSearchedPartitionInfo* now = Find(r.candidates, 57, 2);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->evidence & kFatEvidenceFat12Boot, kFatEvidenceFat12Boot);
  CFATSearchedPartitionInfo* old = Find(r.candidates, 45, 4);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->fileSystemType, kFsFat12);
  EXPECT_EQ(old->evidence, kFatEvidenceDirectory);
  EXPECT_GT(old->indexMatches, 2);
  EXPECT_EQ(old->score, 30);  // no boot sector, no FAT: 15 + 15
  TreePtr tree = Build(fat, old, dev);
  ASSERT_TRUE(tree);
  ExpectSubfolderFiles(tree.get(), "fat12");
}

// ---- a card quick-formatted by mkfs.fat, its folders made by mtools ----

// A card as a user fills it: photos copied into a folder (its later
// clusters lie after the files' data), and copied in, then moved into new
// folders (a move writes entries only, so a folder's clusters follow each
// other), with long names, 8.3 names in lower case (stored with the case
// flags, as Windows stores "a001.txt") and in upper case. Made at test time
// by mkfs.fat and mtools; The Sleuth Kit lists the card before the format.
struct QuickFormatCase {
  const char* name;
  const char* mkfs;         // options of both formats
  bool wipeBoot;            // the format's boot sectors and FATs overwritten as well
  std::uint32_t bootFlags;  // evidence of the boot sectors otherwise
};

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string text = test::ReadFile(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string MakeCardScript(const std::string& image, const std::string& work, const char* mkfs) {
  return "set -e; export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC\n"
         "img='" +
         image + "'; w='" + work +
         "'\n"
         "truncate -s 64M \"$img\"; mkfs.fat " +
         mkfs +
         " -n CARD \"$img\" >/dev/null\n"
         "mkdir -p \"$w/a\" \"$w/b\"\n"
         "for i in $(seq -w 1 150); do echo \"photo $i\" > \"$w/a/Holiday at the beach number $i.jpg\"; done\n"
         "for i in $(seq -w 1 60); do echo \"note $i\" > \"$w/a/a0$i.txt\"; echo \"raw $i\" > \"$w/b/IMG_0$i.CR2\"; "
         "done\n"
         "for i in $(seq -w 1 30); do echo \"sub $i\" > \"$w/b/Sub folder file $i with a long name.txt\"; done\n"
         "mmd -i \"$img\" ::/in ::/in2 ::/Copied\n"
         "mcopy -i \"$img\" \"$w\"/a/* ::/in/; mcopy -i \"$img\" \"$w\"/b/* ::/in2/\n"
         "mcopy -i \"$img\" \"$w\"/a/* ::/Copied/\n"
         "mmd -i \"$img\" ::/Camera; mmove -i \"$img\" '::/in/*' ::/Camera/\n"
         "mmd -i \"$img\" ::/Camera/Raw; mmove -i \"$img\" '::/in2/*' ::/Camera/Raw/\n"
         "mrd -i \"$img\" ::/in ::/in2\n";
}

TEST(FatFullScanQuickFormat, FoldersOfSeveralClustersComeBackWholeWithTheirNames) {
  const QuickFormatCase cases[] = {
      {"fat32, 512-byte clusters", "-F 32 -s 1", false, 0x00C},
      {"fat32, 512-byte clusters, no boot sector", "-F 32 -s 1", true, 0},
      {"fat16, 2 KiB clusters", "-F 16 -s 4", false, 0x002},
  };
  for (const QuickFormatCase& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const std::string image = (dir / "card.img").string();
    const test::CommandResult made = test::RunCommand({"sh", "-c", MakeCardScript(image, dir.path().string(), k.mkfs)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // What The Sleuth Kit lists before the format: every live file below
    // the top folders, by its path from there.
    const test::CommandResult fls = test::RunCommand({"fls", "-r", "-u", "-p", "-F", image});
    ASSERT_EQ(fls.exitCode, 0) << fls.err;
    std::set<std::string> theirs, theirsCopied;
    std::istringstream lines(fls.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string path = line.substr(line.find('\t') + 1);
      // The label entry and TSK's own virtual files ($MBR, $FAT1, ...).
      if (line.find("(Volume Label Entry)") != std::string::npos || path.rfind("$", 0) == 0) continue;
      if (path.rfind("Copied/", 0) == 0) {
        theirsCopied.insert(path.substr(7));
        continue;
      }
      ASSERT_EQ(path.rfind("Camera/", 0), 0U) << path;
      theirs.insert(path.substr(7));
    }
    ASSERT_EQ(theirs.size(), 300U);
    ASSERT_EQ(theirsCopied.size(), 210U);
    EXPECT_TRUE(theirs.count("a001.txt"));
    EXPECT_TRUE(theirs.count("Raw/IMG_001.CR2"));

    // The format: the same parameters (so the same grid), a fresh root.
    std::vector<std::uint8_t> bytes;
    {
      const std::vector<std::uint8_t> before = ReadBytes(image);
      const test::CommandResult format =
          test::RunCommand({"sh", "-c", std::string("mkfs.fat ") + k.mkfs + " -n NEWCARD '" + image + "' >/dev/null"});
      ASSERT_EQ(format.exitCode, 0) << format.err;
      bytes = ReadBytes(image);
      ASSERT_EQ(bytes.size(), before.size());
    }
    const std::uint64_t dataStart = DataStartOf(bytes);
    const int spc = FATBootSector(ByteView(bytes.data(), kSector)).SectorsPerCluster();
    if (k.wipeBoot) std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dataStart * kSector), 0);

    MemoryDev dev(bytes);
    CFATSearchController fat;
    ScanResult r = Scan(fat, dev);
    CFATSearchedPartitionInfo* c = Find(r.candidates, static_cast<std::int64_t>(dataStart), spc);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->evidence & 0x00FU, k.bootFlags);
    TreePtr tree = Build(fat, c, dev);
    ASSERT_TRUE(tree);
    // The top folders lost their entries with the root: they are made-up
    // folders DIR<n> right under the file-system node. "Camera" holds
    // "Raw"; "Copied" holds the live a001.txt (the emptied "in" holds it
    // deleted: "#001.txt").
    const CFileNode* camera = nullptr;
    const CFileNode* copied = nullptr;
    for (const CFileNode* n = tree->firstChild; n; n = n->nextSibling) {
      if (NameOf(n).rfind("DIR", 0) != 0) continue;
      if (test::Child(n, "Raw"))
        camera = n;
      else if (test::Child(n, "a001.txt"))
        copied = n;
    }
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(copied, nullptr);
    auto files = [](const CFileNode* top) {
      std::set<std::string> out;
      std::function<void(const CFileNode*, const std::string&)> collect = [&](const CFileNode* node,
                                                                              const std::string& path) {
        for (const CFileNode* n = node->firstChild; n; n = n->nextSibling) {
          const std::string full = path.empty() ? NameOf(n) : path + "/" + NameOf(n);
          if (!n->properties->IsDirectory()) out.insert(full);
          collect(n, full);
        }
      };
      collect(top, "");
      return out;
    };
    // Every name whole and in its case, nothing of the folders left over
    // as a lost part ("LOST DIR").
    EXPECT_EQ(files(camera), theirs);
    EXPECT_EQ(files(copied), theirsCopied);
    const CFileNode* lost = test::Child(tree.get(), "LOST DIR");
    EXPECT_TRUE(lost == nullptr || lost->firstChild == nullptr);
  }
}

// ---- boot sector lost ----

TEST(FatFullScanNoBoot, Fat32BackupBootSectorGivesTheWholeTree) {
  std::vector<std::uint8_t> bytes = Volume("fat32");
  std::fill(bytes.begin(), bytes.begin() + kSector, 0);
  const std::vector<std::uint8_t> intact = Volume("fat32");
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  CFATSearchedPartitionInfo* c = Find(r.candidates, static_cast<std::int64_t>(DataStartOf(intact)), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->originalFirstSector, 0);
  EXPECT_EQ(c->evidence & 0x00F, kFatEvidenceFat32BackupBoot);
  EXPECT_EQ(c->score, 96);  // one boot sector, both FATs
  TreePtr tree = Build(fat, c, dev);
  ASSERT_TRUE(tree);
  ExpectLiveFilesAtTheirPaths(tree.get(), "fat32");
}

TEST(FatFullScanNoBoot, Fat16FoldersAloneMakeTheCandidate) {
  std::vector<std::uint8_t> bytes = Volume("fat16");
  const std::uint64_t dataStart = DataStartOf(bytes);  // 104, 8 sectors per cluster
  std::fill(bytes.begin(), bytes.begin() + kSector, 0);
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  CFATSearchedPartitionInfo* c = Find(r.candidates, static_cast<std::int64_t>(dataStart), 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->fileSystemType, kFsFat16);
  EXPECT_EQ(c->evidence, kFatEvidenceDirectory);
  EXPECT_GT(c->indexMatches, 2);
  EXPECT_EQ(r.counters.Get(kCounterFatBootRecords), 0);
  TreePtr tree = Build(fat, c, dev);
  ASSERT_TRUE(tree);
  ExpectSubfolderFiles(tree.get(), "fat16");
}

TEST(FatFullScanDeletedFolder, FolderWhoseEntryLostItsHighClusterWordIsMatched) {
  // fat32 (512-byte clusters, data at sector 1292): the deleted root folder
  // "photos" (entry 14 of the root). Its folder is moved to the cluster
  // 65536 above (in the zero-filled filler), as if the entry had lost the
  // high word of its first cluster; the old cluster is emptied.
  std::vector<std::uint8_t> bytes = Volume("fat32");
  const std::uint64_t dataStart = DataStartOf(bytes);
  ASSERT_EQ(dataStart, 1292U);
  std::uint8_t* entry = bytes.data() + dataStart * kSector + 14 * 32;
  ASSERT_EQ(entry[0], 0xE5);
  ASSERT_EQ(std::memcmp(entry + 1, "HOTOS", 5), 0);
  const std::uint32_t low = static_cast<std::uint32_t>(entry[26] | (entry[27] << 8));
  ASSERT_EQ(entry[20] | entry[21], 0);
  const std::uint32_t moved = low + 65536;
  std::uint8_t* from = bytes.data() + (dataStart + low - 2) * kSector;
  std::uint8_t* to = bytes.data() + (dataStart + moved - 2) * kSector;
  ASSERT_TRUE(std::all_of(to, to + kSector, [](std::uint8_t b) { return b == 0; }));
  ASSERT_EQ(from[0], '.');
  std::memcpy(to, from, kSector);
  std::memset(from, 0, kSector);
  to[20] = 1;  // "." names the new cluster: high word 1, low word unchanged
  to[21] = 0;

  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  CFATSearchedPartitionInfo* c = Find(r.candidates, static_cast<std::int64_t>(dataStart), 1);
  ASSERT_NE(c, nullptr);
  TreePtr tree = Build(fat, c, dev);
  ASSERT_TRUE(tree);
  const CFileNode* photos = test::Child(tree.get(), "#hotos");
  ASSERT_NE(photos, nullptr);
  EXPECT_EQ(test::FirstClusterOf(photos), moved);
  EXPECT_NE(test::Child(photos, "#mg_0001.jpg"), nullptr);
  EXPECT_NE(test::Find(photos, "#aw/#MG_0003.CR2"), nullptr);
  // No made-up folder is left holding them.
  const std::vector<std::string> paths = Paths(tree.get());
  for (const std::string& p : paths) EXPECT_FALSE(p.rfind("dir", 0) == 0 && EndsWith(p, "#mg_0001.jpg")) << p;
}

// ---- a disk without its partition table ----

TEST(FatFullScanDisk, VolumeInsideAWipedDiskIsFoundAtItsStart) {
  const std::vector<std::uint8_t> volume = Volume("fat32");
  const std::uint64_t start = 2048;
  std::vector<std::uint8_t> disk((start + 2048) * kSector + volume.size(), 0);
  // Leftovers between the (wiped) table and the volume, and after it.
  std::uint32_t x = 12345;
  for (std::size_t i = kSector; i < start * kSector; ++i)
    disk[i] = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  for (std::size_t i = start * kSector + volume.size(); i < disk.size(); ++i)
    disk[i] = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  std::copy(volume.begin(), volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(start * kSector));
  MemoryDev dev(disk);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  const std::int64_t dataStart = static_cast<std::int64_t>(DataStartOf(disk, start));
  ASSERT_EQ(dataStart, static_cast<std::int64_t>(start + DataStartOf(volume)));
  CFATSearchedPartitionInfo* c = Find(r.candidates, dataStart, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->originalFirstSector, static_cast<std::int64_t>(start));
  EXPECT_EQ(c->fileSystemType, kFsFat32);
  EXPECT_EQ(c->sectorCount, static_cast<std::int64_t>(volume.size() / kSector));
  EXPECT_EQ(c->score, 100);
  TreePtr tree = Build(fat, c, dev);
  ASSERT_TRUE(tree);
  std::uint64_t first = 0;
  int spc = 0;
  static_cast<CFileSystemNode*>(tree.get())->GetPartitionLocation(first, spc);
  EXPECT_EQ(first, static_cast<std::uint64_t>(dataStart));
  ExpectLiveFilesAtTheirPaths(tree.get(), "fat32");
}

// ---- carved files named by directory entries ----

TEST(FatFullScanRaw, CarvedFileAtAnEntrysFirstClusterCountsWhenTheTypeMatches) {
  // fat16: the deleted folder photos still names img_0001.jpg at cluster
  // 102 and img_0002.jpg at cluster 97.
  const std::vector<std::uint8_t> bytes = Volume("fat16");
  const std::uint64_t dataStart = DataStartOf(bytes);
  MemoryDev dev(bytes);
  const FileTypeEntry* jpg = FindFileTypeOfName(u"img_0001.jpg");
  ASSERT_NE(jpg, nullptr);
  const int other = jpg->type == 1 ? 2 : 1;
  RawFileSet found;
  auto add = [&](std::uint64_t sector, int type) {
    auto info = std::make_unique<CRawFileInfo>();
    info->startSector = sector;
    info->size = 100;
    info->type = type;
    found.insert(std::move(info));
  };
  add(dataStart + 8 * (102 - 2), jpg->type);     // matches img_0001.jpg
  add(dataStart + 8 * (97 - 2), other);          // img_0002.jpg: another type
  add(dataStart + 8 * (97 - 2) + 1, jpg->type);  // not where a cluster begins
  CRawFileSetIterator files(&found);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev, &files);
  CFATSearchedPartitionInfo* c = Find(r.candidates, static_cast<std::int64_t>(dataStart), 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rawFileMatches, 1);
}

// ---- crafted directory sectors ----

// A directory's first sector: "." naming dot, ".." naming dotDot, then
// files of the given first clusters (one cluster each, size 100).
void PutDirectory(std::uint8_t* sector, std::uint32_t dot, std::uint32_t dotDot,
                  const std::vector<std::uint32_t>& files) {
  std::memset(sector, 0, kSector);
  auto entry = [&](int i, const char* name11, std::uint8_t attr, std::uint32_t cluster, std::uint32_t size) {
    std::uint8_t* e = sector + 32 * i;
    std::memcpy(e, name11, 11);
    e[11] = attr;
    // 2020-01-01 12:00:00 as write and creation time.
    const std::uint32_t date = (40 << 9) | (1 << 5) | 1, time = 12 << 11;
    auto put16 = [&](int off, std::uint32_t v) {
      e[off] = static_cast<std::uint8_t>(v & 0xFF);
      e[off + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    };
    for (int off : {14, 22}) put16(off, time);
    for (int off : {16, 18, 24}) put16(off, date);
    put16(20, cluster >> 16);
    put16(26, cluster & 0xFFFF);
    std::memcpy(e + 28, &size, 4);
  };
  entry(0, ".          ", 0x10, dot, 0);
  entry(1, "..         ", 0x10, dotDot, 0);
  int i = 2;
  for (std::uint32_t c : files) {
    // At most 16 entries in a sector: the number keeps its four digits.
    char name[20];
    std::snprintf(name, sizeof name, "FILE%04uTXT", static_cast<unsigned>(i) % 10000u);
    entry(i++, name, 0x20, c, 100);
  }
}

TEST(FatDirectorySectorTest, KindsAndRefusals) {
  std::uint8_t s[kSector];
  const FatEntryChecks checks;
  PutDirectory(s, 5, 0, {6, 7});
  DirSectorInfo info = TestFatDirectorySector(ByteView(s, kSector), checks);
  EXPECT_EQ(info.kind, DirSectorInfo::kDirectoryStart);
  EXPECT_EQ(info.dotCluster, 5);
  EXPECT_EQ(info.dotDotCluster, 0);
  EXPECT_EQ(info.entries, 2);
  EXPECT_EQ(info.largestCluster, 7U);
  // Two live entries naming one cluster: refused.
  PutDirectory(s, 5, 0, {6, 6});
  EXPECT_EQ(TestFatDirectorySector(ByteView(s, kSector), checks).kind, DirSectorInfo::kNotDirectory);
  // Without the dots: a directory part when two entries are counted.
  PutDirectory(s, 5, 0, {6, 7});
  std::memcpy(s, s + 64, 64);
  std::memset(s + 64, 0, 64);
  info = TestFatDirectorySector(ByteView(s, kSector), checks);
  EXPECT_EQ(info.kind, DirSectorInfo::kDirectoryPart);
  EXPECT_EQ(info.dotCluster, -1);
  // One entry only: nothing.
  std::memset(s + 32, 0, 32);
  EXPECT_EQ(TestFatDirectorySector(ByteView(s, kSector), checks).kind, DirSectorInfo::kNotDirectory);
  // Garbage after the entries (not a zero entry): refused.
  PutDirectory(s, 5, 0, {6, 7});
  std::memset(s + 128, 'x', 32);
  EXPECT_EQ(TestFatDirectorySector(ByteView(s, kSector), checks).kind, DirSectorInfo::kNotDirectory);
  // Too short a view.
  EXPECT_EQ(TestFatDirectorySector(ByteView(s, 100), checks).kind, DirSectorInfo::kNotDirectory);
}

TEST(FatFullScanCrafted, TwoFoldersOnOneGridMakeOneCandidate) {
  // "." cluster 5 at sector 10000 tries data starts 9994, 9988, 9976, 9952,
  // 9904 (2, 4, 8, 16, 32 sectors per cluster) and makes a candidate for
  // each. A second folder, "." cluster 7 at 10016, lies on the 8-sector
  // grid only (10016 - 8 * 5 = 9976) and confirms that one.
  MemoryDev dev(300000);
  PutDirectory(dev.Sector(10000), 5, 0, {6, 8});
  PutDirectory(dev.Sector(10016), 7, 5, {9, 10});
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  auto* c = static_cast<CFATSearchedPartitionInfo*>(r.candidates[0].get());
  EXPECT_EQ(c->firstSector, 9976);
  EXPECT_EQ(c->sectorsPerCluster, 8);
  EXPECT_EQ(c->indexMatches, 1);
  EXPECT_EQ(c->evidence, kFatEvidenceDirectory);
  // (300000 - 9976) / 8 = 36253 clusters: FAT16, FAT of 142 sectors,
  // 1 reserved sector and a root of 32 sectors before it.
  EXPECT_EQ(c->fileSystemType, kFsFat16);
  EXPECT_EQ(c->clusterCount, 36253);
  EXPECT_EQ(c->fatSectors, 142);
  EXPECT_EQ(c->originalFirstSector, 9976 - 2 * 142 - 1 - 32);
  EXPECT_EQ(c->sectorCount, 8 * 36253 + 32 + 1 + 2 * 142);
  EXPECT_EQ(c->score, 30);
  EXPECT_EQ(r.counters.Get(kCounterFatFolders), 2);

  // The tree: the second folder goes under the first (its ".." names
  // cluster 5), the first, whose ".." is the root, under the root.
  TreePtr tree = Build(fat, c, dev);
  ASSERT_TRUE(tree);
  const std::vector<std::string> paths = Paths(tree.get());
  bool nested = false;
  for (const std::string& p : paths)
    if (p.rfind("dir", 0) == 0 && p.find("/dir") != std::string::npos && EndsWith(p, "/file0002.txt")) nested = true;
  EXPECT_TRUE(nested) << ::testing::PrintToString(paths);
}

TEST(FatFullScanCrafted, EveryFolderOnTheGridConfirmsOnce) {
  MemoryDev dev(300000);
  PutDirectory(dev.Sector(10000), 5, 0, {6, 8});
  PutDirectory(dev.Sector(10016), 7, 5, {9, 10});
  PutDirectory(dev.Sector(10032), 9, 7, {11, 12});
  // A folder part (no dots) adds no confirmation.
  PutDirectory(dev.Sector(10040), 5, 0, {13, 14});
  std::memcpy(dev.Sector(10040), dev.Sector(10040) + 64, 64);
  std::memset(dev.Sector(10040) + 64, 0, 64);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  EXPECT_EQ(r.candidates[0]->firstSector, 9976);
  EXPECT_EQ(r.candidates[0]->indexMatches, 2);
  EXPECT_EQ(r.counters.Get(kCounterFatFolders), 3);
  EXPECT_EQ(r.counters.Get(kCounterFatFolderParts), 1);
  EXPECT_EQ(r.counters.Get(kCounterTotalFilesFound), 8);
  ASSERT_EQ(fat.DirectorySectors().size(), 4U);
  EXPECT_EQ(fat.DirectorySectors()[3].sector, 10040U);
  EXPECT_EQ(fat.DirectorySectors()[3].dotCluster, -1);
  EXPECT_EQ(fat.DirectorySectors()[1].dotDotCluster, 5);
}

TEST(FatCandidateScoreTest, BootAndFatParts) {
  struct Row {
    int type;
    std::uint32_t evidence;
    std::int64_t score;
  } rows[] = {
      {kFsFat32, 0x004 | 0x008 | 0x040 | 0x100, 100},  // both boot sectors, both FATs
      {kFsFat32, 0x004 | 0x040, 92},                   // main boot sector, one FAT
      {kFsFat32, 0x008 | 0x040 | 0x100, 96},           // backup only, both FATs
      {kFsFat32, 0x010, 30},                           // folders only
      {kFsFat16, 0x002 | 0x100, 96},
      {kFsFat12, 0x001 | 0x040 | 0x100, 100},
      {kFsFat12, 0x010 | 0x040, 61},
  };
  for (const Row& row : rows) {
    CFATSearchedPartitionInfo c;
    c.fileSystemType = row.type;
    c.evidence = row.evidence;
    EXPECT_EQ(FatCandidateScore(c), row.score) << row.type << " " << row.evidence;
  }
}

TEST(FatFullScanSelection, TheOldGridWithTheFoldersWinsOverTheFreshFormat) {
  // fat12 formatted again with another cluster size: both grids are
  // candidates. The old one, where every folder of the user's files lies,
  // outweighs the empty new one (boot sector and FATs but no folders) and
  // is chosen; the new one covers the same sectors and is not.
  const std::vector<std::uint8_t> bytes = Reformatted("fat12");
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  ScoredCandidateList scored = ScoreCandidates(std::move(r.candidates));
  SelectCandidates(scored, dev.GetSectorCount());
  ASSERT_GE(scored.size(), 2U);
  EXPECT_EQ(scored[0].partition->firstSector, 45);
  EXPECT_EQ(scored[0].partition->sectorsPerCluster, 4);
  EXPECT_TRUE(scored[0].selected);
  bool sawNew = false;
  for (const ScoredCandidate& c : scored) {
    if (c.partition->firstSector == 57 && c.partition->sectorsPerCluster == 2) {
      sawNew = true;
      EXPECT_FALSE(c.selected);
      EXPECT_GT(c.score, 0.0);
    }
  }
  EXPECT_TRUE(sawNew);
}

TEST(FatFullScanCrafted, ABootSectorAloneIsDropped) {
  std::vector<std::uint8_t> bytes = Volume("fat12");
  // Only the boot sector: no FAT, no folders.
  std::fill(bytes.begin() + kSector, bytes.end(), 0);
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_EQ(r.counters.Get(kCounterFatBootRecords), 1);
}

TEST(FatFullScanCrafted, OptionsDecideWhichFatsMayBeUsed) {
  const ScanOptions saved = GetScanOptions();
  GetScanOptions().useFirstFat = 0;
  const std::vector<std::uint8_t> bytes = Volume("fat16");
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  GetScanOptions() = saved;
  CFATSearchedPartitionInfo* c = Find(r.candidates, static_cast<std::int64_t>(DataStartOf(bytes)), 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->evidence & 0x3C0, 0x340U);

  GetScanOptions().searchBootSectors = 0;
  CFATSearchController noBoot;
  ScanResult r2 = Scan(noBoot, dev);
  GetScanOptions() = saved;
  EXPECT_EQ(r2.counters.Get(kCounterFatBootRecords), 0);
  for (const auto& p : r2.candidates) EXPECT_EQ(static_cast<CFATSearchedPartitionInfo*>(p.get())->evidence & 0x00F, 0U);
}

// ---- hostile devices ----

TEST(FatFullScanHostile, AbsurdBootSectorsMakeNoCandidate) {
  const std::vector<std::uint8_t> good = Volume("fat32");
  MemoryDev dev(4096);
  auto plant = [&](std::uint64_t s, auto change) {
    std::memcpy(dev.Sector(s), good.data(), kSector);
    change(dev.Sector(s));
  };
  plant(100, [](std::uint8_t* b) { std::memset(b + 36, 0xFF, 4); });  // FAT of 2^32 - 1 sectors
  plant(200, [](std::uint8_t* b) { std::memset(b + 32, 0xFF, 4); });  // 2^32 - 1 total sectors
  plant(300, [](std::uint8_t* b) { b[13] = 0; });                     // no sectors per cluster
  plant(400, [](std::uint8_t* b) {
    b[14] = 0xFF;
    b[15] = 0xFF;
  });                                                                 // 65535 reserved sectors
  plant(500, [](std::uint8_t* b) { std::memset(b + 44, 0xFF, 4); });  // root cluster 2^32 - 1
  plant(600, [](std::uint8_t* b) { b[16] = 0xFF; });                  // 255 FATs
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  // Every field cut to the device leaves far too few clusters for FAT32.
  EXPECT_TRUE(r.candidates.empty());
}

TEST(FatFullScanHostile, FoldersWithHugeClusterNumbers) {
  MemoryDev dev(20000);
  PutDirectory(dev.Sector(1000), 0x0FFFFFFF, 0x0FFFFFFE, {0x0FFFFFF0, 0x0FFFFFF1});  // start far below 0
  PutDirectory(dev.Sector(2000), 1, 0, {2, 3});                                      // "." naming no data cluster
  PutDirectory(dev.Sector(3000), 900, 0x0FFFFFFF, {0x0FFFFFF0, 0x0FFFFFF2});
  PutDirectory(dev.Sector(3016), 908, 0x0FFFFFFF, {0x0FFFFFF3, 0x0FFFFFF4});
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  // Only the 2-sector grid holds both (3000 - 2 * 898 = 3016 - 2 * 906).
  ASSERT_EQ(r.candidates.size(), 1U);
  auto* c = r.candidates[0].get();
  EXPECT_EQ(c->firstSector, 3000 - 2 * 898);
  TreePtr tree = Build(fat, c, dev);
  ASSERT_TRUE(tree);  // entries beyond the volume are passed over
}

TEST(FatFullScanHostile, DeviceFullOfDotEntriesEndsBounded) {
  // 65536 sectors, each a folder's first sector. Candidates stop at the
  // limit, the scan and tree builds end.
  MemoryDev dev(65536);
  for (std::uint64_t s = 0; s < dev.GetSectorCount(); ++s)
    // Even sectors name cluster 2 (a new data start at every one, for every
    // cluster size: far more candidates than the limit), odd ones clusters
    // spread over many grids.
    PutDirectory(dev.Sector(s), s % 2 ? static_cast<std::uint32_t>(2 + (s * 7919) % 60000) : 2,
                 static_cast<std::uint32_t>(s % 97), {});
  const auto begin = std::chrono::steady_clock::now();
  {
    // By hand first, to see the candidate set stop at its limit.
    CFATSearchController bare;
    ScanCounters counters;
    bare.SetDevice(&dev);
    bare.BeginSearch();
    for (std::uint64_t first = 0; first < dev.GetSectorCount(); first += kFullScanChunkSectors)
      bare.SearchChunk(first, std::min<std::uint64_t>(kFullScanChunkSectors, dev.GetSectorCount() - first), counters);
    EXPECT_EQ(bare.CandidateCount(), CFATSearchController::kMaxCandidates);
  }
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  EXPECT_LE(r.candidates.size(), CFATSearchController::kMaxCandidates);
  EXPECT_EQ(fat.DirectorySectors().size(), 65536U);
  EXPECT_EQ(r.counters.Get(kCounterFatFolders), 65536);
  ASSERT_FALSE(r.candidates.empty());
  // The best-supported candidates' trees.
  std::sort(r.candidates.begin(), r.candidates.end(),
            [](const auto& a, const auto& b) { return a->indexMatches > b->indexMatches; });
  for (std::size_t i = 0; i < std::min<std::size_t>(3, r.candidates.size()); ++i) {
    TreePtr tree = Build(fat, r.candidates[i].get(), dev);
    EXPECT_TRUE(tree);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(120));
}

TEST(FatFullScanHostile, CancelledBuildReturnsNothing) {
  const std::vector<std::uint8_t> bytes = Reformatted("fat16");
  MemoryDev dev(bytes);
  CFATSearchController fat;
  ScanResult r = Scan(fat, dev);
  ASSERT_FALSE(r.candidates.empty());
  for (int at : {1, 2, 3, 5, 20}) {
    test::CountingCallback cancel(at);
    EXPECT_FALSE(Build(fat, r.candidates[0].get(), dev, &cancel)) << at;
  }
}

}  // namespace
}  // namespace tarnwick
