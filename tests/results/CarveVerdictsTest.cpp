// The verdicts the browser shows: judged on worker threads, read without
// waiting, cancelled at the file at hand; the verdict column's texts and
// order; the search criterion.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/Text.h"
#include "fat/FatFileProperties.h"
#include "raw/RawTree.h"
#include "results/CarveVerdicts.h"
#include "results/FileListModel.h"
#include "results/NameSearch.h"
#include "scan/ScanModel.h"
#include "scan/ScanTestUtil.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Root / Raw Files / carved files, and one file of a file system beside
// them (never judged).
struct Tree {
  FileSystemTreePtr root;
  CFileNode* raw = nullptr;
  CFileNode* listed = nullptr;
  std::map<std::u16string, CarveVerdict> truth;
};

Tree MakeTree() {
  Tree t;
  t.root.reset(new CFileSystemNode(new CMyFileProperties(u"Root", kAttrDirectory)));
  t.raw = new CFileNode(CRAWFileProperties::MakeFolder(u"Raw Files").release());
  t.root->AddChild(t.raw);
  t.truth = {{u"a.jpg", {CarveVerdictKind::kIntact, 1, 0}},
             {u"b.jpg", {CarveVerdictKind::kReassembled, 3, 0}},
             {u"c.jpg", {CarveVerdictKind::kDamaged, 1, 10}},
             {u"d.jpg", {CarveVerdictKind::kReassembled, 2, 0}},
             {u"e.jpg", {CarveVerdictKind::kDamaged, 1, 80}},
             {u"f.png", {}}};
  std::uint64_t sector = 100;
  for (const auto& [name, verdict] : t.truth) {
    t.raw->AddChild(new CFileNode(CRAWFileProperties::MakeFile(name, sector, 1000).release()));
    sector += 8;
  }
  t.listed = new CFileNode(new test::TestFileProperties(u"x.jpg", 1000, kAttrArchive));
  t.root->AddChild(t.listed);
  return t;
}

std::u16string NameOf(const CFileNode& n) { return std::u16string(n.properties->GetNameView()); }

CarveVerdictJobs::Judge TruthOf(const Tree& t) {
  return [&t](const CFileNode& file, std::stop_token) { return t.truth.at(NameOf(file)); };
}

TEST(CarveVerdicts, EveryCarvedFileIsJudgedOnceAndTheListShowsAndSortsIt) {
  Tree t = MakeTree();
  const std::vector<const CFileNode*> carved = CarvedFilesOf(*t.root);
  ASSERT_EQ(carved.size(), t.truth.size());  // not the folder, not x.jpg
  CarveVerdictJobs jobs(TruthOf(t), carved, 4);
  EXPECT_EQ(jobs.Workers(), 4u);
  jobs.Wait();
  EXPECT_TRUE(jobs.Finished());
  std::vector<const CFileNode*> judged = jobs.TakeJudged();
  std::sort(judged.begin(), judged.end());
  std::vector<const CFileNode*> expected = carved;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(judged, expected);
  EXPECT_TRUE(jobs.TakeJudged().empty());
  for (const CFileNode* f : carved) EXPECT_EQ(jobs.Find(*f), t.truth.at(NameOf(*f))) << ToUtf8(NameOf(*f));
  EXPECT_FALSE(jobs.Find(*t.listed).has_value());

  FileListModel list(*t.raw);
  list.SetVerdicts(&jobs);
  const VerdictCustomType type;
  std::map<std::string, std::string> cells;
  for (int row = 0; row < list.GetRowCount(); ++row)
    cells[ToUtf8(NameOf(*list.Node(row)))] = ToUtf8(type.Format(list.GetFileCount(row, kFileColumnVerdict)));
  const std::map<std::string, std::string> texts = {
      {"a.jpg", "intact"},         {"b.jpg", "reassembled (3 pieces)"}, {"c.jpg", "damaged (10 %)"},
      {"d.jpg", "reassembled (2 pieces)"}, {"e.jpg", "damaged (80 %)"}, {"f.png", "not checked"}};
  EXPECT_EQ(cells, texts);

  // Sorted: intact, reassembled by pieces, damaged by what decoded, not checked.
  std::vector<std::string> order;
  for (int row : SortRows(list, FileListSortOrder(kFileColumnVerdict, false))) order.push_back(ToUtf8(NameOf(*list.Node(row))));
  EXPECT_EQ(order, (std::vector<std::string>{"a.jpg", "d.jpg", "b.jpg", "e.jpg", "c.jpg", "f.png"}));

  // A file without a verdict shows an empty cell and sorts last.
  FileListModel root(*t.root);
  root.SetVerdicts(&jobs);
  for (int row = 0; row < root.GetRowCount(); ++row)
    if (root.Node(row) == t.listed) {
      EXPECT_EQ(type.Format(root.GetFileCount(row, kFileColumnVerdict)), u"");
    }
  EXPECT_EQ(VerdictCellValue(std::nullopt) > VerdictCellValue(CarveVerdict{}), true);
}

// Files of a FAT or exFAT tree: a photo put together from the pieces found
// by their content, a deleted file placed in pieces, and files in one or
// several pieces of their chains. The first two are reassembled (never
// read: the device is empty), the others have no verdict.
TEST(CarveVerdicts, FilesOfFileSystemsPutTogetherFromPiecesAreReassembled) {
  struct Case {
    const char16_t* name;
    std::uint8_t status;
    bool putTogether;
    std::vector<DataRun> runs;
    unsigned pieces;  // 0: no verdict
  };
  const Case cases[] = {
      {u"IMG_0001.JPG", 0, true, {{10, 4}, {40, 2}, {90, 1}}, 3},
      {u"IMG_0002.JPG", kStatusDeleted, false, {{20, 1}, {30, 5}}, 2},
      {u"IMG_0003.JPG", 0, false, {{50, 4}, {60, 2}}, 0},  // its chain
      {u"IMG_0004.JPG", kStatusDeleted, false, {{70, 3}}, 0},
  };
  FileSystemTreePtr root(new CFileSystemNode(new CMyFileProperties(u"1 FAT16", kAttrDirectory)));
  std::map<const CFileNode*, unsigned> truth;
  for (const Case& c : cases) {
    auto* p = new CFATFileProperties(c.name, kAttrArchive, c.status);
    p->SetSize(4096);
    p->SetDataRuns(std::make_unique<CFATDataRunList>(c.runs));
    p->SetPutTogether(c.putTogether);
    auto* node = new CFileNode(p);
    root->AddChild(node);
    truth[node] = c.pieces;
  }
  const std::vector<const CFileNode*> files = CarvedFilesOf(*root);
  EXPECT_EQ(files.size(), 2u);
  test::MemoryDev device(std::uint64_t{256});
  CarveVerdictJobs jobs(device, files, 2);
  jobs.Wait();
  for (const auto& [node, pieces] : truth) {
    SCOPED_TRACE(ToUtf8(NameOf(*node)));
    const std::optional<CarveVerdict> verdict = jobs.Find(*node);
    EXPECT_EQ(verdict.has_value(), pieces != 0);
    if (verdict) {
      EXPECT_EQ(verdict->kind, CarveVerdictKind::kReassembled);
      EXPECT_EQ(verdict->pieces, pieces);
    }
    EXPECT_EQ(VerdictOfPutTogetherFile(*node).has_value(), pieces != 0);
  }
}

std::vector<std::string> Search(CFileNode& root, const IVerdictSource* source, std::uint32_t kinds) {
  SearchCriteria c;
  c.flags = kCriterionVerdict;
  c.verdictKinds = kinds;
  c.verdicts = source;
  std::vector<std::string> names;
  for (CFileNode* f : RunSearch(root, c).files) names.push_back(ToUtf8(NameOf(*f)));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CarveVerdicts, SearchSelectsByVerdictAndNeverAFileNotJudgedYet) {
  Tree t = MakeTree();
  CarveVerdictJobs jobs(TruthOf(t), CarvedFilesOf(*t.root), 2);
  jobs.Wait();
  using V = CarveVerdictKind;
  EXPECT_EQ(Search(*t.root, &jobs, VerdictKindBit(V::kDamaged)), (std::vector<std::string>{"c.jpg", "e.jpg"}));
  EXPECT_EQ(Search(*t.root, &jobs, VerdictKindBit(V::kIntact) | VerdictKindBit(V::kReassembled)),
            (std::vector<std::string>{"a.jpg", "b.jpg", "d.jpg"}));
  EXPECT_TRUE(Search(*t.root, &jobs, 0).empty());
  EXPECT_TRUE(Search(*t.root, nullptr, VerdictKindBit(V::kIntact)).empty());

  // While a file is being judged it has no verdict and no criterion takes it.
  std::atomic<bool> release{false};
  CarveVerdictJobs slow(
      [&](const CFileNode& f, std::stop_token) {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        return t.truth.at(NameOf(f));
      },
      CarvedFilesOf(*t.root), 2);
  EXPECT_TRUE(Search(*t.root, &slow, VerdictKindBit(V::kIntact)).empty());
  EXPECT_FALSE(slow.Find(*CarvedFilesOf(*t.root)[0]).has_value());
  release = true;
  slow.Wait();
  EXPECT_EQ(Search(*t.root, &slow, VerdictKindBit(V::kIntact)), (std::vector<std::string>{"a.jpg"}));
}

TEST(CarveVerdicts, CancelStopsEveryWorkerAtTheFileAtHand) {
  // 300 files whose judge runs until it is told to stop (or for 20 s).
  std::vector<std::unique_ptr<CFileNode>> nodes;
  std::vector<std::unique_ptr<IFileProperties>> props;
  std::vector<const CFileNode*> files;
  for (int i = 0; i < 300; ++i) {
    props.push_back(CRAWFileProperties::MakeFile(u"p.jpg", 100u + static_cast<unsigned>(i), 1000));
    nodes.push_back(std::make_unique<CFileNode>(props.back().get()));
    files.push_back(nodes.back().get());
  }
  std::atomic<int> started{0};
  const auto begin = std::chrono::steady_clock::now();
  {
    CarveVerdictJobs jobs(
        [&](const CFileNode&, std::stop_token stop) {
          ++started;
          const auto until = std::chrono::steady_clock::now() + 20s;
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
          return CarveVerdict{CarveVerdictKind::kIntact, 1, 0};
        },
        files, 6);
    while (started.load() < 6) std::this_thread::sleep_for(1ms);
    // Going out of scope cancels and joins.
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(started.load(), 6);  // nobody took another file after the stop
}

// Each judge reads its whole file: large files are judged one at a time,
// small ones side by side, and a file waiting for room is cancelled too.
TEST(CarveVerdicts, LargeFilesAreJudgedOneAtATime) {
  constexpr std::int64_t kLarge = 300 << 20;  // two of them exceed the budget
  std::vector<std::unique_ptr<CFileNode>> nodes;
  std::vector<std::unique_ptr<IFileProperties>> props;
  std::vector<const CFileNode*> large;
  std::vector<const CFileNode*> small;
  for (int i = 0; i < 8; ++i) {
    props.push_back(CRAWFileProperties::MakeFile(u"big.jpg", 100u + 1000000u * static_cast<unsigned>(i), kLarge));
    nodes.push_back(std::make_unique<CFileNode>(props.back().get()));
    large.push_back(nodes.back().get());
    props.push_back(CRAWFileProperties::MakeFile(u"small.jpg", 50u + static_cast<unsigned>(i), 4096));
    nodes.push_back(std::make_unique<CFileNode>(props.back().get()));
    small.push_back(nodes.back().get());
  }
  for (const bool big : {true, false}) {
    SCOPED_TRACE(big ? "large" : "small");
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    CarveVerdictJobs jobs(
        [&](const CFileNode&, std::stop_token) {
          const int n = ++now;
          for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
          }
          std::this_thread::sleep_for(20ms);
          --now;
          return CarveVerdict{CarveVerdictKind::kIntact, 1, 0};
        },
        big ? large : small, 4);
    jobs.Wait();
    EXPECT_EQ(jobs.Judged(), 8u);
    if (big)
      EXPECT_EQ(most.load(), 1);
    else
      EXPECT_GT(most.load(), 1);
  }
  // Workers waiting for room stop when cancelled.
  std::atomic<bool> release{false};
  const auto begin = std::chrono::steady_clock::now();
  {
    CarveVerdictJobs jobs(
        [&](const CFileNode&, std::stop_token stop) {
          while (!release.load() && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
          return CarveVerdict{CarveVerdictKind::kIntact, 1, 0};
        },
        large, 4);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

}  // namespace
}  // namespace tarnwick
