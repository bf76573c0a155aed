#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "ScanTestUtil.h"

namespace tarnwick {
namespace {

// The tree of the table below, with every node reachable by index:
//
//   R  file-system root
//   ├ D   folder: f1 100 B, f2 200 B compressed, f3 300 B encrypted
//   ├ f4  50 B
//   ├ N   nested file system
//   │ └ E folder: f5 1000 B, f6 2000 B
//   └ Empty folder without children
enum Index { R, D, F1, F2, F3, F4, N, E, F5, F6, Empty, kNodeCount };

struct Sample {
  TreePtr tree;
  std::array<CFileNode*, kNodeCount> nodes{};

  CFileSystemNode& Root() const { return static_cast<CFileSystemNode&>(*nodes[R]); }
  CFileSystemNode& Nested() const { return static_cast<CFileSystemNode&>(*nodes[N]); }

  // Check states as one digit per node in Index order.
  std::string States() const {
    std::string s;
    for (CFileNode* n : nodes) s += static_cast<char>('0' + n->properties->GetCheckState());
    return s;
  }
  void SetStates(const std::string& s) {
    for (std::size_t i = 0; i < kNodeCount; ++i) nodes[i]->properties->SetCheckState(s[i] - '0');
  }
};

Sample MakeSample() {
  Sample s;
  auto fileSystem = [](const char16_t* name) {
    return new CFileSystemNode(new CMyFileProperties(name, kAttrDirectory));
  };
  auto folder = [](const char16_t* name) { return new CFileNode(new CMyFileProperties(name, kAttrDirectory)); };
  auto file = [](const char16_t* name, std::int64_t size, std::uint16_t attributes = 0) {
    auto* p = new CMyFileProperties(name, attributes);
    p->SetSize(size);
    return new CFileNode(p);
  };
  s.nodes = {fileSystem(u"Root"), folder(u"D"),         file(u"f1", 100), file(u"f2", 200, kAttrCompressed),
             file(u"f3", 300, kAttrEncrypted), file(u"f4", 50), fileSystem(u"1 NTFS"), folder(u"E"),
             file(u"f5", 1000), file(u"f6", 2000), folder(u"Empty")};
  s.tree.reset(s.nodes[R]);
  for (Index child : {D, F4, N, Empty}) s.nodes[R]->AddChild(s.nodes[child]);
  for (Index child : {F1, F2, F3}) s.nodes[D]->AddChild(s.nodes[child]);
  s.nodes[N]->AddChild(s.nodes[E]);
  for (Index child : {F5, F6}) s.nodes[E]->AddChild(s.nodes[child]);
  return s;
}

SelectionStats StatsOf(const CFileSystemNode& fs) {
  SelectionStats out;
  EXPECT_TRUE(fs.GetSelectionStats(out));
  return out;
}

struct Expected {
  std::int32_t files;
  std::int64_t size;
  std::int32_t compressed;
  std::int32_t encrypted;
};

struct SelectionCase {
  const char* what;
  const char* before;  // states, R D f1 f2 f3 f4 N E f5 f6 Empty
  Index target;
  bool onlyThisNode;
  int state;
  const char* after;
  Expected root;    // selected counts of R afterwards
  Expected nested;  // selected counts of N afterwards
};

const SelectionCase kCases[] = {
    {"toggling a selected file selects nothing else", "11200200000", F1, false, kCheckToggle, "10000200000",
     {1, 50, 0, 0}, {0, 0, 0, 0}},
    {"toggling a partly selected folder adds only the unselected files", "11200000000", D, false, kCheckToggle,
     "12222000000", {3, 600, 1, 1}, {0, 0, 0, 0}},
    {"deselecting a compressed file drops the compressed count", "11022000000", F2, false, kCheckToggle,
     "11002000000", {1, 300, 0, 1}, {0, 0, 0, 0}},
    {"explicit 2 on a selected file keeps it selected", "11200000000", F1, false, kCheckSelected, "11200000000",
     {1, 100, 0, 0}, {0, 0, 0, 0}},
    {"explicit 0 on an unselected file changes nothing", "11200000000", F2, false, kCheckNone, "11200000000",
     {1, 100, 0, 0}, {0, 0, 0, 0}},
    {"explicit 0 on a partly selected folder clears it", "11200200000", D, false, kCheckNone, "10000200000",
     {1, 50, 0, 0}, {0, 0, 0, 0}},
    {"explicit 2 on an unselected folder selects all of it", "00000000000", D, false, kCheckSelected,
     "12222000000", {3, 600, 1, 1}, {0, 0, 0, 0}},
    {"a file in a nested file system moves both statistics; all children partly gives partly", "00000000000", F5,
     false, kCheckToggle, "10000011200", {1, 1000, 0, 0}, {1, 1000, 0, 0}},
    {"every child selected gives selected up to the root", "12222200002", N, false, kCheckToggle, "22222222222",
     {6, 3650, 1, 1}, {2, 3000, 0, 0}},
    {"toggling the root selects everything, nested file systems included", "00000000000", R, false, kCheckToggle,
     "22222222222", {6, 3650, 1, 1}, {2, 3000, 0, 0}},
    {"toggling the selected root clears everything", "22222222222", R, false, kCheckToggle, "00000000000",
     {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"only this node: the folder alone changes, statistics stay", "00000000000", D, true, kCheckToggle,
     "02000000000", {0, 0, 0, 0}, {0, 0, 0, 0}},
};

TEST(SelectionTest, ApplyCheckStateTable) {
  for (const SelectionCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Sample s = MakeSample();
    s.SetStates(c.before);
    s.Root().RecountSelectionStats();
    s.Nested().RecountSelectionStats();

    EXPECT_TRUE(s.Root().ApplyCheckState(s.nodes[c.target], c.onlyThisNode, c.state));
    EXPECT_EQ(s.States(), c.after);

    for (auto [fs, want] : {std::pair{&s.Root(), c.root}, std::pair{&s.Nested(), c.nested}}) {
      const SelectionStats got = StatsOf(*fs);
      EXPECT_EQ(got.selectedFiles, want.files);
      EXPECT_EQ(got.selectedSize, want.size);
      EXPECT_EQ(got.selectedCompressed, want.compressed);
      EXPECT_EQ(got.selectedEncrypted, want.encrypted);
      // The unselected totals never move.
      EXPECT_EQ(got.files, fs == &s.Root() ? 6 : 2);
      EXPECT_EQ(got.totalSize, fs == &s.Root() ? 3650 : 3000);
      if (!c.onlyThisNode) {
        EXPECT_EQ(got, CountSelectionStats(fs));
      }
    }
  }
}

TEST(SelectionTest, RecountCountsFilesOnly) {
  Sample s = MakeSample();
  s.SetStates("22222222222");
  s.Root().RecountSelectionStats();
  const SelectionStats expected{6, 6, 3650, 3650, 1, 1, 1, 1};
  EXPECT_EQ(StatsOf(s.Root()), expected);
  EXPECT_FALSE(s.Root().ApplyCheckState(nullptr, false, kCheckToggle));
}

// Sizes read from a damaged volume may be anything up to 2^63 - 1: the byte
// sums stop at the largest value instead of overflowing, when counted and
// when a selection adds or removes them.
TEST(SelectionTest, HugeSizesSaturateTheSums) {
  Sample s = MakeSample();
  static_cast<CMyFileProperties*>(s.nodes[F5]->properties)->SetSize(INT64_MAX);
  static_cast<CMyFileProperties*>(s.nodes[F6]->properties)->SetSize(INT64_MAX - 1);
  s.SetStates("22222222222");
  s.Root().RecountSelectionStats();
  s.Nested().RecountSelectionStats();
  EXPECT_EQ(StatsOf(s.Root()).totalSize, INT64_MAX);
  EXPECT_EQ(StatsOf(s.Root()).selectedSize, INT64_MAX);
  EXPECT_EQ(StatsOf(s.Nested()).totalSize, INT64_MAX);

  EXPECT_TRUE(s.Root().ApplyCheckState(s.nodes[R], false, kCheckNone));
  EXPECT_EQ(StatsOf(s.Root()).selectedSize, 0);
  EXPECT_TRUE(s.Root().ApplyCheckState(s.nodes[R], false, kCheckSelected));
  EXPECT_EQ(StatsOf(s.Root()).selectedSize, INT64_MAX);
  EXPECT_TRUE(s.Root().ApplyCheckState(s.nodes[E], false, kCheckNone));
  EXPECT_GE(StatsOf(s.Root()).selectedSize, 0);
}

TEST(SelectionTest, DirectoryStatesFromChildren) {
  Sample s = MakeSample();
  // f1 selected, f2 partly (as if it were a folder), Empty selected without
  // children, E's children all selected.
  s.SetStates("00210000222");
  RecomputeDirectoryStates(s.nodes[R]);
  // D partly, E selected, N (one child, selected) selected, Empty keeps 2,
  // R: D partly, N and Empty selected, f4 not -> partly.
  EXPECT_EQ(s.States(), "11210022222");

  s.SetStates("00000000000");
  s.nodes[D]->properties->SetCheckState(kCheckPartly);
  s.nodes[N]->properties->SetCheckState(kCheckPartly);
  s.nodes[F4]->properties->SetCheckState(kCheckPartly);
  s.nodes[Empty]->properties->SetCheckState(kCheckPartly);
  UpdateStateFromChildren(s.nodes[R]);
  EXPECT_EQ(s.nodes[R]->properties->GetCheckState(), kCheckPartly);  // all children partly
  s.SetStates("20000000000");
  UpdateStateFromChildren(s.nodes[R]);
  EXPECT_EQ(s.nodes[R]->properties->GetCheckState(), kCheckNone);
}

// A random tree with nested file systems, random toggles and explicit
// states: after every change the kept statistics of every file-system node
// agree with a fresh count, and every folder's state agrees with its children.
TEST(SelectionTest, IncrementalStatisticsAgreeWithRecount) {
  std::mt19937 rng(20240611);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  auto* rootProps = new CMyFileProperties(u"Root", kAttrDirectory);
  TreePtr tree(new CFileSystemNode(rootProps));
  std::vector<CFileNode*> all{tree.get()};
  std::vector<CFileNode*> containers{tree.get()};
  std::vector<CFileSystemNode*> fileSystems{static_cast<CFileSystemNode*>(tree.get())};
  for (int i = 0; i < 300; ++i) {
    CFileNode* parent = containers[static_cast<std::size_t>(pick(static_cast<int>(containers.size())))];
    const int kind = pick(10);
    CFileNode* node = nullptr;
    if (kind == 0) {
      auto* fs = new CFileSystemNode(new CMyFileProperties(u"fs", kAttrDirectory));
      fileSystems.push_back(fs);
      node = fs;
    } else if (kind <= 3) {
      node = new CFileNode(new CMyFileProperties(u"dir", kAttrDirectory));
    } else {
      const std::uint16_t attributes = kind == 4 ? kAttrCompressed : kind == 5 ? kAttrEncrypted : 0;
      auto* p = new CMyFileProperties(u"file", attributes);
      p->SetSize(pick(100000));
      node = new CFileNode(p);
    }
    parent->AddChild(node);
    all.push_back(node);
    if (node->properties->IsDirectory()) containers.push_back(node);
  }
  for (CFileSystemNode* fs : fileSystems) fs->RecountSelectionStats();

  const int states[] = {kCheckToggle, kCheckToggle, kCheckNone, kCheckSelected};
  for (int step = 0; step < 400; ++step) {
    CFileNode* target = all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))];
    ASSERT_TRUE(ApplyCheckState(target, false, states[pick(4)]));
    for (CFileSystemNode* fs : fileSystems) {
      SelectionStats kept;
      fs->GetSelectionStats(kept);
      ASSERT_EQ(kept, CountSelectionStats(fs)) << "step " << step;
    }
    std::vector<int> before;
    for (CFileNode* n : all) before.push_back(n->properties->GetCheckState());
    RecomputeDirectoryStates(tree.get());
    for (std::size_t i = 0; i < all.size(); ++i)
      ASSERT_EQ(all[i]->properties->GetCheckState(), before[i]) << "step " << step << " node " << i;
  }
  SelectionStats total;
  static_cast<CFileSystemNode*>(tree.get())->GetSelectionStats(total);
  EXPECT_GT(total.files, 0);
}

}  // namespace
}  // namespace tarnwick
