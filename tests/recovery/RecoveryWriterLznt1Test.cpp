// NTFS-compressed files: the LZNT1 decoder on hand-made and compressor-made
// chunks, the planning of compression units, and whole files written by
// ntfs-3g (fixtures made by tests/fixtures/recovery/make-ntfs-lznt1.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "core/Text.h"
#include "recovery/Lznt1.h"
#include "recovery/RecoveryWriter.h"
#include "RecoveryWriterTestSupport.h"

namespace tarnwick {
namespace {

using test::MemoryDev;
using test::ReadFile;
using test::RecordingCallback;
using test::TempDir;
using test::TestTree;

using Bytes = std::vector<std::uint8_t>;

std::string Decode(const Bytes& body, bool& malformed, std::size_t outSize = kLznt1ChunkSize) {
  // Filled with 0xEE so that a byte the decoder counts but does not write shows up in the
  // comparison; zeros could pass for data.
  Bytes out(outSize, 0xEE);
  // The body comes without its two-byte chunk header, and only the n bytes reported as decoded are
  // returned.
  const std::size_t n = Lznt1DecodeChunk(ByteView(body.data(), body.size()), out, malformed);
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

// A flag byte leads each group of up to eight items and is read from its lowest bit: 0 is a
// literal byte, 1 a two-byte token, low byte first. A token holds the offset less 1 above the
// length less 3, so 0x2006 with 12 length bits is offset 2 + 1 and length 6 + 3. On malformed
// input, what was decoded before the fault is still returned.
TEST(Lznt1, HandMadeChunks) {
  struct Case {
    const char* what;
    Bytes body;
    std::string expected;
    bool malformed;
  } cases[] = {
      {"literals only", {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "abcdefgh", false},
      // "abc", then a back-reference of offset 3 and length 9 (token 0x2006:
      // 4 offset bits, 12 length bits at position 3), overlapping itself.
      {"overlapping reference", {0x08, 'a', 'b', 'c', 0x06, 0x20}, "abcabcabcabc", false},
      // Eight literals then a second flag byte.
      {"two flag groups", {0x00, '1', '2', '3', '4', '5', '6', '7', '8', 0x00, '9'}, "123456789", false},
      {"reference before anything", {0x01, 0x00, 0x00}, "", true},
      {"reference reaching before the chunk", {0x04, 'a', 'b', 0x00, 0x20}, "ab", true},
      {"reference cut off", {0x02, 'a', 0x00}, "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool malformed = false;
    EXPECT_EQ(Decode(c.body, malformed), c.expected);
    EXPECT_EQ(malformed, c.malformed);
  }

  // At position 16 and up the offset takes a fifth bit: a token of offset 17
  // and length 4 at position 17 is (16 << 11) | 1.
  Bytes body = {0x00};
  std::string text;
  for (int i = 0; i < 17; ++i) {
    // A flag byte is due before every eighth literal, which puts the three of them at indexes 0, 9
    // and 18.
    if (i == 8 || i == 16) body.push_back(0x00);
    body.push_back(static_cast<std::uint8_t>('A' + i));
    text.push_back(static_cast<char>('A' + i));
  }
  body[18] = 0x02;  // the third flag byte: literal 'Q', then a token
  // The token is 0x8001, low byte first. Its top 5 bits give 16, so offset 17, and its low 11 bits
  // give 1, so length 4: from position 17 that copies "ABCD" at the very start.
  body.push_back(0x01);
  body.push_back(0x80);
  bool malformed = false;
  EXPECT_EQ(Decode(body, malformed), text + "ABCD");
  EXPECT_FALSE(malformed);

  // At position 16 the offset still has 4 bits: offset 16, length 3 is 0xF000.
  Bytes sixteen = {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 0x01, 0x00, 0xF0};
  // 0xF000 read with 12 length bits is offset 15 + 1 and length 0 + 3, which reaches back to the
  // first 'a'. Five offset bits here would give a different offset and length.
  EXPECT_EQ(Decode(sixteen, malformed), "abcdefghijklmnopabc");
  EXPECT_FALSE(malformed);

  // Output stops at the chunk's 4096 bytes: a reference running past it is cut.
  bool cut = false;
  // Token 0x0FFF at position 1 is offset 1 and length 4098, but the output has room for 8 bytes:
  // the literal 'z' and seven copies. The cut is also reported as malformed.
  EXPECT_EQ(Decode({0x02, 'z', 0xFF, 0x0F}, cut, 8), std::string(8, 'z'));
  EXPECT_TRUE(cut);
}

// A small greedy LZNT1 compressor, for round trips only.
Bytes CompressChunk(const std::uint8_t* data, std::size_t n) {
  Bytes body;
  std::size_t pos = 0;
  while (pos < n) {
    // The flag byte is reserved before its items are known and found again by index, since the
    // vector may move as it grows.
    const std::size_t flagAt = body.size();
    body.push_back(0);
    for (int bit = 0; bit < 8 && pos < n; ++bit) {
      std::size_t bestLength = 0, bestOffset = 0;
      // At position 0 there is nothing to refer back to, so the first byte of a chunk is a
      // literal.
      if (pos > 0) {
        unsigned lengthBits = 12;
        // The length field loses one bit to the offset each time the position passes a power of
        // two from 16 up: 12 bits at position 16, 11 at 17, 10 at 33, and 4 near the end of a full
        // chunk. The decoder must split tokens the same way.
        for (std::size_t p = pos - 1; p >= 0x10; p >>= 1) --lengthBits;
        const std::size_t maxOffset = std::min<std::size_t>(pos, std::size_t{1} << (16 - lengthBits));
        // The field stores the length less 3, so 12 bits reach 4095 + 3 = 4098, which is 2 to the
        // 12th plus 2.
        const std::size_t maxLength = std::min<std::size_t>(n - pos, (std::size_t{1} << lengthBits) + 2);
        for (std::size_t offset = 1; offset <= maxOffset; ++offset) {
          // A match may run on into the bytes it is itself producing, which is how a short pattern
          // becomes one long reference.
          std::size_t length = 0;
          while (length < maxLength && data[pos + length] == data[pos + length - offset]) ++length;
          // Strictly longer, so among equal matches the nearest offset is kept.
          if (length > bestLength) {
            bestLength = length;
            bestOffset = offset;
          }
        }
        // Lengths below 3 cannot be written in a token, whose length field starts at 3.
        if (bestLength >= 3) {
          const auto token = static_cast<std::uint16_t>(((bestOffset - 1) << lengthBits) | (bestLength - 3));
          body[flagAt] = static_cast<std::uint8_t>(body[flagAt] | (1 << bit));
          body.push_back(static_cast<std::uint8_t>(token));
          body.push_back(static_cast<std::uint8_t>(token >> 8));
          pos += bestLength;
          // Goes on to the next flag bit without also writing a literal.
          continue;
        }
      }
      body.push_back(data[pos++]);
    }
  }
  // When the packed form is not smaller, the chunk is stored raw, so it never costs more than its
  // two header bytes.
  const bool compressed = body.size() < n;
  const std::size_t stored = compressed ? body.size() : n;
  // The top bit marks a compressed chunk, and the low 12 bits hold the whole chunk size, header
  // included, less 3. A full raw chunk gives 4096 + 2 - 3 = 0xFFF, the most that fits, so callers
  // must not pass more than 4096 bytes.
  const auto header = static_cast<std::uint16_t>((compressed ? 0xB000 : 0x3000) | (stored + 2 - 3));
  Bytes chunk(2 + stored);
  chunk[0] = static_cast<std::uint8_t>(header);
  chunk[1] = static_cast<std::uint8_t>(header >> 8);
  std::copy_n(compressed ? body.data() : data, stored, chunk.begin() + 2);
  return chunk;
}

Bytes CompressUnit(const Bytes& data) {
  Bytes out;
  // Each chunk is packed on its own, so no reference crosses a 4096-byte boundary. No end mark is
  // added; a caller that wants one appends it.
  for (std::size_t at = 0; at < data.size(); at += kLznt1ChunkSize) {
    const Bytes chunk = CompressChunk(data.data() + at, std::min(kLznt1ChunkSize, data.size() - at));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

Bytes Mixed(std::size_t n, unsigned seed) {
  // The standard fixes the output of this generator, so a seed gives the same data everywhere.
  std::mt19937 rng(seed);
  Bytes data;
  while (data.size() < n) {
    switch (rng() % 3) {
      case 0:  // random bytes
        for (int i = 0; i < 300; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 1:  // a run of one byte
        data.insert(data.end(), 500, static_cast<std::uint8_t>(rng()));
        break;
      default: {  // a repeated phrase
        const std::string phrase = "phrase " + std::to_string(rng() % 7) + "; ";
        for (int i = 0; i < 40; ++i) data.insert(data.end(), phrase.begin(), phrase.end());
      }
    }
  }
  // The last piece may overshoot n, so the surplus is cut off.
  data.resize(n);
  return data;
}

TEST(Lznt1, RoundTripsThroughUnits) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const Bytes data = Mixed(32768, seed);
    const Bytes packed = CompressUnit(data);
    // Makes sure that compressed chunks are present; with raw ones alone the round trip would
    // prove little.
    ASSERT_LT(packed.size(), data.size());
    Bytes out(data.size(), 0);
    EXPECT_EQ(Lznt1DecompressUnit(ByteView(packed.data(), packed.size()), out), data.size());
    EXPECT_EQ(out, data);
  }
  // Random data: every chunk is stored uncompressed.
  std::mt19937 rng(9);
  Bytes noise(8192);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const Bytes packed = CompressUnit(noise);
  // Two chunks of 4096 bytes, each grown by its two-byte header, which confirms that both were
  // stored raw.
  ASSERT_EQ(packed.size(), noise.size() + 4);
  Bytes out(noise.size(), 0);
  Lznt1DecompressUnit(ByteView(packed.data(), packed.size()), out);
  EXPECT_EQ(out, noise);
}

TEST(Lznt1, ChunksKeepTheirPlaceInTheUnit) {
  const Bytes second = Mixed(4096, 5);
  // First chunk expands to only 5 bytes; the second must still land at 4096.
  Bytes packed = CompressChunk(reinterpret_cast<const std::uint8_t*>("short"), 5);
  const Bytes chunk2 = CompressChunk(second.data(), second.size());
  packed.insert(packed.end(), chunk2.begin(), chunk2.end());
  packed.push_back(0);
  packed.push_back(0);  // end of unit
  Bytes out(16384, 0);
  // The end is counted by place, 4096 + 4096, and not by bytes produced, which would be 5 + 4096.
  EXPECT_EQ(Lznt1DecompressUnit(ByteView(packed.data(), packed.size()), out), 8192u);
  Bytes expected(16384, 0);
  // The gap from byte 5 to byte 4095 must read as zeros.
  std::copy_n("short", 5, expected.begin());
  std::copy(second.begin(), second.end(), expected.begin() + 4096);
  EXPECT_EQ(out, expected);

  // A malformed chunk keeps its place too; the next one is still decoded.
  Bytes bad = {0x02, 0xB0, 0x01, 0x00, 0x00};  // header: compressed, 3-byte body; a token at position 0
  // The header is 0xB002: 2 + 3 = 5 bytes in all, so the next header is found from the size even
  // though the body cannot be decoded.
  bad.insert(bad.end(), chunk2.begin(), chunk2.end());
  std::fill(out.begin(), out.end(), 0);
  Lznt1DecompressUnit(ByteView(bad.data(), bad.size()), out);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 4096));
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 4096, [](std::uint8_t b) { return b == 0; }));

  // A unit whose first header is 0 is taken as stored.
  const Bytes stored = {0, 0, 'r', 'a', 'w'};
  std::fill(out.begin(), out.end(), 0);
  // All five bytes are copied as they are, the two zeros of the supposed header included.
  EXPECT_EQ(Lznt1DecompressUnit(ByteView(stored.data(), stored.size()), out), 5u);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), out.begin()));
  // A chunk cut off by the end of the stored bytes is decoded as far as it goes.
  Bytes cutOff(chunk2.begin(), chunk2.begin() + 100);
  std::fill(out.begin(), out.end(), 0);
  // The header still claims the full chunk, though only 100 bytes of it are there.
  const std::size_t reached = Lznt1DecompressUnit(ByteView(cutOff.data(), cutOff.size()), out);
  EXPECT_GT(reached, 0u);
  // How far the decoder gets is left open, but every byte it reports must be right.
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(reached), out.begin()));
}

// Collects every piece. The poll is null, so nothing can cancel, and the result can be ignored
// because the callback accepts each piece.
std::vector<UnitPiece> Plan(std::vector<DataRun> runs, std::uint64_t limit) {
  std::vector<UnitPiece> pieces;
  PlanCompressionUnits(runs, limit, nullptr, [&](UnitPiece&& p) {
    pieces.push_back(std::move(p));
    return true;
  });
  return pieces;
}

UnitPiece Raw(std::int64_t start, std::int64_t n) {
  return {UnitPieceKind::kRaw, static_cast<std::uint64_t>(n), {{start, n}}};
}
// Always 16 clusters, the size the unit expands to, however few clusters its extents hold on disk.
UnitPiece Compressed(std::vector<DataRun> extents) { return {UnitPieceKind::kCompressed, 16, std::move(extents)}; }
UnitPiece Zero() { return {UnitPieceKind::kZero, 16, {}}; }

TEST(Lznt1, PlanningCompressionUnits) {
  // Also used as the start of a raw piece, where it stands for a hole that is written as part of a
  // raw unit.
  const std::int64_t S = kSparseRunStart;
  struct Case {
    const char* what;
    std::vector<DataRun> runs;
    // The number of clusters in the file. Planning works in units of 16 and finishes the unit that
    // holds the last cluster: with a limit of 20 the second unit is planned whole, its sparse tail
    // included, and the run at 200 is never reached.
    std::uint64_t limit;
    std::vector<UnitPiece> expected;
  } cases[] = {
      {"data followed by sparse: compressed", {{100, 3}, {S, 13}}, 16, {Compressed({{100, 3}})}},
      {"16 data clusters: raw", {{100, 16}}, 16, {Raw(100, 16)}},
      {"16 sparse clusters: zeros", {{S, 16}}, 16, {Zero()}},
      {"final incomplete unit: raw", {{100, 20}}, 20, {Raw(100, 16), Raw(116, 4)}},
      {"data pieces of several runs form the unit", {{100, 10}, {200, 3}, {S, 3}}, 16,
       {Compressed({{100, 10}, {200, 3}})}},
      {"a run crossing a unit boundary", {{100, 20}, {S, 12}}, 32, {Raw(100, 16), Compressed({{116, 4}})}},
      {"unit ending in data: every piece raw", {{S, 4}, {100, 12}}, 16, {Raw(S, 4), Raw(100, 12)}},
      {"a long sparse run", {{S, 40}}, 40, {Zero(), Zero(), Raw(S, 8)}},
      {"runs of no length are skipped", {{100, 0}, {5, -2}, {100, 16}}, 16, {Raw(100, 16)}},
      {"nothing past the unit holding the last cluster",
       {{S, 16}, {100, 3}, {S, 13}, {200, 50}},
       20,
       {Zero(), Compressed({{100, 3}})}},
      {"a file of no clusters", {{100, 16}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What decides is how a full unit ends: data followed by a sparse tail is compressed, all
    // sparse is zeros, and data at the end makes it raw. A last unit short of 16 clusters is raw
    // too, so 40 sparse clusters give two zero units and a raw hole of 8.
    EXPECT_EQ(Plan(c.runs, c.limit), c.expected);
  }
}

TEST(Lznt1, PlanningPollsOncePerRunAndStops) {
  const std::vector<DataRun> runs = {{1, 16}, {2, 16}, {3, 16}};
  int polls = 0;
  std::vector<UnitPiece> pieces;
  const auto emit = [&](UnitPiece&& p) {
    pieces.push_back(std::move(p));
    return true;
  };
  // A poll that returns true asks to stop; this one never does, so the plan runs to its end.
  EXPECT_TRUE(PlanCompressionUnits(runs, 48, [&] { return ++polls > 99; }, emit));
  EXPECT_EQ(polls, 3);
  polls = 0;
  pieces.clear();
  EXPECT_FALSE(PlanCompressionUnits(runs, 48, [&] { return ++polls >= 2; }, emit));
  // The first run had already been emitted when the second poll asked to stop.
  EXPECT_EQ(pieces.size(), 1u);
  pieces.clear();
  // A callback that returns false ends the plan in the same way as a cancel.
  EXPECT_FALSE(PlanCompressionUnits(runs, 48, nullptr, [&](UnitPiece&&) { return false; }));
}

// A compressed file laid out by hand on a device with clusters of 1 sector
// (units of 8 KiB): a compressed unit, a raw unit, a zero unit and a final
// incomplete unit.
TEST(Lznt1, WritesEveryKindOfUnit) {
  // 16 clusters of 512 bytes.
  constexpr std::size_t kUnit = 8192;
  const Bytes unit0 = Mixed(kUnit, 11);
  Bytes unit1(kUnit);
  std::mt19937 rng(3);
  for (auto& b : unit1) b = static_cast<std::uint8_t>(rng());
  const Bytes tail = Mixed(5 * 512, 12);

  Bytes packed = CompressUnit(unit0);
  const std::int64_t packedClusters = static_cast<std::int64_t>((packed.size() + 511) / 512);
  // The unit needs at least one sparse cluster behind its data; with all 16 stored it would be
  // planned as raw.
  ASSERT_LT(packedClusters, 16);
  // The zeros that fill the last cluster read as the end of the unit, so the decoder does not take
  // padding for a chunk.
  packed.resize(static_cast<std::size_t>(packedClusters) * 512, 0);

  MemoryDev dev(200);
  const std::uint64_t first = 10;  // the partition starts at sector 10
  // With one sector per cluster, cluster 20 of the partition is sector 30 of the device. The run
  // list below uses the same cluster numbers: 20, 60 and 100.
  std::copy(packed.begin(), packed.end(), dev.Sector(first + 20));
  std::copy(unit1.begin(), unit1.end(), dev.Sector(first + 60));
  std::copy(tail.begin(), tail.end(), dev.Sector(first + 100));

  Bytes expected = unit0;
  expected.insert(expected.end(), unit1.begin(), unit1.end());
  expected.insert(expected.end(), kUnit, 0);
  // The size becomes 3 * 8192 + 2560 - 100 = 27036 bytes, so the writer has to cut its last
  // cluster.
  expected.insert(expected.end(), tail.begin(), tail.end() - 100);  // the size ends inside the last cluster

  TestTree tree(first, 1);
  CFileNode* file = tree.AddFile(tree.Root(), u"packed.bin", static_cast<std::int64_t>(expected.size()),
                                 test::Runs({{20, packedClusters},
                                             {kSparseRunStart, 16 - packedClusters},
                                             {60, 16},
                                             {kSparseRunStart, 16},
                                             {100, 5}}),
                                 kAttrCompressed);
  RecordingCallback callback;
  RecoveryContext context;
  context.device = &dev;
  context.callback = &callback;
  TempDir dir;
  ASSERT_EQ(platform::CreateNewFile((dir / "out").string()), 0);
  ASSERT_EQ(RecoverFile(context, *file, (dir / "out").string()), kRecoverDone);
  const std::string got = ReadFile(dir / "out");
  EXPECT_TRUE(got == std::string(expected.begin(), expected.end()));
  EXPECT_EQ(callback.bytesDone, expected.size());
  // One poll for each of the five runs in the list, the sparse ones included.
  EXPECT_EQ(callback.polls, 5);

  std::vector<std::uint8_t> memory;
  // Recovery to memory must give the same bytes as recovery to a file.
  ASSERT_TRUE(RecoverFileToMemory(context, *file, memory));
  EXPECT_TRUE(memory == expected);

  // Cancelling while the units are planned stops the file as cancelled.
  callback = RecordingCallback();
  // The context still points at this same object, which was just reset, so polls count from zero
  // again and the cancel falls within the five polls of planning.
  callback.cancelAfterPolls = 2;
  TempDir dir2;
  ASSERT_EQ(platform::CreateNewFile((dir2 / "out").string()), 0);
  EXPECT_EQ(RecoverFile(context, *file, (dir2 / "out").string()), kRecoverCancelled);
  // A cancelled file is not a failed one, so nothing is reported.
  EXPECT_TRUE(context.report.failures.empty());
}

// The fixture content, rebuilt (see make-ntfs-lznt1.sh).
Bytes FixtureContent() {
  Bytes data;
  // Seed and shifts must match the script exactly, with 32-bit wrap-around, or the rebuilt content
  // differs from the stored clusters.
  std::uint32_t x = 0x12345678;
  for (int i = 0; i < 70000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data.push_back(static_cast<std::uint8_t>(x & 0xFF));
  }
  for (int i = 0; i < 2000; ++i) {
    const std::string_view s = "hello world, this is repetitive text. ";
    data.insert(data.end(), s.begin(), s.end());
  }
  // The parts are 70000 bytes of noise, 76000 of repeated text, 140000 zeros and 27000 of a short
  // pattern, 313000 in all. Noise hardly compresses and zeros need no clusters, which is what
  // gives the file units of different kinds.
  data.insert(data.end(), 140000, 0);
  for (int i = 0; i < 3000; ++i) {
    const std::string_view s = "abcabcabd";
    data.insert(data.end(), s.begin(), s.end());
  }
  return data;
}

// The parameter is the cluster size in bytes, which also picks the fixture files by name.
class NtfsCompressedFixture : public ::testing::TestWithParam<int> {};

TEST_P(NtfsCompressedFixture, RecoversTheFileNtfs3gWrote) {
  const std::string base = std::string(TARNWICK_FIXTURES_DIR) + "/recovery/ntfs-lznt1-c" + std::to_string(GetParam());
  // The unpacked file holds only the stored clusters, back to back in the order of the runs;
  // sparse runs have no bytes in it.
  const test::CommandResult unpacked = test::RunCommand({"gzip", "-dc", base + ".bin.gz"});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  std::ifstream runsFile(base + ".runs");
  ASSERT_TRUE(runsFile) << base;
  std::uint64_t clusterBytes = 0, size = 0;
  std::vector<DataRun> runs;
  std::int64_t lowest = INT64_MAX;
  for (std::string line; std::getline(runsFile, line);) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "cluster_bytes") in >> clusterBytes;
    if (key == "size") in >> size;
    if (key == "run") {
      DataRun r;
      in >> r.start >> r.length;
      runs.push_back(r);
      // Sparse runs are left out of this minimum, since their start is a marker and not a place on
      // the volume.
      lowest = std::min(lowest, r.start);
    }
    if (key == "sparse") {
      DataRun r{kSparseRunStart, 0};
      in >> r.length;
      runs.push_back(r);
    }
  }
  const Bytes content = FixtureContent();
  // Catches a rebuilt content that no longer matches the fixture before any recovery is judged by
  // it.
  ASSERT_EQ(size, content.size());
  const int spc = static_cast<int>(clusterBytes / 512);

  // The stored clusters, moved down to cluster 4 of a partition at sector 64.
  const std::uint64_t first = 64;
  std::int64_t highest = 0;
  for (DataRun& r : runs)
    if (r.start != kSparseRunStart) {
      // Every run moves by the same distance, so gaps and order stay as they were while the device
      // can be far smaller than the original volume.
      r.start = r.start - lowest + 4;
      highest = std::max(highest, r.start + r.length);
    }
  // The highest value is one past the last cluster used, so the device ends exactly where the data
  // does.
  MemoryDev dev(first + static_cast<std::uint64_t>(highest) * static_cast<std::uint64_t>(spc));
  std::size_t at = 0;
  for (const DataRun& r : runs) {
    if (r.start == kSparseRunStart) continue;
    const std::size_t n = static_cast<std::size_t>(r.length) * clusterBytes;
    ASSERT_LE(at + n, unpacked.out.size());
    std::copy_n(unpacked.out.data() + at, n, dev.Sector(first + static_cast<std::uint64_t>(r.start) * spc));
    at += n;
  }
  // Every stored byte must have found its place; a remainder would mean that the run list and the
  // data do not belong together.
  ASSERT_EQ(at, unpacked.out.size());

  // ntfs-3g made units of every kind.
  std::set<UnitPieceKind> kinds;
  // Rounded up to whole clusters: 612 of 512 bytes, or 77 of 4096.
  const std::uint64_t clusters = (size + clusterBytes - 1) / clusterBytes;
  PlanCompressionUnits(runs, clusters, nullptr, [&](UnitPiece&& p) {
    kinds.insert(p.kind);
    return true;
  });
  // Without all three kinds, the recovery below would leave a path of the writer untried.
  EXPECT_EQ(kinds, (std::set<UnitPieceKind>{UnitPieceKind::kRaw, UnitPieceKind::kCompressed, UnitPieceKind::kZero}));

  TestTree tree(first, spc);
  auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
  for (const DataRun& r : runs) list->AddRun(r.start, r.length);
  CFileNode* file = tree.AddFile(tree.Root(), u"f.bin", static_cast<std::int64_t>(size), std::move(list),
                                 kAttrCompressed | kAttrArchive);
  RecoveryContext context;
  context.device = &dev;
  TempDir dir;
  ASSERT_EQ(platform::CreateNewFile((dir / "f.bin").string()), 0);
  ASSERT_EQ(RecoverFile(context, *file, (dir / "f.bin").string()), kRecoverDone);
  const std::string got = ReadFile(dir / "f.bin");
  // The lengths must match first, because the comparison below reads as many bytes from the result
  // as the content has.
  ASSERT_EQ(got.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), reinterpret_cast<const std::uint8_t*>(got.data())));
}

// A unit is 16 clusters, so these sizes give units of 8 KiB and 64 KiB.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsCompressedFixture, ::testing::Values(512, 4096));

}  // namespace
}  // namespace tarnwick
