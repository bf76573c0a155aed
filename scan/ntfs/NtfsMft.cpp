#include "scan/ntfs/NtfsMft.h"

#include <algorithm>
#include <list>
#include <vector>

#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsFileRecord.h"
#include "scan/ntfs/NtfsLayout.h"
#include "scan/ntfs/NtfsRecord.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace ntfs;

namespace {

// Absolute sector of a cluster; -1 when it does not fit.
std::int64_t ClusterSector(std::uint64_t firstSector, std::uint64_t cluster, int sectorsPerCluster) {
  const auto offset = CheckedMul(cluster, static_cast<std::uint64_t>(sectorsPerCluster));
  const auto sector = offset ? CheckedAdd(firstSector, *offset) : std::nullopt;
  if (!sector || *sector > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return static_cast<std::int64_t>(*sector);
}

bool LoadFromCluster(IStorageDev& device, std::uint64_t firstSector, const NtfsBootSector& boot, std::uint64_t cluster,
                     MftLocation& out) {
  const std::uint32_t recordBytes = boot.GetUsableBytesPerFileRecord();
  const int spc = static_cast<int>(boot.SectorsPerCluster());
  const int spr = static_cast<int>(recordBytes / kSectorSize);
  if (recordBytes == 0 || !IsValidSectorsPerCluster(static_cast<std::uint64_t>(spc))) return false;
  const std::int64_t sector = ClusterSector(firstSector, cluster, spc);
  const FileRecordView record = ReadFileRecord(device, sector, recordBytes);
  if (!record.IsValid() || record.IsExtension() || !IsSystemFile(record.Bytes(), u"$MFT")) return false;

  NtfsRunList runs;
  int derivedSpc = spc;
  if (!FindAttribute(record.Bytes(), kAttrAttributeList, 0)) {
    derivedSpc = DeriveSectorsPerCluster(record.Bytes());
    if (derivedSpc == 0) return false;
    CollectDataRuns(record.Bytes(), runs, false);
  } else {
    CollectDataRuns(record.Bytes(), runs, false);
    std::vector<std::uint8_t> value;
    std::list<std::int64_t> pending;
    if (ReadAttributeListValue(record.Bytes(), device, firstSector, spc, value))
      for (std::int64_t number : ParseAttributeList(ByteView(value.data(), value.size())))
        if (number != 0) pending.push_back(number);
    // An extension record can only be placed once the runs that hold it are
    // known, so passes repeat until one makes no progress.
    for (bool progress = true; progress && !pending.empty();) {
      progress = false;
      for (auto it = pending.begin(); it != pending.end();) {
        const std::int64_t at = PlaceMftRecord(*it, runs, spr, spc, firstSector);
        if (at < 0) {
          ++it;
          continue;
        }
        const FileRecordView extension = ReadFileRecord(device, at, recordBytes);
        if (extension.IsValid() && extension.IsExtension() && extension.BaseRecordNumber() == 0)
          CollectDataRuns(extension.Bytes(), runs, false);
        it = pending.erase(it);
        progress = true;
      }
    }
    runs.SortByVcn();
  }
  if (runs.Empty()) return false;
  out.recordSector = sector;
  out.runs = std::move(runs);
  out.sectorsPerRecord = spr;
  out.sectorsPerCluster = derivedSpc;
  return true;
}

}  // namespace

int DeriveSectorsPerCluster(ByteView mftRecord) {
  NtfsRunList runs;
  const CollectedDataRuns collected = CollectDataRuns(mftRecord, runs, true);
  const std::int64_t clusters = runs.TotalClusters();
  if (!collected.dataSize || *collected.dataSize <= 0 || clusters <= 0) return 0;
  const auto bytesOfClusters = CheckedMul(static_cast<std::uint64_t>(clusters), kSectorSize);
  if (!bytesOfClusters) return 0;
  const auto size = static_cast<std::uint64_t>(*collected.dataSize);
  const std::uint64_t sectors = size / *bytesOfClusters + (size % *bytesOfClusters != 0 ? 1 : 0);
  for (int spc = 1; spc <= 128; spc *= 2)
    if (sectors <= static_cast<std::uint64_t>(spc)) return spc;
  return 0;
}

bool LoadMftLocation(IStorageDev& device, std::uint64_t firstSector, const NtfsBootSector& boot, MftLocation& out) {
  MftLocation location;
  if (LoadFromCluster(device, firstSector, boot, boot.MftCluster(), location) ||
      LoadFromCluster(device, firstSector, boot, boot.MftMirrCluster(), location)) {
    out = std::move(location);
    return true;
  }
  return false;
}

bool ExtractVolumeLabel(ByteView record, std::u16string& label, std::size_t capacity) {
  label.clear();
  const FileRecordView view(record);
  if (!view.IsValid() || !IsSystemFile(view.Bytes(), u"$Volume")) return false;
  const auto attr = FindAttribute(view.Bytes(), kAttrVolumeName, 0);
  if (!attr || IsNonResident(attr->bytes)) return false;
  const ByteView value = ResidentValue(attr->bytes);
  if (value.size() != ResidentValueLength(attr->bytes)) return false;
  const std::size_t chars = std::min(value.size() / 2, capacity);
  label.resize(chars);
  for (std::size_t i = 0; i < chars; ++i) label[i] = static_cast<char16_t>(*value.le16(2 * i));
  return true;
}

bool ReadVolumeLabel(IStorageDev& device, std::uint64_t firstSector, const NtfsBootSector& boot,
                     std::u16string& label) {
  label.clear();
  const std::uint32_t recordBytes = boot.GetUsableBytesPerFileRecord();
  const int spc = static_cast<int>(boot.SectorsPerCluster());
  if (recordBytes == 0 || !IsValidSectorsPerCluster(static_cast<std::uint64_t>(spc))) return false;
  const std::int64_t mft = ClusterSector(firstSector, boot.MftCluster(), spc);
  if (mft < 0 || mft > INT64_MAX - 3 * 8) return false;
  const std::int64_t sector = mft + 3 * static_cast<std::int64_t>(recordBytes / kSectorSize);
  std::vector<std::uint8_t> buffer(recordBytes);
  if (!device.ReadSectors(buffer.data(), static_cast<std::uint64_t>(sector), recordBytes / kSectorSize)) return false;
  return ExtractVolumeLabel(ByteView(buffer.data(), buffer.size()), label);
}

}  // namespace tarnwick
