// The file list model and the sorting of the list control: column values,
// folder sizes and counts (walked once per folder), type names cached by
// extension, check boxes through ApplyCheckState, and a stable, reversible
// sort by every column.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/Text.h"
#include "core/Texts.h"
#include "results/FileListModel.h"
#include "results/ListModel.h"
#include "scan/ScanModel.h"
#include "scan/ScanTestUtil.h"

namespace tarnwick {
namespace {

using test::TestFileProperties;

constexpr FileTime kT1 = 133000000000000000;  // 2022-06-18 04:26:40 UTC
constexpr FileTime kT2 = 133100000000000000;
constexpr FileTime kT3 = 133200000000000000;

struct Entry {
  std::u16string_view name;
  std::int64_t size;
  std::uint16_t attributes;
  std::uint8_t status;
  FileTime created, modified, accessed;
  int fields = kFieldsFileSystemFile;
};

CFileNode* Add(CFileNode* parent, const Entry& e) {
  auto* p = new TestFileProperties(e.name, e.size, e.attributes);
  p->SetStatus(e.status);
  p->SetTimes(e.created, e.modified, e.accessed);
  p->SetAvailableFields(e.fields);
  auto* node = new CFileNode(p);
  parent->AddChild(node);
  return node;
}

CFileNode* AddFile(CFileNode* parent, std::u16string_view name, std::int64_t size, std::uint16_t attributes = 0) {
  return Add(parent, {name, size, attributes, 0, kT1, kT1, kT1});
}

CFileNode* AddDir(CFileNode* parent, std::u16string_view name) {
  return Add(parent, {name, 0, kAttrDirectory, 0, 0, 0, 0});
}

// Type names "T-<ext>" (folders "Folder"), counting the questions.
class CountingTypeInfo : public IFileTypeInfo {
 public:
  std::u16string TypeName(std::u16string_view extension, bool folder) const override {
    ++asked[std::u16string(folder ? u"/" : u"") + std::u16string(extension)];
    return folder ? u"Folder" : u"T-" + std::u16string(extension);
  }
  int Icon(std::u16string_view, bool folder) const override { return folder ? 7 : 3; }
  mutable std::map<std::u16string, int> asked;
};

std::vector<std::string> Names(const FileListModel& model, const std::vector<int>& order) {
  std::vector<std::string> names;
  for (int row : order) names.push_back(ToUtf8(model.GetText(row, kFileColumnName)));
  return names;
}

// Seven rows in this index order: files and folders mixed, with equal
// sizes, equal times, a carved file without times (but an access time
// set in its record) and a file of unknown size.
struct SortFixture {
  SortFixture() {
    root.reset(new CFileSystemNode(new CMyFileProperties(u"1 FAT32", kAttrDirectory)));
    CFileNode* holder = AddDir(root.get(), u"holder");
    std::vector<CFileNode*> rows;
    rows.push_back(Add(holder, {u"b.JPG", 300, 0, kStatusDeleted, kT3, kT2, kT1}));
    CFileNode* zeta = Add(holder, {u"Zeta", 0, kAttrDirectory, kStatusReconstructed, 0, kT1, 0});
    AddFile(zeta, u"z1", 10);
    AddFile(AddDir(zeta, u"inner"), u"z2", 20);
    rows.push_back(zeta);
    rows.push_back(Add(holder, {u"a.txt", 300, 0, 0, kT1, kT2, kT3}));
    rows.push_back(Add(holder, {u"C.jpg", 5, 0, kStatusCarved, 0, 0, kT3, kFieldsCarvedFile}));
    CFileNode* alpha = Add(holder, {u"alpha", 0, kAttrDirectory, 0, 0, kT3, 0});
    AddDir(AddDir(alpha, u"empty1"), u"empty2");
    rows.push_back(alpha);
    rows.push_back(Add(holder, {u"d", -1, 0, kStatusDeleted, kT2, kT3, kT2}));
    CFileNode* beta = Add(holder, {u"beta", 0, kAttrDirectory, kStatusDeleted, 0, 0, 0});
    CFileNode* sub = AddDir(beta, u"sub");
    for (auto name : {u"x", u"y", u"w"}) AddFile(sub, name, 1);
    rows.push_back(beta);
    model = std::make_unique<FileListModel>(rows, std::make_shared<CountingTypeInfo>());
  }
  TreePtr root;
  std::unique_ptr<FileListModel> model;
};

TEST(ListModelTest, SortingByEachColumnIsStableAndReversible) {
  // Folders (3) come first in both directions; equal values keep their row
  // order ascending, and descending is each group's ascending order
  // reversed.
  const struct {
    int column;
    std::vector<std::string> ascending;
  } cases[] = {
      // Code units: capitals before small letters.
      {kFileColumnName, {"Zeta", "alpha", "beta", "C.jpg", "a.txt", "b.JPG", "d"}},
      // Folders by recursive size 30, 0, 3; files 300 (twice, row order), 5, unknown (-1).
      {kFileColumnSize, {"alpha", "beta", "Zeta", "d", "C.jpg", "b.JPG", "a.txt"}},
      // Folders share one type; "T-" < "T-jpg" (b.JPG and C.jpg share it) < "T-txt".
      {kFileColumnType, {"Zeta", "alpha", "beta", "d", "b.JPG", "C.jpg", "a.txt"}},
      // No time sorts first; b.JPG and a.txt share kT2.
      {kFileColumnModified, {"beta", "Zeta", "alpha", "C.jpg", "b.JPG", "a.txt", "d"}},
      // Recursive file counts 2, 0, 3; files all 0 in row order.
      {kFileColumnCount, {"alpha", "Zeta", "beta", "b.JPG", "a.txt", "C.jpg", "d"}},
      {kFileColumnCreated, {"Zeta", "alpha", "beta", "C.jpg", "a.txt", "d", "b.JPG"}},
      // The carved file's access time is not available: it counts as none.
      {kFileColumnAccessed, {"Zeta", "alpha", "beta", "C.jpg", "b.JPG", "d", "a.txt"}},
      {kFileColumnStatus, {"alpha", "beta", "Zeta", "a.txt", "b.JPG", "d", "C.jpg"}},
  };
  for (const auto& c : cases) {
    SortFixture f;
    std::vector<CFileNode*> before;
    for (int i = 0; i < f.model->GetRowCount(); ++i) before.push_back(f.model->Node(i));
    EXPECT_EQ(Names(*f.model, SortRows(*f.model, FileListSortOrder(c.column, false))), c.ascending)
        << "column " << c.column;
    std::vector<std::string> descending = c.ascending;
    std::reverse(descending.begin(), descending.begin() + 3);
    std::reverse(descending.begin() + 3, descending.end());
    EXPECT_EQ(Names(*f.model, SortRows(*f.model, FileListSortOrder(c.column, true))), descending)
        << "column " << c.column;
    // Sorting orders the display only.
    for (int i = 0; i < f.model->GetRowCount(); ++i) EXPECT_EQ(f.model->Node(i), before[static_cast<std::size_t>(i)]);
  }
}

// Rows with a kind and a number; kinds other than 0 stay in place.
class KindModel : public IListModel {
 public:
  KindModel(std::vector<int> kinds, std::vector<std::int64_t> numbers) : kinds_(kinds), numbers_(numbers) {}
  int GetRowCount() const override { return static_cast<int>(kinds_.size()); }
  int GetRowKind(int row) const override { return kinds_[static_cast<std::size_t>(row)]; }
  std::int64_t GetNumber(int row, int) const override { return numbers_[static_cast<std::size_t>(row)]; }
  std::u16string GetText(int row, int) const override { return row % 2 ? u"b" : u"a"; }

 private:
  std::vector<int> kinds_;
  std::vector<std::int64_t> numbers_;
};

TEST(ListModelTest, RowsOfOtherKindsCutTheListIntoSegments) {
  const KindModel model({0, 0, 2, 0, 0, 0, 1, 0}, {5, 1, 0, 9, 3, 3, -7, 4});
  const struct {
    ColumnKind kind;
    bool descending;
    std::vector<int> order;
  } cases[] = {
      {kColumnSize, false, {1, 0, 2, 4, 5, 3, 6, 7}},
      {kColumnSize, true, {0, 1, 2, 3, 5, 4, 6, 7}},
      {kColumnText, false, {0, 1, 2, 4, 3, 5, 6, 7}},
      {kColumnText, true, {1, 0, 2, 5, 3, 4, 6, 7}},
      {kColumnButton, false, {0, 1, 2, 3, 4, 5, 6, 7}},
      {kColumnButton, true, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    SortOrder sorting;
    sorting.kind = c.kind;
    sorting.descending = c.descending;
    EXPECT_EQ(SortRows(model, sorting), c.order) << c.kind << (c.descending ? " descending" : "");
  }
  // A model whose rows are all of kind 0 is one segment.
  EXPECT_EQ(SortRows(KindModel({0, 0, 0}, {3, 1, 2}), SortOrder{0, kColumnSize}), (std::vector<int>{1, 2, 0}));
}

TEST(ListModelTest, FolderSizesAndCountsAreWalkedOncePerFolder) {
  SortFixture f;
  FileListModel& m = *f.model;
  EXPECT_EQ(m.FolderWalks(), 0);
  for (int round = 0; round < 50; ++round) {
    for (int row = 0; row < m.GetRowCount(); ++row) {
      m.GetNumber(row, kFileColumnSize);
      m.GetFileCount(row, kFileColumnCount);
    }
    SortRows(m, FileListSortOrder(kFileColumnSize, round % 2 == 0));
    SortRows(m, FileListSortOrder(kFileColumnCount, false));
  }
  EXPECT_EQ(m.FolderWalks(), 3);  // Zeta, alpha, beta

  // Values: folders sum the files below them, folders of folders are 0 and
  // show an empty count cell; files have no count.
  const struct {
    int row;
    std::int64_t size;
    std::int64_t count;
    std::u16string countText;
  } cases[] = {{1, 30, 2, u"2"}, {4, 0, 0, u""}, {6, 3, 3, u"3"}, {0, 300, 0, u""}, {5, -1, 0, u""}};
  const FileCountCustomType countType;
  for (const auto& c : cases) {
    EXPECT_EQ(m.GetNumber(c.row, kFileColumnSize), c.size) << c.row;
    EXPECT_EQ(m.GetFileCount(c.row, kFileColumnCount), c.count) << c.row;
    EXPECT_EQ(countType.Format(m.GetFileCount(c.row, kFileColumnCount)), c.countText) << c.row;
  }
  EXPECT_EQ(m.FolderWalks(), 3);
}

TEST(ListModelTest, FolderSizeSkipsUnknownSizesAndDoesNotOverflow) {
  TreePtr root(new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory)));
  CFileNode* dir = AddDir(root.get(), u"dir");
  AddFile(dir, u"unknown", -1);
  AddFile(dir, u"known", 40);
  CFileNode* huge = AddDir(root.get(), u"huge");
  AddFile(huge, u"h1", std::numeric_limits<std::int64_t>::max() - 5);
  AddFile(huge, u"h2", 100);
  FileListModel m(*root);
  ASSERT_EQ(m.GetRowCount(), 2);
  // Rows are the children in list order (newest first).
  EXPECT_EQ(m.Node(0), huge);
  EXPECT_EQ(m.Node(1), dir);
  EXPECT_EQ(m.GetNumber(1, kFileColumnSize), 40);
  EXPECT_EQ(m.GetFileCount(1, kFileColumnCount), 2);
  EXPECT_EQ(m.GetNumber(0, kFileColumnSize), std::numeric_limits<std::int64_t>::max());
}

TEST(ListModelTest, TypeNamesAreCachedByLowerCaseExtension) {
  TreePtr root(new CFileSystemNode(new CMyFileProperties(u"1 FAT32", kAttrDirectory)));
  for (auto name : {u"a.JPG", u"b.jpg", u"c.Jpg", u"notes.txt", u"README", u"x.tar.GZ"}) AddFile(root.get(), name, 1);
  AddDir(root.get(), u"2023.jpg");
  auto info = std::make_shared<CountingTypeInfo>();
  FileListModel m(*root, info);
  std::map<std::u16string, std::u16string> types;
  for (int round = 0; round < 3; ++round)
    for (int row = 0; row < m.GetRowCount(); ++row)
      types[m.GetText(row, kFileColumnName)] = m.GetText(row, kFileColumnType);
  EXPECT_EQ(types[u"a.JPG"], u"T-jpg");
  EXPECT_EQ(types[u"b.jpg"], u"T-jpg");
  EXPECT_EQ(types[u"c.Jpg"], u"T-jpg");
  EXPECT_EQ(types[u"notes.txt"], u"T-txt");
  EXPECT_EQ(types[u"README"], u"T-");
  EXPECT_EQ(types[u"x.tar.GZ"], u"T-gz");
  // A folder with an extension-like name gets the folder type and does not
  // take over the files' entry.
  EXPECT_EQ(types[u"2023.jpg"], u"Folder");
  const std::map<std::u16string, int> asked{{u"jpg", 1}, {u"txt", 1}, {u"", 1}, {u"gz", 1}, {u"/jpg", 1}};
  EXPECT_EQ(info->asked, asked);
  EXPECT_EQ(m.GetIcon(0), 7);  // the folder, newest first
  EXPECT_EQ(m.GetIcon(1), 3);
}

TEST(ListModelTest, PlainTypeNamesComeFromTheRegistry) {
  const CPlainFileTypeInfo plain;
  EXPECT_EQ(plain.TypeName(u"jpg", false), EnglishText(137));
  EXPECT_EQ(plain.TypeName(u"jpeg", false), EnglishText(137));
  EXPECT_EQ(plain.TypeName(u"xyz", false), u"XYZ");
  EXPECT_EQ(plain.TypeName(u"", false), u"");
  EXPECT_EQ(plain.TypeName(u"jpg", true), u"");
  EXPECT_EQ(plain.Icon(u"jpg", false), -1);
}

// Counts what the model tells the browser page.
struct FakePage : IFileListPage {
  void RepaintTree() override { ++repaints; }
  void UpdateSelectionSummary() override { ++summaries; }
  int repaints = 0;
  int summaries = 0;
};

TEST(ListModelTest, ToggleCheckKeepsFolderStatesAndStatistics) {
  auto* fs = new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory));
  TreePtr root(fs);
  CFileNode* b = AddDir(fs, u"B");
  AddFile(b, u"f3", 5, kAttrEncrypted);
  CFileNode* a = AddDir(fs, u"A");
  AddFile(a, u"f2", 20, kAttrCompressed);
  AddFile(a, u"f1", 10);
  fs->RecountSelectionStats();
  FakePage page;
  FileListModel top(*fs, nullptr, &page);  // rows A, B
  FileListModel inA(*a, nullptr, &page);   // rows f1, f2
  ASSERT_EQ(top.Node(0), a);
  ASSERT_EQ(inA.GetText(0, kFileColumnName), u"f1");

  const struct {
    FileListModel* model;
    int row;
    int topA, topB, f1, f2;
    std::int32_t selectedFiles;
    std::int64_t selectedSize;
  } steps[] = {
      {&inA, 0, kListPartlyChecked, kListUnchecked, kListChecked, kListUnchecked, 1, 10},
      {&inA, 1, kListChecked, kListUnchecked, kListChecked, kListChecked, 2, 30},
      {&top, 1, kListChecked, kListChecked, kListChecked, kListChecked, 3, 35},
      {&top, 0, kListUnchecked, kListChecked, kListUnchecked, kListUnchecked, 1, 5},
      {&inA, 1, kListPartlyChecked, kListChecked, kListUnchecked, kListChecked, 2, 25},
      {&top, 1, kListPartlyChecked, kListUnchecked, kListUnchecked, kListChecked, 1, 20},
  };
  int n = 0;
  for (const auto& s : steps) {
    ++n;
    s.model->ToggleCheck(s.row, kListChecked);
    EXPECT_EQ(top.GetCheckState(0), s.topA) << "step " << n;
    EXPECT_EQ(top.GetCheckState(1), s.topB) << "step " << n;
    EXPECT_EQ(inA.GetCheckState(0), s.f1) << "step " << n;
    EXPECT_EQ(inA.GetCheckState(1), s.f2) << "step " << n;
    SelectionStats stats;
    ASSERT_TRUE(fs->GetSelectionStats(stats));
    EXPECT_EQ(stats.selectedFiles, s.selectedFiles) << "step " << n;
    EXPECT_EQ(stats.selectedSize, s.selectedSize) << "step " << n;
    EXPECT_EQ(stats, CountSelectionStats(fs)) << "step " << n;
    EXPECT_EQ(page.repaints, n);
    EXPECT_EQ(page.summaries, n);
  }
}

TEST(ListModelTest, ColoursTimesAndColumns) {
  TreePtr root(new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory)));
  AddFile(root.get(), u"plain", 1, kAttrArchive | kAttrReadOnly);
  AddFile(root.get(), u"encrypted", 1, kAttrEncrypted);
  AddFile(root.get(), u"compressed", 1, kAttrCompressed);
  Add(root.get(), {u"dated", 1, 0, 0, 0, 133278304891234567, 0});
  FileListModel m(*root);
  EXPECT_EQ(m.GetTextColor(1), MakeRgb(0, 0, 255));
  EXPECT_EQ(m.GetTextColor(2), MakeRgb(0, 160, 0));
  EXPECT_EQ(m.GetTextColor(3), MakeRgb(30, 30, 30));
  EXPECT_EQ(MakeRgb(30, 30, 30), 0x1E1E1Eu);
  EXPECT_EQ(MakeRgb(0, 0, 255), 0xFF0000u);  // red in the low byte

  const ListDateTime t = m.GetTime(0, kFileColumnModified);  // 2023-05-06 07:08:09.1234567 UTC
  EXPECT_EQ(t, (ListDateTime{2023, 5, 6, 7, 8, 9, 1234567}));
  EXPECT_EQ(m.GetTime(0, kFileColumnCreated), ListDateTime{});
  EXPECT_EQ(m.GetTime(0, kFileColumnName), ListDateTime{});
  EXPECT_EQ(DateTimeFromFileTime(1), (ListDateTime{1601, 1, 1, 0, 0, 0, 1}));
  EXPECT_EQ(DateTimeFromFileTime(kT1), (ListDateTime{2022, 6, 18, 4, 26, 40, 0}));

  const FileCountCustomType count;
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  EXPECT_LT(count.Compare(-big, big), 0);
  EXPECT_GT(count.Compare(big, -big), 0);
  EXPECT_EQ(count.Compare(4, 4), 0);

  // The base answers its defaults.
  const KindModel base({0}, {0});
  EXPECT_EQ(base.GetFlags(0), -1);
  EXPECT_EQ(base.GetIcon(0), -1);
  EXPECT_EQ(base.GetCheckState(0), kListNoCheckBox);
  EXPECT_EQ(base.GetTextColor(0), kDefaultTextColor);
  EXPECT_FALSE(base.IsFolder(0));
  EXPECT_EQ(base.GetTime(0, 3), ListDateTime{});
  EXPECT_EQ(base.GetFileCount(0, 4), 0);

  const struct {
    int column;
    const char* title;
    ColumnKind kind;
    int width;
    bool shown;
  } expected[] = {{kFileColumnName, "Name", kColumnText, 200, true},
                  {kFileColumnSize, "Size", kColumnSize, 68, true},
                  {kFileColumnType, "File Type", kColumnText, 114, true},
                  {kFileColumnModified, "Modification Time", kColumnDate, 122, true},
                  {kFileColumnTaken, "Date taken", kColumnDate, 130, true},
                  {kFileColumnCount, "Files Count", kColumnCustom, 75, true},
                  {kFileColumnCreated, "Create Time", kColumnDate, 120, false},
                  {kFileColumnAccessed, "Last Access Time", kColumnDate, 120, false},
                  {kFileColumnVerdict, "Verdict", kColumnCustom, 150, true}};
  const auto columns = FileListColumns();
  ASSERT_EQ(columns.size(), std::size(expected));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].column, expected[i].column);
    EXPECT_EQ(ToUtf8(EnglishText(columns[i].titleText)), expected[i].title);
    EXPECT_EQ(columns[i].kind, expected[i].kind);
    EXPECT_EQ(columns[i].width, expected[i].width);
    EXPECT_EQ(columns[i].shown, expected[i].shown);
  }
}

}  // namespace
}  // namespace tarnwick
