// The tree of a real NTFS volume (made by mkntfs and ntfs-3g, see
// tests/fixtures/ntfs/make-ntfs-fixtures.sh), checked against the manifest
// written when it was made and against The Sleuth Kit (fls, ils, icat) run on
// the same image. Also: cancelling at every stage, and builds on damaged
// copies of the image.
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
#include "scan/DataRunList.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsData.h"
#include "scan/ntfs/NtfsFileProperties.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsRecord.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
#include "storage/StorageDev.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The Unix epoch, 1 January 1970, counted in the 100-nanosecond ticks of a FILETIME, which start
// in 1601.
constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Dividing both sides down to whole seconds before the subtraction makes the result round down on
// either side of the epoch: half a second after it gives 0, half a second before it gives -1. The
// signed casts are what let a time before 1970 come out negative.
std::int64_t UnixSeconds(FileTime t) {
  return static_cast<std::int64_t>(t / 10000000) - static_cast<std::int64_t>(kFileTimeUnixEpoch / 10000000);
}

// Empty lines in the middle are kept, but a newline at the very end adds no empty line, so callers
// need no special case for the end of a tool's output.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty parts between separators are kept, an empty part at the end is not: "a||b" gives three
// parts, "a|b|" gives two and an empty line gives none. The parsers below rely on the number of
// parts, so this matters to them.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The image, decompressed once for all tests.
class NtfsFixtureTest : public ::testing::Test {
 protected:
  // The image is kept in two forms: as a file, for CDiskDev and the command-line tools, and as
  // bytes, from which the other tests make a MemoryDev. Both come from the same xz output, so
  // results from either can be compared.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    const test::CommandResult xz =
        test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/ntfs/deleted.img.xz"});
    ASSERT_EQ(xz.exitCode, 0) << xz.err;
    image_ = dir_->path() / "deleted.img";
    test::WriteFile(image_, xz.out);
    bytes_ = std::vector<std::uint8_t>(xz.out.begin(), xz.out.end());
  }
  // The members are static and would otherwise last until the program ends, so the image bytes and
  // the directory are given up here, after the last test of the suite.
  static void TearDownTestSuite() {
    bytes_.clear();
    dir_.reset();
  }

  static std::unique_ptr<test::TempDir> dir_;
  static fs::path image_;
  // Shared by the whole suite, so a test must leave it as it is; damage goes into the bytes of a
  // MemoryDev instead.
  static std::vector<std::uint8_t> bytes_;
};

std::unique_ptr<test::TempDir> NtfsFixtureTest::dir_;
fs::path NtfsFixtureTest::image_;
std::vector<std::uint8_t> NtfsFixtureTest::bytes_;

// One node of our tree, by path from the file-system node.
struct OurEntry {
  // Names joined by '/', without the file-system node itself, but including the lost-files folder
  // and its groups.
  std::string path;
  // Points into the tree, which has to outlive the entry.
  CFileNode* node = nullptr;
  // Stays -1 when the node has no record sector or that sector can't be read.
  std::int64_t record = -1;
  bool lost = false;
  std::string lostPath;  // below the lost-files folder, without the "#Dir<n>" group
};

std::string NameOf(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }

// Walks the tree depth first, parents before children. The lost-files folder and its groups have
// no MFT record of their own to compare, so they get no entry, though their names stay in the
// paths of what lies below them.
void Collect(CFileNode* node, const std::string& path, IStorageDev& dev, std::vector<OurEntry>& out) {
  for (CFileNode* c = node->firstChild; c; c = c->nextSibling) {
    const std::string full = path.empty() ? NameOf(c) : path + "/" + NameOf(c);
    const std::uint8_t status = c->properties->GetStatus();
    if (!(status & (kStatusLostFolder | kStatusReconstructed))) {
      OurEntry e;
      e.path = full;
      e.node = c;
      std::uint64_t sector = 0;
      // The number is taken from the record on the device, not from the node, so the tests can
      // match nodes with The Sleuth Kit by inode. Two 512-byte sectors fill the 1024-byte buffer.
      if (c->properties->GetRecordSector(sector)) {
        std::vector<std::uint8_t> buffer(1024);
        if (dev.ReadSectors(buffer.data(), sector, 2))
          e.record = FileRecordView(ByteView(buffer.data(), buffer.size())).RecordNumber();
      }
      std::vector<std::string> parts = Split(full, '/');
      // The size test comes first because parts[1] is read below.
      if (parts.size() > 1 && parts[0] == "LostFiles") {
        e.lost = true;
        // The group folder is our own invention and is skipped: "LostFiles/#Dir1/orphan.dat" gives
        // "orphan.dat", while "LostFiles/inner/x" starts one part earlier and gives "inner/x".
        std::size_t from = parts[1].rfind("#Dir", 0) == 0 ? 2 : 1;
        for (std::size_t i = from; i < parts.size(); ++i) e.lostPath += (i > from ? "/" : "") + parts[i];
      }
      out.push_back(e);
    }
    // Outside the condition above, so that the children of skipped folders are still visited.
    Collect(c, full, dev, out);
  }
}

// What The Sleuth Kit says about the image.
struct TskName {
  std::string path;
  std::int64_t inode = -1;
  bool nameDeleted = false;
  bool directory = false;
};
struct TskInode {
  bool allocated = false;
  std::int64_t mtime = 0, atime = 0, crtime = 0;
  std::int64_t size = 0;
};

// A line of unknown form sets ok to false and is passed over, so the caller still gets the other
// names. As ok is set to true at the start, it has to be checked after each call. Names left out
// on purpose do not touch it.
std::vector<TskName> ParseFls(const std::string& text, bool& ok) {
  // "r/r * 85-128-2:\tcompressed/gone.txt", "d/d 69-144-2:\tdocs",
  // "-/r * 16:\t$OrphanFiles/OrphanFile-16"; reallocated names are left out.
  std::vector<TskName> names;
  ok = true;
  for (const std::string& l : Lines(text)) {
    const std::size_t tab = l.find('\t');
    // Only the part before the tab is split, because file names may hold spaces. Without a tab the
    // text is empty and gives no words.
    const std::vector<std::string> words = Split(l.substr(0, tab == std::string::npos ? 0 : tab), ' ');
    // The order of the tests matters: words.size() is checked before words[0] and words.back() are
    // used, and the last word is known not to be empty before its first and last characters are
    // read.
    if (tab == std::string::npos || words.size() < 2 || words[0].size() != 3 || words.back().empty() ||
        words.back().back() != ':' || !std::isdigit(static_cast<unsigned char>(words.back()[0]))) {
      ok = false;
      continue;
    }
    if (words.back().find("(realloc)") != std::string::npos) continue;
    TskName n;
    // The two letters are the type in the directory entry and the type in the record; one of them
    // may be missing, as in "-/d", so either is enough.
    n.directory = words[0][0] == 'd' || words[0][2] == 'd';
    n.nameDeleted = words.size() == 3 && words[1] == "*";
    // stoll stops at the first character that is no digit, so "85-128-2:" gives inode 85 and drops
    // the attribute type and id.
    n.inode = std::stoll(words.back());
    n.path = l.substr(tab + 1);
    // System files, named streams and the numbered orphans of unnamed records.
    const std::string last = n.path.substr(n.path.rfind('/') + 1);
    // rfind with position 0 matches only at the start, so it serves as a prefix test here and in
    // the rest of the file.
    if (n.path.rfind("$OrphanFiles/OrphanFile-", 0) == 0 || n.path == "$OrphanFiles") continue;
    // Only the first character of the whole path counts: "$Extend/x" is dropped, "docs/$x" is
    // kept. Orphans start with '$' too and need the exception.
    if (n.path[0] == '$' && n.path.rfind("$OrphanFiles/", 0) != 0) continue;
    if (last.find(':') != std::string::npos) continue;
    names.push_back(n);
  }
  return names;
}

// Keyed by inode number; if a number came twice, the later line would win.
std::map<std::int64_t, TskInode> ParseIls(const std::string& text) {
  // st_ino|st_alloc|st_uid|st_gid|st_mtime|st_atime|st_ctime|st_crtime|st_mode|st_nlink|st_size
  std::map<std::int64_t, TskInode> inodes;
  for (const std::string& l : Lines(text)) {
    const std::vector<std::string> f = Split(l, '|');
    // The header lines that ils prints first do not start with a digit, and are skipped here
    // together with anything that lacks the 11 fields.
    if (f.size() != 11 || f[0].empty() || !std::isdigit(static_cast<unsigned char>(f[0][0]))) continue;
    TskInode i;
    i.allocated = f[1] == "a";
    i.mtime = std::stoll(f[4]);
    i.atime = std::stoll(f[5]);
    i.crtime = std::stoll(f[7]);
    i.size = std::stoll(f[10]);
    inodes[std::stoll(f[0])] = i;
  }
  return inodes;
}

// The file's bytes read through its extent list, as a recovery would read
// them before any decompression.
std::string ReadThroughRuns(const CFileNode& node, IStorageDev& dev) {
  std::uint64_t first = 0;
  int spc = 0;
  node.GetPartitionLocation(first, spc);
  const IDataRunList* runs = node.properties->GetDataRunList();
  std::string out;
  const auto size = static_cast<std::size_t>(node.properties->GetSize());
  for (const DataRun& run : runs->Runs()) {
    // Clusters past the end of the file are of no interest, so reading stops once the size is
    // reached.
    if (out.size() >= size) break;
    const std::size_t bytes = static_cast<std::size_t>(run.length) * static_cast<std::size_t>(spc) * kSectorSize;
    // The start of a sparse run is a marker and no cluster number; it must not reach the sector
    // calculation below. Such a run reads as zeros.
    if (run.start == kSparseRunStart) {
      out.append(bytes, '\0');
      continue;
    }
    std::string piece(bytes, '\0');
    EXPECT_TRUE(dev.ReadSectors(piece.data(), first + static_cast<std::uint64_t>(run.start) * spc,
                                static_cast<std::uint64_t>(run.length) * spc));
    out += piece;
  }
  // Runs are whole clusters, so the last one usually holds too much. With 4096-byte clusters a
  // file of 5000 bytes reads as 8192 and is cut here. The minimum keeps resize from padding a
  // result that is too short.
  out.resize(std::min(out.size(), size));
  return out;
}

TEST_F(NtfsFixtureTest, TreeMatchesTheManifest) {
  CDiskDev dev(image_.string());
  ASSERT_TRUE(dev.IsOpen());
  TreePtr tree = BuildNtfsTree(dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  auto* fsNode = static_cast<CFileSystemNode*>(tree.get());
  EXPECT_EQ(NameOf(fsNode), "1 NTFS");
  EXPECT_EQ(fsNode->GetLabel(), u"Tarnwick Test");
  EXPECT_EQ(fsNode->GetFileSystemType(), kFsNtfs);
  // Starts as 1 so that the check for 0 shows that the call really wrote the value.
  std::uint64_t first = 1;
  int spc = 0;
  fsNode->GetPartitionLocation(first, spc);
  EXPECT_EQ(first, 0U);
  EXPECT_EQ(spc, 8);

  std::vector<OurEntry> ours;
  Collect(tree.get(), "", dev, ours);
  // Holds pointers into ours, which must not grow or be reordered from here on.
  std::map<std::string, const OurEntry*> byPath;
  for (const OurEntry& e : ours) byPath[e.path] = &e;

  const std::string manifest = test::ReadFile(std::string(TARNWICK_FIXTURES_DIR) + "/ntfs/deleted.manifest");
  std::map<std::string, int> linksFound;  // by content hash
  int checked = 0;
  for (const std::string& line : Lines(manifest)) {
    // The fields are state, size, content hash and path.
    const std::vector<std::string> f = Split(line, '\t');
    ASSERT_EQ(f.size(), 4U) << line;
    const std::string& state = f[0];
    const std::int64_t size = std::stoll(f[1]);
    const std::string& path = f[3];
    ++checked;
    if (state == "orphan") {
      const std::string name = path.substr(path.rfind('/') + 1);
      // An orphan has no known parent, so only its name can be looked for, at the top of the
      // lost-files folder or of one of its groups. The check of the parent's status below then
      // demands the group.
      const auto it = std::find_if(ours.begin(), ours.end(), [&](const OurEntry& e) { return e.lost && e.lostPath == name; });
      ASSERT_NE(it, ours.end()) << path;
      EXPECT_EQ(it->node->properties->GetStatus(), kStatusDeleted) << path;
      EXPECT_EQ(it->node->properties->GetSize(), size) << path;
      EXPECT_EQ(it->node->parent->properties->GetStatus(), kStatusReconstructed) << path;
      continue;
    }
    if (state == "link") {
      // Adding 0 still creates the entry for the hash. A linked file with none of its names in the
      // tree thus shows up with count 0 and fails the check after the loop.
      linksFound[f[2]] += byPath.count(path) ? 1 : 0;
      if (byPath.count(path)) {
        EXPECT_EQ(byPath[path]->node->properties->GetSize(), size) << path;
      }
      continue;
    }
    // A deleted file below a folder whose record was reused sits below its
    // folder in the lost-files folder.
    std::string where = path;
    // 7 is the length of "vanish/": "vanish/inner/x" is looked up as "LostFiles/inner/x".
    if (path.rfind("vanish/", 0) == 0) where = "LostFiles/" + path.substr(7);
    // Has to come before byPath[where], which would insert a null pointer for a missing path.
    ASSERT_TRUE(byPath.count(where)) << path;
    const IFileProperties* p = byPath[where]->node->properties;
    EXPECT_EQ(p->GetSize(), size) << path;
    EXPECT_EQ(p->GetStatus(), state == "live" ? 0 : kStatusDeleted) << path;
    EXPECT_FALSE(p->IsDirectory()) << path;
  }
  // Guards against a manifest so short that the loop proves nothing.
  EXPECT_GT(checked, 20);
  ASSERT_EQ(linksFound.size(), 2U);
  // The tree holds one node per record, so of all the names that share a hash exactly one may be
  // found, whichever it is.
  for (const auto& [hash, found] : linksFound) EXPECT_EQ(found, 1) << hash;

  // The orphans that named the same folder share one group; the deleted
  // folder whose parent is gone sits directly in the lost-files folder.
  const OurEntry* orphan = byPath.count("LostFiles/#Dir1/orphan.dat") ? byPath["LostFiles/#Dir1/orphan.dat"] : nullptr;
  ASSERT_TRUE(orphan);
  EXPECT_TRUE(byPath.count("LostFiles/#Dir1/orphan-note.txt"));
  ASSERT_TRUE(byPath.count("LostFiles/inner"));
  EXPECT_EQ(byPath["LostFiles/inner"]->node->parent->properties->GetStatus(), kStatusLostFolder);
  EXPECT_EQ(byPath["photos"]->node->properties->GetStatus(), kStatusDeleted);

  // Compressed, sparse and scattered files.
  EXPECT_EQ(byPath["compressed/log.txt"]->node->properties->GetAttributes() & kAttrCompressed, kAttrCompressed);
  EXPECT_EQ(byPath["compressed/gone.txt"]->node->properties->GetAttributes() & kAttrCompressed, kAttrCompressed);
  EXPECT_EQ(byPath["docs/big.bin"]->node->properties->GetAttributes() & kAttrCompressed, 0);
  const auto& sparseRuns = byPath["sparse.bin"]->node->properties->GetDataRunList()->Runs();
  EXPECT_TRUE(std::any_of(sparseRuns.begin(), sparseRuns.end(), [](const DataRun& r) { return r.start == kSparseRunStart; }));
  const IDataRunList* scattered = byPath["frag/scattered.txt"]->node->properties->GetDataRunList();
  ASSERT_TRUE(scattered);
  // So many runs do not fit in one MFT record, which is why the file must also have extension
  // records.
  EXPECT_GT(scattered->GetRunCount(), 150U);
  const auto* scatteredProps = dynamic_cast<const CNTFSFileProperties*>(byPath["frag/scattered.txt"]->node->properties);
  ASSERT_TRUE(scatteredProps && scatteredProps->GetExtensionRecords());
  EXPECT_TRUE(byPath["README.txt"]->node->properties->GetDataRunList()->IsResident());
}

TEST_F(NtfsFixtureTest, TreeAgreesWithTheSleuthKit) {
  const test::CommandResult fls = test::RunCommand({"fls", "-r", "-p", image_.string()});
  const test::CommandResult flsDeleted = test::RunCommand({"fls", "-r", "-d", "-p", image_.string()});
  const test::CommandResult ils = test::RunCommand({"ils", "-e", image_.string()});
  // An exit code of -1 is taken to mean that the tool could not be started, and gets its own
  // message.
  ASSERT_TRUE(fls.exitCode != -1 && ils.exitCode != -1) << "The Sleuth Kit (scripts/setup installs it)";
  ASSERT_EQ(fls.exitCode, 0) << fls.err;
  ASSERT_EQ(flsDeleted.exitCode, 0) << flsDeleted.err;
  ASSERT_EQ(ils.exitCode, 0) << ils.err;
  bool parsed = true;
  const std::vector<TskName> names = ParseFls(fls.out, parsed);
  EXPECT_TRUE(parsed);
  const std::vector<TskName> deletedNames = ParseFls(flsDeleted.out, parsed);
  EXPECT_TRUE(parsed);
  const std::map<std::int64_t, TskInode> inodes = ParseIls(ils.out);
  ASSERT_FALSE(names.empty());
  ASSERT_FALSE(inodes.empty());

  test::MemoryDev dev(bytes_);
  TreePtr tree = BuildNtfsTree(dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  std::vector<OurEntry> ours;
  Collect(tree.get(), "", dev, ours);

  // Empty files are left out on the side of The Sleuth Kit because our tree has no nodes for them;
  // if it had one, the lookup of our nodes below would fail. Folders stay in whatever their size.
  auto isEmptyFile = [&](const TskName& n) {
    const auto it = inodes.find(n.inode);
    return !n.directory && it != inodes.end() && it->second.size == 0;
  };
  std::map<std::string, const TskName*> tskByPath;
  // A multimap, since a hard-linked file has several names for one inode.
  std::multimap<std::int64_t, const TskName*> tskByInode;
  for (const TskName& n : names) {
    if (isEmptyFile(n)) continue;
    tskByPath[n.path] = &n;
    tskByInode.emplace(n.inode, &n);
  }
  std::map<std::string, const OurEntry*> oursByPath;
  std::multimap<std::int64_t, const OurEntry*> oursByRecord;
  for (const OurEntry& e : ours) {
    oursByPath[e.path] = &e;
    oursByRecord.emplace(e.record, &e);
  }

  // Every name TSK lists is in our tree: at its place, in the lost-files
  // folder for TSK's orphans, or (hard links) under another of its names.
  for (const auto& [path, n] : tskByPath) {
    // Searching by record number first means that a path match on the wrong record does not count.
    const auto [from, to] = oursByRecord.equal_range(n->inode);
    bool found = false;
    for (auto it = from; it != to && !found; ++it) {
      const OurEntry& e = *it->second;
      if (path.rfind("$OrphanFiles/", 0) == 0)
        found = e.lost && e.lostPath == path.substr(13);
      else
        found = !e.lost && (e.path == path || (tskByInode.count(n->inode) > 1 && tskByPath.count(e.path)));
    }
    EXPECT_TRUE(found) << "TSK lists " << path << " (" << n->inode << ")";
  }
  // Every node of ours is a name TSK lists for that record.
  for (const OurEntry& e : ours) {
    ASSERT_GE(e.record, 0) << e.path;
    // The reverse of the mapping above, so that each side is checked against the other and neither
    // may hold extra names.
    const std::string tskPath = e.lost ? "$OrphanFiles/" + e.lostPath : e.path;
    const auto it = tskByPath.find(tskPath);
    ASSERT_NE(it, tskByPath.end()) << "not listed by TSK: " << e.path;
    EXPECT_EQ(it->second->inode, e.record) << e.path;

    // Status from the record's allocation; times and sizes as TSK reads them.
    const TskInode& inode = inodes.at(e.record);
    const IFileProperties& p = *e.node->properties;
    EXPECT_EQ(p.GetStatus() == kStatusDeleted, !inode.allocated) << e.path;
    FileTime t = 0;
    p.GetWriteTime(t);
    EXPECT_EQ(UnixSeconds(t), inode.mtime) << e.path;
    p.GetAccessTime(t);
    EXPECT_EQ(UnixSeconds(t), inode.atime) << e.path;
    p.GetCreationTime(t);
    EXPECT_EQ(UnixSeconds(t), inode.crtime) << e.path;
    // Folder sizes are not compared, only those of files.
    if (!p.IsDirectory()) {
      EXPECT_EQ(p.GetSize(), inode.size) << e.path;
    }
  }
  // Every name TSK lists as deleted is a deleted node here.
  int deleted = 0;
  for (const TskName& n : deletedNames) {
    if (isEmptyFile(n)) continue;
    const auto [from, to] = oursByRecord.equal_range(n.inode);
    ASSERT_NE(from, to) << n.path;
    // Hard links aside, this is one node; whatever is found for the record must be deleted.
    for (auto it = from; it != to; ++it) EXPECT_EQ(it->second->node->properties->GetStatus(), kStatusDeleted) << n.path;
    ++deleted;
  }
  // Keeps the loop from passing on a nearly empty list.
  EXPECT_GT(deleted, 500);
}

TEST_F(NtfsFixtureTest, ContentAgreesWithTheSleuthKit) {
  test::MemoryDev dev(bytes_);
  TreePtr tree = BuildNtfsTree(dev, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  std::vector<OurEntry> ours;
  Collect(tree.get(), "", dev, ours);
  int compared = 0;
  for (const OurEntry& e : ours) {
    const IFileProperties& p = *e.node->properties;
    const IDataRunList* runs = p.GetDataRunList();
    // The frag pieces are alike; a few of them are enough.
    if (p.IsDirectory() || !runs || (p.GetAttributes() & kAttrCompressed)) continue;
    if (e.path.rfind("frag/piece", 0) == 0 && e.record % 50 != 0) continue;
    const test::CommandResult icat = test::RunCommand({"icat", image_.string(), std::to_string(e.record)});
    ASSERT_NE(icat.exitCode, -1) << "The Sleuth Kit (scripts/setup installs it)";
    ASSERT_EQ(icat.exitCode, 0) << e.path << icat.err;
    // Resident content lies inside the MFT record and has no clusters to read, so it takes another
    // path.
    if (runs->IsResident()) {
      std::vector<std::uint8_t> data;
      ASSERT_TRUE(ReadResidentData(*e.node, dev, data, 4096)) << e.path;
      EXPECT_EQ(std::string(data.begin(), data.end()), icat.out) << e.path;
    } else {
      EXPECT_EQ(ReadThroughRuns(*e.node, dev), icat.out) << e.path;
    }
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

TEST_F(NtfsFixtureTest, BrokenMftRecordIsReadThroughTheMirror) {
  test::MemoryDev clean(bytes_);
  TreePtr expected = BuildNtfsTree(clean, 0, 1, nullptr);
  ASSERT_TRUE(expected);

  test::MemoryDev broken(bytes_);
  const NtfsBootSector boot(ByteView(broken.Sector(0), 512));
  const std::uint64_t mft = boot.MftCluster() * boot.SectorsPerCluster();
  // Bytes 510 and 511 end the first sector of the record and must match its update sequence
  // number. Changing one makes the record fail that check, so the build needs the copy in $MFTMirr
  // to find the MFT.
  broken.Sector(mft)[510] ^= 0xFF;
  TreePtr tree = BuildNtfsTree(broken, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  std::vector<OurEntry> a, b;
  Collect(expected.get(), "", clean, a);
  Collect(tree.get(), "", broken, b);
  // The count is compared as well as the sets, because a set would hide a path that occurs twice.
  ASSERT_EQ(a.size(), b.size());
  std::set<std::string> pa, pb;
  for (const OurEntry& e : a) pa.insert(e.path);
  for (const OurEntry& e : b) pb.insert(e.path);
  EXPECT_EQ(pa, pb);
}

// Answers -1 at its k-th progress call (counting from 1; 0 never) and
// remembers the stage of every call.
class CancellingCallback : public IDIRBuildCallback {
 public:
  // With keepCancelling every call from the k-th on answers with cancel, otherwise only the k-th
  // does.
  explicit CancellingCallback(std::size_t k, bool keepCancelling = false) : k_(k), keep_(keepCancelling) {}

  int BeginStage(std::u16string_view text, std::int64_t total) override {
    // Set before Call, so that the begin call is already listed under its new stage.
    stage_ = ToUtf8(text);
    totals_.push_back(total);
    return Call("begin");
  }
  int Advance(std::int64_t) override { return Call("advance"); }
  int SetPosition(std::int64_t) override { return Call("position"); }
  int ResetProgress() override { return Call("reset"); }
  int PollCancel() override { return Call("poll"); }
  // Not counted as a progress call. The text is longer than a name may be, so the test also sees
  // the cut.
  std::u16string LoadText(int id) override {
    if (id == kTextLostFiles) return u"Verlorene Dateien und Ordner (gefunden)";
    return IDIRBuildCallback::LoadText(id);
  }

  const std::vector<std::string>& Calls() const { return calls_; }
  const std::vector<std::int64_t>& Totals() const { return totals_; }

 private:
  // The call is recorded first, so the size of the list is its number counted from 1. For k = 3
  // the third call cancels and the fourth answers 0 again unless keep_ is set; a build that
  // ignores the answer therefore goes on and is noticed by its call count.
  int Call(const char* what) {
    calls_.push_back(stage_ + "/" + what);
    const std::size_t n = calls_.size();
    return (n == k_ || (keep_ && k_ && n >= k_)) ? kBuildCancelled : 0;
  }

  std::size_t k_;
  bool keep_;
  std::string stage_ = "none";
  std::vector<std::string> calls_;
  std::vector<std::int64_t> totals_;
};

TEST_F(NtfsFixtureTest, CancelAtEveryStageGivesNoTree) {
  test::MemoryDev dev(bytes_);
  // A run without cancelling, to learn which calls a build makes. The numbers stay valid for the
  // later runs because the same image gives the same sequence of calls.
  CancellingCallback full(0);
  TreePtr tree = BuildNtfsTree(dev, 0, 1, &full);
  ASSERT_TRUE(tree);
  // The lost-files folder is named by the callback's text, cut to 29 characters.
  bool lostNamed = false;
  for (CFileNode* c = tree->firstChild; c; c = c->nextSibling)
    lostNamed |= c->properties->GetNameView() == u"Verlorene Dateien und Ordner ";
  EXPECT_TRUE(lostNamed);
  tree.reset();

  const std::vector<std::string>& calls = full.Calls();
  ASSERT_GT(calls.size(), 100U);
  EXPECT_EQ(calls.front(), "Reading NTFS meta information.../begin");
  EXPECT_EQ(full.Totals().size(), 2U);
  // Pick the first, a middle and the last call of every stage and kind.
  std::map<std::string, std::vector<std::size_t>> byKind;
  // The + 1 turns the index into the call number that CancellingCallback expects.
  for (std::size_t i = 0; i < calls.size(); ++i) byKind[calls[i]].push_back(i + 1);
  std::set<std::size_t> picks;
  for (const auto& [kind, at] : byKind) {
    picks.insert(at.front());
    // For a single call this is the same one again, and the set drops the repeat.
    picks.insert(at[at.size() / 2]);
    picks.insert(at.back());
  }
  EXPECT_TRUE(byKind.count("Reading NTFS meta information.../position"));
  EXPECT_TRUE(byKind.count("Building NTFS directory tree.../advance"));
  EXPECT_TRUE(byKind.count("Building NTFS directory tree.../poll"));
  for (std::size_t k : picks) {
    CancellingCallback once(k);
    EXPECT_FALSE(BuildNtfsTree(dev, 0, 1, &once)) << "cancelled at call " << k << " (" << calls[k - 1] << ")";
    // Exactly k calls means that the build stopped at once, without asking again.
    EXPECT_EQ(once.Calls().size(), k) << "the build went on after call " << k << " (" << calls[k - 1] << ")";
  }
  // More than 100 calls were asserted above, so a third of them is not 0, which would mean no
  // cancelling at all.
  for (std::size_t k : {std::size_t{1}, calls.size() / 3, calls.size()}) {
    CancellingCallback persistent(k, true);
    EXPECT_FALSE(BuildNtfsTree(dev, 0, 1, &persistent)) << k;
  }
}

// The image with bytes of its MFT (and now and then of its boot sector or
// $MFT record) changed at random, with a fixed seed: every build must end,
// without a fault the sanitizers see, in null or a sound tree.
TEST_F(NtfsFixtureTest, DamagedImagesNeverBreakTheBuild) {
  const NtfsBootSector boot(ByteView(bytes_.data(), 512));
  test::MemoryDev clean(bytes_);
  MftLocation mft;
  // The MFT is located on the undamaged image, so the ranges below stay right whatever a round
  // changes.
  ASSERT_TRUE(LoadMftLocation(clean, 0, boot, mft));
  std::vector<std::pair<std::size_t, std::size_t>> areas;  // byte ranges of the MFT
  for (const NtfsRun& run : mft.runs.Runs())
    areas.emplace_back(static_cast<std::size_t>(run.lcn) * 4096, static_cast<std::size_t>(run.length) * 4096);
  const std::size_t mftRecord = static_cast<std::size_t>(mft.recordSector) * 512;

  // The generator's output is fixed by the standard, and the plain remainders keep it so; a
  // library distribution could differ between platforms. Adding or moving a call to random()
  // changes all rounds after it.
  std::mt19937 random(20240601);
  int trees = 0;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    test::MemoryDev dev(bytes_);
    std::vector<std::uint8_t>& b = dev.Bytes();
    const int flips = 1 + static_cast<int>(random() % 400);
    for (int i = 0; i < flips; ++i) {
      std::size_t at = 0;
      // Of 20 changes, on average 1 hits the boot sector, 3 the 4096 bytes from the $MFT record
      // on, and 16 any place in the MFT.
      const auto where = random() % 20;
      if (where == 0) {
        at = random() % 512;
      } else if (where <= 3) {
        at = mftRecord + random() % 4096;
      } else {
        const auto& [start, length] = areas[random() % areas.size()];
        at = start + random() % length;
      }
      // The value is between 1 and 255, so the XOR alters the byte each time.
      b[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
    }
    TreePtr tree = BuildNtfsTree(dev, 0, 1, nullptr);
    // Giving up is a valid result for a damaged image; the count at the end limits how often.
    if (!tree) continue;
    ++trees;
    // A sound tree: every node once, linked both ways, with properties.
    std::set<const CFileNode*> seen;
    std::vector<CFileNode*> stack{tree.get()};
    while (!stack.empty()) {
      CFileNode* node = stack.back();
      stack.pop_back();
      // Fails on a node reached twice, which also ends the walk if the links form a loop.
      ASSERT_TRUE(seen.insert(node).second) << "round " << round;
      ASSERT_LT(seen.size(), 4000U) << "round " << round;
      ASSERT_TRUE(node->properties) << "round " << round;
      EXPECT_GT(node->properties->GetNameLength(), 0) << "round " << round;
      EXPECT_LE(node->properties->GetNameLength(), 260) << "round " << round;
      if (const IDataRunList* runs = node->properties->GetDataRunList()) {
        for (const DataRun& r : runs->Runs()) {
          EXPECT_GE(r.start, -1) << "round " << round;
          EXPECT_GE(r.length, 0) << "round " << round;
        }
      }
      std::vector<std::uint8_t> data;
      // Whether the reads succeed does not matter here, only that they return on damaged data and
      // keep to the given limit.
      ReadResidentData(*node, dev, data, 4096);
      EXPECT_LE(data.size(), 4096U);
      ReadEfsStream(*node, dev, data, 65536);
      EXPECT_LE(data.size(), 65536U);
      for (CFileNode* c = node->firstChild; c; c = c->nextSibling) {
        // Checked before the push, so each node except the root has its parent link tested.
        ASSERT_EQ(c->parent, node) << "round " << round;
        stack.push_back(c);
      }
    }
  }
  // Most damage leaves most of the MFT readable.
  EXPECT_GT(trees, kRounds / 2);
}

}  // namespace
}  // namespace tarnwick
