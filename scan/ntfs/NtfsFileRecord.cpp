#include "scan/ntfs/NtfsFileRecord.h"

#include <algorithm>
#include <unordered_set>

#include "scan/ntfs/NtfsLayout.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace ntfs;

std::vector<std::int64_t> ParseAttributeList(ByteView value) {
  std::vector<std::int64_t> records;
  std::unordered_set<std::int64_t> seen;
  std::size_t pos = 0;
  while (pos < value.size() && records.size() < kMaxExtensionRecords) {
    const auto type = value.le32(pos + kAlType);
    const auto length = value.le16(pos + kAlLength);
    if (!type || !length || *type == 0 || *length == 0) break;
    if (*length < kAlMinimumLength || !value.Has(pos, *length)) break;
    const auto reference = value.le64(pos + kAlReference);
    const auto record = static_cast<std::int64_t>(*reference & kReferenceRecordMask);
    if (seen.insert(record).second) records.push_back(record);
    pos += *length;
  }
  return records;
}

bool ReadAttributeListValue(ByteView record, IStorageDev& device, std::uint64_t firstSector, int sectorsPerCluster,
                            std::vector<std::uint8_t>& value) {
  value.clear();
  const auto attr = FindAttribute(record, kAttrAttributeList, 0);
  if (!attr) return false;
  if (!IsNonResident(attr->bytes)) {
    const ByteView v = ResidentValue(attr->bytes);
    if (v.size() != ResidentValueLength(attr->bytes)) return false;
    value.assign(v.data(), v.data() + v.size());
    return true;
  }
  const auto header = ParseNonResident(attr->bytes);
  if (!header || sectorsPerCluster <= 0) return false;
  if (header->initializedSize <= 0 || header->initializedSize > header->allocatedSize ||
      header->allocatedSize > kMaxAttributeListBytes)
    return false;
  NtfsRunList runs;
  if (!DecodeDataRuns(header->runs, 0, runs)) return false;
  const auto wanted = static_cast<std::size_t>(header->initializedSize);
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> piece;
  for (const NtfsRun& run : runs.Runs()) {
    if (buffer.size() >= wanted) break;
    if (run.lcn < 0) return false;
    const std::uint64_t needed = (wanted - buffer.size() + kSectorSize - 1) / kSectorSize;
    const auto runSectors = CheckedMul(static_cast<std::uint64_t>(run.length), static_cast<std::uint64_t>(sectorsPerCluster));
    const auto offset = CheckedMul(static_cast<std::uint64_t>(run.lcn), static_cast<std::uint64_t>(sectorsPerCluster));
    if (!runSectors || !offset) return false;
    const auto start = CheckedAdd(firstSector, *offset);
    if (!start) return false;
    const std::uint64_t count = std::min(*runSectors, needed);
    if (count == 0) continue;
    piece.resize(count * kSectorSize);
    if (!device.ReadSectors(piece.data(), *start, count)) return false;
    buffer.insert(buffer.end(), piece.begin(), piece.end());
  }
  if (buffer.size() < wanted) return false;
  buffer.resize(wanted);
  value = std::move(buffer);
  return true;
}

std::int64_t PlaceMftRecord(std::int64_t recordNumber, const NtfsRunList& mftRuns, int sectorsPerRecord,
                            int sectorsPerCluster, std::uint64_t firstSector) {
  if (recordNumber < 0 || sectorsPerRecord <= 0 || sectorsPerCluster <= 0) return -1;
  std::int64_t s = 0;
  if (__builtin_mul_overflow(recordNumber, std::int64_t{sectorsPerRecord}, &s)) return -1;
  const std::int64_t v = s / sectorsPerCluster;
  const std::int64_t o = s % sectorsPerCluster;
  const std::int64_t l = mftRuns.VcnToLcn(v);
  if (l < 0) return -1;
  const auto offset = CheckedMul(static_cast<std::uint64_t>(l), static_cast<std::uint64_t>(sectorsPerCluster));
  if (!offset) return -1;
  const auto within = CheckedAdd(*offset, static_cast<std::uint64_t>(o));
  const auto sector = within ? CheckedAdd(firstSector, *within) : std::nullopt;
  if (!sector || *sector > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return static_cast<std::int64_t>(*sector);
}

std::vector<NtfsExtensionRecord> ListExtensionRecords(ByteView record, std::int64_t ownRecordNumber,
                                                      IStorageDev& device, std::uint64_t firstSector,
                                                      int sectorsPerCluster, const NtfsRunList& mftRuns,
                                                      int sectorsPerRecord) {
  std::vector<NtfsExtensionRecord> out;
  std::vector<std::uint8_t> value;
  if (!ReadAttributeListValue(record, device, firstSector, sectorsPerCluster, value)) return out;
  for (std::int64_t number : ParseAttributeList(ByteView(value.data(), value.size()))) {
    if (number == ownRecordNumber) continue;
    const std::int64_t sector = PlaceMftRecord(number, mftRuns, sectorsPerRecord, sectorsPerCluster, firstSector);
    if (sector < 0) continue;
    out.push_back({sector, number});
  }
  return out;
}

FileRecordView ReadFileRecord(IStorageDev& device, std::int64_t sector, std::size_t recordBytes) {
  if (sector < 0 || recordBytes == 0 || recordBytes % kSectorSize != 0) return {};
  std::vector<std::uint8_t> buffer(recordBytes);
  if (!device.ReadSectors(buffer.data(), static_cast<std::uint64_t>(sector), recordBytes / kSectorSize)) return {};
  return FileRecordView(ByteView(buffer.data(), buffer.size()));
}

// ---- NtfsFileRecord ----

NtfsFileRecord::NtfsFileRecord(FileRecordView base, std::int64_t baseSector, IStorageDev* device,
                               std::int64_t baseRecordNumber)
    : base_(std::move(base)),
      baseSector_(baseSector),
      device_(device),
      baseRecordNumber_(baseRecordNumber >= 0 ? baseRecordNumber : base_.RecordNumber()) {}

void NtfsFileRecord::SetExtensions(std::vector<NtfsExtensionRecord> extensions) {
  extensions_.clear();
  extensions_.reserve(extensions.size());
  for (const NtfsExtensionRecord& e : extensions) extensions_.push_back({e, false, {}});
}

std::vector<NtfsExtensionRecord> NtfsFileRecord::GetExtensions() const {
  std::vector<NtfsExtensionRecord> out;
  out.reserve(extensions_.size());
  for (const Extension& e : extensions_) out.push_back(e.where);
  return out;
}

const FileRecordView& NtfsFileRecord::LoadExtension(Extension& extension) {
  if (extension.loaded) return extension.view;
  extension.loaded = true;
  if (!device_) return extension.view;
  FileRecordView view = ReadFileRecord(*device_, extension.where.sector, base_.Size());
  if (!view.IsValid() || !view.IsExtension()) return extension.view;
  if (baseRecordNumber_ >= 0 && view.BaseRecordNumber() != baseRecordNumber_) return extension.view;
  extension.view = std::move(view);
  return extension.view;
}

std::optional<NtfsAttributeRef> NtfsFileRecord::FindAttribute(std::uint32_t type, int k) {
  if (!base_.IsValid() || k < 0) return std::nullopt;
  int remaining = k;
  auto search = [&](const FileRecordView& view, std::int64_t sector) -> std::optional<NtfsAttributeRef> {
    std::optional<NtfsAttributeRef> found;
    ForEachAttribute(view.Bytes(), [&](const NtfsAttribute& attr) {
      if (AttributeType(attr.bytes) != type) return true;
      if (remaining-- == 0) {
        found = NtfsAttributeRef{attr.bytes, attr.offset, sector};
        return false;
      }
      return true;
    });
    return found;
  };
  if (auto found = search(base_, baseSector_)) return found;
  for (Extension& extension : extensions_) {
    const FileRecordView& view = LoadExtension(extension);
    if (!view.IsValid()) continue;
    if (auto found = search(view, extension.where.sector)) return found;
  }
  return std::nullopt;
}

std::optional<FileNameValue> NtfsFileRecord::FindFileName(int k) {
  const auto attr = FindAttribute(kAttrFileName, k);
  if (!attr) return std::nullopt;
  return ParseFileName(attr->bytes);
}

std::optional<StandardInformation> NtfsFileRecord::FindStandardInformation() {
  const auto attr = FindAttribute(kAttrStandardInformation, 0);
  if (!attr) return std::nullopt;
  return ParseStandardInformation(attr->bytes);
}

}  // namespace tarnwick
