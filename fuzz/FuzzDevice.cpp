#include "fuzz/FuzzDevice.h"

#include <algorithm>
#include <cstring>

#include "scan/ScanCounters.h"
#include "scan/SearchController.h"

namespace tarnwick::fuzz {

BytesDev::BytesDev(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {
  bytes_.resize((bytes_.size() + kSectorSize - 1) / kSectorSize * kSectorSize);
}

bool BytesDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  const std::uint64_t total = GetSectorCount();
  if (firstSector > total || count > total - firstSector) return false;
  if (count) std::memcpy(buffer, bytes_.data() + firstSector * kSectorSize, count * kSectorSize);
  return true;
}

ImageDev::ImageDev(const std::uint8_t* data, std::size_t size, std::uint64_t maxSectors) : data_(data), size_(size) {
  for (std::size_t offset = 0; offset < size && sectors_ < maxSectors; offset += kSectorSize) {
    Piece piece;
    piece.first = sectors_;
    piece.offset = offset;
    piece.count = 1;
    if (size - offset >= 13 && std::memcmp(data + offset, kFillMagic, sizeof kFillMagic) == 0) {
      const std::uint32_t count =
          static_cast<std::uint32_t>(data[offset + 8]) | static_cast<std::uint32_t>(data[offset + 9]) << 8 |
          static_cast<std::uint32_t>(data[offset + 10]) << 16 | static_cast<std::uint32_t>(data[offset + 11]) << 24;
      piece.count = std::max<std::uint64_t>(count, 1);
      piece.fill = data[offset + 12];
    }
    piece.count = std::min(piece.count, maxSectors - sectors_);
    sectors_ += piece.count;
    pieces_.push_back(piece);
  }
}

bool ImageDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  if (firstSector > sectors_ || count > sectors_ - firstSector) return false;
  if (count == 0) return true;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // The piece that holds firstSector, then the ones after it.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), firstSector,
                             [](std::uint64_t s, const Piece& p) { return s < p.first; });
  std::uint64_t sector = firstSector;
  const std::uint64_t end = firstSector + count;
  for (--it; sector < end; ++it) {
    const std::uint64_t n = std::min(end, it->first + it->count) - sector;
    if (it->fill >= 0) {
      std::memset(out, it->fill, n * kSectorSize);
    } else {
      // One copied sector; the input may end inside it.
      const std::size_t have = std::min<std::size_t>(kSectorSize, size_ - it->offset);
      std::memcpy(out, data_ + it->offset, have);
      std::memset(out + have, 0, kSectorSize - have);
    }
    out += n * kSectorSize;
    sector += n;
  }
  return true;
}

void SearchAndBuildTrees(IFileSystemSearchController& controller, IStorageDev& device) {
  ScanCounters counters;
  controller.SetDevice(&device);
  controller.SetChunkSectors(kFullScanChunkSectors);
  controller.BeginSearch();
  const std::uint64_t total = device.GetSectorCount();
  for (std::uint64_t first = 0; first < total; first += kFullScanChunkSectors) {
    counters.ResetPerBlockCounters();
    controller.SearchChunk(first, std::min<std::uint64_t>(kFullScanChunkSectors, total - first), counters);
  }
  controller.EndSearch();
  PartitionCandidateList candidates;
  controller.GetFoundPartitions(candidates);
  std::size_t built = 0;
  for (auto& candidate : candidates) {
    if (built++ == 4) break;
    TreePtr tree = controller.BuildFileTree(candidate.get(), &device, 1, 0, 0, nullptr);
    asm volatile("" : : "r"(tree.get()) : "memory");  // the tree is used
  }
}

}  // namespace tarnwick::fuzz
