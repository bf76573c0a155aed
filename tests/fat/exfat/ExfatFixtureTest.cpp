// The tree of a real exFAT volume (made by mkfs.exfat and exfat-fuse, see
// tests/fixtures/exfat/make-exfat-fixtures.sh), checked against the
// manifest written when it was made and against The Sleuth Kit (fls, icat)
// run on the same image. Also: cancelling at every stage, and builds on
// damaged copies of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fat/FatFileProperties.h"
#include "fat/exfat/ExfatTreeBuilder.h"
#include "fat/exfat/ExfatVolume.h"
#include "scan/DataRunList.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"
#include "scan/FileSystemType.h"
#include "storage/StorageDev.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"
#include "ExfatTestUtil.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
constexpr std::size_t kClusterSize = 4096;

std::int64_t UnixSeconds(FileTime t) {
  return static_cast<std::int64_t>(t / 10000000) - static_cast<std::int64_t>(kFileTimeUnixEpoch / 10000000);
}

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

std::string Sha256(const std::string& bytes) {
  const test::CommandResult r = test::RunCommand({"sha256sum"}, bytes);
  return r.exitCode == 0 ? r.out.substr(0, 64) : std::string();
}

struct ManifestLine {
  std::string state;
  std::int64_t size = 0;
  std::string sha256;
  std::string path;
};

// The image, decompressed once for all tests.
class ExfatFixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    const test::CommandResult xz =
        test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/exfat/deleted.img.xz"});
    ASSERT_EQ(xz.exitCode, 0) << xz.err;
    image_ = dir_->path() / "deleted.img";
    test::WriteFile(image_, xz.out);
    bytes_ = std::vector<std::uint8_t>(xz.out.begin(), xz.out.end());
    const std::string manifest = test::ReadFile(std::string(TARNWICK_FIXTURES_DIR) + "/exfat/deleted.manifest");
    for (const std::string& line : Lines(manifest)) {
      const std::vector<std::string> f = Split(line, '\t');
      ASSERT_EQ(f.size(), 4U) << line;
      manifest_.push_back({f[0], std::stoll(f[1]), f[2], f[3]});
    }
  }
  static void TearDownTestSuite() {
    bytes_.clear();
    manifest_.clear();
    dir_.reset();
  }

  static std::unique_ptr<test::TempDir> dir_;
  static fs::path image_;
  static std::vector<std::uint8_t> bytes_;
  static std::vector<ManifestLine> manifest_;
};

std::unique_ptr<test::TempDir> ExfatFixtureTest::dir_;
fs::path ExfatFixtureTest::image_;
std::vector<std::uint8_t> ExfatFixtureTest::bytes_;
std::vector<ManifestLine> ExfatFixtureTest::manifest_;

std::string NameOf(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }

// Every node below root, by path.
void Collect(const CFileNode* node, const std::string& path, std::map<std::string, const CFileNode*>& out) {
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) {
    const std::string full = path.empty() ? NameOf(c) : path + "/" + NameOf(c);
    EXPECT_TRUE(out.emplace(full, c).second) << "twice: " << full;
    Collect(c, full, out);
  }
}

// The file's bytes read through its extent list, as a recovery would read
// them: whole clusters, cut to the file size; empty when a run cannot be read.
std::string ReadThroughRuns(const CFileNode& node, IStorageDev& dev) {
  std::uint64_t first = 0;
  int spc = 0;
  node.GetPartitionLocation(first, spc);
  const IDataRunList* runs = node.properties->GetDataRunList();
  std::string out;
  if (!runs) return out;
  const auto size = static_cast<std::size_t>(node.properties->GetSize());
  for (const DataRun& run : runs->Runs()) {
    std::string piece(static_cast<std::size_t>(run.length) * static_cast<std::size_t>(spc) * kSectorSize, '\0');
    if (!dev.ReadSectors(piece.data(), first + static_cast<std::uint64_t>(run.start) * spc,
                         static_cast<std::uint64_t>(run.length) * spc))
      return {};
    out += piece;
  }
  out.resize(std::min(out.size(), size));
  return out;
}

std::int64_t ClustersOf(const CFileNode* node) {
  std::int64_t clusters = 0;
  if (const IDataRunList* runs = node->properties->GetDataRunList())
    for (const DataRun& r : runs->Runs()) clusters += r.length;
  return clusters;
}

TEST_F(ExfatFixtureTest, TreeMatchesTheManifest) {
  CDiskDev dev(image_.string());
  ASSERT_TRUE(dev.IsOpen());
  ExfatVolume volume;
  ASSERT_EQ(volume.Mount(dev, 0), kExfatOk);
  TreePtr tree = BuildExFatTree(dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  auto* fsNode = static_cast<CFileSystemNode*>(tree.get());
  EXPECT_EQ(NameOf(fsNode), "1 exFAT");
  EXPECT_EQ(fsNode->GetLabel(), u"TW exFAT ü");
  EXPECT_EQ(fsNode->GetFileSystemType(), kFsExFat);
  std::uint64_t first = 0;
  int spc = 0;
  fsNode->GetPartitionLocation(first, spc);
  EXPECT_EQ(first, volume.HeapFirstSector());
  EXPECT_EQ(spc, 8);

  std::map<std::string, const CFileNode*> ours;
  Collect(tree.get(), "", ours);

  std::set<std::string> expectedFolders;
  std::set<std::string> deletedFolders = {"photos", "photos/raw"};
  int compared = 0, reused = 0, chained = 0;
  for (const ManifestLine& m : manifest_) {
    if (m.state == "live") {
      EXPECT_FALSE(ours.count(m.path)) << "live file listed: " << m.path;
      continue;
    }
    for (std::size_t slash = m.path.find('/'); slash != std::string::npos; slash = m.path.find('/', slash + 1))
      expectedFolders.insert(m.path.substr(0, slash));
    ASSERT_TRUE(ours.count(m.path)) << m.path;
    const CFileNode* node = ours[m.path];
    const IFileProperties& p = *node->properties;
    EXPECT_EQ(p.GetStatus(), kStatusDeleted) << m.path;
    EXPECT_FALSE(p.IsDirectory()) << m.path;
    EXPECT_EQ(p.GetSize(), m.size) << m.path;
    if (m.size == 0) {
      EXPECT_FALSE(p.GetDataRunList()) << m.path;
      continue;
    }
    ASSERT_TRUE(p.GetDataRunList()) << m.path;
    if (m.state == "chained") {
      // The chain was zeroed with the deletion: the file is placed over the
      // clusters the bitmap has free (the one it was written in turns with
      // is live), byte for byte.
      EXPECT_EQ(ClustersOf(node), (m.size + kClusterSize - 1) / kClusterSize) << m.path;
      EXPECT_EQ(Sha256(ReadThroughRuns(*node, dev)), m.sha256) << m.path;
      ++chained;
      continue;
    }
    ASSERT_EQ(m.state, "deleted");
    const std::int64_t clusters = (m.size + kClusterSize - 1) / kClusterSize;
    ASSERT_EQ(ClustersOf(node), clusters) << m.path;
    ASSERT_EQ(p.GetDataRunList()->GetRunCount(), 1U) << m.path;
    // Clusters a later file took hold other bytes now.
    const DataRun run = p.GetDataRunList()->Runs()[0];
    bool taken = false;
    for (std::int64_t c = run.start; c < run.start + run.length; ++c)
      taken |= volume.IsClusterAllocated(static_cast<std::uint32_t>(c + 2));
    if (taken) {
      ++reused;
      continue;
    }
    EXPECT_EQ(Sha256(ReadThroughRuns(*node, dev)), m.sha256) << m.path;
    ++compared;
  }
  EXPECT_GT(compared, 25);
  EXPECT_EQ(chained, 1);
  // The file written after the deletions took the clusters of one deleted file.
  EXPECT_EQ(reused, 1);

  // The folders are exactly those above a deleted file; live folders are
  // live, the deleted ones deleted.
  std::set<std::string> folders;
  for (const auto& [path, node] : ours)
    if (node->properties->IsDirectory()) folders.insert(path);
  EXPECT_EQ(folders, expectedFolders);
  for (const std::string& f : folders)
    EXPECT_EQ(ours[f]->properties->GetStatus(), deletedFolders.count(f) ? kStatusDeleted : 0) << f;
  EXPECT_FALSE(ours.count("keep"));
  EXPECT_FALSE(ours.count("empty-dir"));

  // Directory order of the root: deleted entries in the order they were made.
  std::vector<std::string> top;
  for (const CFileNode* c = tree->firstChild; c; c = c->nextSibling) top.push_back(NameOf(c));
  EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + 5),
            (std::vector<std::string>{"docs", "tiny.txt", "exact.bin", "empty.txt", "photos"}));
}

// What `fls -r -d -p` prints: "r/r * 1414:\tdocs/reports/2023/old.txt".
struct TskName {
  std::string path;
  std::int64_t inode = -1;
  bool directory = false;
};

std::vector<TskName> ParseFls(const std::string& text) {
  std::vector<TskName> names;
  for (const std::string& l : Lines(text)) {
    const std::size_t tab = l.find('\t');
    if (tab == std::string::npos) continue;
    const std::vector<std::string> words = Split(l.substr(0, tab), ' ');
    if (words.size() != 3 || words[1] != "*" || words[2].empty() ||
        !std::isdigit(static_cast<unsigned char>(words[2][0])))
      continue;
    names.push_back({l.substr(tab + 1), std::stoll(words[2]), words[0][2] == 'd'});
  }
  return names;
}

// What `fls -r -d -m / -p` prints: md5|name|inode|mode|uid|gid|size|atime|mtime|ctime|crtime.
struct TskTimes {
  std::int64_t atime = 0, mtime = 0, crtime = 0;
};
std::map<std::string, TskTimes> ParseBody(const std::string& text) {
  std::map<std::string, TskTimes> times;
  for (const std::string& l : Lines(text)) {
    const std::vector<std::string> f = Split(l, '|');
    if (f.size() != 11 || f[1].size() < 2) continue;
    std::string name = f[1].substr(1);
    const std::string suffix = " (deleted)";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
    times[name] = {std::stoll(f[7]), std::stoll(f[8]), std::stoll(f[10])};
  }
  return times;
}

TEST_F(ExfatFixtureTest, TreeAgreesWithTheSleuthKit) {
  const test::CommandResult fls = test::RunCommand({"fls", "-r", "-d", "-p", image_.string()});
  const test::CommandResult body = test::RunCommand({"fls", "-r", "-d", "-m", "/", "-p", image_.string()});
  ASSERT_NE(fls.exitCode, -1) << "The Sleuth Kit (scripts/setup installs it)";
  ASSERT_EQ(fls.exitCode, 0) << fls.err;
  ASSERT_EQ(body.exitCode, 0) << body.err;
  const std::vector<TskName> names = ParseFls(fls.out);
  const std::map<std::string, TskTimes> times = ParseBody(body.out);
  ASSERT_GT(names.size(), 30U);

  test::MemoryDev dev(bytes_);
  TreePtr tree = BuildExFatTree(dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  std::map<std::string, const CFileNode*> ours;
  Collect(tree.get(), "", ours);

  // Every deleted name TSK lists is ours, but for folders with nothing below.
  std::set<std::string> tskPaths;
  for (const TskName& n : names) {
    tskPaths.insert(n.path);
    bool holdsSomething = false;
    for (const TskName& other : names) holdsSomething |= other.path.rfind(n.path + "/", 0) == 0;
    if (n.directory && !holdsSomething) {
      EXPECT_FALSE(ours.count(n.path)) << "empty deleted folder listed: " << n.path;
      continue;
    }
    ASSERT_TRUE(ours.count(n.path)) << "TSK lists " << n.path;
    const CFileNode* node = ours[n.path];
    EXPECT_EQ(node->properties->IsDirectory(), n.directory) << n.path;
  }
  // Every deleted node of ours is a deleted name there, with the same times.
  int contents = 0, partial = 0;
  for (const auto& [path, node] : ours) {
    const IFileProperties& p = *node->properties;
    if (p.GetStatus() != kStatusDeleted) {
      EXPECT_TRUE(p.IsDirectory()) << path;
      EXPECT_FALSE(tskPaths.count(path)) << path;
      continue;
    }
    EXPECT_TRUE(tskPaths.count(path)) << "not a deleted name for TSK: " << path;
    ASSERT_TRUE(times.count(path)) << path;
    const TskTimes& t = times.at(path);
    FileTime ft = 0;
    p.GetWriteTime(ft);
    EXPECT_EQ(UnixSeconds(ft), t.mtime) << path;
    p.GetCreationTime(ft);
    EXPECT_EQ(UnixSeconds(ft), t.crtime) << path;
    p.GetAccessTime(ft);
    EXPECT_EQ(UnixSeconds(ft), t.atime - t.atime % 86400) << path;

    // Content as icat reads it. Both read the whole of a file stored in one
    // run whose clusters are still free, and of the file whose chain is gone
    // (over the free clusters); icat stops where a later file took a cluster.
    if (p.IsDirectory() || p.GetSize() == 0) continue;
    const auto it = std::find_if(names.begin(), names.end(), [&path = path](const TskName& n) { return n.path == path; });
    ASSERT_NE(it, names.end());
    const test::CommandResult icat = test::RunCommand({"icat", image_.string(), std::to_string(it->inode)});
    ASSERT_EQ(icat.exitCode, 0) << path << icat.err;
    const std::string mine = ReadThroughRuns(*node, dev);
    const auto size = static_cast<std::size_t>(p.GetSize());
    if (mine.size() == size && icat.out.size() == size) {
      EXPECT_EQ(mine, icat.out) << path;
    } else {
      const std::size_t n = std::min(mine.size(), icat.out.size());
      EXPECT_GE(n, std::min(size, kClusterSize)) << path;
      EXPECT_EQ(mine.substr(0, n), icat.out.substr(0, n)) << path;
      ++partial;
    }
    ++contents;
  }
  EXPECT_GT(contents, 25);
  EXPECT_EQ(partial, 1);  // the one whose clusters were taken
}

// Answers -1 at its k-th call (counting from 1; 0 never) and remembers
// every call.
class CancellingCallback : public IDIRBuildCallback {
 public:
  explicit CancellingCallback(std::size_t k, bool keepCancelling = false) : k_(k), keep_(keepCancelling) {}

  int BeginStage(std::u16string_view text, std::int64_t) override {
    stage_ = ToUtf8(text);
    return Call("begin");
  }
  int Advance(std::int64_t) override { return Call("advance"); }
  int SetPosition(std::int64_t) override { return Call("position"); }
  int ResetProgress() override { return Call("reset"); }
  int PollCancel() override { return Call("poll"); }

  const std::vector<std::string>& Calls() const { return calls_; }

 private:
  int Call(const char* what) {
    calls_.push_back(stage_ + "/" + what);
    const std::size_t n = calls_.size();
    return (n == k_ || (keep_ && k_ && n >= k_)) ? kBuildCancelled : 0;
  }

  std::size_t k_;
  bool keep_;
  std::string stage_ = "none";
  std::vector<std::string> calls_;
};

TEST_F(ExfatFixtureTest, CancelAtEveryStageGivesNoTree) {
  test::MemoryDev dev(bytes_);
  CancellingCallback full(0);
  TreePtr tree = BuildExFatTree(dev, 0, 1, &full);
  ASSERT_TRUE(tree);
  tree.reset();
  const std::vector<std::string>& calls = full.Calls();
  ASSERT_GT(calls.size(), 20U);
  EXPECT_EQ(calls.front(), "Building FAT directory tree.../begin");
  // One step per folder read.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Building FAT directory tree.../advance"), 8);

  // Every call: the build ends right there, with nothing.
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    CancellingCallback once(k);
    EXPECT_FALSE(BuildExFatTree(dev, 0, 1, &once)) << "cancelled at call " << k << " (" << calls[k - 1] << ")";
    EXPECT_EQ(once.Calls().size(), k) << "the build went on after call " << k << " (" << calls[k - 1] << ")";
  }
  for (std::size_t k : {std::size_t{1}, calls.size() / 2, calls.size()}) {
    CancellingCallback persistent(k, true);
    EXPECT_FALSE(BuildExFatTree(dev, 0, 1, &persistent)) << k;
  }
}

// The image with bytes of its boot region, FAT, allocation bitmap and
// directories changed at random, with a fixed seed: every build must end,
// without a fault the sanitizers see, in null or a sound tree.
TEST_F(ExfatFixtureTest, DamagedImagesNeverBreakTheBuild) {
  test::MemoryDev clean(bytes_);
  ExfatVolume volume;
  ASSERT_EQ(volume.Mount(clean, 0), kExfatOk);
  const std::size_t heap = volume.HeapFirstSector() * kSectorSize;
  auto clusterBytes = [&](std::uint32_t cluster) { return heap + (cluster - std::size_t{2}) * kClusterSize; };
  std::vector<std::pair<std::size_t, std::size_t>> directories;  // byte ranges
  volume.WalkChain(volume.Boot().rootCluster, 100, [&](std::uint32_t c) {
    directories.emplace_back(clusterBytes(c), kClusterSize);
    return true;
  });
  TreePtr cleanTree = BuildExFatTree(clean, 0, 1, nullptr);
  ASSERT_TRUE(cleanTree);
  std::vector<const CFileNode*> stack{cleanTree.get()};
  while (!stack.empty()) {
    const CFileNode* n = stack.back();
    stack.pop_back();
    if (n != cleanTree.get() && n->properties->IsDirectory())
      for (const DataRun& r : n->properties->GetDataRunList()->Runs())
        directories.emplace_back(clusterBytes(static_cast<std::uint32_t>(r.start + 2)),
                                 static_cast<std::size_t>(r.length) * kClusterSize);
    for (const CFileNode* c = n->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
  ASSERT_GE(directories.size(), 6U);
  const std::size_t fat = std::size_t{volume.Boot().fatOffset} * kSectorSize;
  const std::size_t fatBytes = (volume.Boot().clusterCount + std::size_t{2}) * 4;
  const std::size_t bitmap = clusterBytes(2);  // mkfs.exfat puts the bitmap first
  volume.Unmount();

  std::mt19937 random(20240617);
  int trees = 0;
  constexpr int kRounds = 400;
  for (int round = 0; round < kRounds; ++round) {
    test::MemoryDev dev(bytes_);
    std::vector<std::uint8_t>& b = dev.Bytes();
    const int flips = 1 + static_cast<int>(random() % 200);
    bool bootTouched = false;
    for (int i = 0; i < flips; ++i) {
      std::size_t at = 0;
      const auto where = random() % 20;
      if (where == 0) {
        at = random() % 512;
        bootTouched = true;
      } else if (where <= 4) {
        // Chains: mostly small values that name clusters, loops included.
        at = fat + (random() % fatBytes) / 4 * 4;
        test::PutLe(b.data() + at, random() % 8 == 0 ? random() : 2 + random() % 40, 4);
        continue;
      } else if (where <= 6) {
        at = bitmap + random() % 200;
      } else {
        const auto& [start, length] = directories[random() % directories.size()];
        at = start + random() % length;
      }
      b[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
    }
    // Mostly give the changed boot sector a matching checksum, so that its
    // fields are read.
    if (bootTouched && random() % 4 != 0) test::ExfatImage::SealBootRegion(b);
    TreePtr tree = BuildExFatTree(dev, 0, 1, nullptr);
    if (!tree) continue;
    ++trees;
    std::set<const CFileNode*> seen;
    std::vector<CFileNode*> nodes{tree.get()};
    while (!nodes.empty()) {
      CFileNode* node = nodes.back();
      nodes.pop_back();
      ASSERT_TRUE(seen.insert(node).second) << "round " << round;
      ASSERT_LT(seen.size(), 20000U) << "round " << round;
      ASSERT_TRUE(node->properties) << "round " << round;
      EXPECT_LE(node->properties->GetNameLength(), 255) << "round " << round;
      EXPECT_GE(node->properties->GetSize(), 0) << "round " << round;
      if (const IDataRunList* runs = node->properties->GetDataRunList()) {
        for (const DataRun& r : runs->Runs()) {
          EXPECT_GE(r.start, 0) << "round " << round;
          EXPECT_GE(r.length, 1) << "round " << round;
        }
        if (node != tree.get() && !node->properties->IsDirectory()) {
          const std::string data = ReadThroughRuns(*node, dev);
          EXPECT_LE(data.size(), static_cast<std::size_t>(node->properties->GetSize()));
        }
      }
      if (node != tree.get() && node->properties->IsDirectory()) {
        EXPECT_TRUE(node->firstChild) << "empty folder kept, round " << round;
      }
      for (CFileNode* c = node->firstChild; c; c = c->nextSibling) {
        ASSERT_EQ(c->parent, node) << "round " << round;
        nodes.push_back(c);
      }
    }
  }
  EXPECT_GT(trees, kRounds / 2);
}

}  // namespace
}  // namespace tarnwick
