// The JPEG validator's decode of the entropy-coded data (bytes per second on
// one core) beside a full decode of the same photograph by libjpeg-turbo;
// and the verdicts of the carved photographs as the desktop program judges
// them after a scan (read from a device, one worker and one per core), for
// the cost per GiB.
// The photograph is a 12-megapixel picture (4000 x 3000, 4:2:0, quality 92)
// of smooth gradients and noise, written by libjpeg-turbo at start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "raw/JpegValidator.h"
#include "raw/RawTree.h"
#include "results/CarveVerdicts.h"
#include "scan/FileNode.h"
#include "storage/StorageDev.h"

namespace {

std::vector<std::uint8_t> MakePhoto() {
  constexpr unsigned kWidth = 4000, kHeight = 3000;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3);
  std::mt19937 random(5);
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * kWidth + x) * 3];
      const auto noise = static_cast<unsigned>(random() % 24);
      p[0] = static_cast<std::uint8_t>((x / 16 + noise) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y / 12 + noise) & 0xFF);
      p[2] = static_cast<std::uint8_t>(((x + y) / 28 + noise) & 0xFF);
    }
  jpeg_compress_struct out{};
  jpeg_error_mgr errors{};
  out.err = jpeg_std_error(&errors);
  jpeg_create_compress(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  out.image_width = kWidth;
  out.image_height = kHeight;
  out.input_components = 3;
  out.in_color_space = JCS_RGB;
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, 92, TRUE);
  jpeg_start_compress(&out, TRUE);
  while (out.next_scanline < kHeight) {
    JSAMPROW row = &pixels[std::size_t{out.next_scanline} * kWidth * 3];
    jpeg_write_scanlines(&out, &row, 1);
  }
  jpeg_finish_compress(&out);
  std::vector<std::uint8_t> jpeg(buffer, buffer + size);
  jpeg_destroy_compress(&out);
  std::free(buffer);
  return jpeg;
}

const std::vector<std::uint8_t>& Photo() {
  static const std::vector<std::uint8_t> photo = MakePhoto();
  return photo;
}

void BM_Validate(benchmark::State& state) {
  const auto& photo = Photo();
  const tarnwick::ByteView view(photo.data(), photo.size());
  for (auto _ : state) {
    const tarnwick::JpegValidation v = tarnwick::ValidateJpeg(view);
    if (v.end != tarnwick::JpegDecodeEnd::Complete) state.SkipWithError("the photograph did not validate");
    benchmark::DoNotOptimize(v.length);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(photo.size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_FullDecode(benchmark::State& state) {
  const auto& photo = Photo();
  std::vector<std::uint8_t> row(4000 * 3);
  for (auto _ : state) {
    jpeg_decompress_struct in{};
    jpeg_error_mgr errors{};
    in.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, photo.data(), static_cast<unsigned long>(photo.size()));
    jpeg_read_header(&in, TRUE);
    jpeg_start_decompress(&in);
    while (in.output_scanline < in.output_height) {
      JSAMPROW p = row.data();
      jpeg_read_scanlines(&in, &p, 1);
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(photo.size()));
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

// A device on which the photograph lies at the start of every slot of whole
// sectors (one copy in memory, read as if from a card of such photographs).
class PhotoCardDev : public tarnwick::IStorageDev {
 public:
  explicit PhotoCardDev(const std::vector<std::uint8_t>& photo)
      : slot_((photo.size() + tarnwick::kSectorSize - 1) / tarnwick::kSectorSize * tarnwick::kSectorSize) {
    bytes_.assign(slot_, 0);
    std::memcpy(bytes_.data(), photo.data(), photo.size());
  }
  std::uint64_t SlotSectors() const { return slot_ / tarnwick::kSectorSize; }
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = (firstSector + i) % SlotSectors() * tarnwick::kSectorSize;
      std::memcpy(out + i * tarnwick::kSectorSize, bytes_.data() + at, tarnwick::kSectorSize);
    }
    return true;
  }
  std::uint64_t GetSectorCount() override { return SlotSectors() * 1'000'000; }
  int GetDeviceKind() const override { return tarnwick::kDevKindDisk; }

 private:
  std::size_t slot_;
  std::vector<std::uint8_t> bytes_;
};

// Arg: workers (0: one per core). Each iteration judges 64 photographs.
void BM_Verdicts(benchmark::State& state) {
  const auto& photo = Photo();
  PhotoCardDev device(photo);
  constexpr int kPhotos = 64;
  std::vector<std::unique_ptr<tarnwick::IFileProperties>> props;
  std::vector<std::unique_ptr<tarnwick::CFileNode>> nodes;
  std::vector<const tarnwick::CFileNode*> files;
  for (int i = 0; i < kPhotos; ++i) {
    props.push_back(tarnwick::CRAWFileProperties::MakeFile(u"FILE" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u".JPG",
                                                          device.SlotSectors() * static_cast<std::uint64_t>(i + 1), photo.size()));
    nodes.push_back(std::make_unique<tarnwick::CFileNode>(props.back().get()));
    files.push_back(nodes.back().get());
  }
  const auto workers = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    tarnwick::CarveVerdictJobs jobs(device, files, workers);
    jobs.Wait();
    for (const tarnwick::CFileNode* f : files)
      if (jobs.Find(*f) != tarnwick::CarveVerdict{tarnwick::CarveVerdictKind::kIntact, 1, 0})
        state.SkipWithError("a photograph was not judged intact");
  }
  state.counters["workers"] = workers == 0 ? std::max(1u, std::thread::hardware_concurrency()) : workers;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPhotos * static_cast<std::int64_t>(photo.size()));
}
BENCHMARK(BM_Verdicts)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
