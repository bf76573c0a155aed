#include "fat/FatVolumeLabel.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

#include "fat/FatBootSector.h"
#include "fat/FatLayout.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace fat;

namespace {

enum class ChunkResult { kNoLabel, kFound };

// Walks the entries of one chunk of the root directory.
ChunkResult ScanChunk(ByteView chunk, const FatEntryChecks& checks, std::u16string& label) {
  for (std::size_t offset = 0; chunk.Has(offset, kEntrySize); offset += kEntrySize) {
    const ByteView entry = chunk.Sub(offset, kEntrySize);
    if (!PassesRelaxedEntryTest(entry, checks)) return ChunkResult::kNoLabel;
    if (IsDeletedEntry(entry) || !IsVolumeLabelEntry(entry)) continue;
    if (entry.u8(kEntryName) == kEndMark) return ChunkResult::kNoLabel;
    label = ShortEntryName(entry, false);
    if (label.size() > kMaxFatLabelLength) label.resize(kMaxFatLabelLength);
    return ChunkResult::kFound;
  }
  return ChunkResult::kNoLabel;
}

bool ReadFixedRootLabel(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot,
                        const FatEntryChecks& checks, std::u16string& label) {
  const std::uint32_t spc = boot.SectorsPerCluster();
  const std::uint32_t rootSectors = GetRootDirectorySectors(boot);
  if (spc == 0 || rootSectors == 0) return false;
  const std::uint64_t rootStart = GetRootDirectoryStart(partitionStart, boot);
  std::vector<std::uint8_t> chunk(std::size_t{spc} * kSectorBytes);
  for (std::uint32_t done = 0; done < rootSectors; done += spc) {
    // The last chunk ends with the root directory, not in the data area.
    const std::uint32_t count = std::min(spc, rootSectors - done);
    if (!device.ReadSectors(chunk.data(), rootStart + done, count)) continue;
    if (ScanChunk(ByteView(chunk.data(), std::size_t{count} * kSectorBytes), checks, label) == ChunkResult::kFound)
      return true;
  }
  return false;
}

bool ReadFat32RootLabel(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot,
                        const FatEntryChecks& checks, std::u16string& label) {
  const std::uint32_t spc = boot.SectorsPerCluster();
  const auto dataStart = GetFirstDataSector(partitionStart, boot);
  if (spc == 0 || !dataStart) return false;
  const std::uint64_t volumeEnd = partitionStart + boot.TotalSectors();
  const std::uint64_t clusterCount = volumeEnd > *dataStart ? (volumeEnd - *dataStart) / spc : 0;
  const std::uint64_t fatStart = partitionStart + boot.ReservedSectors();
  const std::uint64_t entriesPerPiece = std::uint64_t{spc} * (kSectorBytes / 4);

  std::vector<std::uint8_t> cluster(std::size_t{spc} * kSectorBytes);
  std::vector<std::uint8_t> piece(cluster.size());
  std::int64_t pieceLoaded = -1;
  std::uint32_t pieceSectors = 0;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t c = boot.RootCluster();
  for (std::uint64_t steps = 0; steps < clusterCount && IsDataCluster(c) && c - 2U < clusterCount; ++steps) {
    if (!seen.insert(c).second) return false;
    // An unreadable cluster is passed over; the chain goes on.
    if (device.ReadSectors(cluster.data(), *dataStart + std::uint64_t{c - 2U} * spc, spc) &&
        ScanChunk(ByteView(cluster.data(), cluster.size()), checks, label) == ChunkResult::kFound)
      return true;
    const std::uint64_t p = c / entriesPerPiece;
    if (static_cast<std::int64_t>(p) != pieceLoaded) {
      // Pieces stop where the first FAT ends.
      if (p * spc >= boot.FatSize()) return false;
      pieceSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(spc, boot.FatSize() - p * spc));
      if (!device.ReadSectors(piece.data(), fatStart + p * spc, pieceSectors)) return false;
      pieceLoaded = static_cast<std::int64_t>(p);
    }
    const ByteView entries(piece.data(), std::size_t{pieceSectors} * kSectorBytes);
    c = entries.le32(static_cast<std::size_t>(c % entriesPerPiece) * 4).value_or(0);
  }
  return false;
}

}  // namespace

bool ReadFATVolumeLabel(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot,
                        std::u16string& label, const FatEntryChecks& checks) {
  try {
    switch (boot.GetType()) {
      case kFsFat12:
      case kFsFat16:
        return ReadFixedRootLabel(device, partitionStart, boot, checks, label);
      case kFsFat32:
        return ReadFat32RootLabel(device, partitionStart, boot, checks, label);
      default:
        return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ReadFATVolumeLabel(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot,
                        std::u16string& label) {
  return ReadFATVolumeLabel(device, partitionStart, boot, label, FatEntryChecksFrom(GetScanOptions()));
}

}  // namespace tarnwick
