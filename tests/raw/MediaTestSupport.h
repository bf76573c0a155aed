// Helpers of the audio and video carving tests: the media fixtures, bytes
// built field by field, and one analyser run on bytes planted in junk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "raw/MediaAnalysers.h"
#include "support/TestSupport.h"

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

inline const std::filesystem::path kMediaDir = TARNWICK_FIXTURES_DIR "/media";

// A media fixture; names ending ".xz" are decompressed with xz.
inline Bytes MediaFile(const std::string& name) {
  const std::filesystem::path path = kMediaDir / name;
  if (path.extension() != ".xz") return ReadBytes(path);
  const CommandResult r = RunCommand({"xz", "-dc", path.string()});
  EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
  return Bytes(r.out.begin(), r.out.end());
}

// Appends fields to a byte string.
class ByteBuilder {
 public:
  ByteBuilder& Text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  ByteBuilder& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  ByteBuilder& Fill(std::size_t n, std::uint8_t value) {
    bytes_.insert(bytes_.end(), n, value);
    return *this;
  }
  ByteBuilder& U8(std::uint8_t v) { return Fill(1, v); }
  ByteBuilder& Be16(std::uint16_t v) { return Be(v, 2); }
  ByteBuilder& Be24(std::uint32_t v) { return Be(v, 3); }
  ByteBuilder& Be32(std::uint32_t v) { return Be(v, 4); }
  ByteBuilder& Be64(std::uint64_t v) { return Be(v, 8); }
  ByteBuilder& Le16(std::uint16_t v) { return Le(v, 2); }
  ByteBuilder& Le32(std::uint32_t v) { return Le(v, 4); }
  ByteBuilder& Le64(std::uint64_t v) { return Le(v, 8); }
  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  operator Bytes() const { return bytes_; }

 private:
  ByteBuilder& Be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteBuilder& Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

// Sets the maximal file size for the life of the object.
class ScopedMaxSize {
 public:
  explicit ScopedMaxSize(std::int64_t max) : saved_(GetScanOptions()) { GetScanOptions().maxRawFileSize = max; }
  ~ScopedMaxSize() { GetScanOptions() = saved_; }
  ScopedMaxSize(const ScopedMaxSize&) = delete;
  ScopedMaxSize& operator=(const ScopedMaxSize&) = delete;

 private:
  ScanOptions saved_;
};

struct Carved {
  bool matched = false;
  int type = 0;
  std::optional<std::uint64_t> size;  // nullopt: no size found
};

// Plants bytes at sector 3 of a junk-filled device that ends trailingSectors
// after the bytes' last sector, and runs Match on the first sector, then
// Analyse as the controller does (only when Match left the size 0).
inline Carved CarveWith(IRawFileAnalyser& analyser, const Bytes& bytes, std::uint64_t trailingSectors = 4,
                        std::uint32_t seed = 9) {
  const std::uint64_t start = 3;
  MemoryDev dev(start + SectorsFor(bytes.size()) + trailingSectors);
  FillJunk(dev, 0, dev.GetSectorCount(), seed);
  Plant(dev, start, bytes);
  CRawFileInfo record;
  Carved carved;
  carved.matched = analyser.Match(ByteView(dev.Sector(start), 512), record, nullptr);
  if (!carved.matched) return carved;
  record.startSector = start;
  const bool analysed = record.size != 0 || analyser.Analyse(record, dev);
  carved.type = record.type;
  if (analysed && record.size != 0) carved.size = record.size;
  return carved;
}

}  // namespace tarnwick::test
