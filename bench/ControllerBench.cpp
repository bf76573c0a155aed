// The per-sector tests of the full scan's controllers and the decoding of
// NTFS run lists, on data held in memory.
//
//   FatSearchChunk/Random   CFATSearchController::SearchChunk over 64 MiB of
//                           random bytes: no boot sector, table start or
//                           folder sector, so the cost of testing each one.
//   FatSearchChunk/Folders  the same over sectors that each hold a folder's
//                           first entries ("." and ".."): every sector is
//                           a folder sector and is recorded.
//   ExfatSearchChunk/Random CExfatSearchController::SearchChunk over the
//                           random bytes (copied piece by piece from the
//                           device: the cost when no cache holds them).
//   RawSearchChunk/AllTypes CRAWSearchController::SearchChunk over the
//                           random bytes with every type of the registry
//                           enabled: the keyed signature search of all
//                           types (no sector begins a file).
//   DecodeDataRuns          validating and decoding a run list of 1,000
//                           runs (a badly fragmented file) into extents.
//
// Items per second are sectors (runs for DecodeDataRuns). Every benchmark
// sets the same counters (0 where they do not apply): the CSV output wants
// one set of columns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/ByteView.h"
#include "fat/FatFullScan.h"
#include "fat/exfat/ExfatFullScan.h"
#include "raw/FileTypeRegistry.h"
#include "raw/RawSearchController.h"
#include "scan/ScanCounters.h"
#include "scan/ScanOptions.h"
#include "scan/SearchController.h"
#include "scan/ntfs/NtfsRunList.h"
#include "storage/StorageDev.h"

namespace tarnwick {
namespace {

constexpr std::uint64_t kDeviceBytes = 64ull << 20;
constexpr std::uint64_t kSectors = kDeviceBytes / 512;

class BufferDev : public IStorageDev {
 public:
  explicit BufferDev(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    if (first > GetSectorCount() || count > GetSectorCount() - first) return false;
    std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
    return true;
  }
  std::uint64_t GetSectorCount() override { return bytes_.size() / 512; }
  int GetDeviceKind() const override { return kDevKindDisk; }

 private:
  std::vector<std::uint8_t> bytes_;
};

void SetCounters(benchmark::State& state, double folderSectors, double files, double types, double runs) {
  state.counters["folder_sectors"] = folderSectors;
  state.counters["files"] = files;
  state.counters["types"] = types;
  state.counters["runs"] = runs;
}

std::vector<std::uint8_t> RandomBytes() {
  std::vector<std::uint8_t> bytes(kDeviceBytes);
  std::mt19937_64 random(12345);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// Every sector starts like a folder's first sector: "." and ".." entries
// (attribute 0x10) naming clusters, then a file entry.
std::vector<std::uint8_t> FolderBytes() {
  std::vector<std::uint8_t> bytes(kDeviceBytes, 0);
  for (std::uint64_t s = 0; s < kSectors; ++s) {
    std::uint8_t* p = bytes.data() + s * 512;
    const auto cluster = static_cast<std::uint16_t>(3 + s % 60000);
    std::memcpy(p, ".          ", 11);
    p[11] = 0x10;
    std::memcpy(p + 26, &cluster, 2);
    std::memcpy(p + 32, "..         ", 11);
    p[32 + 11] = 0x10;
    std::memcpy(p + 64, "FILE    TXT", 11);
    p[64 + 11] = 0x20;
    p[64 + 26] = static_cast<std::uint8_t>(cluster + 1);
    p[64 + 28] = 100;
  }
  return bytes;
}

void RunFat(benchmark::State& state, IStorageDev& dev) {
  std::size_t folders = 0;
  for (auto _ : state) {
    CFATSearchController controller;
    controller.SetDevice(&dev);
    controller.BeginSearch();
    ScanCounters counters;
    for (std::uint64_t first = 0; first < kSectors; first += kFullScanChunkSectors)
      controller.SearchChunk(first, std::min<std::uint64_t>(kFullScanChunkSectors, kSectors - first), counters);
    folders = controller.DirectorySectors().size();
    benchmark::DoNotOptimize(folders);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSectors));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeviceBytes));
  SetCounters(state, static_cast<double>(folders), 0, 0, 0);
}

void BM_FatSearchChunk_Random(benchmark::State& state) {
  static BufferDev dev(RandomBytes());
  RunFat(state, dev);
}
void BM_FatSearchChunk_Folders(benchmark::State& state) {
  static BufferDev dev(FolderBytes());
  RunFat(state, dev);
}

void BM_ExfatSearchChunk_Random(benchmark::State& state) {
  static BufferDev dev(RandomBytes());
  std::size_t sets = 0;
  for (auto _ : state) {
    CExfatSearchController controller;
    controller.SetDevice(&dev);
    controller.BeginSearch();
    ScanCounters counters;
    for (std::uint64_t first = 0; first < kSectors; first += kFullScanChunkSectors)
      controller.SearchChunk(first, std::min<std::uint64_t>(kFullScanChunkSectors, kSectors - first), counters);
    sets = controller.Sets().size();
    benchmark::DoNotOptimize(sets);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSectors));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeviceBytes));
  SetCounters(state, static_cast<double>(sets), 0, 0, 0);
}

void BM_RawSearchChunk_AllTypes(benchmark::State& state) {
  static BufferDev dev(RandomBytes());
  std::vector<int> types;
  for (const FileTypeEntry& e : FileTypeRegistry()) types.push_back(e.type);
  GetScanOptions().rawFileTypes = types;
  std::size_t found = 0;
  for (auto _ : state) {
    RawFileSet files;
    CRawFileSetIterator iterator(&files);
    CRAWSearchController controller;
    controller.SetRawFileIterator(&iterator);
    controller.SetDevice(&dev);
    controller.BeginSearch();
    ScanCounters counters;
    for (std::uint64_t first = 0; first < kSectors; first += kFullScanChunkSectors)
      controller.SearchChunk(first, std::min<std::uint64_t>(kFullScanChunkSectors, kSectors - first), counters);
    controller.EndSearch();
    found = files.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSectors));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeviceBytes));
  SetCounters(state, 0, static_cast<double>(found), static_cast<double>(types.size()), 0);
}

// 1,000 runs of 1 to 100 clusters with gaps, some sparse, as NTFS writes
// them: header byte, length field, signed offset from the previous run.
std::vector<std::uint8_t> FragmentedRuns() {
  std::vector<std::uint8_t> out;
  std::mt19937 random(7);
  // The first run far enough from cluster 0 that no later one goes below.
  std::int64_t previous = 0;
  std::int64_t at = 1'000'000;
  for (int i = 0; i < 1000; ++i) {
    // One byte of length, below 0x80; every fiftieth run sparse.
    const auto length = static_cast<std::uint32_t>(1 + random() % 100);
    if (i % 50 == 49) {
      out.push_back(0x01);
      out.push_back(static_cast<std::uint8_t>(length));
      continue;
    }
    const std::int64_t lcn = at;
    at += 300 + static_cast<std::int64_t>(random() % 100000) - 20000;
    const std::int64_t delta = lcn - previous;
    out.push_back(0x31);  // 1-byte length, 3-byte offset
    out.push_back(static_cast<std::uint8_t>(length));
    for (int b = 0; b < 3; ++b) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * b)));
    previous = lcn;
  }
  out.push_back(0);
  return out;
}

void BM_DecodeDataRuns(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = FragmentedRuns();
  std::size_t runs = 0;
  for (auto _ : state) {
    NtfsRunList list;
    const ByteView view(bytes.data(), bytes.size());
    if (!ValidateDataRuns(view) || !DecodeDataRuns(view, 0, list)) {
      state.SkipWithError("the runs do not decode");
      break;
    }
    runs = list.Size();
    benchmark::DoNotOptimize(runs);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * runs));
  SetCounters(state, 0, 0, 0, static_cast<double>(runs));
}

}  // namespace

BENCHMARK(BM_FatSearchChunk_Random)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FatSearchChunk_Folders)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ExfatSearchChunk_Random)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawSearchChunk_AllTypes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeDataRuns)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace tarnwick

BENCHMARK_MAIN();
