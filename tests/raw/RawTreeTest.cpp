/*
 * Checks how a set of raw file records becomes a browsable tree of type folders, number groups and
 * files. The tests describe records as plain hits, turn them into a set and hand it to the
 * builder, with a cluster bitmap or a progress callback where the case needs one. They then walk
 * the result through its child and sibling links. New nodes go to the front of a child list, so
 * the expected names run backwards, and several checks reach a node by relying on that order. The
 * picked types are global state, so a ScopedRawTypes has to be alive while a tree is built.
 */
#include "raw/RawTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "core/Text.h"
#include "core/Texts.h"

namespace tarnwick {
namespace {

using test::ScopedRawTypes;

// One record in short form: start counts sectors, size counts bytes, and a size of 0 stands for a
// file whose end was not found.
struct Hit {
  std::uint64_t start;
  std::uint64_t size;
  int type;
};

// The set takes ownership of the records, so it has to outlive the iterator that Build places on
// it. The order of the hits does not matter to the tests: file numbers follow the start sector.
RawFileSet MakeSet(const std::vector<Hit>& hits) {
  RawFileSet set;
  for (const Hit& h : hits) {
    auto record = std::make_unique<CRawFileInfo>();
    record->startSector = h.start;
    record->size = h.size;
    record->type = h.type;
    set.insert(std::move(record));
  }
  return set;
}

std::string NameOf(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }

// Names of a node's children, in list order (newest first).
std::vector<std::string> ChildNames(const CFileNode* node) {
  std::vector<std::string> names;
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) names.push_back(NameOf(c));
  return names;
}

int ChildCount(const CFileNode* node) {
  int n = 0;
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) ++n;
  return n;
}

// The iterator is a local, so the builder has to be finished with it when it returns, even when
// background asks for a thread of its own.
FileSystemTreePtr Build(RawFileSet& set, const IIsClusterUsed* used = nullptr, IDIRBuildCallback* callback = nullptr,
                        bool background = false) {
  CRawFileSetIterator files(&set);
  return BuildRawFileTree(nullptr, &files, used, callback, background);
}

// Notes what the builder reports and can cancel it in two ways: through Advance once enough
// progress is counted, or through PollCancel from the start. Ids it does not replace fall through
// to the texts of the base class.
class RecordingCallback : public IDIRBuildCallback {
 public:
  int BeginStage(std::u16string_view text, std::int64_t total) override {
    stage = ToUtf8(text);
    stageTotal = total;
    return 0;
  }
  int Advance(std::int64_t n) override {
    advanced += n;
    // A negative cancelAfter switches this off. With 2, the call that brings the sum to 2 is the
    // one that answers with the cancel code.
    return (cancelAfter >= 0 && advanced >= cancelAfter) ? kBuildCancelled : 0;
  }
  int SetPosition(std::int64_t) override { return 0; }
  int ResetProgress() override {
    ++resets;
    return 0;
  }
  int PollCancel() override { return cancelNow ? kBuildCancelled : 0; }
  std::u16string LoadText(int id) override {
    if (id == kTextRawFiles) return u"Gefundene Dateien";
    if (id == 137 && emptyJpegDescription) return u"";
    return IDIRBuildCallback::LoadText(id);
  }

  std::string stage;
  // Starts at -1, which no real total can be, so a missing BeginStage shows up in a comparison.
  std::int64_t stageTotal = -1;
  std::int64_t advanced = 0;
  std::int64_t cancelAfter = -1;
  bool cancelNow = false;
  bool emptyJpegDescription = false;
  int resets = 0;
};

TEST(RawTreeTest, RootFoldersAndFiles) {
  ScopedRawTypes types({32, 8});
  RawFileSet set = MakeSet({
      {100, 1000, 32},
      {50, 513, 32},
      {70, 10, 8},
      {80, 0, 32},     // never sized
      {90, 4000, 46},  // PNG is not picked
  });
  FileSystemTreePtr root = Build(set);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(NameOf(root.get()), "Raw Files");
  EXPECT_EQ(root->GetFileSystemType(), kFsRaw);
  // Preset to a wrong value, so the check for 0 proves that the call wrote it.
  std::uint64_t first = 99;
  int spc = 0;
  EXPECT_TRUE(root->GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(spc, 1);
  EXPECT_EQ(root->properties->GetAttributes(), kAttrDirectory);
  EXPECT_EQ(root->properties->GetStatus(), kStatusCarved);
  EXPECT_EQ(root->properties->GetDataRunList(), nullptr);

  EXPECT_EQ(ChildNames(root.get()), (std::vector<std::string>{"Bitmap file(.bmp)", "JPEG Graphics file(.jpg.jpeg)"}));
  const CFileNode* jpegs = root->firstChild->nextSibling;
  EXPECT_EQ(jpegs->properties->GetAttributes(), kAttrDirectory);
  EXPECT_EQ(jpegs->properties->GetStatus(), kStatusCarved);
  // The hit at sector 50 was listed second, yet it is FILE001 because it starts before the one at
  // 100.
  EXPECT_EQ(ChildNames(jpegs), (std::vector<std::string>{"FILE002.JPG", "FILE001.JPG"}));
  EXPECT_EQ(ChildNames(root->firstChild), (std::vector<std::string>{"FILE001.BMP"}));

  IFileProperties& file = *jpegs->firstChild->nextSibling->properties;  // FILE001.JPG
  EXPECT_EQ(file.GetSize(), 513);
  EXPECT_EQ(file.GetAttributes(), kAttrArchive);
  EXPECT_EQ(file.GetStatus(), kStatusCarved);
  EXPECT_EQ(file.GetAvailableFields(), kFieldsCarvedFile);
  // Preset to 1, so reading 0 shows that the call stored an empty time.
  FileTime t = 1;
  file.GetWriteTime(t);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(file.SetMark(7), 1);
  EXPECT_EQ(file.GetMark(), 7);
  ASSERT_NE(file.GetDataRunList(), nullptr);
  // Runs are in whole 512-byte sectors, rounded up: 513 bytes need 2 sectors, and so do the 1000
  // bytes of the next file.
  EXPECT_EQ(file.GetDataRunList()->Runs(), (std::vector<DataRun>{{50, 2}}));
  EXPECT_FALSE(file.GetDataRunList()->IsResident());
  EXPECT_EQ(jpegs->firstChild->properties->GetDataRunList()->Runs(), (std::vector<DataRun>{{100, 2}}));

  SelectionStats stats;
  root->GetSelectionStats(stats);
  // Folders are not counted, and neither are the unsized and unpicked records: 1000 + 513 + 10 =
  // 1523.
  EXPECT_EQ(stats.files, 3);
  EXPECT_EQ(stats.totalSize, 1523);
}

TEST(RawTreeTest, GroupsOfThreeHundred) {
  ScopedRawTypes types({32});
  // Grouping begins with the 300th file: 299 files lie directly in the type folder, 300 fill one
  // group, and the 301st opens a second one, named as a range even for a single file.
  const struct {
    int files;
    std::vector<std::string> groups;  // children of the type folder, newest first; empty: files directly
  } cases[] = {
      {1, {}},
      {299, {}},
      {300, {"1-300"}},
      {301, {"301-301", "1-300"}},
      {450, {"301-450", "1-300"}},
      {600, {"301-600", "1-300"}},
      {601, {"601-601", "301-600", "1-300"}},
      {900, {"601-900", "301-600", "1-300"}},
  };
  for (const auto& c : cases) {
    std::vector<Hit> hits;
    // The starts lie 3 sectors apart and 1000 bytes fill 2, so the files do not overlap.
    for (int i = 0; i < c.files; ++i) hits.push_back({static_cast<std::uint64_t>(10 + 3 * i), 1000, 32});
    RawFileSet set = MakeSet(hits);
    FileSystemTreePtr root = Build(set);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(ChildCount(root.get()), 1) << c.files << ": one folder for the type";
    const CFileNode* folder = root->firstChild;
    EXPECT_EQ(NameOf(folder), "JPEG Graphics file(.jpg.jpeg)");
    if (c.groups.empty()) {
      EXPECT_EQ(ChildCount(folder), c.files);
      // Numbers are padded to three digits, so 1 gives FILE001.JPG and 299 gives FILE299.JPG.
      EXPECT_EQ(NameOf(folder->firstChild), "FILE" + std::string(c.files < 10 ? "00" : c.files < 100 ? "0" : "") +
                                                std::to_string(c.files) + ".JPG");
      continue;
    }
    EXPECT_EQ(ChildNames(folder), c.groups) << c.files;
    int total = 0;
    for (const CFileNode* g = folder->firstChild; g; g = g->nextSibling) {
      EXPECT_EQ(g->properties->GetAttributes(), kAttrDirectory);
      total += ChildCount(g);
    }
    // The sum over the groups shows that splitting neither drops a file nor lists one twice.
    EXPECT_EQ(total, c.files);
    // The newest group's first child is the last file; the oldest group
    // holds FILE001 to FILE300.
    EXPECT_EQ(NameOf(folder->firstChild->firstChild), "FILE" + std::to_string(c.files) + ".JPG");
    // The oldest group is the last sibling, because newer ones are put in front of it.
    const CFileNode* oldest = folder->firstChild;
    while (oldest->nextSibling) oldest = oldest->nextSibling;
    EXPECT_EQ(ChildCount(oldest), 300);
    EXPECT_EQ(NameOf(oldest->firstChild), "FILE300.JPG");
  }
}

TEST(RawTreeTest, ClusterBitmapLeavesOutFilesOfTheFileSystem) {
  ScopedRawTypes types({32});
  // Partition from sector 1000, 8-sector clusters, 100 clusters; cluster 2
  // (sectors 1016 to 1023) is used.
  ClusterBits bits(2, 0);
  CClusterUseBitMap map(bits, 1000, 8, 100);
  map.MarkCluster(2);
  // The cluster is (sector - 1000) / 8: 1016 and 1023 both give 2, 1024 gives 3, 1799 gives 99,
  // the last one, and 1800 gives 100, which is out of range and counts as used.
  RawFileSet set = MakeSet({
      {500, 100, 32},   // before the partition: counts as used
      {1016, 100, 32},  // used cluster
      {1023, 100, 32},  // same cluster
      {1024, 100, 32},  // free
      {1500, 0, 32},    // free but never sized
      {1799, 100, 32},  // last cluster, free
      {1800, 100, 32},  // beyond the partition
  });
  RecordingCallback callback;
  FileSystemTreePtr root = Build(set, &map, &callback);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(ChildCount(root.get()), 1);
  EXPECT_EQ(ChildNames(root->firstChild), (std::vector<std::string>{"FILE002.JPG", "FILE001.JPG"}));
  // FILE002 heads the list, and it is the hit at 1799.
  EXPECT_EQ(root->firstChild->firstChild->properties->GetDataRunList()->Runs()[0].start, 1799);
  EXPECT_EQ(callback.stage, "Dispose RAW files...");
  EXPECT_EQ(callback.stageTotal, 3) << "the records the bitmap lets through";
  // One less than the total: the unsized record at 1500 passes the bitmap but does not become a
  // file.
  EXPECT_EQ(callback.advanced, 2);
  EXPECT_EQ(callback.resets, 1);
  EXPECT_EQ(NameOf(root.get()), "Gefundene Dateien") << "names come from the interface texts";
}

TEST(RawTreeTest, CancelKeepsWhatWasBuilt) {
  ScopedRawTypes types({32});
  std::vector<Hit> hits;
  for (int i = 0; i < 10; ++i) hits.push_back({static_cast<std::uint64_t>(i), 10, 32});
  RawFileSet set = MakeSet(hits);

  RecordingCallback afterTwo;
  afterTwo.cancelAfter = 2;
  FileSystemTreePtr root = Build(set, nullptr, &afterTwo);
  ASSERT_NE(root, nullptr);
  // The file whose progress report triggers the cancel stays in the tree, so two are left, not
  // one.
  EXPECT_EQ(ChildNames(root->firstChild), (std::vector<std::string>{"FILE002.JPG", "FILE001.JPG"}));

  RecordingCallback atOnce;
  atOnce.cancelNow = true;
  root = Build(set, nullptr, &atOnce);
  ASSERT_NE(root, nullptr);
  // A cancel before the first file still yields a root, just without a type folder, and progress
  // is reset all the same.
  EXPECT_EQ(root->firstChild, nullptr);
  EXPECT_EQ(atOnce.resets, 1);
}

TEST(RawTreeTest, SwitchesAndNames) {
  std::vector<Hit> hits;
  for (int i = 0; i < 305; ++i) hits.push_back({static_cast<std::uint64_t>(i), 600, 32});
  RawFileSet set = MakeSet(hits);
  {
    ScopedRawTypes types({32});
    // Nothing in this test sets the option back, so the builds further down depend on
    // ScopedRawTypes for that.
    GetScanOptions().recoverRawFiles = 0;
    EXPECT_EQ(Build(set), nullptr);
  }
  ScopedRawTypes types({32});
  // Without an iterator there is no tree at all, unlike a cancelled build, which returns its root.
  EXPECT_EQ(BuildRawFileTree(nullptr, nullptr, nullptr, nullptr, false), nullptr);

  // A type whose description is empty is named after its extension.
  RecordingCallback callback;
  callback.emptyJpegDescription = true;
  FileSystemTreePtr root = Build(set, nullptr, &callback);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ChildNames(root.get()), (std::vector<std::string>{"JPG"}));

  // Built on a thread of its own, the tree is the same.
  FileSystemTreePtr here = Build(set);
  FileSystemTreePtr there = Build(set, nullptr, nullptr, true);
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(ChildNames(there->firstChild), ChildNames(here->firstChild));
  EXPECT_EQ(ChildNames(there->firstChild->firstChild), ChildNames(here->firstChild->firstChild));
  // Pins the names to fixed values, since two trees that were wrong in the same way would pass the
  // comparisons above.
  EXPECT_EQ(ChildNames(there->firstChild), (std::vector<std::string>{"301-305", "1-300"}));
}

}  // namespace
}  // namespace tarnwick
