/*
 * Checks the tree structure behind a scan: linking and unlinking of children, lookup of file
 * system data through ancestors, labels and descriptors, and freeing of whole trees. Each node has
 * a parent, a first child and a next sibling, plus a lastAdded pointer that RemoveChild must keep
 * valid. Nodes do not own their properties; FreeTree decides by a flag whether these are deleted
 * along with the nodes. Many tests use nodes on the stack, which must never be handed to FreeTree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ScanTestUtil.h"

namespace tarnwick {
namespace {

using test::LoggingNode;
using test::LoggingProperties;

// Follows the sibling links in list order, so comparing the result checks order and linkage
// together.
std::vector<CFileNode*> ChildrenOf(const CFileNode& node) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = node.firstChild; c; c = c->nextSibling) out.push_back(c);
  return out;
}

TEST(FileNodeTest, AddChildPrependsAndRemoveChildUnlinks) {
  CFileNode dir, a, b, c, stranger;
  dir.AddChild(&a);
  dir.AddChild(&b);
  dir.AddChild(&c);
  EXPECT_EQ(ChildrenOf(dir), (std::vector<CFileNode*>{&c, &b, &a}));
  EXPECT_EQ(dir.lastAdded, &c);
  EXPECT_EQ(a.parent, &dir);

  // Not a child: nothing changes.
  EXPECT_FALSE(dir.RemoveChild(&stranger));
  EXPECT_FALSE(dir.RemoveChild(nullptr));
  EXPECT_EQ(ChildrenOf(dir).size(), 3U);

  // Middle child: its predecessor is relinked, lastAdded stays.
  EXPECT_TRUE(dir.RemoveChild(&b));
  EXPECT_EQ(ChildrenOf(dir), (std::vector<CFileNode*>{&c, &a}));
  // The removed node's own links are cleared too; a stale nextSibling would drag the rest of the
  // old list along when walked.
  EXPECT_EQ(b.parent, nullptr);
  EXPECT_EQ(b.nextSibling, nullptr);
  EXPECT_EQ(dir.lastAdded, &c);

  // Removing the last added child (the head) leaves lastAdded at its
  // predecessor, which for the head is none.
  EXPECT_TRUE(dir.RemoveChild(&c));
  EXPECT_EQ(dir.lastAdded, nullptr);
  EXPECT_EQ(ChildrenOf(dir), (std::vector<CFileNode*>{&a}));

  // A lastAdded that is not the head: after removing the head, lastAdded
  // points at a later child; removing that one moves it to its predecessor.
  dir.AddChild(&b);  // b, a
  dir.AddChild(&c);  // c, b, a
  EXPECT_TRUE(dir.RemoveChild(&c));
  // Set by hand, because AddChild always makes the new child both head and lastAdded and so cannot
  // produce this state.
  dir.lastAdded = &a;
  EXPECT_TRUE(dir.RemoveChild(&a));
  EXPECT_EQ(dir.lastAdded, &b);
  EXPECT_EQ(ChildrenOf(dir), (std::vector<CFileNode*>{&b}));
  EXPECT_TRUE(dir.RemoveChild(&b));
  EXPECT_EQ(dir.firstChild, nullptr);
}

// AddChild first unlinks the node from its old parent. A node has only one nextSibling, so staying
// in two lists at once would corrupt both.
TEST(FileNodeTest, AddChildMovesANodeOutOfItsOldParent) {
  CFileNode first, second, a, b;
  first.AddChild(&a);
  first.AddChild(&b);
  second.AddChild(&b);
  EXPECT_EQ(ChildrenOf(first), (std::vector<CFileNode*>{&a}));
  EXPECT_EQ(ChildrenOf(second), (std::vector<CFileNode*>{&b}));
  EXPECT_EQ(b.parent, &second);
}

TEST(FileNodeTest, TypeAndLocationComeFromTheNearestFileSystemNode) {
  CFileNode loose, dir, file;
  dir.AddChild(&file);
  // Without a file-system node among the ancestors the type is unknown and no location is found.
  EXPECT_EQ(file.GetFileSystemType(), kFsUnknown);
  EXPECT_EQ(loose.GetFileSystemType(), kFsUnknown);
  // Preset to 99 so that the zeros below prove that the outputs are cleared on failure and not
  // left untouched.
  std::uint64_t first = 99;
  int spc = 99;
  EXPECT_FALSE(file.GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 0U);
  EXPECT_EQ(spc, 0);

  CFileSystemNode outer, inner;
  EXPECT_EQ(outer.GetFileSystemType(), kFsUnknown);  // as constructed
  outer.SetFileSystemType(kFsFat32);
  outer.SetPartitionLocation(2048, 8);
  inner.SetFileSystemType(kFsNtfs);
  inner.SetPartitionLocation(100000, 1);
  // Nested file systems: the file sits below inner and outer, and the nearer one has to answer.
  outer.AddChild(&inner);
  inner.AddChild(&dir);
  EXPECT_EQ(file.GetFileSystemType(), kFsNtfs);
  EXPECT_TRUE(file.GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 100000U);
  EXPECT_EQ(spc, 1);
  // A file-system node answers for itself, not for its ancestors.
  EXPECT_EQ(inner.GetFileSystemType(), kFsNtfs);
  EXPECT_TRUE(inner.GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 100000U);

  // After the move the same file reports the values of outer, so the lookup follows the current
  // parent links and is not stored in the node.
  inner.RemoveChild(&dir);
  outer.AddChild(&dir);
  EXPECT_EQ(file.GetFileSystemType(), kFsFat32);
  EXPECT_TRUE(file.GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 2048U);
  EXPECT_EQ(spc, 8);
  outer.RemoveChild(&dir);
  outer.RemoveChild(&inner);
}

TEST(FileNodeTest, LabelDescriptorAndMarks) {
  CFileSystemNode fs;
  EXPECT_EQ(fs.GetLabelLength(), 0);
  fs.SetLabel(u"PHOTOS");
  EXPECT_EQ(fs.GetLabel(), u"PHOTOS");
  // Labels are cut at 40 UTF-16 units without an error.
  const std::u16string longText(50, u'x');
  fs.SetLabel(longText);
  EXPECT_EQ(fs.GetLabelLength(), 40);
  // A surrogate pair straddling the limit is dropped whole.
  std::u16string straddle(39, u'y');
  // The emoji takes two units, 41 in all. Cutting at 40 would leave half a pair, so the label ends
  // up with 39.
  straddle += u"\U0001F600";
  fs.SetLabel(straddle);
  EXPECT_EQ(fs.GetLabel(), std::u16string(39, u'y'));
  fs.SetLabel(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(fs.GetLabelLength(), 0);

  // The descriptor starts out all zero. Bytes 4 and 263 are then set so that the round trip covers
  // an early and a far position.
  FileSystemDescriptor d{};
  fs.GetDescriptor(d);
  EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; }));
  d[4] = kDescriptorPlainFileList;
  d[263] = 0xAB;
  fs.SetDescriptor(d);
  FileSystemDescriptor back{};
  fs.GetDescriptor(back);
  EXPECT_EQ(back, d);

  CMyFileProperties props(u"a.jpg");
  // The properties are on the stack, which works because deleting a node leaves its properties
  // alone.
  CFileNode file(&props);
  EXPECT_EQ(props.GetMark(), 0);
  EXPECT_EQ(fs.SetMarkOnProperties(&file, 5), 0);  // previous mark
  EXPECT_EQ(fs.SetMarkOnProperties(&file, 7), 5);
  EXPECT_EQ(props.GetMark(), 7);
  // Without properties there is nowhere to keep a mark, so the call returns 0, as it does for a
  // null node.
  CFileNode bare;
  EXPECT_EQ(fs.SetMarkOnProperties(&bare, 3), 0);
  EXPECT_EQ(fs.SetMarkOnProperties(nullptr, 3), 0);
}

TEST(FileNodeTest, MyFilePropertiesIsAZeroedRecord) {
  // The name is cut to 259 characters so that the terminator still fits at index 259.
  CMyFileProperties p(std::u16string(300, u'n'), kAttrDirectory);
  EXPECT_EQ(p.GetNameLength(), 259);
  EXPECT_EQ(p.GetName()[259], u'\0');
  EXPECT_EQ(p.GetSize(), 0);
  EXPECT_TRUE(p.IsDirectory());
  // Starts at a non-zero value, so the check shows that GetWriteTime really writes its output.
  FileTime t = 1;
  p.GetWriteTime(t);
  EXPECT_EQ(t, 0U);
  EXPECT_EQ(p.GetStatus(), 0);
  EXPECT_EQ(p.GetCheckState(), 0);
  EXPECT_EQ(p.GetAvailableFields(), 0);
  EXPECT_EQ(p.GetDataRunList(), nullptr);
  std::uint64_t sector = 5;
  EXPECT_FALSE(p.GetRecordSector(sector));
}

TEST(FileNodeTest, FreeTreeDeletesChildrenBeforeParents) {
  for (bool withProperties : {true, false}) {
    SCOPED_TRACE(withProperties);
    // Declared before keep and the nodes because their destructors write to it; it has to outlive
    // them.
    std::vector<std::string> log;
    std::vector<std::unique_ptr<IFileProperties>> keep;  // owned here when not freed with the tree
    auto make = [&](const std::string& id) {
      auto* props = new LoggingProperties(id, &log);
      // When FreeTree is told to leave the properties alone, keep owns them; otherwise the tree
      // does. Having both own them would delete them twice.
      if (!withProperties) keep.emplace_back(props);
      return new LoggingNode(id, &log, props);
    };
    // root( a( b, c( d ) ), e )
    CFileNode* root = make("root");
    CFileNode* a = make("a");
    CFileNode* c = make("c");
    root->AddChild(make("e"));
    root->AddChild(a);
    a->AddChild(c);
    a->AddChild(make("b"));
    c->AddChild(make("d"));
    // Lists all descendants, not just direct children, so the order is checked across levels too.
    const std::map<std::string, std::vector<std::string>> descendants = {
        {"root", {"a", "b", "c", "d", "e"}}, {"a", {"b", "c", "d"}}, {"c", {"d"}}};

    FreeTree(root, withProperties);

    std::vector<std::string> nodes;
    // Picks the node entries and strips the two-character prefix, leaving the ids in order of
    // deletion.
    for (const auto& entry : log)
      if (entry.starts_with("N:")) nodes.push_back(entry.substr(2));
    // Has to stop the test here: for a missing id, the search below would return the end position
    // instead of a real one.
    ASSERT_EQ(nodes.size(), 6U);
    auto at = [&](const std::string& id) { return std::find(nodes.begin(), nodes.end(), id) - nodes.begin(); };
    for (const auto& [parentId, below] : descendants)
      for (const auto& id : below) EXPECT_LT(at(id), at(parentId)) << id << " after " << parentId;

    const auto propsFreed = std::count_if(log.begin(), log.end(), [](const auto& e) { return e.starts_with("P:"); });
    if (withProperties) {
      EXPECT_EQ(propsFreed, 6);
      // Each node's properties go just before the node itself.
      for (std::size_t i = 0; i < log.size(); i += 2) {
        ASSERT_TRUE(log[i].starts_with("P:"));
        EXPECT_EQ(log[i].substr(2), log[i + 1].substr(2));
      }
    } else {
      EXPECT_EQ(propsFreed, 0);
      keep.clear();
      // 6 nodes and 6 properties: each was destroyed exactly once, the properties only when keep
      // let go of them.
      EXPECT_EQ(log.size(), 12U);
    }
  }
}

TEST(FileNodeTest, FreeTreeOfASubtreeUnlinksItFromItsParent) {
  TreePtr root(new CFileSystemNode(new CMyFileProperties(u"Root", kAttrDirectory)));
  auto* keep = new CFileNode(new CMyFileProperties(u"keep.txt"));
  auto* dir = new CFileNode(new CMyFileProperties(u"dir", kAttrDirectory));
  root->AddChild(keep);
  root->AddChild(dir);
  dir->AddChild(new CFileNode(new CMyFileProperties(u"inner.txt")));
  // The subtree has to leave its parent's child list as well, otherwise root would keep a pointer
  // to freed memory and free it again later.
  FreeTree(dir, true);
  EXPECT_EQ(ChildrenOf(*root), (std::vector<CFileNode*>{keep}));
  // dir was the head and had no predecessor, so lastAdded becomes null even though keep.txt is
  // still a child.
  EXPECT_EQ(root->lastAdded, nullptr);
  FreeTree(nullptr, true);  // does nothing
}

// Moving passes ownership to the more general pointer. The type is still found through it, so the
// node keeps acting as a file-system node.
TEST(FileNodeTest, TreePtrConvertsFromAFileSystemTree) {
  FileSystemTreePtr fs(new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory)));
  fs->SetFileSystemType(kFsNtfs);
  fs->AddChild(new CFileNode(new CMyFileProperties(u"a")));
  TreePtr tree = std::move(fs);
  EXPECT_EQ(tree->GetFileSystemType(), kFsNtfs);
  EXPECT_NE(tree->firstChild, nullptr);
}

}  // namespace
}  // namespace tarnwick
