// MFT file records as bytes: the header test, update-sequence fix-ups, the
// attribute walk, the values of $STANDARD_INFORMATION and $FILE_NAME, and
// the system-file table. Nothing here reads a device.
//
// A record read from disk has the last two bytes of every sector replaced by
// the update-sequence number; the fix-ups put the real bytes back. Tests
// never change the caller's bytes: they work on a private copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteView.h"
#include "scan/FileProperties.h"
#include "scan/ntfs/NtfsLayout.h"

namespace tarnwick {

// ---- header and fix-ups ----

// Magic "FILE", update-sequence count at most 16 (and at least 1), the
// bytes covering count - 1 sectors, the array offset in 42..256 and the
// array itself inside the bytes.
bool IsFileRecordHeader(ByteView record);
// True when the header test passes and every covered sector ends with the
// update-sequence number.
bool VerifyFixups(ByteView record);
// Verifies, then puts the array entries back at the sector ends. False (and
// nothing changed) when the fix-ups do not verify.
bool ApplyFixups(std::span<std::uint8_t> record);
// The inverse of ApplyFixups: the sector ends go back into the array and the
// update-sequence number back at the sector ends.
void UndoFixups(std::span<std::uint8_t> record);

// The byte size of the file record whose header starts header (its first
// sector is enough): the bytes allocated (0x1C) when they are 1024, 2048 or
// 4096 and the update-sequence array has one entry for each 512 bytes of
// them (a volume of 4 KiB sectors has 4096-byte records, still protected
// every 512 bytes); 1024 otherwise.
std::size_t FileRecordBytesOf(ByteView header);
inline constexpr std::size_t kLargestFileRecordBytes = 4096;

// Header test, fix-ups that verify, and every attribute well formed (lengths
// inside the record, data runs of $DATA valid, $FILE_NAME names inside their
// attribute and free of " * / : < > ? \ |). The bytes are left as they are.
bool IsFileRecord(ByteView record);

// A file record with its fix-ups applied, on a private copy; empty when the
// bytes are not a valid file record. The bytes it was made from are never
// changed.
class FileRecordView {
 public:
  FileRecordView() = default;
  explicit FileRecordView(ByteView record);

  bool IsValid() const { return !bytes_.empty(); }
  ByteView Bytes() const { return ByteView(bytes_.data(), bytes_.size()); }
  std::size_t Size() const { return bytes_.size(); }

  std::uint16_t Flags() const;
  bool InUse() const;
  bool IsDirectory() const;
  std::uint64_t BaseReference() const;
  bool IsExtension() const { return BaseReference() != 0; }
  // Record number of the base record this extension belongs to.
  std::int64_t BaseRecordNumber() const;
  // The record's own number when the header carries it; -1 otherwise.
  std::int64_t RecordNumber() const;

 private:
  std::vector<std::uint8_t> bytes_;
};

// ---- attributes ----

// One attribute inside a record: its bytes (exactly its length) and its
// offset from the start of the record.
struct NtfsAttribute {
  ByteView bytes;
  std::size_t offset = 0;
};

// Walks the attributes of a record from the first-attribute offset while the
// offset lies before the last 8 bytes of the record (1016 for a 1024-byte
// record), stopping at the end marker, a zero length, or an attribute that
// does not fit. visit(attribute) returns false to stop.
template <typename Visit>
void ForEachAttribute(ByteView record, Visit visit);

// The k-th (from 0) attribute of that type in one record.
std::optional<NtfsAttribute> FindAttribute(ByteView record, std::uint32_t type, int k);

// Header fields of an attribute (0 when not inside its bytes).
std::uint32_t AttributeType(ByteView attr);
std::uint32_t AttributeLength(ByteView attr);
bool IsNonResident(ByteView attr);
std::uint8_t AttributeNameLength(ByteView attr);
// The attribute's name (the stream name of a named $DATA); empty when it has
// none or the name does not lie inside the attribute.
std::u16string AttributeName(ByteView attr);
std::uint16_t AttributeFlags(ByteView attr);
// Resident value as the header places it; empty when it does not fit.
ByteView ResidentValue(ByteView attr);
// Byte offset of the resident value within the attribute (header field).
std::uint16_t ResidentValueOffset(ByteView attr);
std::uint32_t ResidentValueLength(ByteView attr);

// Header of a non-resident attribute.
struct NonResidentHeader {
  std::int64_t firstVcn = 0;
  std::int64_t lastVcn = 0;
  std::int64_t allocatedSize = 0;
  std::int64_t dataSize = 0;
  std::int64_t initializedSize = 0;
  ByteView runs;  // from the run offset to the end of the attribute
};
// nullopt when the attribute is resident or its header does not fit.
std::optional<NonResidentHeader> ParseNonResident(ByteView attr);

// ---- values ----

struct StandardInformation {
  FileTime creationTime = 0;
  FileTime modificationTime = 0;
  FileTime accessTime = 0;
  std::uint32_t fileAttributes = 0;
};
// From the value at offset 24 of a resident attribute long enough to hold 40
// bytes of it.
std::optional<StandardInformation> ParseStandardInformation(ByteView attr);

struct FileNameValue {
  std::int64_t parent = 0;  // record number (low 48 bits)
  FileTime creationTime = 0;
  FileTime modificationTime = 0;
  FileTime accessTime = 0;
  std::int64_t dataSize = 0;
  std::uint32_t flags = 0;
  std::uint8_t nameSpace = 0;  // above 4 read as 4
  std::u16string name;
};
// From the value at offset 24 of a resident attribute; nullopt when the
// name does not lie inside the attribute.
std::optional<FileNameValue> ParseFileName(ByteView attr);

// The k-th $FILE_NAME / instance 0 of $STANDARD_INFORMATION of one record.
std::optional<FileNameValue> FindFileName(ByteView record, int k);
std::optional<StandardInformation> FindStandardInformation(ByteView record);

// ---- system files ----

struct SystemFileEntry {
  int recordNumber;  // -2 for $UsnJrnl, which has no fixed number
  std::u16string_view name;
};
inline constexpr std::array<SystemFileEntry, 16> kSystemFileTable{{
    {0, u"$MFT"},
    {1, u"$MFTMirr"},
    {2, u"$LogFile"},
    {3, u"$Volume"},
    {4, u"$AttrDef"},
    {5, u"."},
    {6, u"$Bitmap"},
    {7, u"$Boot"},
    {8, u"$BadClus"},
    {9, u"$Secure"},
    {10, u"$UpCase"},
    {11, u"$Extend"},
    {32, u"$Quota"},
    {33, u"$ObjId"},
    {34, u"$Reparse"},
    {-2, u"$UsnJrnl"},
}};

// The record (fix-ups applied) is the system file name: its
// $STANDARD_INFORMATION has hidden and system set and its first $FILE_NAME
// is exactly name.
bool IsSystemFile(ByteView record, std::u16string_view name);
// Number of the first table row whose name the first $FILE_NAME matches; -1
// for none, for an empty view and for an extension record.
int GetSystemFileNumber(ByteView record);
// A system file of the table by name whose $STANDARD_INFORMATION has hidden
// and system set: the scanners never turn these into nodes.
bool IsHiddenSystemFile(ByteView record);

// ---- template definition ----

template <typename Visit>
void ForEachAttribute(ByteView record, Visit visit) {
  const auto first = record.le16(ntfs::kRecordFirstAttribute);
  if (!first || record.size() < 8) return;
  const std::size_t limit = record.size() - 8;
  std::size_t offset = *first;
  while (offset < limit) {
    const auto type = record.le32(offset + ntfs::kAttrType);
    const auto length = record.le32(offset + ntfs::kAttrLength);
    if (!type || !length || *type == ntfs::kAttrEnd || *length == 0) return;
    if (!record.Has(offset, *length)) return;
    if (!visit(NtfsAttribute{record.Sub(offset, *length), offset})) return;
    offset += *length;
  }
}

}  // namespace tarnwick
