/*
 * Follows a scanned tree through the steps that turn it into a result list: filtering by state or
 * attribute, dropping zero-length files, wrapping the volume under a new root, and pruning to the
 * enabled raw file types. Trees are built by hand with small helpers and compared as text, so one
 * string shows both which nodes survive and their sibling order. FilterTree and WrapUnderRoot take
 * ownership of the tree they are given and return a new owner, while RemoveEmptyFiles and
 * PruneToEnabledTypes change the tree in place. The pruning test also writes to the shared scan
 * options and has to put them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Text.h"
#include "results/Filters.h"
#include "results/ResultTree.h"
#include "scan/ScanModel.h"
#include "scan/ScanOptions.h"
#include "scan/ScanTestUtil.h"

namespace tarnwick {
namespace {

using test::TestFileProperties;

// Nodes and properties are raw pointers here; once linked, they belong to the tree and go with its
// TreePtr. AddChild prepends, so siblings appear in Shape in the reverse of the order in which
// they were added.
CFileNode* Add(CFileNode* parent, std::u16string_view name, std::int64_t size, std::uint8_t status,
               std::uint16_t attributes = 0) {
  auto* p = new TestFileProperties(name, size, attributes);
  p->SetStatus(status);
  // The filters look at a status or attribute only when the matching field bit is set. Without
  // this call a deleted file would be rejected as if nothing were known about it.
  p->SetAvailableFields(kFieldsFileSystemFile);
  auto* node = new CFileNode(p);
  parent->AddChild(node);
  return node;
}

// Folders have size 0 as well, so code that removes empty files must test the directory attribute
// and not just the size.
CFileNode* AddDir(CFileNode* parent, std::u16string_view name, std::uint8_t status) {
  return Add(parent, name, 0, status, kAttrDirectory);
}

// name(child,child,...) in list order.
std::string Shape(const CFileNode* node) {
  std::string s = node->properties ? ToUtf8(node->properties->GetNameView()) : "?";
  // A folder without children prints like a file, just its name, which is how dirD appears once
  // its only file is gone.
  if (node->firstChild == nullptr) return s;
  s += "(";
  for (const CFileNode* c = node->firstChild; c; c = c->nextSibling) {
    s += Shape(c);
    if (c->nextSibling) s += ",";
  }
  return s + ")";
}

// A scanned NTFS volume with intact and deleted entries.
TreePtr MakeScannedVolume() {
  auto* fs = new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory));
  fs->SetPartitionLocation(2048, 8);
  fs->SetFileSystemType(kFsNtfs);
  fs->SetLabel(u"Photos");
  TreePtr root(fs);
  // Added first, so listed last. The sizes 7, 30 and 20 of the non-empty deleted files add up to
  // the 57 bytes checked after wrapping.
  Add(fs, u"e.txt", 7, kStatusDeleted);
  CFileNode* lost = AddDir(fs, u"LostFiles", kStatusLostFolder);
  Add(lost, u"orphan.jpg", 30, kStatusDeleted);
  // Deleted but childless: its own status would pass the filter, yet a folder is kept only for
  // what it holds.
  AddDir(fs, u"emptyGone", kStatusDeleted);
  CFileNode* gone = AddDir(fs, u"dirD", kStatusDeleted);
  // Zero bytes long, so it passes the state filter and is then removed by RemoveEmptyFiles,
  // leaving dirD empty.
  Add(gone, u"d.txt", 0, kStatusDeleted);
  CFileNode* b = AddDir(fs, u"dirB", 0);
  Add(b, u"c.txt", 5, 0);
  CFileNode* a = AddDir(fs, u"dirA", 0);
  Add(a, u"b.txt", 20, kStatusDeleted);
  Add(a, u"a.txt", 10, 0);
  return root;
}

// Mask 7 passes the four non-zero statuses tried here and rejects status 0. Mask -1 lets status 0
// through as well, but still needs the status field to be available. Masks 0 and 0x08 do not match
// a deleted file.
TEST(ResultsTest, StateFilterOnStatus) {
  const struct {
    std::int32_t mask;
    std::uint8_t status;
    int fields;
    bool pass;
  } cases[] = {
      {7, 0, kFieldsFileSystemFile, false},
      {7, kStatusDeleted, kFieldsFileSystemFile, true},
      {7, kStatusLostFolder, kFieldsFileSystemFile, true},
      {7, kStatusCarved, kFieldsCarvedFile, true},
      {7, kStatusReconstructed, kFieldsFileSystemFile, true},
      {7, kStatusDeleted, kFieldsFileSystemFile & ~kFieldStatus, false},
      {-1, 0, kFieldsFileSystemFile, true},
      {-1, 0, 0, false},
      {0, kStatusDeleted, kFieldsFileSystemFile, false},
      {0x08, kStatusDeleted, kFieldsFileSystemFile, false},
  };
  for (const auto& c : cases) {
    CMyFileProperties p(u"x");
    p.SetStatus(c.status);
    p.SetAvailableFields(c.fields);
    // The status is cast to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(CFileStateFilter(c.mask).Accept(p), c.pass) << c.mask << " " << int(c.status);
  }
}

// One matching attribute is enough: mask 0x800 accepts a compressed file that also has the archive
// attribute. As with the state filter, an attribute whose field bit is missing does not count,
// even if the value itself would match.
TEST(ResultsTest, AttributeFilter) {
  const struct {
    std::int32_t mask;
    std::uint16_t attributes;
    int fields;
    bool pass;
  } cases[] = {
      {-1, 0, kFieldsFileSystemFile, true},
      {0x40, kAttrEncrypted, kFieldsFileSystemFile, true},
      {0x40, kAttrCompressed, kFieldsFileSystemFile, false},
      {0x800, kAttrCompressed | kAttrArchive, kFieldsFileSystemFile, true},
      {0x40, kAttrEncrypted, kFieldsFileSystemFile & ~kFieldAttributes, false},
      {0x1000, 0x1000, kFieldsFileSystemFile, false},  // not among the bits tested
  };
  for (const auto& c : cases) {
    CMyFileProperties p(u"x", c.attributes);
    p.SetAvailableFields(c.fields);
    EXPECT_EQ(CFileAttributeFilter(c.mask).Accept(p), c.pass) << c.mask;
  }
}

TEST(ResultsTest, DeletedFlowKeepsOnlyChangedEntriesAndTheirFolders) {
  TreePtr scanned = MakeScannedVolume();
  EXPECT_EQ(Shape(scanned.get()),
            "1 NTFS(dirA(a.txt,b.txt),dirB(c.txt),dirD(d.txt),emptyGone,LostFiles(orphan.jpg),e.txt)");

  // The scanned tree is moved in, so the variable must not be used as a tree after this call.
  FileSystemTreePtr filtered = FilterTree(std::move(scanned), CFileStateFilter(7));
  ASSERT_TRUE(filtered);
  // Intact files, folders holding nothing that passed, and empty folders go;
  // kept siblings come out reversed.
  EXPECT_EQ(Shape(filtered.get()), "1 NTFS(e.txt,LostFiles(orphan.jpg),dirD(d.txt),dirA(b.txt))");
  // The root of the filtered tree has to carry over location, type and label, since the nodes
  // below it look these up through their ancestors.
  std::uint64_t first = 0;
  int spc = 0;
  ASSERT_TRUE(filtered->GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 2048u);
  EXPECT_EQ(spc, 8);
  EXPECT_EQ(filtered->GetFileSystemType(), kFsNtfs);
  EXPECT_EQ(filtered->GetLabel(), u"Photos");

  // Works in place and only on files: d.txt goes, but dirD stays although it is now empty.
  // Filtering removes such folders, this step does not.
  RemoveEmptyFiles(filtered.get());
  EXPECT_EQ(Shape(filtered.get()), "1 NTFS(e.txt,LostFiles(orphan.jpg),dirD,dirA(b.txt))");

  // release() gives up ownership before the new TreePtr takes it, so the volume has one owner at a
  // time. From here on the filtered pointer is null and the tree is reached through root.
  FileSystemTreePtr root = WrapUnderRoot(TreePtr(filtered.release()));
  ASSERT_TRUE(root);
  EXPECT_EQ(Shape(root.get()), "Root(1 NTFS(e.txt,LostFiles(orphan.jpg),dirD,dirA(b.txt)))");
  EXPECT_TRUE(root->properties->IsDirectory());
  // The new root answers with the type and location of the volume it wraps.
  EXPECT_EQ(root->GetFileSystemType(), kFsNtfs);
  ASSERT_TRUE(root->GetPartitionLocation(first, spc));
  EXPECT_EQ(first, 2048u);
  FileSystemDescriptor d;
  root->GetDescriptor(d);
  EXPECT_EQ(d[4], kDescriptorPlainFileList);
  // The test asks for the statistics without a recount of its own. Folders are not counted: e.txt
  // 7, orphan.jpg 30 and b.txt 20 give 3 files and 57 bytes.
  SelectionStats stats;
  root->GetSelectionStats(stats);
  EXPECT_EQ(stats.files, 3);
  EXPECT_EQ(stats.totalSize, 57);
}

TEST(ResultsTest, RemoveEmptyFilesKeepsUnknownSizesAndFolders) {
  TreePtr root(new CFileSystemNode(new CMyFileProperties(u"r", kAttrDirectory)));
  CFileNode* dir = AddDir(root.get(), u"d", 0);
  Add(dir, u"zero", 0, kStatusDeleted);
  // A size of -1 means unknown, so only an exact 0 may be treated as empty.
  Add(dir, u"unknown", -1, kStatusDeleted);
  Add(root.get(), u"zero2", 0, 0);
  Add(root.get(), u"one", 1, 0);
  RemoveEmptyFiles(root.get());
  // The survivors keep their list order, unlike after FilterTree, which reverses siblings.
  EXPECT_EQ(Shape(root.get()), "r(one,d(unknown))");
}

TEST(ResultsTest, NothingPassingLeavesAnEmptyRoot) {
  TreePtr scanned(new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory)));
  CFileNode* dir = AddDir(scanned.get(), u"d", 0);
  Add(dir, u"a", 3, 0);
  FileSystemTreePtr filtered = FilterTree(std::move(scanned), CFileStateFilter(7));
  // A valid tree in which nothing passes still yields a root, so callers can tell "no matches"
  // from "no tree", which gives null.
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->firstChild, nullptr);
  EXPECT_FALSE(FilterTree(nullptr, CFileStateFilter(7)));
  EXPECT_FALSE(WrapUnderRoot(nullptr));
}

TEST(ResultsTest, PruneToEnabledTypesKeepsPicturesOnly) {
  ScanOptions& options = GetScanOptions();
  // The options are one record shared by the whole process. The checks below use EXPECT, not
  // ASSERT, so a failed one still reaches the line that restores the list.
  const std::vector<int> saved = options.rawFileTypes;
  options.rawFileTypes = {32, 46, 59};  // JPG, PNG, TIF
  TreePtr root(new CFileSystemNode(new CMyFileProperties(u"1 FAT32", kAttrDirectory)));
  CFileNode* dcim = AddDir(root.get(), u"DCIM", 0);
  // Matching ignores case and knows several extensions per type: .JPG and .jpeg both belong to 32,
  // .tiff to 59. README has no extension and "dot." an empty one, so neither matches.
  Add(dcim, u"IMG_0001.JPG", 10, 0);
  Add(dcim, u"IMG_0002.jpeg", 10, 0);
  Add(dcim, u"clip.mp4", 10, 0);
  CFileNode* docs = AddDir(root.get(), u"docs", 0);
  Add(docs, u"letter.doc", 10, 0);
  Add(docs, u"README", 10, 0);
  AddDir(root.get(), u"empty", 0);
  Add(root.get(), u"scan.tiff", 10, 0);
  Add(root.get(), u"dot.", 10, 0);
  // True means that something is left in the tree. The folders docs and empty go too, since they
  // hold no enabled file.
  EXPECT_TRUE(PruneToEnabledTypes(root.get()));
  EXPECT_EQ(Shape(root.get()), "1 FAT32(scan.tiff,DCIM(IMG_0002.jpeg,IMG_0001.JPG))");

  options.rawFileTypes = {41};  // MP4 only: nothing of that kind left
  TreePtr docsOnly(new CFileSystemNode(new CMyFileProperties(u"r", kAttrDirectory)));
  // Once a.pdf is removed its folder has nothing left and goes as well, so the result is false and
  // the root has no children.
  Add(AddDir(docsOnly.get(), u"d", 0), u"a.pdf", 1, 0);
  EXPECT_FALSE(PruneToEnabledTypes(docsOnly.get()));
  EXPECT_EQ(docsOnly->firstChild, nullptr);
  options.rawFileTypes = saved;
}

}  // namespace
}  // namespace tarnwick
