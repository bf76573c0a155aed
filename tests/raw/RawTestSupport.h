// Helpers of the carving tests: camera pictures read in place, junk sectors,
// planting bytes in a device, and a scan run by hand in full-scan chunks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raw/RawSearchController.h"
#include "scan/ScanOptions.h"
#include "support/MemoryDev.h"

namespace tarnwick::test {

inline const std::filesystem::path kCameraDir = TARNWICK_FIXTURES_DIR "/camera";

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> CameraFile(const std::string& name) { return ReadBytes(kCameraDir / name); }

inline std::uint64_t SectorsFor(std::uint64_t bytes) { return (bytes + 511) / 512; }

// Fills sectors [first, first + count) of dev with seeded random bytes that
// never begin a sector with FF D8 or with four zero bytes.
inline void FillJunk(MemoryDev& dev, std::uint64_t first, std::uint64_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  for (std::uint64_t s = first; s < first + count; ++s) {
    std::uint8_t* sector = dev.Sector(s);
    for (int i = 0; i < 512; ++i) sector[i] = static_cast<std::uint8_t>(random());
    if (sector[0] == 0xFF || sector[0] == 0) sector[0] = 0x5A;
  }
}

// Copies bytes to dev at the start of sector; the slack of the last sector
// keeps what was there.
inline void Plant(MemoryDev& dev, std::uint64_t sector, const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), dev.Bytes().begin() + static_cast<std::ptrdiff_t>(sector * 512));
}

// Sets the picked types for the life of the object.
class ScopedRawTypes {
 public:
  explicit ScopedRawTypes(std::vector<int> types) : saved_(GetScanOptions()) {
    GetScanOptions().rawFileTypes = std::move(types);
  }
  ~ScopedRawTypes() { GetScanOptions() = saved_; }
  ScopedRawTypes(const ScopedRawTypes&) = delete;
  ScopedRawTypes& operator=(const ScopedRawTypes&) = delete;

 private:
  ScanOptions saved_;
};

// Runs controller over the whole device as the full scan does: 6144-sector
// chunks from sector 0, the last one shorter.
inline void ScanDevice(CRAWSearchController& controller, IStorageDev& dev, RawFileSet& found,
                       ScanCounters& counters) {
  CRawFileSetIterator files(&found);
  controller.SetRawFileIterator(&files);
  controller.SetDevice(&dev);
  controller.SetChunkSectors(kFullScanChunkSectors);
  controller.BeginSearch();
  const std::uint64_t total = dev.GetSectorCount();
  for (std::uint64_t first = 0; first < total; first += kFullScanChunkSectors) {
    counters.ResetPerBlockCounters();
    controller.SearchChunk(first, std::min<std::uint64_t>(kFullScanChunkSectors, total - first), counters);
  }
  controller.EndSearch();
}

// The bytes a carved file's run gives back, cut to its size.
inline std::vector<std::uint8_t> ReadRecord(MemoryDev& dev, const CRawFileInfo& record) {
  const auto begin = dev.Bytes().begin() + static_cast<std::ptrdiff_t>(record.startSector * 512);
  const std::uint64_t available = dev.Bytes().size() - record.startSector * 512;
  const auto length = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(record.size, available));
  return {begin, begin + length};
}

}  // namespace tarnwick::test
