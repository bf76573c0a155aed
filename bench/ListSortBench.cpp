// Sorting the file list of a folder of 100,000 files (and 100 subfolders
// of 10 files each) by each column, as a click on a column header does:
// the model is made for the folder and its rows are sorted, folders first.
// The model is made afresh in every iteration, so folder sizes, counts and
// type names are computed each time, as on the first click.
//
// Items per second are rows per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "results/FileListModel.h"
#include "scan/ScanModel.h"

namespace tarnwick {
namespace {

constexpr int kFiles = 100'000;
constexpr int kSubfolders = 100;
constexpr int kFilesPerSubfolder = 10;

std::u16string Name(const char* format, int n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

CMyFileProperties* File(std::u16string name, std::mt19937_64& random) {
  auto* p = new CMyFileProperties(name, kAttrArchive);
  p->SetSize(static_cast<std::int64_t>(random() % 20'000'000));
  // Times spread over about ten years.
  const auto time = [&] { return 130'000'000'000'000'000ULL + random() % 3'000'000'000'000'000ULL; };
  p->SetTimes(time(), time(), time());
  p->SetStatus(random() % 3 == 0 ? kStatusDeleted : 0);
  p->SetAvailableFields(kFieldsFileSystemFile);
  return p;
}

TreePtr MakeFolder() {
  std::mt19937_64 random(13);
  auto* folder = new CFileSystemNode(new CMyFileProperties(u"1 FAT32", kAttrDirectory));
  TreePtr tree(folder);
  const char* formats[] = {"IMG_%05d.JPG", "clip_%05d.mp4", "scan_%05d.png", "notes_%05d.txt", "DSC%05d.NEF"};
  for (int i = 0; i < kFiles; ++i) {
    const int n = static_cast<int>(random() % 100'000);
    folder->AddChild(new CFileNode(File(Name(formats[random() % 5], n), random)));
  }
  for (int d = 0; d < kSubfolders; ++d) {
    auto* props = new CMyFileProperties(Name("DIR%03d", d), kAttrDirectory);
    props->SetAvailableFields(kFieldsFileSystemFile);
    auto* sub = new CFileNode(props);
    folder->AddChild(sub);
    for (int i = 0; i < kFilesPerSubfolder; ++i) sub->AddChild(new CFileNode(File(Name("f%d.jpg", i), random)));
  }
  return tree;
}

const CFileNode& Folder() {
  static TreePtr tree = MakeFolder();
  return *tree;
}

void BM_Sort(benchmark::State& state) {
  const int column = static_cast<int>(state.range(0));
  const bool descending = state.range(1) != 0;
  const CFileNode& folder = Folder();
  for (auto _ : state) {
    FileListModel model(folder);
    std::vector<int> order = SortRows(model, FileListSortOrder(column, descending));
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * (kFiles + kSubfolders));
}

BENCHMARK(BM_Sort)
    ->ArgNames({"column", "descending"})
    ->ArgsProduct({{kFileColumnName, kFileColumnSize, kFileColumnType, kFileColumnModified, kFileColumnCount,
                    kFileColumnCreated, kFileColumnAccessed, kFileColumnStatus},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
