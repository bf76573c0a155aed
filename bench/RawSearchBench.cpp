// Speed of the signature test: CRAWSearchController::SearchChunk over 256 MiB
// held in memory, in full-scan chunks of 6144 sectors.
//
//   NoHits  random bytes: no sector begins a JPEG, so this is the cost of the
//           per-sector test alone (read the chunk, 4-byte zero test, key bit).
//   Photos  JPEG-like files of about 3 MiB back to back, each starting on a
//           sector: every file is a hit and is sized by the JPEG analyser,
//           whose end search reads the file again.
//   Zeros   an empty device: every sector stops at the zero test.
//   TestOnly  as NoHits, but the device fills the controller's buffer once
//           and then answers without copying: the per-sector test without
//           the cost of bringing the chunk into the buffer.
//   TestOnlyPhotoTypes  as TestOnly, with every type media mode carves (the
//           Graphics and Multimedia lists): more keys, and the signatures
//           that stand at an offset inside the sector.
//
// Items per second are sectors per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "raw/FileTypeRegistry.h"
#include "raw/JpegAnalyser.h"
#include "raw/RawSearchController.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {
namespace {

constexpr std::uint64_t kDeviceBytes = 256ull << 20;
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

// Copies a chunk into a destination only the first time it sees it.
class CopyOnceDev : public BufferDev {
 public:
  using BufferDev::BufferDev;
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    if (buffer == filled_) return first <= GetSectorCount() && count <= GetSectorCount() - first;
    filled_ = buffer;
    return BufferDev::ReadSectors(buffer, first, count);
  }

 private:
  void* filled_ = nullptr;
};

std::vector<std::uint8_t> RandomBytes(std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(kDeviceBytes);
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// Random bytes never begin a sector with FF D8, so nothing is a JPEG start.
std::vector<std::uint8_t> NoHitBytes() {
  std::vector<std::uint8_t> bytes = RandomBytes(1);
  for (std::size_t s = 0; s < bytes.size(); s += 512)
    if (bytes[s] == 0xFF) bytes[s] = 0x7F;
  return bytes;
}

// Back-to-back baseline JPEG streams of 3 MiB: Exif header, a 4000 x 3000
// frame, entropy data with every FF stuffed as FF 00, end marker.
std::vector<std::uint8_t> PhotoBytes() {
  std::vector<std::uint8_t> bytes = RandomBytes(2);
  const std::uint8_t header[] = {
      0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0E, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0,  // APP1
      0xFF, 0xDB, 0x00, 0x43, 0x00,                                                     // DQT start
  };
  const std::uint8_t frame[] = {0xFF, 0xC0, 0x00, 0x11, 8, 0x0B, 0xB8, 0x0F, 0xA0, 3,
                                1,    0x22, 0,    2,    0x11, 1, 3, 0x11, 1};
  const std::uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0};
  constexpr std::size_t kFile = 3u << 20;
  for (std::size_t at = 0; at + kFile <= bytes.size(); at += kFile) {
    std::uint8_t* p = bytes.data() + at;
    std::size_t n = 0;
    std::memcpy(p + n, header, sizeof header);
    n += sizeof header;
    std::memset(p + n, 0x10, 64);  // quantisation table
    n += 64;
    std::memcpy(p + n, frame, sizeof frame);
    n += sizeof frame;
    std::memcpy(p + n, scan, sizeof scan);
    n += sizeof scan;
    const std::size_t end = kFile - 4096;  // the rest of the last sectors is slack
    for (; n < end; ++n)
      if (p[n] == 0xFF) p[++n] = 0x00;
    p[end] = 0xFF;
    p[end + 1] = 0xD9;
    // Sectors inside the file must not look like JPEG starts.
    for (std::size_t s = 512; s < kFile; s += 512)
      if (p[s] == 0xFF && p[s + 1] == 0xD8) p[s + 1] = 0xD7;
  }
  return bytes;
}

void RunSearch(benchmark::State& state, IStorageDev& dev, std::vector<int> types = {kJpegType}) {
  GetScanOptions().rawFileTypes = std::move(types);
  std::size_t found = 0;
  std::size_t sized = 0;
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
    sized = 0;
    for (const auto& f : files) sized += f->size != 0 ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSectors));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeviceBytes));
  state.counters["files"] = static_cast<double>(found);
  state.counters["sized"] = static_cast<double>(sized);
}

void BM_SearchChunk_NoHits(benchmark::State& state) {
  static BufferDev dev(NoHitBytes());
  RunSearch(state, dev);
}
void BM_SearchChunk_Photos(benchmark::State& state) {
  static BufferDev dev(PhotoBytes());
  RunSearch(state, dev);
}
void BM_SearchChunk_Zeros(benchmark::State& state) {
  static BufferDev dev(std::vector<std::uint8_t>(kDeviceBytes, 0));
  RunSearch(state, dev);
}

void BM_SearchChunk_TestOnly(benchmark::State& state) {
  static CopyOnceDev dev(NoHitBytes());
  RunSearch(state, dev);
}

void BM_SearchChunk_TestOnlyPhotoTypes(benchmark::State& state) {
  static CopyOnceDev dev(NoHitBytes());
  std::vector<int> types;
  for (const FileTypeEntry& e : FileTypeRegistry())
    if (e.list == kListGraphics || e.list == kListMultimedia) types.push_back(e.type);
  RunSearch(state, dev, types);
}

BENCHMARK(BM_SearchChunk_NoHits)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchChunk_Photos)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchChunk_Zeros)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchChunk_TestOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchChunk_TestOnlyPhotoTypes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
