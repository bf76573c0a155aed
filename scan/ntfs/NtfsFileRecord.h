// A base file record together with the extension records its
// $ATTRIBUTE_LIST names, read from the device on demand, and the helpers that
// find those extension records: reading and parsing the attribute list and
// placing a record number on the device through the $MFT's runs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ByteView.h"
#include "scan/ntfs/NtfsRecord.h"
#include "scan/ntfs/NtfsRunList.h"

namespace tarnwick {

class IStorageDev;

// Where an extension record lies: absolute sector (-1 while not placed) and
// its record number.
struct NtfsExtensionRecord {
  std::int64_t sector = -1;
  std::int64_t recordNumber = 0;

  friend bool operator==(const NtfsExtensionRecord&, const NtfsExtensionRecord&) = default;
};

// Most extension records taken from one attribute list, and the largest
// non-resident attribute list read. Both are far above what a real file
// needs and keep a damaged list from sending the scanner into the weeds.
inline constexpr std::size_t kMaxExtensionRecords = 4096;
inline constexpr std::int64_t kMaxAttributeListBytes = 4 * 1024 * 1024;

// Distinct record numbers (low 48 bits of each entry's reference) of an
// attribute-list value, in the order they first appear. Entries are walked
// by their length; a zero type or length, or an entry that does not fit,
// ends the walk.
std::vector<std::int64_t> ParseAttributeList(ByteView value);

// The $ATTRIBUTE_LIST value of a record (fix-ups applied): resident, or read
// through its own runs (cluster lcn at firstSector + lcn * sectorsPerCluster).
// A non-resident list needs an initialized size above 0 and not above its
// allocated size (at most kMaxAttributeListBytes), and no sparse run; the
// value is its initialized part. False when the record has no list or it
// cannot be read.
bool ReadAttributeListValue(ByteView record, IStorageDev& device, std::uint64_t firstSector, int sectorsPerCluster,
                            std::vector<std::uint8_t>& value);

// Absolute sector of MFT record recordNumber through the $MFT's runs; -1
// when no run holds it.
std::int64_t PlaceMftRecord(std::int64_t recordNumber, const NtfsRunList& mftRuns, int sectorsPerRecord,
                            int sectorsPerCluster, std::uint64_t firstSector);

// The extension records named by a record's attribute list, placed through
// the $MFT's runs; the record itself (ownRecordNumber) and records that
// cannot be placed are dropped. Empty without a list.
std::vector<NtfsExtensionRecord> ListExtensionRecords(ByteView record, std::int64_t ownRecordNumber,
                                                      IStorageDev& device, std::uint64_t firstSector,
                                                      int sectorsPerCluster, const NtfsRunList& mftRuns,
                                                      int sectorsPerRecord);

// Reads a file record of recordBytes at sector; an empty view when it cannot
// be read or is not a valid file record.
FileRecordView ReadFileRecord(IStorageDev& device, std::int64_t sector, std::size_t recordBytes);

// An attribute found in a base record or one of its extensions.
struct NtfsAttributeRef {
  ByteView bytes;                // the attribute, valid while the NtfsFileRecord lives
  std::size_t offset = 0;        // within its record
  std::int64_t recordSector = 0; // absolute sector of that record
};

class NtfsFileRecord {
 public:
  // base must be valid. device may be null when the record has no
  // extensions. baseRecordNumber is the record's position in the MFT, -1
  // when not known (the header's own number is used then).
  NtfsFileRecord(FileRecordView base, std::int64_t baseSector, IStorageDev* device,
                 std::int64_t baseRecordNumber = -1);

  void SetExtensions(std::vector<NtfsExtensionRecord> extensions);
  std::vector<NtfsExtensionRecord> GetExtensions() const;

  const FileRecordView& Base() const { return base_; }
  std::int64_t GetSector() const { return baseSector_; }

  // Instance k of type t: first among the base record's attributes of that
  // type, then through the extension records in list order (each read once,
  // when first needed), counting instances across them. An extension record
  // that cannot be read, is not a valid extension record, or belongs to
  // another base record is passed over.
  std::optional<NtfsAttributeRef> FindAttribute(std::uint32_t type, int k);
  // Every attribute of that type in the same order, in one walk;
  // visit(const NtfsAttributeRef&) returns false to stop.
  template <typename Visit>
  void ForEachOfType(std::uint32_t type, Visit visit);
  std::optional<FileNameValue> FindFileName(int k);
  std::optional<StandardInformation> FindStandardInformation();

 private:
  struct Extension {
    NtfsExtensionRecord where;
    bool loaded = false;
    FileRecordView view;
  };
  const FileRecordView& LoadExtension(Extension& extension);

  FileRecordView base_;
  std::int64_t baseSector_;
  IStorageDev* device_;
  std::int64_t baseRecordNumber_;
  std::vector<Extension> extensions_;
};

template <typename Visit>
void NtfsFileRecord::ForEachOfType(std::uint32_t type, Visit visit) {
  if (!base_.IsValid()) return;
  bool goOn = true;
  auto walk = [&](const FileRecordView& view, std::int64_t sector) {
    tarnwick::ForEachAttribute(view.Bytes(), [&](const NtfsAttribute& attr) {
      if (AttributeType(attr.bytes) == type) goOn = visit(NtfsAttributeRef{attr.bytes, attr.offset, sector});
      return goOn;
    });
  };
  walk(base_, baseSector_);
  for (Extension& extension : extensions_) {
    if (!goOn) return;
    const FileRecordView& view = LoadExtension(extension);
    if (view.IsValid()) walk(view, extension.where.sector);
  }
}

}  // namespace tarnwick
