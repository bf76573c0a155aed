#include "scan/ntfs/NtfsRecord.h"

#include "scan/ntfs/NtfsLayout.h"
#include "scan/ntfs/NtfsRunList.h"

namespace tarnwick {

using namespace ntfs;

namespace {

constexpr std::size_t kSector = 512;

struct UsaInfo {
  std::size_t offset = 0;
  std::size_t sectors = 0;  // sectors covered: count - 1
};

std::optional<UsaInfo> ReadUsa(ByteView record) {
  if (!record.Equals(kRecordMagic, "FILE")) return std::nullopt;
  const auto offset = record.le16(kRecordUsaOffset);
  const auto count = record.le16(kRecordUsaCount);
  if (!offset || !count) return std::nullopt;
  if (*count < 1 || *count > kMaxUsaCount) return std::nullopt;
  if (*offset < kMinUsaOffset || *offset > kMaxUsaOffset) return std::nullopt;
  const std::size_t sectors = *count - 1U;
  if (record.size() < sectors * kSector) return std::nullopt;
  if (!record.Has(*offset, std::size_t{*count} * 2)) return std::nullopt;
  return UsaInfo{*offset, sectors};
}

bool IsForbiddenNameCharacter(char16_t c) {
  switch (c) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
      return true;
    default:
      return false;
  }
}

// One attribute of the record test; offset is where it starts.
bool IsValidAttribute(ByteView record, std::size_t offset, std::uint32_t type, std::uint32_t length) {
  const std::size_t remaining = record.size() - offset;
  if (remaining <= 15 || remaining < length) return false;
  const ByteView attr = record.Sub(offset, length);
  if (IsNonResident(attr)) {
    const auto header = ParseNonResident(attr);
    if (!header) return false;
    if (type == kAttrData && !ValidateDataRuns(header->runs)) return false;
    if (type == kAttrFileName) return false;  // a name is never stored outside its record
    return true;
  }
  const auto valueOffset = attr.le16(kAttrValueOffset);
  const auto valueLength = attr.le32(kAttrValueLength);
  if (!valueOffset || !valueLength) return false;
  if (!attr.Has(*valueOffset, *valueLength)) return false;
  if (type == kAttrFileName) {
    const auto name = ParseFileName(attr);
    if (!name) return false;
    for (char16_t c : name->name)
      if (IsForbiddenNameCharacter(c)) return false;
  }
  return true;
}

// The attribute test on a record whose fix-ups are applied.
bool AttributesValid(ByteView record) {
  const auto first = record.le16(kRecordFirstAttribute);
  if (!first) return false;
  const std::size_t limit = record.size() >= 8 ? record.size() - 8 : 0;
  std::size_t offset = *first;
  while (offset < limit) {
    const auto type = record.le32(offset + kAttrType);
    if (!type) return false;
    if (*type == kAttrEnd) return true;
    const auto length = record.le32(offset + kAttrLength);
    if (!length) return false;
    if (*length == 0) return true;
    if (!IsValidAttribute(record, offset, *type, *length)) return false;
    offset += *length;
  }
  return true;
}

FileTime Time(ByteView value, std::size_t offset) { return value.le64(offset).value_or(0); }

}  // namespace

// ---- header and fix-ups ----

bool IsFileRecordHeader(ByteView record) { return ReadUsa(record).has_value(); }

bool VerifyFixups(ByteView record) {
  const auto usa = ReadUsa(record);
  if (!usa) return false;
  const auto usn = record.le16(usa->offset);
  for (std::size_t i = 0; i < usa->sectors; ++i)
    if (record.le16(kSector * i + kSector - 2) != usn) return false;
  return true;
}

bool ApplyFixups(std::span<std::uint8_t> record) {
  const ByteView view(record.data(), record.size());
  if (!VerifyFixups(view)) return false;
  const UsaInfo usa = *ReadUsa(view);
  for (std::size_t i = 0; i < usa.sectors; ++i) {
    const std::size_t end = kSector * i + kSector - 2;
    const std::size_t entry = usa.offset + 2 * (i + 1);
    record[end] = record[entry];
    record[end + 1] = record[entry + 1];
  }
  return true;
}

void UndoFixups(std::span<std::uint8_t> record) {
  const ByteView view(record.data(), record.size());
  const auto usa = ReadUsa(view);
  if (!usa) return;
  const std::uint8_t usn0 = record[usa->offset];
  const std::uint8_t usn1 = record[usa->offset + 1];
  for (std::size_t i = 0; i < usa->sectors; ++i) {
    const std::size_t end = kSector * i + kSector - 2;
    const std::size_t entry = usa->offset + 2 * (i + 1);
    record[entry] = record[end];
    record[entry + 1] = record[end + 1];
    record[end] = usn0;
    record[end + 1] = usn1;
  }
}

bool IsFileRecord(ByteView record) {
  if (!VerifyFixups(record)) return false;
  std::vector<std::uint8_t> copy(record.data(), record.data() + record.size());
  ApplyFixups(copy);
  return AttributesValid(ByteView(copy.data(), copy.size()));
}

// ---- FileRecordView ----

FileRecordView::FileRecordView(ByteView record) {
  if (!VerifyFixups(record)) return;
  std::vector<std::uint8_t> copy(record.data(), record.data() + record.size());
  ApplyFixups(copy);
  if (!AttributesValid(ByteView(copy.data(), copy.size()))) return;
  bytes_ = std::move(copy);
}

std::uint16_t FileRecordView::Flags() const { return Bytes().le16(kRecordFlags).value_or(0); }
bool FileRecordView::InUse() const { return (Flags() & kRecordFlagInUse) != 0; }
bool FileRecordView::IsDirectory() const { return (Flags() & kRecordFlagDirectory) != 0; }
std::uint64_t FileRecordView::BaseReference() const { return Bytes().le64(kRecordBaseReference).value_or(0); }
std::int64_t FileRecordView::BaseRecordNumber() const {
  return static_cast<std::int64_t>(BaseReference() & kReferenceRecordMask);
}

std::int64_t FileRecordView::RecordNumber() const {
  const ByteView b = Bytes();
  const auto usaOffset = b.le16(kRecordUsaOffset);
  const auto alignment = b.le16(kRecordAlignment);
  const auto number = b.le32(kRecordNumber);
  if (!usaOffset || !alignment || !number) return -1;
  if (*usaOffset < kUsaOffsetWithRecordNumber || *alignment != 0) return -1;
  return *number;
}

// ---- attributes ----

std::optional<NtfsAttribute> FindAttribute(ByteView record, std::uint32_t type, int k) {
  std::optional<NtfsAttribute> found;
  int seen = 0;
  ForEachAttribute(record, [&](const NtfsAttribute& attr) {
    if (AttributeType(attr.bytes) != type) return true;
    if (seen++ == k) {
      found = attr;
      return false;
    }
    return true;
  });
  return found;
}

std::uint32_t AttributeType(ByteView attr) { return attr.le32(kAttrType).value_or(0); }
std::uint32_t AttributeLength(ByteView attr) { return attr.le32(kAttrLength).value_or(0); }
bool IsNonResident(ByteView attr) { return attr.u8(kAttrNonResident).value_or(0) != 0; }
std::uint8_t AttributeNameLength(ByteView attr) { return attr.u8(kAttrNameLength).value_or(0); }

std::size_t FileRecordBytesOf(ByteView header) {
  constexpr std::size_t kDefault = 1024;
  const std::uint32_t allocated = header.le32(kRecordBytesAllocated).value_or(0);
  const std::uint16_t count = header.le16(kRecordUsaCount).value_or(0);
  if (allocated != 1024 && allocated != 2048 && allocated != kLargestFileRecordBytes) return kDefault;
  if (count < 1 || std::size_t{count} - 1 != allocated / kSector) return kDefault;
  return allocated;
}

std::u16string AttributeName(ByteView attr) {
  const std::size_t length = AttributeNameLength(attr);
  const std::size_t offset = attr.le16(kAttrNameOffset).value_or(0);
  std::u16string name;
  if (length == 0 || !attr.Has(offset, 2 * length)) return name;
  for (std::size_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(attr.le16(offset + 2 * i).value_or(0)));
  return name;
}
std::uint16_t AttributeFlags(ByteView attr) { return attr.le16(kAttrFlags).value_or(0); }
std::uint16_t ResidentValueOffset(ByteView attr) { return attr.le16(kAttrValueOffset).value_or(0); }
std::uint32_t ResidentValueLength(ByteView attr) { return attr.le32(kAttrValueLength).value_or(0); }

ByteView ResidentValue(ByteView attr) {
  if (IsNonResident(attr) || attr.size() < kResidentHeaderSize) return {};
  return attr.Sub(ResidentValueOffset(attr), ResidentValueLength(attr));
}

std::optional<NonResidentHeader> ParseNonResident(ByteView attr) {
  if (!IsNonResident(attr) || attr.size() < kNonResidentHeaderSize) return std::nullopt;
  const auto runOffset = attr.le16(kAttrRunOffset);
  if (!runOffset || *runOffset > attr.size()) return std::nullopt;
  NonResidentHeader h;
  h.firstVcn = static_cast<std::int64_t>(attr.le64(kAttrFirstVcn).value_or(0));
  h.lastVcn = static_cast<std::int64_t>(attr.le64(kAttrLastVcn).value_or(0));
  h.allocatedSize = static_cast<std::int64_t>(attr.le64(kAttrAllocatedSize).value_or(0));
  h.dataSize = static_cast<std::int64_t>(attr.le64(kAttrDataSize).value_or(0));
  h.initializedSize = static_cast<std::int64_t>(attr.le64(kAttrInitializedSize).value_or(0));
  h.runs = attr.From(*runOffset);
  return h;
}

// ---- values ----

std::optional<StandardInformation> ParseStandardInformation(ByteView attr) {
  if (IsNonResident(attr)) return std::nullopt;
  const ByteView value = attr.From(kFixedValueOffset);
  if (value.size() < kSiMinimumLength) return std::nullopt;
  StandardInformation si;
  si.creationTime = Time(value, kSiCreationTime);
  si.modificationTime = Time(value, kSiModificationTime);
  si.accessTime = Time(value, kSiAccessTime);
  si.fileAttributes = value.le32(kSiFileAttributes).value_or(0);
  return si;
}

std::optional<FileNameValue> ParseFileName(ByteView attr) {
  if (IsNonResident(attr)) return std::nullopt;
  const ByteView value = attr.From(kFixedValueOffset);
  const auto nameLength = value.u8(kFnNameLength);
  const auto nameSpace = value.u8(kFnNamespace);
  if (!nameLength || !nameSpace) return std::nullopt;
  const ByteView name = value.Sub(kFnName, std::size_t{*nameLength} * 2);
  if (name.size() != std::size_t{*nameLength} * 2) return std::nullopt;
  FileNameValue fn;
  fn.parent = static_cast<std::int64_t>(value.le64(kFnParent).value_or(0) & kReferenceRecordMask);
  fn.creationTime = Time(value, kFnCreationTime);
  fn.modificationTime = Time(value, kFnModificationTime);
  fn.accessTime = Time(value, kFnAccessTime);
  fn.dataSize = static_cast<std::int64_t>(value.le64(kFnDataSize).value_or(0));
  fn.flags = value.le32(kFnFlags).value_or(0);
  fn.nameSpace = *nameSpace > kNamespaceMax ? kNamespaceMax : *nameSpace;
  fn.name.resize(*nameLength);
  for (std::size_t i = 0; i < *nameLength; ++i) fn.name[i] = static_cast<char16_t>(*name.le16(2 * i));
  return fn;
}

std::optional<FileNameValue> FindFileName(ByteView record, int k) {
  const auto attr = FindAttribute(record, kAttrFileName, k);
  if (!attr) return std::nullopt;
  return ParseFileName(attr->bytes);
}

std::optional<StandardInformation> FindStandardInformation(ByteView record) {
  const auto attr = FindAttribute(record, kAttrStandardInformation, 0);
  if (!attr) return std::nullopt;
  return ParseStandardInformation(attr->bytes);
}

// ---- system files ----

namespace {

bool HasHiddenAndSystem(ByteView record) {
  const auto si = FindStandardInformation(record);
  return si && (si->fileAttributes & kAttrHidden) && (si->fileAttributes & kAttrSystem);
}

}  // namespace

bool IsSystemFile(ByteView record, std::u16string_view name) {
  if (!HasHiddenAndSystem(record)) return false;
  const auto fn = FindFileName(record, 0);
  return fn && fn->name == name;
}

int GetSystemFileNumber(ByteView record) {
  if (record.empty()) return -1;
  if (record.le64(kRecordBaseReference).value_or(0) != 0) return -1;
  const auto fn = FindFileName(record, 0);
  if (!fn) return -1;
  for (const SystemFileEntry& entry : kSystemFileTable)
    if (fn->name == entry.name) return entry.recordNumber;
  return -1;
}

bool IsHiddenSystemFile(ByteView record) {
  if (!HasHiddenAndSystem(record)) return false;
  const auto fn = FindFileName(record, 0);
  if (!fn) return false;
  for (const SystemFileEntry& entry : kSystemFileTable)
    if (fn->name == entry.name) return true;
  return false;
}

}  // namespace tarnwick
