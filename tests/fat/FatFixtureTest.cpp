// Trees of real FAT12, FAT16 and FAT32 volumes (made by mkfs.fat and mtools,
// see tests/fixtures/fat/make-fat-fixtures.sh), checked against the manifest
// written when they were made and against The Sleuth Kit (fls, icat) run on
// the same images. Also: damaged copies of the images (a bad first FAT, a
// missing boot sector, looping chains, a folder without "."), and images
// with bytes of their FATs and folders flipped at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fat/FatBootSector.h"
#include "fat/FatTable.h"
#include "fat/FatTreeBuilder.h"
#include "scan/FileSystemType.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"
#include "FatTestSupport.h"
#include "FatTestUtil.h"
#include "Sha256.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::Find;
using test::NameOf;
using test::RunsOf;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct ManifestEntry {
  std::string state;
  std::int64_t size = 0;
  std::string sha256;
  std::vector<DataRun> clusters;  // runs of cluster numbers
  std::vector<DataRun> guess;
  std::string path;
};

std::vector<DataRun> ParseRuns(const std::string& text) {
  std::vector<DataRun> runs;
  if (text == "-") return runs;
  for (const std::string& part : Split(text, ',')) {
    const std::size_t dash = part.find('-');
    const std::int64_t a = std::stoll(part.substr(0, dash));
    const std::int64_t b = dash == std::string::npos ? a : std::stoll(part.substr(dash + 1));
    runs.push_back({a, b - a + 1});
  }
  return runs;
}

// Runs of cluster numbers as extents count them (from cluster 2).
std::vector<DataRun> AsExtents(std::vector<DataRun> runs) {
  for (DataRun& r : runs) r.start -= 2;
  return runs;
}

struct Volume {
  std::string name;
  int type = kFsUnknown;
  fs::path image;
  std::vector<std::uint8_t> bytes;
  std::vector<ManifestEntry> manifest;
};

// Every node of a tree by its path, lower-cased.
struct TreeIndex {
  std::map<std::string, CFileNode*> byPath;

  explicit TreeIndex(CFileNode* root) { Add(root, ""); }
  void Add(CFileNode* node, const std::string& path) {
    for (CFileNode* c = node->firstChild; c; c = c->nextSibling) {
      const std::string full = path.empty() ? NameOf(c) : path + "/" + NameOf(c);
      byPath[Lower(full)] = c;
      Add(c, full);
    }
  }
  // A path as the volume had it: a folder or file without a long name that
  // was deleted lost its first character, which this tree shows as '#'.
  CFileNode* Find(const std::string& path) const {
    const std::vector<std::string> parts = Split(path, '/');
    for (std::size_t mask = 0; mask < (std::size_t{1} << parts.size()); ++mask) {
      std::string candidate;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        if (mask & (std::size_t{1} << i)) part[0] = '#';
        candidate += (i ? "/" : "") + part;
      }
      const auto it = byPath.find(Lower(candidate));
      if (it != byPath.end()) return it->second;
    }
    return nullptr;
  }
};

std::string FileTimeText(FileTime t) {
  if (t == 0) return "0000-00-00 00:00:00";
  const std::time_t seconds = static_cast<std::time_t>(t / 10000000) - 11644473600LL;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

class FatFixtureTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    for (const char* name : {"fat12", "fat16", "fat32"}) {
      Volume v;
      v.name = name;
      v.type = std::string(name) == "fat12" ? kFsFat12 : std::string(name) == "fat16" ? kFsFat16 : kFsFat32;
      const std::string base = std::string(TARNWICK_FIXTURES_DIR) + "/fat/" + name;
      const test::CommandResult xz = test::RunCommand({"xz", "-dc", base + ".img.xz"});
      ASSERT_EQ(xz.exitCode, 0) << xz.err;
      v.image = dir_->path() / (v.name + ".img");
      test::WriteFile(v.image, xz.out);
      v.bytes.assign(xz.out.begin(), xz.out.end());
      for (const std::string& line : Lines(test::ReadFile(base + ".manifest"))) {
        const std::vector<std::string> f = Split(line, '\t');
        ASSERT_EQ(f.size(), 6U) << line;
        v.manifest.push_back({f[0], std::stoll(f[1]), f[2], ParseRuns(f[3]), ParseRuns(f[4]), f[5]});
      }
      volumes_[name] = std::move(v);
    }
  }
  static void TearDownTestSuite() {
    volumes_.clear();
    dir_.reset();
  }

  static Volume& Vol() { return volumes_.at(GetParam()); }

  static std::unique_ptr<test::TempDir> dir_;
  static std::map<std::string, Volume> volumes_;
};

std::unique_ptr<test::TempDir> FatFixtureTest::dir_;
std::map<std::string, Volume> FatFixtureTest::volumes_;

TEST_P(FatFixtureTest, TreeMatchesTheManifest) {
  Volume& v = Vol();
  test::MemoryDev dev(v.bytes);
  TreePtr tree = test::BuildVolumeTree(dev, v.type);
  ASSERT_TRUE(tree);
  auto* fsNode = static_cast<CFileSystemNode*>(tree.get());
  EXPECT_EQ(NameOf(fsNode), "1 " + std::string(v.type == kFsFat12 ? "FAT12" : v.type == kFsFat16 ? "FAT16" : "FAT32"));
  EXPECT_EQ(fsNode->GetLabel(), u"TARNWICK");
  EXPECT_EQ(fsNode->GetFileSystemType(), v.type);
  const FATBootSector boot(ByteView(v.bytes.data(), 512));
  std::uint64_t first = 0;
  int spc = 0;
  fsNode->GetPartitionLocation(first, spc);
  EXPECT_EQ(first, GetFirstDataSector(0, boot));
  EXPECT_EQ(spc, boot.SectorsPerCluster());

  const TreeIndex index(tree.get());
  std::map<std::string, int> states;
  for (const ManifestEntry& e : v.manifest) {
    if (e.size == 0) continue;  // empty files name no cluster; not compared
    ++states[e.state];
    const CFileNode* node = index.Find(e.path);
    ASSERT_TRUE(node) << e.path;
    const IFileProperties& p = *node->properties;
    EXPECT_EQ(p.GetSize(), e.size) << e.path;
    EXPECT_FALSE(p.IsDirectory()) << e.path;
    EXPECT_EQ(p.GetStatus(), e.state == "live" ? 0 : kStatusDeleted) << e.path;
    if (e.state == "live" || e.state == "deleted") {
      EXPECT_EQ(test::Sha256Hex(test::ReadThroughRuns(*node, dev)), e.sha256) << e.path;
    } else if (e.state == "fragmented") {
      // A deleted file whose clusters were not consecutive: the extents are
      // the consecutive guess, whatever bytes that gives.
      EXPECT_EQ(RunsOf(node), AsExtents(e.guess)) << e.path;
      if (e.guess == e.clusters) {
        EXPECT_EQ(test::Sha256Hex(test::ReadThroughRuns(*node, dev)), e.sha256) << e.path;
      }
    }
    if (e.state == "live") {
      EXPECT_EQ(RunsOf(node), AsExtents(e.clusters)) << e.path;
    }
  }
  EXPECT_GT(states["live"], 70);
  EXPECT_GT(states["deleted"], 30);
  EXPECT_EQ(states["fragmented"], 1);
  EXPECT_GT(states["overwritten"], 10);
  // Deleted folders, and a live one whose folder entry has no long name.
  for (const char* path : {"photos", "photos/raw", "docs/old"}) {
    ASSERT_TRUE(index.Find(path)) << path;
    EXPECT_EQ(index.Find(path)->properties->GetStatus(), kStatusDeleted) << path;
    EXPECT_TRUE(index.Find(path)->properties->IsDirectory()) << path;
  }
  // mtools stored "photos" as PHOTOS with the lower-case flag.
  EXPECT_EQ(index.Find("#hotos")->properties->GetNameView(), u"#hotos");
  EXPECT_EQ(index.Find("docs/reports/2023")->properties->GetStatus(), 0);
}

// What fls says about a deleted name: "r/r * 4:<TAB>_RAFT.BIN<TAB>mtime ...".
struct TskEntry {
  std::string path;
  std::int64_t inode = -1;
  bool directory = false;
  std::string mtime, atime, crtime;
  std::int64_t size = 0;
};

std::vector<TskEntry> ParseFlsLong(const std::string& text) {
  std::vector<TskEntry> entries;
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() < 9) continue;
    const std::vector<std::string> head = Split(f[0], ' ');
    if (head.size() < 2 || head.back().empty()) continue;
    TskEntry e;
    e.directory = head[0][0] == 'd';
    e.inode = std::stoll(head.back());
    e.path = f[1];
    e.mtime = f[2].substr(0, 19);
    e.atime = f[3].substr(0, 19);
    e.crtime = f[5].substr(0, 19);
    e.size = std::stoll(f[6]);
    entries.push_back(e);
  }
  return entries;
}

TEST_P(FatFixtureTest, DeletedNamesAgreeWithTheSleuthKit) {
  Volume& v = Vol();
  const test::CommandResult fls = test::RunCommand({"fls", "-r", "-d", "-p", "-l", "-z", "UTC", v.image.string()});
  ASSERT_NE(fls.exitCode, -1) << "The Sleuth Kit (scripts/setup installs it)";
  ASSERT_EQ(fls.exitCode, 0) << fls.err;
  test::MemoryDev dev(v.bytes);
  TreePtr tree = test::BuildVolumeTree(dev, v.type);
  ASSERT_TRUE(tree);

  // TSK writes '_' where the first character of a short name was lost; this
  // tree writes '#'. Short names are compared without regard to case.
  auto key = [](std::string path) {
    std::vector<std::string> parts = Split(path, '/');
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].empty() && parts[i][0] == '_') parts[i][0] = '#';
      out += (i ? "/" : "") + parts[i];
    }
    return Lower(out);
  };
  std::map<std::string, TskEntry> theirs;
  for (const TskEntry& e : ParseFlsLong(fls.out)) {
    if (e.path.rfind("$OrphanFiles", 0) == 0 || (!e.directory && e.size == 0)) continue;
    theirs[key(e.path)] = e;
  }
  std::map<std::string, CFileNode*> ours;
  std::function<void(CFileNode*, const std::string&)> collect = [&](CFileNode* node, const std::string& path) {
    for (CFileNode* c = node->firstChild; c; c = c->nextSibling) {
      const std::string full = path.empty() ? NameOf(c) : path + "/" + NameOf(c);
      const IFileProperties& p = *c->properties;
      if ((p.GetStatus() & kStatusDeleted) && (p.IsDirectory() || p.GetSize() > 0)) ours[key(full)] = c;
      collect(c, full);
    }
  };
  collect(tree.get(), "");
  ASSERT_GT(theirs.size(), 50U);

  std::set<std::string> onlyTheirs, onlyOurs;
  for (const auto& [k, e] : theirs)
    if (!ours.count(k)) onlyTheirs.insert(e.path);
  for (const auto& [k, node] : ours)
    if (!theirs.count(k)) onlyOurs.insert(k);
  EXPECT_TRUE(onlyTheirs.empty()) << "listed by TSK only: " << ::testing::PrintToString(onlyTheirs);
  EXPECT_TRUE(onlyOurs.empty()) << "listed here only: " << ::testing::PrintToString(onlyOurs);

  // Sizes and times as TSK reads them (the images were written in UTC).
  for (const auto& [k, node] : ours) {
    if (!theirs.count(k)) continue;
    const TskEntry& e = theirs.at(k);
    const IFileProperties& p = *node->properties;
    if (!p.IsDirectory()) {
      EXPECT_EQ(p.GetSize(), e.size) << e.path;
    }
    FileTime t = 0;
    p.GetWriteTime(t);
    EXPECT_EQ(FileTimeText(t), e.mtime) << e.path;
    p.GetAccessTime(t);
    EXPECT_EQ(FileTimeText(t), e.atime) << e.path;
    p.GetCreationTime(t);
    EXPECT_EQ(FileTimeText(t), e.crtime) << e.path;
  }

  // Deleted files that still lie whole in consecutive clusters: the same
  // bytes through these extents as through icat.
  const TreeIndex index(tree.get());
  int compared = 0;
  for (const ManifestEntry& m : v.manifest) {
    if (m.state != "deleted" || m.size == 0) continue;
    const CFileNode* node = index.Find(m.path);
    ASSERT_TRUE(node) << m.path;
    std::string k;
    for (const auto& [kk, n] : ours)
      if (n == node) k = kk;
    ASSERT_TRUE(theirs.count(k)) << m.path;
    const test::CommandResult icat = test::RunCommand({"icat", v.image.string(), std::to_string(theirs.at(k).inode)});
    ASSERT_EQ(icat.exitCode, 0) << m.path << icat.err;
    EXPECT_EQ(test::ReadThroughRuns(*node, dev), icat.out) << m.path;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

// ---- damaged copies ----

TEST_P(FatFixtureTest, ADamagedFirstFatGivesWayToTheSecond) {
  Volume& v = Vol();
  const FATBootSector boot(ByteView(v.bytes.data(), 512));
  std::vector<std::uint8_t> bytes = v.bytes;
  const std::size_t firstFat = std::size_t{boot.ReservedSectors()} * 512;
  // Break the first copy: its header for FAT12 (which checks nothing else),
  // a cluster naming itself for FAT16/32.
  if (v.type == kFsFat12) {
    bytes[firstFat] = 0x00;
  } else {
    const std::size_t width = v.type == kFsFat16 ? 2 : 4;
    test::PutLe(bytes.data() + firstFat + 100 * width, 100, width);
  }
  test::MemoryDev dev(bytes);
  const auto pair = MakeFATTablePair(dev, boot.ReservedSectors(), v.type, boot.FatSize(), true, true);
  EXPECT_FALSE(pair->First());
  EXPECT_TRUE(pair->Second());
  TreePtr tree = test::BuildVolumeTree(dev, v.type);
  ASSERT_TRUE(tree);
  const TreeIndex index(tree.get());
  int checked = 0;
  for (const ManifestEntry& e : v.manifest) {
    if (e.state != "live" || e.size == 0) continue;
    const CFileNode* node = index.Find(e.path);
    ASSERT_TRUE(node) << e.path;
    EXPECT_EQ(RunsOf(node), AsExtents(e.clusters)) << e.path;
    ++checked;
  }
  EXPECT_GT(checked, 70);
}

TEST_P(FatFixtureTest, TheFat32BackupBootSectorStandsIn) {
  Volume& v = Vol();
  std::vector<std::uint8_t> bytes = v.bytes;
  std::fill(bytes.begin(), bytes.begin() + 512, std::uint8_t{0});
  test::MemoryDev dev(bytes);
  TreePtr tree = test::BuildVolumeTree(dev, v.type);
  if (v.type != kFsFat32) {
    EXPECT_FALSE(tree);  // FAT12/16 keep no backup
    return;
  }
  ASSERT_TRUE(tree);
  test::MemoryDev intactDev(v.bytes);
  TreePtr intact = test::BuildVolumeTree(intactDev, v.type);
  EXPECT_EQ(TreeIndex(tree.get()).byPath.size(), TreeIndex(intact.get()).byPath.size());
  EXPECT_TRUE(TreeIndex(tree.get()).Find("docs/reports/2023/summary.txt"));
}

// The first cluster of the folder at path, and the clusters of its chain.
std::vector<std::uint32_t> FolderChain(CFileNode* root, const std::string& path, const CTwoFATTable& fat) {
  const CFileNode* node = TreeIndex(root).Find(path);
  std::vector<std::uint32_t> chain;
  if (!node) return chain;
  for (std::uint32_t c = test::FirstClusterOf(node); c >= 2 && c < 0x0FFFFFF7 && chain.size() < 1000; c = fat.NextCluster(c))
    chain.push_back(c);
  return chain;
}

// Writes FAT entry cluster = value in both copies of the volume in bytes.
void SetFatEntry(std::vector<std::uint8_t>& bytes, int type, std::uint32_t cluster, std::uint32_t value) {
  const FATBootSector boot(ByteView(bytes.data(), 512));
  for (int copy = 0; copy < 2; ++copy) {
    std::uint8_t* fat = bytes.data() + (std::size_t{boot.ReservedSectors()} + std::size_t(copy) * boot.FatSize()) * 512;
    if (type == kFsFat12) {
      std::uint8_t* at = fat + cluster * 3 / 2;
      std::uint16_t word = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
      word = (cluster & 1) ? static_cast<std::uint16_t>((word & 0x000F) | (value << 4))
                           : static_cast<std::uint16_t>((word & 0xF000) | (value & 0xFFF));
      test::PutLe(at, word, 2);
    } else {
      test::PutLe(fat + cluster * (type == kFsFat16 ? 2 : 4), value, type == kFsFat16 ? 2 : 4);
    }
  }
}

TEST_P(FatFixtureTest, LoopingChainsEnd) {
  Volume& v = Vol();
  test::MemoryDev intactDev(v.bytes);
  TreePtr intact = test::BuildVolumeTree(intactDev, v.type);
  ASSERT_TRUE(intact);
  const FATBootSector boot(ByteView(v.bytes.data(), 512));
  const auto fat = MakeFATTablePair(intactDev, boot.ReservedSectors(), v.type, boot.FatSize(), true, true);
  const std::vector<std::uint32_t> many = FolderChain(intact.get(), "many", *fat);
  ASSERT_GT(many.size(), 1U);
  const CFileNode* keep = TreeIndex(intact.get()).Find("keep-frag.bin");
  ASSERT_TRUE(keep);
  const std::uint32_t keepFirst = test::FirstClusterOf(keep);
  std::vector<std::uint32_t> keepChain;
  for (std::uint32_t c = keepFirst; IsDataCluster(c) && keepChain.size() < 100; c = fat->NextCluster(c)) keepChain.push_back(c);
  ASSERT_GT(keepChain.size(), 2U);

  // The folder's last cluster leads back to its first, the file's last
  // cluster back to its first (in both FAT copies).
  std::vector<std::uint8_t> bytes = v.bytes;
  SetFatEntry(bytes, v.type, many.back(), many.front());
  SetFatEntry(bytes, v.type, keepChain.back(), keepFirst);
  test::MemoryDev dev(bytes);
  TreePtr tree = test::BuildVolumeTree(dev, v.type);
  ASSERT_TRUE(tree);
  const std::size_t listed = test::ChildNames(Find(tree.get(), "many")).size();
  const auto loopFat = MakeFATTablePair(dev, boot.ReservedSectors(), v.type, boot.FatSize(), true, true);
  if (v.type == kFsFat12) {
    // FAT12 copies are not checked for loops: the walk meets the folder's
    // first cluster again and stops there; the file's extents stop at its size.
    ASSERT_TRUE(loopFat->First());
    EXPECT_EQ(listed, test::ChildNames(Find(intact.get(), "many")).size());
    EXPECT_EQ(RunsOf(TreeIndex(tree.get()).Find("keep-frag.bin")), RunsOf(keep));
  } else {
    // FAT16/32 copies with a loop fail validation: with no FAT left a folder
    // ends with its first piece and a file is one run from its size.
    EXPECT_FALSE(loopFat->First() || loopFat->Second());
    EXPECT_LE(listed, test::ChildNames(Find(intact.get(), "many")).size());
    // One run from the size, unless that run would leave the volume.
    const std::int64_t clusters = (keep->properties->GetSize() + 512 * boot.SectorsPerCluster() - 1) /
                                  (512 * boot.SectorsPerCluster());
    const std::int64_t start = std::int64_t{keepFirst} - 2;
    const bool inside = static_cast<std::uint64_t>(start + clusters) * boot.SectorsPerCluster() <= boot.TotalSectors();
    const std::vector<DataRun> expected = inside ? std::vector<DataRun>{{start, clusters}} : std::vector<DataRun>{};
    // A FAT32 root directory now ends with its first cluster, which may not
    // hold the file's entry.
    const CFileNode* looped = TreeIndex(tree.get()).Find("keep-frag.bin");
    if (looped || v.type != kFsFat32) {
      ASSERT_TRUE(looped);
      EXPECT_EQ(RunsOf(looped), expected);
    }
  }
}

TEST_P(FatFixtureTest, AFolderWithoutItsDotEntryIsNotRead) {
  Volume& v = Vol();
  test::MemoryDev intactDev(v.bytes);
  TreePtr intact = test::BuildVolumeTree(intactDev, v.type);
  ASSERT_TRUE(intact);
  CFileNode* docs = Find(intact.get(), "docs");
  ASSERT_TRUE(docs && docs->firstChild);
  std::uint64_t dataStart = 0;
  int spc = 0;
  intact->GetPartitionLocation(dataStart, spc);
  std::vector<std::uint8_t> bytes = v.bytes;
  const std::size_t at = (dataStart + std::uint64_t{test::FirstClusterOf(docs) - 2} * spc) * 512;
  ASSERT_EQ(bytes[at], '.');
  bytes[at] = 'X';
  test::MemoryDev dev(bytes);
  TreePtr tree = test::BuildVolumeTree(dev, v.type);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(Find(tree.get(), "docs"));
  EXPECT_FALSE(Find(tree.get(), "docs")->firstChild);
  EXPECT_TRUE(Find(tree.get(), "many")->firstChild);
}

// ---- hostile images ----

// Every node once, every run inside the volume, every name non-empty.
void CheckTree(const CFileNode* root, std::uint64_t totalSectors, int spc, std::size_t& nodes) {
  std::set<const CFileNode*> seen;
  std::vector<const CFileNode*> stack{root};
  while (!stack.empty()) {
    const CFileNode* node = stack.back();
    stack.pop_back();
    ASSERT_TRUE(seen.insert(node).second);
    ASSERT_TRUE(node->properties);
    EXPECT_GT(node->properties->GetNameLength(), 0);
    for (const DataRun& r : RunsOf(node)) {
      EXPECT_GE(r.start, 0);
      EXPECT_GT(r.length, 0);
      EXPECT_LE(static_cast<std::uint64_t>(r.start + r.length) * spc, totalSectors + spc);
    }
    for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) {
      EXPECT_EQ(c->parent, node);
      stack.push_back(c);
    }
  }
  nodes = seen.size();
}

TEST_P(FatFixtureTest, FlippedBytesNeverBreakTheBuild) {
  Volume& v = Vol();
  test::MemoryDev intactDev(v.bytes);
  TreePtr intact = test::BuildVolumeTree(intactDev, v.type);
  ASSERT_TRUE(intact);
  const FATBootSector boot(ByteView(v.bytes.data(), 512));
  std::uint64_t dataStart = 0;
  int spc = 0;
  intact->GetPartitionLocation(dataStart, spc);
  // Where to flip: both FATs, the fixed root directory, and the first
  // cluster of every folder.
  std::vector<std::pair<std::size_t, std::size_t>> regions;  // byte offset, length
  regions.push_back({std::size_t{boot.ReservedSectors()} * 512, std::size_t{boot.FatSize()} * 2 * 512});
  if (v.type != kFsFat32) regions.push_back({GetRootDirectoryStart(0, boot) * 512, GetRootDirectorySectors(boot) * 512ULL});
  std::vector<const CFileNode*> stack{intact.get()};
  while (!stack.empty()) {
    const CFileNode* node = stack.back();
    stack.pop_back();
    if (node->properties->IsDirectory() && node != intact.get())
      regions.push_back({(dataStart + std::uint64_t{test::FirstClusterOf(node) - 2} * spc) * 512, std::size_t(spc) * 512});
    for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
  if (v.type == kFsFat32) regions.push_back({dataStart * 512, std::size_t(spc) * 512});

  test::MemoryDev dev(v.bytes);
  std::vector<std::uint8_t>& bytes = dev.Bytes();
  std::mt19937 random(20240607);
  int built = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::pair<std::size_t, std::uint8_t>> saved;
    const int flips = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < flips; ++i) {
      // Folders more often than the (much larger) FATs.
      const auto& region = regions[random() % 3 == 0 ? 0 : random() % regions.size()];
      // Near the start of the FAT, where the entries in use are.
      const std::size_t span = region.first == regions[0].first ? std::min<std::size_t>(region.second, 16384) : region.second;
      const std::size_t at = region.first + random() % span;
      saved.push_back({at, bytes[at]});
      bytes[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xE5 : random());
    }
    TreePtr tree = test::BuildVolumeTree(dev, v.type);
    if (tree) {
      std::size_t nodes = 0;
      CheckTree(tree.get(), boot.TotalSectors(), spc, nodes);
      ++built;
    }
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) bytes[it->first] = it->second;
  }
  // Damage to the FATs and folders leaves the boot sector alone, so most builds succeed.
  EXPECT_GT(built, 100);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatFixtureTest, ::testing::Values("fat12", "fat16", "fat32"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
}  // namespace tarnwick
