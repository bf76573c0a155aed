// Speed of the "Search files" search: RunSearch over a result tree of
// 1,000,000 nodes (1,000 folders of 999 files, names like "IMG_01234.JPG"
// and "notes_01234.txt"), with
//
//   Name       --name "img_01"          (a name pattern on every file)
//   NameType   --name img --extensions "*.jpg;*.jpeg"
//   Size       --bigger-than 100 (no name pattern but the match-all one)
//   Backtrack  a name pattern with 20 `*` that matches no name
//
// Items per second are nodes per second.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "results/NameSearch.h"
#include "scan/ScanModel.h"

namespace tarnwick {
namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 999;

TreePtr MakeTree() {
  auto* root = new CFileSystemNode(new CMyFileProperties(u"Root", kAttrDirectory));
  TreePtr tree(root);
  int n = 0;
  for (int f = 0; f < kFolders; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "DIR%04d", f);
    std::u16string folderName(name, name + std::char_traits<char>::length(name));
    auto* folderProps = new CMyFileProperties(folderName, kAttrDirectory);
    folderProps->SetAvailableFields(kFieldsFileSystemFile);
    auto* folder = new CFileNode(folderProps);
    root->AddChild(folder);
    for (int i = 0; i < kFilesPerFolder; ++i, ++n) {
      std::snprintf(name, sizeof name, n % 2 ? "IMG_%05d.JPG" : "notes_%05d.txt", n % 100000);
      auto* p = new CMyFileProperties(std::u16string(name, name + std::char_traits<char>::length(name)), kAttrArchive);
      p->SetSize(1000 * (n % 300));
      p->SetAvailableFields(kFieldsFileSystemFile);
      folder->AddChild(new CFileNode(p));
    }
  }
  return tree;
}

CFileNode& Tree() {
  static TreePtr tree = MakeTree();
  return *tree;
}

void Run(benchmark::State& state, SearchCriteria criteria) {
  CFileNode& root = Tree();
  std::size_t found = 0;
  for (auto _ : state) {
    SearchCriteria c = criteria;
    found = RunSearch(root, c).files.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * (kFolders * (kFilesPerFolder + 1)));
}

void BM_Name(benchmark::State& state) {
  SearchCriteria c;
  c.name = u"img_01";
  Run(state, c);
}

void BM_NameType(benchmark::State& state) {
  SearchCriteria c;
  c.name = u"img";
  c.typeList = u"*.jpg;*.jpeg";
  c.flags = kCriterionType;
  Run(state, c);
}

void BM_Size(benchmark::State& state) {
  SearchCriteria c;
  c.flags = kCriterionSize;
  c.sizeKind = kSizeBiggerThan;
  c.sizeLimit = 100 * 1024;
  Run(state, c);
}

void BM_Backtrack(benchmark::State& state) {
  SearchCriteria c;
  for (int i = 0; i < 20; ++i) c.name += u"*1";
  c.name += u"*q";
  Run(state, c);
}

BENCHMARK(BM_Name)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Size)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backtrack)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
