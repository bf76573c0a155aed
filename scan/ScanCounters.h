// ScanCounters: the sixteen counters that the controllers of the full scan
// add to and the progress display shows. Counters are addressed by byte
// offset (0, 8, ..., 120); the first eight have labels, the rest are working
// counters of the controllers.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

inline constexpr std::size_t kCounterPartitionTables = 0;
inline constexpr std::size_t kCounterFatBootRecords = 8;
inline constexpr std::size_t kCounterFatFolders = 16;
inline constexpr std::size_t kCounterFatFolderParts = 24;
inline constexpr std::size_t kCounterNtfsBootRecords = 32;
inline constexpr std::size_t kCounterNtfsFileRecords = 40;
inline constexpr std::size_t kCounterFilesIdentified = 48;
inline constexpr std::size_t kCounterTotalFilesFound = 56;

// Counters of the exFAT controller, among the working counters (they run
// on over the whole scan).
inline constexpr std::size_t kCounterExfatBootRecords = 80;
inline constexpr std::size_t kCounterExfatEntrySets = 96;

inline constexpr std::size_t kScanCounterCount = 16;
inline constexpr std::size_t kShownCounterCount = 8;

// Labels of the shown counters, in offset order.
inline constexpr std::array<std::u16string_view, kShownCounterCount> kScanCounterLabels = {
    u"Partition Tables",  u"FAT Boot Records",  u"FAT Folders",      u"FAT Folder Parts",
    u"NTFS Boot Records", u"NTFS File Records", u"File Identified", u"Total Files Found",
};

// Working counters that start from 0 in every block of the scan.
inline constexpr std::array<std::size_t, 5> kPerBlockCounterOffsets = {64, 72, 88, 112, 120};

struct ScanCounters {
  std::array<std::int64_t, kScanCounterCount> values{};

  // byteOffset is a multiple of 8 below 128.
  std::int64_t& At(std::size_t byteOffset) {
    assert(byteOffset % 8 == 0 && byteOffset / 8 < kScanCounterCount);
    return values[byteOffset / 8];
  }
  std::int64_t Get(std::size_t byteOffset) const {
    assert(byteOffset % 8 == 0 && byteOffset / 8 < kScanCounterCount);
    return values[byteOffset / 8];
  }
  void Add(std::size_t byteOffset, std::int64_t n = 1) { At(byteOffset) += n; }

  // Called by the scan before each block: zeroes the per-block counters,
  // the others run on.
  void ResetPerBlockCounters() {
    for (std::size_t offset : kPerBlockCounterOffsets) At(offset) = 0;
  }
};

}  // namespace tarnwick
