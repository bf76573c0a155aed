// Helpers of the picture-analyser tests: the picture fixtures, a little-
// and big-endian byte writer for crafted files, running one analyser on
// bytes planted in junk, and carving planted files with a full scan.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "raw/RawAnalyser.h"
#include "raw/RawSearchController.h"

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

inline const std::filesystem::path kPicturesDir = TARNWICK_FIXTURES_DIR "/pictures";

inline Bytes PictureFile(const std::string& name) {
  Bytes bytes = ReadBytes(kPicturesDir / name);
  EXPECT_FALSE(bytes.empty()) << "fixture " << name << " not found in " << kPicturesDir;
  return bytes;
}

// Writes numbers into a growing buffer in one byte order.
class ByteWriter {
 public:
  explicit ByteWriter(bool bigEndian = false, std::size_t size = 0) : big_(bigEndian), bytes_(size, 0) {}
  ByteWriter& U8(std::size_t at, std::uint8_t v) {
    Grow(at + 1);
    bytes_[at] = v;
    return *this;
  }
  ByteWriter& U16(std::size_t at, std::uint16_t v) { return Put(at, v, 2); }
  ByteWriter& U32(std::size_t at, std::uint32_t v) { return Put(at, v, 4); }
  ByteWriter& Text(std::size_t at, const std::string& s) {
    Grow(at + s.size());
    std::copy(s.begin(), s.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  ByteWriter& Raw(std::size_t at, const Bytes& b) {
    Grow(at + b.size());
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  void Grow(std::size_t size) {
    if (bytes_.size() < size) bytes_.resize(size, 0);
  }
  bool big() const { return big_; }
  Bytes& bytes() { return bytes_; }

 private:
  ByteWriter& Put(std::size_t at, std::uint32_t v, int width) {
    Grow(at + static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
      const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
    }
    return *this;
  }
  bool big_;
  Bytes bytes_;
};

// Sector 0 of bytes (padded to 512 with 0x55) offered to Match.
inline bool MatchHead(IRawFileAnalyser& analyser, const Bytes& bytes, CRawFileInfo& record,
                      CRAWSearchController* controller = nullptr) {
  Bytes sector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 512)));
  sector.resize(512, 0x55);
  return analyser.Match(ByteView(sector.data(), sector.size()), record, controller);
}

// Match, then Analyse when Match left the size at 0, on bytes planted at
// sector 3 of a junk-filled device that ends trailing sectors after them.
// The record after both; nullopt when Match rejected or Analyse failed.
inline std::optional<CRawFileInfo> MatchAndSize(IRawFileAnalyser& analyser, const Bytes& bytes,
                                                std::uint64_t trailing = 8) {
  const std::uint64_t start = 3;
  MemoryDev dev(start + SectorsFor(bytes.size()) + trailing);
  FillJunk(dev, 0, dev.GetSectorCount(), 11);
  Plant(dev, start, bytes);
  CRawFileInfo record;
  record.startSector = start;
  if (!MatchHead(analyser, bytes, record)) return std::nullopt;
  if (record.size == 0 && !analyser.Analyse(record, dev)) {
    EXPECT_EQ(record.size, 0u) << "a failed Analyse leaves the size at 0";
    return std::nullopt;
  }
  return record;
}

// Files planted at sector boundaries with junk between them, found by a
// full scan with the picked types.
struct PlantedFile {
  std::string name;
  Bytes bytes;
  std::uint64_t start = 0;
};

inline std::unique_ptr<MemoryDev> PlantAll(std::vector<PlantedFile>& files, std::uint64_t gapSectors = 5) {
  std::uint64_t next = 7;
  for (PlantedFile& f : files) {
    f.start = next;
    next += SectorsFor(f.bytes.size()) + gapSectors;
  }
  auto dev = std::make_unique<MemoryDev>(next + 64);
  FillJunk(*dev, 0, dev->GetSectorCount(), 5);
  for (const PlantedFile& f : files) Plant(*dev, f.start, f.bytes);
  return dev;
}

// Scans dev with the types picked (analysers made afresh for the scan).
inline RawFileSet ScanWith(MemoryDev& dev, const std::vector<int>& types, RawAnalyserList& analysers) {
  ScopedRawTypes picked(types);
  CRAWSearchController controller(&analysers);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);
  return found;
}

// Sets the maximal file size for the life of the object.
class ScopedMaxSize {
 public:
  explicit ScopedMaxSize(std::int64_t bytes) : saved_(GetScanOptions().maxRawFileSize) {
    GetScanOptions().maxRawFileSize = bytes;
  }
  ~ScopedMaxSize() { GetScanOptions().maxRawFileSize = saved_; }
  ScopedMaxSize(const ScopedMaxSize&) = delete;
  ScopedMaxSize& operator=(const ScopedMaxSize&) = delete;

 private:
  std::int64_t saved_;
};

}  // namespace tarnwick::test
