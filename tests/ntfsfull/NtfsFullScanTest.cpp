// The NTFS member of the full scan, driven by the combined scan loop over
// memory devices holding a real volume made by mkntfs and filled through
// ntfs-3g (tests/fixtures/ntfsfull): intact, quick-formatted again by mkntfs
// with the same and with a smaller cluster size, with its first sectors
// overwritten, with its $MFT record destroyed but its $MFTMirr intact, and
// inside a disk whose partition table is gone. The file list of The Sleuth
// Kit on the intact image and the manifest taken through the mount are the
// references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fat/Sha256.h"
#include "ntfsfull/NtfsFullScan.h"
#include "raw/FileTypeRegistry.h"
#include "recovery/IntelligentSearch.h"
#include "scan/DataRunList.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanOptions.h"
#include "scan/ntfs/NtfsData.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::MemoryDev;

constexpr std::size_t kSector = 512;
// The intact volume: 8 MiB, 4 KiB clusters, $MFT at cluster 4, label
// "Old Photos".
constexpr std::int64_t kVolumeSectors = 16384;
constexpr std::int64_t kMftSector = 32;
constexpr const char* kLostFiles = "LostFiles";

std::vector<std::uint8_t> Unxz(const std::string& name) {
  const test::CommandResult xz =
      test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/ntfsfull/" + name});
  EXPECT_EQ(xz.exitCode, 0) << xz.err;
  return std::vector<std::uint8_t>(xz.out.begin(), xz.out.end());
}
std::vector<std::uint8_t> Image(const std::string& name) { return Unxz(name + ".img.xz"); }

struct ManifestFile {
  std::int64_t size = 0;
  std::string sha256;
  std::string path;
};
std::vector<ManifestFile> Manifest() {
  std::vector<ManifestFile> files;
  std::istringstream in(test::ReadFile(std::string(TARNWICK_FIXTURES_DIR) + "/ntfsfull/intact.manifest"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    files.push_back({std::stoll(line.substr(0, a)), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return files;
}
// The regular files and folders The Sleuth Kit lists on the intact image,
// without the system files (names starting with "$").
std::vector<std::string> TskPaths() {
  std::vector<std::string> paths;
  std::istringstream in(test::ReadFile(std::string(TARNWICK_FIXTURES_DIR) + "/ntfsfull/intact.fls"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.compare(0, 3, "V/V") == 0) continue;
    const std::string path = line.substr(tab + 1);
    if (path.empty() || path[0] == '$' || path.find(':') != std::string::npos) continue;
    paths.push_back(path);
  }
  return paths;
}

struct ScanResult {
  PartitionCandidateList candidates;
  ScanCounters counters;
};
ScanResult Scan(CNTFSSearchController& ntfs, IStorageDev& dev) {
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  EXPECT_TRUE(scan.RunScan(nullptr));
  ScanResult result;
  scan.CollectFoundPartitions(result.candidates);
  result.counters = scan.GetCounters();
  return result;
}

CSearchedNTFSPartitionInfo* Find(const PartitionCandidateList& list, std::int64_t firstSector, int spc) {
  for (const auto& c : list)
    if (c->firstSector == firstSector && c->sectorsPerCluster == spc)
      return static_cast<CSearchedNTFSPartitionInfo*>(c.get());
  return nullptr;
}

std::string NameOf(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }
// Path below the file-system node; with under, below that top folder.
std::map<std::string, const CFileNode*> Files(const CFileNode* top) {
  std::map<std::string, const CFileNode*> out;
  std::vector<std::pair<const CFileNode*, std::string>> stack{{top, ""}};
  while (!stack.empty()) {
    auto [node, prefix] = stack.back();
    stack.pop_back();
    for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) {
      const std::string path = prefix.empty() ? NameOf(c) : prefix + "/" + NameOf(c);
      EXPECT_EQ(out.count(path), 0U) << "shown twice: " << path;
      out[path] = c;
      stack.push_back({c, path});
    }
  }
  return out;
}
const CFileNode* Child(const CFileNode* parent, const std::string& name) {
  for (const CFileNode* c = parent->firstChild; c; c = c->nextSibling)
    if (NameOf(c) == name) return c;
  return nullptr;
}

// The file's bytes read through its extent list (resident data from its
// record), as a recovery would read them.
std::string ReadFileBytes(const CFileNode& node, IStorageDev& dev) {
  const IDataRunList* runs = node.properties->GetDataRunList();
  const auto size = static_cast<std::size_t>(node.properties->GetSize());
  if (!runs || runs->IsResident() || runs->GetResidentOffset() != 0) {
    std::vector<std::uint8_t> data;
    EXPECT_TRUE(ReadResidentData(node, dev, data, 4096));
    return std::string(data.begin(), data.end());
  }
  std::uint64_t first = 0;
  int spc = 0;
  EXPECT_TRUE(node.GetPartitionLocation(first, spc));
  std::string out;
  for (const DataRun& run : runs->Runs()) {
    if (out.size() >= size) break;
    std::string piece(static_cast<std::size_t>(run.length) * static_cast<std::size_t>(spc) * kSector, '\0');
    if (run.start != kSparseRunStart) {
      EXPECT_TRUE(dev.ReadSectors(piece.data(), first + static_cast<std::uint64_t>(run.start) * spc,
                                  static_cast<std::uint64_t>(run.length) * spc));
    }
    out += piece;
  }
  out.resize(std::min(out.size(), size));
  return out;
}

// Every file of the manifest at prefix + its path (or, for a file of the
// root folder, at rootPrefix + its name), with its size and its bytes.
void ExpectManifestFiles(const CFileNode* tree, IStorageDev& dev, const std::string& prefix,
                         const std::string& rootPrefix) {
  const std::map<std::string, const CFileNode*> files = Files(tree);
  int checked = 0;
  for (const ManifestFile& f : Manifest()) {
    const std::string path = (f.path.find('/') == std::string::npos ? rootPrefix : prefix) + f.path;
    const auto it = files.find(path);
    if (it == files.end()) {
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    EXPECT_EQ(it->second->properties->GetSize(), f.size) << path;
    EXPECT_EQ(test::Sha256Hex(ReadFileBytes(*it->second, dev)), f.sha256) << path;
    ++checked;
  }
  EXPECT_EQ(checked, 55);
}

TreePtr Build(CNTFSSearchController& ntfs, CSearchedPartitionInfo* c, IStorageDev& dev, int n = 0) {
  return ntfs.BuildFileTree(c, &dev, n, 0, 0, nullptr);
}

// ---- the intact volume ----

TEST(NtfsFullScanIntact, OneCandidateWithTheBootSectorsTheMftPairAndTheFolders) {
  MemoryDev dev(Image("intact"));
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  CSearchedNTFSPartitionInfo* c = Find(r.candidates, 0, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetKind(), kCandidateNtfs);
  EXPECT_EQ(c->fileSystemType, kFsNtfs);
  // Boot sector, its backup at the end, the $MFT / $MFTMirr pair seen twice
  // (at the $MFT and inside the mirror) and the folder index blocks. mkntfs
  // leaves no restart page in the $LogFile (ntfs-3g empties it), so 0x40
  // and 0x80 are missing.
  EXPECT_EQ(c->evidence, 0x01 | 0x02 | 0x04 | 0x20);
  EXPECT_GT(c->indexMatches, 0);
  EXPECT_EQ(c->mftRecordSector, kMftSector);
  EXPECT_EQ(c->originalFirstSector, 0);
  // The total sectors of the boot sector (one fewer than the image: the
  // backup boot sector) in whole clusters.
  EXPECT_EQ(c->sectorCount, (kVolumeSectors - 1) / 8 * 8);
  // mkntfs writes the $AttrDef this scanner knows sector for sector; its
  // $UpCase differs in 12 of 256 sectors (see NtfsEvidenceTest), so the
  // whole table is not matched and weighs nothing.
  EXPECT_EQ(c->attrDefMatches, 5);
  EXPECT_EQ(c->upCaseMatches, 244);
  EXPECT_EQ(c->logFileMatches, 0);
  EXPECT_EQ(c->attrDefRecordSector, kMftSector + 8);
  EXPECT_EQ(c->upCaseRecordSector, kMftSector + 20);
  EXPECT_EQ(c->score, 10 + 10 + 30 + 10);
  EXPECT_EQ(c->attachToMftStores, 1);
  EXPECT_EQ(c->requireMftStore, 0);
  EXPECT_EQ(r.counters.At(kCounterNtfsBootRecords), 2);
  EXPECT_GT(r.counters.At(kCounterNtfsFileRecords), 60);
}

TEST(NtfsFullScanIntact, TreeHoldsEveryFileOfTheSleuthKitWithTheManifestsBytes) {
  MemoryDev dev(Image("intact"));
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  TreePtr tree = Build(ntfs, r.candidates[0].get(), dev, 2);
  ASSERT_TRUE(tree);
  auto* fs = static_cast<CFileSystemNode*>(tree.get());
  EXPECT_EQ(NameOf(fs), "3 NTFS");
  EXPECT_EQ(fs->GetLabel(), u"Old Photos");
  EXPECT_EQ(fs->GetFileSystemType(), kFsNtfs);
  std::uint64_t first = 1;
  int spc = 0;
  ASSERT_TRUE(fs->GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 0U);
  EXPECT_EQ(spc, 8);
  // Exactly the oracle's names and folders: no lost files, nothing more.
  const std::map<std::string, const CFileNode*> files = Files(fs);
  std::vector<std::string> ours;
  for (const auto& [path, node] : files) ours.push_back(path);
  std::vector<std::string> tsk = TskPaths();
  std::sort(tsk.begin(), tsk.end());
  EXPECT_EQ(ours, tsk);
  ExpectManifestFiles(fs, dev, "", "");
  // The tree can be built again from what the scan kept.
  EXPECT_TRUE(Build(ntfs, r.candidates[0].get(), dev));
}

// ---- quick-formatted again ----

TEST(NtfsFullScanReformat, SameClusterSizeMergesOldAndNewAndTheOldFilesAreLost) {
  MemoryDev dev(Image("requick"));
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  // The new volume lies exactly over the old one: one candidate, with the
  // new boot sectors and $MFT pair and the old folders' index blocks.
  ASSERT_EQ(r.candidates.size(), 1U);
  CSearchedNTFSPartitionInfo* c = Find(r.candidates, 0, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->evidence, 0x01 | 0x02 | 0x04 | 0x20);
  EXPECT_GT(c->indexMatches, 0);
  EXPECT_EQ(c->score, 60);
  TreePtr tree = Build(ntfs, c, dev);
  ASSERT_TRUE(tree);
  EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"New");
  // The new $MFT covers only the new system records, so the old records
  // (numbers 64 and up) belong to no record store: they are arranged by
  // their own numbers in the lost-files folder. Old folders keep their
  // names and contents; the one file of the old root folder is grouped into
  // "#Dir1" (its parent, the old root record, is now the new one's).
  const CFileNode* lost = Child(tree.get(), kLostFiles);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->properties->GetStatus(), kStatusLostFolder);
  ExpectManifestFiles(tree.get(), dev, std::string(kLostFiles) + "/", std::string(kLostFiles) + "/#Dir1/");
}

TEST(NtfsFullScanReformat, SmallerClusterSizeLeavesTheOldVolumeAsACandidateOfItsOwn) {
  MemoryDev dev(Image("requick1k"));
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  ASSERT_EQ(r.candidates.size(), 2U);
  CSearchedNTFSPartitionInfo* fresh = Find(r.candidates, 0, 2);
  CSearchedNTFSPartitionInfo* old = Find(r.candidates, 0, 8);
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(old, nullptr);
  // The new volume: boot sectors, $MFT pair, its own $AttrDef.
  EXPECT_EQ(fresh->evidence, 0x01 | 0x02 | 0x04);
  EXPECT_EQ(fresh->score, 60);
  // The old one (4 KiB clusters): its folders' index blocks, and the old
  // $MFT / $MFTMirr pair that survived inside the old mirror (mkntfs put
  // the new mirror 6 sectors further), which names cluster 4 for the $MFT:
  // where the new $MFT pair lies. Its own score is lower, but the full scan
  // weighs the index blocks as well (2 x 15 each): it ranks first and is
  // chosen; the new volume, over the same sectors, stays in the list.
  EXPECT_EQ(old->evidence, 0x04 | 0x20);
  EXPECT_EQ(old->indexMatches, 2);
  EXPECT_EQ(old->score, 30);
  EXPECT_EQ(old->originalFirstSector, 0);
  EXPECT_GT(CandidateEvidence(*old), CandidateEvidence(*fresh));
  ScoredCandidateList scored = ScoreCandidates(std::move(r.candidates));
  ASSERT_EQ(scored.size(), 2U);
  EXPECT_EQ(scored[0].partition->sectorsPerCluster, 8);
  EXPECT_GT(scored[0].score, scored[1].score);
  SelectCandidates(scored, dev.GetSectorCount());
  EXPECT_TRUE(scored[0].selected);
  EXPECT_FALSE(scored[1].selected);  // same sectors

  // The old candidate's tree: every old file, by its old name and folder,
  // with its bytes read on the 4 KiB grid. The candidate has no $MFT record
  // of its own (its $MFT records were overwritten), so its records are not
  // attached to a store: all of them are arranged in the lost-files folder
  // by the numbers in their headers.
  EXPECT_EQ(old->mftRecordSector, -1);
  EXPECT_EQ(old->attachToMftStores, 0);
  TreePtr tree = Build(ntfs, scored[0].partition.get(), dev);
  ASSERT_TRUE(tree);
  ExpectManifestFiles(tree.get(), dev, std::string(kLostFiles) + "/", std::string(kLostFiles) + "/#Dir1/");
}

// ---- damaged volumes ----

TEST(NtfsFullScanDamaged, FirstSectorsOverwrittenTheMftPairFindsTheStart) {
  std::vector<std::uint8_t> bytes = Image("intact");
  std::fill(bytes.begin(), bytes.begin() + 16 * kSector, std::uint8_t{0xE5});
  MemoryDev dev(bytes);
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  CSearchedNTFSPartitionInfo* c = Find(r.candidates, 0, 8);
  ASSERT_NE(c, nullptr);
  // The $MFT records lie before their $MFTMirr copy: the pair agrees (0x04
  // instead of 0x08), and the backup boot sector at the end is still there.
  EXPECT_EQ(c->evidence, 0x02 | 0x04 | 0x20);
  EXPECT_GE(c->score, 30);
  EXPECT_EQ(c->mftRecordSector, kMftSector);
  TreePtr tree = Build(ntfs, c, dev);
  ASSERT_TRUE(tree);
  EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"Old Photos");
  EXPECT_EQ(Child(tree.get(), kLostFiles), nullptr);
  ExpectManifestFiles(tree.get(), dev, "", "");
}

TEST(NtfsFullScanDamaged, MftRecordDestroyedTheMirrorCopyServesAsTheStore) {
  std::vector<std::uint8_t> bytes = Image("intact");
  std::fill(bytes.begin() + kMftSector * kSector, bytes.begin() + (kMftSector + 2) * kSector, std::uint8_t{0});
  MemoryDev dev(bytes);
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  CSearchedNTFSPartitionInfo* c = Find(r.candidates, 0, 8);
  ASSERT_NE(c, nullptr);
  // Without the $MFT record only the copy inside the mirror is seen: the
  // mirror reading of that pair (0x10) and no agreement.
  EXPECT_EQ(c->evidence, 0x01 | 0x02 | 0x10 | 0x20);
  EXPECT_GT(c->mftRecordSector, kMftSector);  // the copy in the mirror
  // The $AttrDef record is looked for 8 sectors after that copy, where the
  // mirror (records 0 to 3) has none: no $AttrDef weight.
  EXPECT_EQ(c->attrDefMatches, 0);
  EXPECT_EQ(c->score, 30);
  TreePtr tree = Build(ntfs, c, dev);
  ASSERT_TRUE(tree);
  EXPECT_EQ(Child(tree.get(), kLostFiles), nullptr);
  ExpectManifestFiles(tree.get(), dev, "", "");
}

TEST(NtfsFullScanDisk, VolumeInsideADiskWithoutPartitionTableIsFoundAtItsStart) {
  // A disk of 12 MiB with the volume at 1 MiB (the usual alignment) and its
  // partition table zeroed.
  const std::int64_t start = 2048;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(12) << 20, 0);
  const std::vector<std::uint8_t> volume = Image("intact");
  std::copy(volume.begin(), volume.end(), bytes.begin() + start * static_cast<std::int64_t>(kSector));
  MemoryDev dev(bytes);
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  CSearchedNTFSPartitionInfo* c = Find(r.candidates, start, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->evidence, 0x01 | 0x02 | 0x04 | 0x20);
  EXPECT_EQ(c->mftRecordSector, start + kMftSector);
  TreePtr tree = Build(ntfs, c, dev);
  ASSERT_TRUE(tree);
  ExpectManifestFiles(tree.get(), dev, "", "");
}

TEST(NtfsFoundTreeDuplicates, AnOldCopyOfARecordElsewhereInThePartitionIsShownOnce) {
  // IMG_0001.JPG's record copied to a free area near the end of the volume
  // (as an old copy of the MFT would be): same number, name, parent and
  // extents. It is shown once, at its place in its folder.
  std::vector<std::uint8_t> bytes = Image("intact");
  std::uint64_t recordSector = 0;
  {
    MemoryDev dev(bytes);
    CNTFSSearchController ntfs;
    ScanResult r = Scan(ntfs, dev);
    ASSERT_EQ(r.candidates.size(), 1U);
    TreePtr tree = Build(ntfs, r.candidates[0].get(), dev);
    ASSERT_TRUE(tree);
    ASSERT_TRUE(Files(tree.get()).at("DCIM/100CANON/IMG_0001.JPG")->properties->GetRecordSector(recordSector));
  }
  const std::size_t copyAt = 16000 * kSector;
  ASSERT_TRUE(
      std::all_of(bytes.begin() + copyAt, bytes.begin() + copyAt + 1024, [](std::uint8_t b) { return b == 0; }));
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(recordSector * kSector),
            bytes.begin() + static_cast<std::ptrdiff_t>((recordSector + 2) * kSector), bytes.begin() + copyAt);
  MemoryDev dev(bytes);
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  TreePtr tree = Build(ntfs, r.candidates[0].get(), dev);
  ASSERT_TRUE(tree);
  EXPECT_EQ(Child(tree.get(), kLostFiles), nullptr);
  int seen = 0;
  for (const auto& [path, node] : Files(tree.get())) seen += NameOf(node) == "IMG_0001.JPG";
  EXPECT_EQ(seen, 1);
  ExpectManifestFiles(tree.get(), dev, "", "");
}

// ---- chunks ----

// Drives the controller by hand with chunks of the given size.
PartitionCandidateList ScanInChunks(CNTFSSearchController& ntfs, IStorageDev& dev, std::uint64_t chunk,
                                    std::uint64_t skipAfter = 0) {
  ntfs.SetDevice(&dev);
  ntfs.SetChunkSectors(static_cast<int>(chunk));
  ntfs.BeginSearch();
  ScanCounters counters;
  const std::uint64_t total = dev.GetSectorCount();
  for (std::uint64_t s = 0; s < total; s += chunk) {
    // With skipAfter, one chunk past it is left out (a gap).
    if (skipAfter && s > skipAfter && s <= skipAfter + chunk) continue;
    ntfs.SearchChunk(s, std::min(chunk, total - s), counters);
  }
  ntfs.EndSearch();
  PartitionCandidateList out;
  ntfs.GetFoundPartitions(out);
  return out;
}

TEST(NtfsFullScanChunks, StructuresCutByAChunkEndAreCompletedFromTheNext) {
  MemoryDev dev(Image("intact"));
  // Odd chunk sizes cut file records (2 sectors) and index blocks (8) at
  // many places; every size finds what the 6144-sector scan finds.
  for (std::uint64_t chunk : {8, 13, 61, 6144}) {
    CNTFSSearchController ntfs;
    PartitionCandidateList list = ScanInChunks(ntfs, dev, chunk);
    ASSERT_EQ(list.size(), 1U) << chunk;
    auto* c = static_cast<CSearchedNTFSPartitionInfo*>(list[0].get());
    EXPECT_EQ(c->evidence, 0x27) << chunk;
    EXPECT_EQ(c->score, 60) << chunk;
    TreePtr tree = Build(ntfs, c, dev);
    ASSERT_TRUE(tree) << chunk;
    EXPECT_EQ(Files(tree.get()).size(), TskPaths().size()) << chunk;
  }
}

TEST(NtfsFullScanChunks, APartLeftBeforeAGapIsDropped) {
  MemoryDev dev(Image("intact"));
  // 3-sector chunks with the chunk after sector 33 left out: the $MFT
  // record at 32 is cut after its first sector and never completed, so
  // the pair at the volume start is not seen there.
  CNTFSSearchController ntfs;
  PartitionCandidateList list = ScanInChunks(ntfs, dev, 3, 31);
  CSearchedNTFSPartitionInfo* c = Find(list, 0, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->evidence & 0x04, 0);
  EXPECT_NE(c->evidence & 0x10, 0);
}

// ---- the tree's record stores ----

// A copy of the intact volume's candidate with other tree options or start.
struct TreeCase {
  const char* name;
  std::int64_t shift;  // sectors added to the first sector
  int attach;
  int require;
  bool built;
  bool everythingLost;
};
class NtfsFoundTreeStores : public ::testing::TestWithParam<TreeCase> {};

TEST_P(NtfsFoundTreeStores, RecordsGoToTheStoreThatHoldsThemOrAreLost) {
  const TreeCase& k = GetParam();
  MemoryDev dev(Image("intact"));
  CNTFSSearchController ntfs;
  ScanResult r = Scan(ntfs, dev);
  ASSERT_EQ(r.candidates.size(), 1U);
  CSearchedNTFSPartitionInfo c = *static_cast<CSearchedNTFSPartitionInfo*>(r.candidates[0].get());
  c.firstSector += k.shift;
  c.sectorCount -= k.shift;
  c.attachToMftStores = k.attach;
  c.requireMftStore = k.require;
  TreePtr tree = Build(ntfs, &c, dev);
  ASSERT_EQ(static_cast<bool>(tree), k.built);
  if (!tree) return;
  const CFileNode* lost = Child(tree.get(), kLostFiles);
  if (!k.everythingLost) {
    EXPECT_EQ(lost, nullptr);
    EXPECT_NE(Child(tree.get(), "DCIM"), nullptr);
    return;
  }
  // Every record is loose: arranged by the numbers in their own headers,
  // the folders of the old root at the top of the lost-files folder, the
  // files of the root grouped into "#Dir1".
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(tree->firstChild, lost);
  EXPECT_EQ(lost->nextSibling, nullptr);
  const std::map<std::string, const CFileNode*> files = Files(tree.get());
  EXPECT_EQ(files.count("LostFiles/DCIM/101CANON/Tiefer Ordner/Großmutter am Strand – Sommer.jpg"), 1U);
  EXPECT_EQ(files.count("LostFiles/#Dir1/root-photo.jpg"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsFoundTreeStores,
                         ::testing::Values(TreeCase{"AsFound", 0, 1, 0, true, false},
                                           // The $MFT record no longer sits at the start + its
                                           // cluster: no store fits.
                                           TreeCase{"ShiftedByOneCluster", 8, 1, 0, true, true},
                                           // Records of no store are dropped: nothing is left.
                                           TreeCase{"ShiftedRequiringAStore", 8, 1, 1, false, false},
                                           // Stores not used: every record is loose.
                                           TreeCase{"NotAttached", 0, 0, 0, true, true}),
                         [](const ::testing::TestParamInfo<TreeCase>& p) { return std::string(p.param.name); });

// ---- carved files ----

class NtfsFullScanRaw : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetScanOptions(); }
  void TearDown() override { GetScanOptions() = saved_; }
  ScanOptions saved_;
};

TEST_F(NtfsFullScanRaw, CarvedFilesCountWhereARecordNamesThemAndShowWhereNoFileIs) {
  const FileTypeEntry* jpg = FindFileTypeOfName(u"IMG_0001.JPG");
  ASSERT_NE(jpg, nullptr);
  GetScanOptions().rawFileTypes = {jpg->type};
  MemoryDev dev(Image("intact"));
  // Where the files begin, from a first scan.
  std::uint64_t photo = 0, other = 0;
  {
    CNTFSSearchController ntfs;
    ScanResult r = Scan(ntfs, dev);
    ASSERT_EQ(r.candidates.size(), 1U);
    TreePtr tree = Build(ntfs, r.candidates[0].get(), dev);
    ASSERT_TRUE(tree);
    const std::map<std::string, const CFileNode*> files = Files(tree.get());
    photo = static_cast<std::uint64_t>(
        files.at("DCIM/100CANON/IMG_0001.JPG")->properties->GetDataRunList()->Runs().at(0).start * 8);
    other = static_cast<std::uint64_t>(
        files.at("Documents/archive.bin")->properties->GetDataRunList()->Runs().at(0).start * 8);
  }
  RawFileSet found;
  auto add = [&](std::uint64_t sector, int type) {
    auto info = std::make_unique<CRawFileInfo>();
    info->startSector = sector;
    info->size = 3000;
    info->type = type;
    found.insert(std::move(info));
  };
  add(photo, jpg->type);      // where IMG_0001.JPG begins: counts
  add(other, jpg->type);      // archive.bin: not a JPEG by its name
  add(photo + 1, jpg->type);  // inside a used cluster, not at its start
  add(16000, jpg->type);      // clusters no file uses
  CRawFileSetIterator iterator(&found);
  CNTFSSearchController ntfs;
  CIntelligentSearchController scan;
  scan.AddController(&ntfs);
  scan.SetDevice(&dev);
  scan.SetRawFileIterator(&iterator);
  ASSERT_TRUE(scan.RunScan(nullptr));
  PartitionCandidateList list;
  scan.CollectFoundPartitions(list);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0]->rawFileMatches, 1);
  TreePtr tree = Build(ntfs, list[0].get(), dev);
  ASSERT_TRUE(tree);
  // Only the carved file in free clusters is added, below the RAW folder.
  int carved = 0;
  for (const auto& [path, node] : Files(tree.get()))
    if (node->properties->GetStatus() == kStatusCarved && !node->properties->IsDirectory()) {
      ++carved;
      EXPECT_EQ(node->properties->GetDataRunList()->Runs().at(0).start, 16000) << path;
    }
  EXPECT_EQ(carved, 1);
}

}  // namespace
}  // namespace tarnwick
