// The JPEG validator's decode of the entropy-coded data (bytes per second on
// one core) beside a full decode of the same photograph by libjpeg-turbo.
// The photograph is a 12-megapixel picture (4000 x 3000, 4:2:0, quality 92)
// of smooth gradients and noise, written by libjpeg-turbo at start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "raw/JpegValidator.h"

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

}  // namespace

BENCHMARK_MAIN();
