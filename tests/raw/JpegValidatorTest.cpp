// The JPEG validator on photographs made by ImageMagick at test time and on
// the camera fixtures: whole streams decode to their end marker; cut,
// zero-filled, spliced and reordered streams stop where they stop being
// the photograph.
#include "raw/JpegValidator.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "raw/CarveVerdict.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteView View(const Bytes& b) { return ByteView(b.data(), b.size()); }

// A photograph-like picture of w x h from a seeded plasma, written by
// ImageMagick with the extra options given.
Bytes MakeJpeg(const test::TempDir& dir, const std::string& name, int w, int h, int seed,
               const std::vector<std::string>& options) {
  const auto path = dir / name;
  std::vector<std::string> argv{"convert", "-seed", std::to_string(seed), "-size",
                                std::to_string(w) + "x" + std::to_string(h), "plasma:fractal", "-quality", "88"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path.string());
  const test::CommandResult made = test::RunCommand(argv);
  EXPECT_EQ(made.exitCode, 0) << "ImageMagick's convert (scripts/setup installs it): " << made.err;
  return test::ReadBytes(path);
}

// The picture of jpeg written again by libjpeg-turbo with a restart marker
// every `interval` MCUs (ImageMagick cannot ask for them).
Bytes WithRestarts(const Bytes& jpeg, unsigned interval) {
  jpeg_decompress_struct in{};
  jpeg_error_mgr inErrors{};
  in.err = jpeg_std_error(&inErrors);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&in, TRUE);
  jpeg_start_decompress(&in);
  const std::size_t stride = static_cast<std::size_t>(in.output_width) * static_cast<std::size_t>(in.output_components);
  std::vector<std::uint8_t> pixels(stride * in.output_height);
  while (in.output_scanline < in.output_height) {
    JSAMPROW row = pixels.data() + stride * in.output_scanline;
    jpeg_read_scanlines(&in, &row, 1);
  }
  jpeg_compress_struct out{};
  jpeg_error_mgr outErrors{};
  out.err = jpeg_std_error(&outErrors);
  jpeg_create_compress(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  out.image_width = in.output_width;
  out.image_height = in.output_height;
  out.input_components = in.output_components;
  out.in_color_space = in.out_color_space;
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, 85, TRUE);
  out.restart_interval = interval;
  jpeg_start_compress(&out, TRUE);
  while (out.next_scanline < out.image_height) {
    JSAMPROW row = pixels.data() + stride * out.next_scanline;
    jpeg_write_scanlines(&out, &row, 1);
  }
  jpeg_finish_compress(&out);
  Bytes result(buffer, buffer + size);
  jpeg_destroy_compress(&out);
  std::free(buffer);
  jpeg_finish_decompress(&in);
  jpeg_destroy_decompress(&in);
  return result;
}

std::size_t FindMarker(const Bytes& b, std::uint8_t m, std::size_t from = 0) {
  for (std::size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == m) return i;
  return b.size();
}

TEST(JpegValidatorTest, WholePhotographsDecodeToTheirEndMarker) {
  test::TempDir dir;
  struct Case {
    const char* name;
    int w, h;
    std::vector<std::string> options;
  } cases[] = {
      {"420.jpg", 640, 480, {"-sampling-factor", "2x2"}},
      {"444.jpg", 333, 217, {"-sampling-factor", "1x1"}},
      {"422.jpg", 517, 301, {"-sampling-factor", "2x1"}},
      {"grey.jpg", 250, 190, {"-colorspace", "Gray"}},
      {"tiny.jpg", 7, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = MakeJpeg(dir, c.name, c.w, c.h, 7, c.options);
    ASSERT_GT(bytes.size(), 100u);
    const JpegValidation v = ValidateJpeg(View(bytes));
    EXPECT_EQ(v.end, JpegDecodeEnd::Complete);
    EXPECT_EQ(v.length, bytes.size());
    EXPECT_EQ(v.PercentDecoded(), 100);
    EXPECT_EQ(v.blocksDecoded, v.blocksTotal);
  }
  for (unsigned interval : {1u, 3u, 40u}) {
    SCOPED_TRACE(interval);
    const Bytes bytes = WithRestarts(MakeJpeg(dir, "r.jpg", 640, 480, 9, {}), interval);
    ASSERT_LT(FindMarker(bytes, 0xDD), bytes.size()) << "no restart interval written";
    const JpegValidation v = ValidateJpeg(View(bytes));
    EXPECT_EQ(v.end, JpegDecodeEnd::Complete);
    EXPECT_EQ(v.length, bytes.size());
  }
}

TEST(JpegValidatorTest, CameraPhotographsDecodeToTheirEndMarker) {
  for (const auto& entry : std::filesystem::directory_iterator(test::kCameraDir)) {
    if (entry.path().extension() != ".jpg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes bytes = test::ReadBytes(entry.path());
    const JpegValidation v = ValidateJpeg(View(bytes));
    if (v.end == JpegDecodeEnd::NotChecked) {
      EXPECT_TRUE(v.progressive);
      continue;
    }
    EXPECT_EQ(v.end, JpegDecodeEnd::Complete);
    // The end marker is the last of the photograph's own; some cameras pad after it.
    ASSERT_GE(v.length, 4u);
    EXPECT_LE(v.length, bytes.size());
    EXPECT_EQ(bytes[v.length - 2], 0xFF);
    EXPECT_EQ(bytes[v.length - 1], 0xD9);
  }
}

TEST(JpegValidatorTest, ProgressivePhotographsAreNotChecked) {
  test::TempDir dir;
  const Bytes bytes = MakeJpeg(dir, "p.jpg", 320, 240, 3, {"-interlace", "JPEG"});
  const JpegValidation v = ValidateJpeg(View(bytes));
  EXPECT_EQ(v.end, JpegDecodeEnd::NotChecked);
  EXPECT_TRUE(v.progressive);
}

TEST(JpegValidatorTest, DamagedStreamsStopWhereTheyStopBeingThePhotograph) {
  test::TempDir dir;
  // The standard tables, as cameras write them: a splice keeps decoding with them.
  const std::vector<std::string> camera{"-strip", "-sampling-factor", "2x2", "-define", "jpeg:optimize-coding=false"};
  const Bytes a = MakeJpeg(dir, "a.jpg", 800, 600, 11, camera);
  const Bytes b = MakeJpeg(dir, "b.jpg", 800, 600, 12, camera);
  const Bytes r = WithRestarts(MakeJpeg(dir, "r.jpg", 800, 600, 13, {}), 2);
  const std::size_t sosA = FindMarker(a, 0xDA);
  const std::size_t sosB = FindMarker(b, 0xDA);
  ASSERT_LT(sosA, a.size() / 4);
  // Same settings, so the headers up to the scan are the same length and tables.
  ASSERT_EQ(sosA, sosB);
  ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(sosA), b.begin()));
  const std::size_t cut = (a.size() / 2) & ~std::size_t{4095};

  Bytes truncated(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
  Bytes zeroFilled = a;
  std::fill(zeroFilled.begin() + static_cast<std::ptrdiff_t>(cut), zeroFilled.begin() + static_cast<std::ptrdiff_t>(cut + 4096), 0);
  Bytes junkFilled = a;
  for (std::size_t i = 0; i < 4096; ++i) junkFilled[cut + i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
  Bytes spliced(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
  spliced.insert(spliced.end(), b.begin() + static_cast<std::ptrdiff_t>(cut), b.end());
  Bytes missingCluster = a;
  missingCluster.erase(missingCluster.begin() + static_cast<std::ptrdiff_t>(cut),
                       missingCluster.begin() + static_cast<std::ptrdiff_t>(cut + 4096));
  // Two restart markers exchanged: the sequence breaks at the first.
  Bytes reordered = r;
  const std::size_t rst1 = FindMarker(reordered, 0xD1, r.size() / 3);
  const std::size_t rst2 = FindMarker(reordered, 0xD2, rst1);
  ASSERT_LT(rst2, r.size());
  std::swap(reordered[rst1 + 1], reordered[rst2 + 1]);

  struct Case {
    const char* name;
    const Bytes& bytes;
    JpegDecodeEnd end;
    std::size_t failsFrom, failsBy;  // where the failure may be seen
  } cases[] = {
      {"truncated", truncated, JpegDecodeEnd::Truncated, cut - 64, cut},
      // Zeros are short codes of the standard tables: the failure is seen just after them.
      {"zero-filled cluster", zeroFilled, JpegDecodeEnd::Corrupt, cut - 64, cut + 4096 + 64},
      {"junk-filled cluster", junkFilled, JpegDecodeEnd::Corrupt, cut - 64, cut + 4096},
      {"spliced from two photographs", spliced, JpegDecodeEnd::Corrupt, cut - 64, spliced.size()},
      {"a cluster missing", missingCluster, JpegDecodeEnd::Corrupt, cut - 64, missingCluster.size()},
      {"restart markers out of order", reordered, JpegDecodeEnd::Corrupt, rst1 - 64, rst1 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegValidation v = ValidateJpeg(View(c.bytes));
    EXPECT_EQ(v.end, c.end);
    EXPECT_GE(v.length, c.failsFrom);
    EXPECT_LE(v.length, c.failsBy);
    EXPECT_LE(v.goodLength, v.length);
    EXPECT_LT(v.PercentDecoded(), 100);
    EXPECT_GT(v.PercentDecoded(), 20);
  }
}

TEST(JpegValidatorTest, HeadersThatAreNoJpegGiveNothing) {
  test::TempDir dir;
  const Bytes good = MakeJpeg(dir, "g.jpg", 64, 64, 1, {});
  const std::size_t sof = FindMarker(good, 0xC0);
  const std::size_t dht = FindMarker(good, 0xC4);
  ASSERT_LT(sof, good.size());
  ASSERT_LT(dht, good.size());
  Bytes noSoi = good;
  noSoi[1] = 0xD9;
  Bytes zeroComponents = good;
  zeroComponents[sof + 9] = 0;
  Bytes overfullTable = good;
  for (int i = 0; i < 16; ++i) overfullTable[dht + 5 + static_cast<std::size_t>(i)] = 0x10;
  Bytes cutHeader(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sof + 6));
  for (const Bytes* b : {&noSoi, &zeroComponents, &overfullTable, &cutHeader})
    EXPECT_FALSE(JpegValidator::Parse(View(*b)).has_value());
}

TEST(JpegValidatorTest, ResumingFromAKeptRowContinuesTheDecode) {
  test::TempDir dir;
  const Bytes a = MakeJpeg(dir, "a.jpg", 640, 480, 21, {"-sampling-factor", "2x2"});
  const auto v = JpegValidator::Parse(View(a));
  ASSERT_TRUE(v.has_value());
  JpegValidator::Rows rows;
  ASSERT_EQ(v->ValidateRows(View(a), rows).end, JpegDecodeEnd::Complete);
  ASSERT_EQ(rows.starts.size(), 30u);  // 480 / 16
  EXPECT_EQ(rows.dc.size(), v->Mcus());
  // From row 12, over a copy of the bytes from that row's offset on.
  JpegDecodeState state = rows.starts[12];
  const std::uint64_t from = state.offset;
  const Bytes tail(a.begin() + static_cast<std::ptrdiff_t>(from), a.end());
  EXPECT_EQ(v->Resume(state, View(tail), from, v->Mcus()), v->Mcus() - 12 * v->McusPerRow());
  // Over zeros after that row's start, it stops within a row or two.
  JpegDecodeState again = rows.starts[12];
  Bytes zeros(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(from) + 16);
  zeros.resize(8192, 0);
  EXPECT_LT(v->Resume(again, View(zeros), from, v->Mcus()), 2 * v->McusPerRow());
  // The rows of one picture join smoothly.
  double worst = 0;
  for (std::uint64_t row = 1; row < 30; ++row) worst = std::max(worst, JpegValidator::JointScore(rows.dc, v->McusPerRow(), row));
  EXPECT_LT(worst, 4.0);
}

// Decoding again from a kept row gives what a decode from the start gives,
// on a whole, a cut and a spliced stream; a stop ends it at the first MCU
// past the asked offset and row.
TEST(JpegValidatorTest, ContinuingFromAKeptRowGivesTheWholeDecode) {
  test::TempDir dir;
  const Bytes a = MakeJpeg(dir, "a.jpg", 640, 480, 23, {"-sampling-factor", "2x2"});
  const Bytes b = MakeJpeg(dir, "b.jpg", 640, 480, 24, {"-sampling-factor", "2x2"});
  const auto v = JpegValidator::Parse(View(a));
  ASSERT_TRUE(v.has_value());
  const std::size_t half = a.size() / 2;
  const Bytes cut(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(half));
  Bytes spliced = cut;
  spliced.insert(spliced.end(), b.begin() + static_cast<std::ptrdiff_t>(half), b.end());
  const Bytes* streams[] = {&a, &cut, &spliced};
  for (const Bytes* stream : streams) {
    JpegValidator::Rows whole;
    const JpegValidation once = v->ValidateRows(View(*stream), whole);
    ASSERT_GT(whole.starts.size(), 10u);
    for (std::uint64_t row : {0ull, 1ull, 9ull, static_cast<unsigned long long>(whole.starts.size() - 1)}) {
      SCOPED_TRACE(row);
      JpegValidator::Rows rows = whole;
      const JpegValidation again = v->ContinueRows(View(*stream), rows, row);
      EXPECT_EQ(again.end, once.end);
      EXPECT_EQ(again.length, once.length);
      EXPECT_EQ(again.goodLength, once.goodLength);
      EXPECT_EQ(again.blocksDecoded, once.blocksDecoded);
      EXPECT_FALSE(again.stopped);
      EXPECT_EQ(rows.dc, whole.dc);
      ASSERT_EQ(rows.starts.size(), whole.starts.size());
      for (std::size_t r = 0; r < rows.starts.size(); ++r) EXPECT_EQ(rows.starts[r].offset, whole.starts[r].offset);
    }
  }
  // Stopped where both hold: through row 4 (the offset is reached before),
  // then past an offset in row 6 (the row is reached before).
  JpegValidator::Rows rows;
  v->ValidateRows(View(a), rows);
  const JpegValidator::Rows whole = rows;
  const std::uint64_t perRow = v->McusPerRow();
  JpegStop stop;
  stop.mcu = 5 * perRow;
  stop.offset = whole.starts[4].offset + 100;
  stop.consumed = true;
  JpegValidation early = v->ContinueRows(View(a), rows, 3, stop);
  EXPECT_TRUE(early.stopped);
  EXPECT_EQ(rows.dc.size(), 5 * perRow);
  EXPECT_LE(early.length, whole.starts[5].offset);
  EXPECT_GE(early.length + 8, whole.starts[5].offset);
  rows = whole;
  stop.offset = whole.starts[6].offset + 100;
  early = v->ContinueRows(View(a), rows, 3, stop);
  EXPECT_TRUE(early.stopped);
  EXPECT_GT(rows.dc.size(), 6 * perRow);
  EXPECT_LT(rows.dc.size(), 7 * perRow);
  EXPECT_GE(early.length, stop.offset);
  EXPECT_LT(early.length, stop.offset + 1000);
  // A resume that stops at an offset ends at the first MCU that reaches it.
  JpegDecodeState state = rows.starts[2];
  JpegStop at;
  at.mcu = 0;
  at.offset = rows.starts[3].offset + 50;
  const std::uint64_t got = v->Resume(state, View(a), 0, at);
  EXPECT_GE(state.offset, at.offset);
  EXPECT_GT(got, perRow);
  EXPECT_LT(got, 2 * perRow);
}

// A damaged photograph's per cent is of the blocks before its own data ends:
// cut at a quarter, a half and three quarters and carved with the zeros (the
// rest of a formatted card's cluster) or the noise that follow it.
TEST(JpegValidatorTest, TruncatedPhotographsSayHowMuchOfThemDecodes) {
  test::TempDir dir;
  const Bytes a = MakeJpeg(dir, "a.jpg", 1024, 768, 31, {"-sampling-factor", "2x2"});
  Bytes noise(65536);
  std::uint32_t x = 12345;
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  struct Case {
    int percent;
    bool zeros;  // else noise
  };
  const Case cases[] = {{25, true}, {50, true}, {75, true}, {25, false}, {50, false}, {75, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << (c.zeros ? " % then zeros" : " % then noise"));
    const std::size_t cut = a.size() * static_cast<std::size_t>(c.percent) / 100 / 512 * 512;
    Bytes carved(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
    if (c.zeros) carved.resize(cut + noise.size(), 0);
    else carved.insert(carved.end(), noise.begin(), noise.end());
    const CarveVerdict verdict = JudgeJpeg(View(carved), 1);
    EXPECT_EQ(verdict.kind, CarveVerdictKind::kDamaged);
    EXPECT_NEAR(verdict.percent, c.percent, 5);
  }
}

}  // namespace
}  // namespace tarnwick
