#include "scan/ntfs/NtfsData.h"

#include <algorithm>
#include <optional>

#include "scan/FileNode.h"
#include "scan/ntfs/NtfsFileProperties.h"
#include "scan/ntfs/NtfsLayout.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace ntfs;

namespace {

// The node's base record with its stored extension list. The record's size
// comes from its own header (the update-sequence array covers one entry per
// sector), so a record at the very end of the device is still read.
std::optional<NtfsFileRecord> LoadNodeRecord(const CFileNode& node, IStorageDev& device) {
  const auto* props = dynamic_cast<const CNTFSFileProperties*>(node.properties);
  if (!props || props->GetRecordSectorValue() < 0) return std::nullopt;
  const auto sector = static_cast<std::uint64_t>(props->GetRecordSectorValue());
  std::vector<std::uint8_t> first(kSectorSize);
  if (!device.ReadSectors(first.data(), sector, 1)) return std::nullopt;
  const auto count = ByteView(first.data(), first.size()).le16(kRecordUsaCount).value_or(0);
  const std::size_t sectors = count >= 2 && count <= kMaxUsaCount ? count - 1U : 2;
  FileRecordView view = ReadFileRecord(device, props->GetRecordSectorValue(), sectors * kSectorSize);
  if (!view.IsValid() || view.IsExtension()) return std::nullopt;
  NtfsFileRecord record(std::move(view), props->GetRecordSectorValue(), &device);
  if (const auto* extensions = props->GetExtensionRecords()) record.SetExtensions(*extensions);
  return record;
}

bool CopyResident(ByteView attr, std::vector<std::uint8_t>& out, std::size_t capacity) {
  const ByteView value = ResidentValue(attr);
  if (value.size() != ResidentValueLength(attr) || value.size() > capacity) return false;
  out.assign(value.data(), value.data() + value.size());
  return true;
}

}  // namespace

bool ReadResidentData(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out,
                      std::size_t capacity) {
  out.clear();
  if (!node.properties || node.properties->IsDirectory()) return false;
  auto record = LoadNodeRecord(node, device);
  if (!record) return false;
  // A stream's node reads its own named $DATA.
  const auto* props = dynamic_cast<const CNTFSFileProperties*>(node.properties);
  const std::u16string stream = props ? props->GetStreamName() : std::u16string();
  for (int k = 0;; ++k) {
    const auto attr = record->FindAttribute(kAttrData, k);
    if (!attr) return false;
    if (AttributeNameLength(attr->bytes) != 0 ? AttributeName(attr->bytes) != stream : !stream.empty()) continue;
    if (IsNonResident(attr->bytes)) return false;
    return CopyResident(attr->bytes, out, capacity);
  }
}

bool ReadEfsStream(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out, std::size_t capacity) {
  out.clear();
  auto record = LoadNodeRecord(node, device);
  if (!record) return false;
  const auto attr = record->FindAttribute(kAttrLoggedUtilityStream, 0);
  if (!attr) return false;
  if (!IsNonResident(attr->bytes)) return CopyResident(attr->bytes, out, capacity);

  const auto header = ParseNonResident(attr->bytes);
  if (!header || header->dataSize < 0 || static_cast<std::uint64_t>(header->dataSize) > capacity) return false;
  // Everything up to the data size must be initialized, or the stream read
  // back would not be the one that was written.
  if (header->initializedSize != header->dataSize) return false;
  std::uint64_t firstSector = 0;
  int spc = 0;
  if (!node.GetPartitionLocation(firstSector, spc) || spc <= 0) return false;
  NtfsRunList runs;
  if (!DecodeDataRuns(header->runs, 0, runs)) return false;

  const auto wanted = static_cast<std::size_t>(header->dataSize);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(wanted + kSectorSize);
  for (const NtfsRun& run : runs.Runs()) {
    if (buffer.size() >= wanted) break;
    const std::uint64_t needed = (wanted - buffer.size() + kSectorSize - 1) / kSectorSize;
    const auto runSectors = CheckedMul(static_cast<std::uint64_t>(run.length), static_cast<std::uint64_t>(spc));
    if (!runSectors) return false;
    const std::uint64_t count = std::min(*runSectors, needed);
    const std::size_t at = buffer.size();
    buffer.resize(at + count * kSectorSize, 0);
    if (run.lcn < 0) continue;  // sparse: zeros
    const auto offset = CheckedMul(static_cast<std::uint64_t>(run.lcn), static_cast<std::uint64_t>(spc));
    const auto sector = offset ? CheckedAdd(firstSector, *offset) : std::nullopt;
    if (!sector || !device.ReadSectors(buffer.data() + at, *sector, count)) return false;
  }
  if (buffer.size() < wanted) return false;
  buffer.resize(wanted);
  out = std::move(buffer);
  return true;
}

}  // namespace tarnwick
