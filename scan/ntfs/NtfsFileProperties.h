// CNTFSFileProperties, the properties of a node made from an NTFS file
// record, and BuildNtfsFileProperties, which derives them from the record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/DataRunList.h"
#include "scan/FileProperties.h"
#include "scan/ntfs/NtfsFileRecord.h"

namespace tarnwick {

class CNTFSFileProperties : public CFilePropertiesBase {
 public:
  // Longest name kept, in characters.
  static constexpr std::size_t kMaxNameLength = 260;

  CNTFSFileProperties() = default;
  // Synthetic folders of a build (file-system node, lost files, groups).
  CNTFSFileProperties(std::u16string_view name, std::uint16_t attributes, std::uint8_t status = 0);

  IDataRunList* GetDataRunList() const override { return dataRuns_.get(); }
  int GetAvailableFields() const override { return kFieldsFileSystemFile; }
  // Stores the mark (one byte) and answers the previous one.
  int SetMark(int value) override { return ExchangeMark(static_cast<std::uint8_t>(value)); }
  // The absolute sector of the base file record; false for synthetic
  // folders, which have none.
  bool GetRecordSector(std::uint64_t& sector) const override;

  std::int64_t GetRecordSectorValue() const { return recordSector_; }
  // The named $DATA stream these properties describe ("name:stream" nodes);
  // empty for the file's own (unnamed) data.
  const std::u16string& GetStreamName() const { return streamName_; }
  void SetStreamName(std::u16string_view stream) { streamName_ = std::u16string(stream); }
  // The extension records named by the record's attribute list; null when
  // it has none.
  const std::vector<NtfsExtensionRecord>* GetExtensionRecords() const { return extensionRecords_.get(); }

  // Keeps the first kMaxNameLength characters.
  void SetName(std::u16string_view name) { AssignName(name, kMaxNameLength); }
  void SetRecordSector(std::int64_t sector) { recordSector_ = sector; }
  void SetDataRuns(std::unique_ptr<IDataRunList> runs) { dataRuns_ = std::move(runs); }
  // An empty list stores none.
  void SetExtensionRecords(std::vector<NtfsExtensionRecord> records);

 private:
  std::int64_t recordSector_ = -1;
  std::u16string streamName_;
  std::unique_ptr<IDataRunList> dataRuns_;
  std::unique_ptr<std::vector<NtfsExtensionRecord>> extensionRecords_;
};

// The $FILE_NAME that names a record: instance 1 when it exists and is in
// the Win32 namespace, else instance 0 (index 1 or 0; -1 without any).
// Parent record of the name: the chosen name's parent when it is at least 5
// (the root), else the other name's when that is, else the chosen one's.
struct NtfsNameChoice {
  int index = -1;
  FileNameValue name;
  std::int64_t parent = -1;
  // The parent as a record info keeps it: -1 unless one of the names has a
  // parent of at least 5.
  std::int64_t placedParent = -1;
};
NtfsNameChoice ChooseFileName(NtfsFileRecord& record);

// Derives a file's properties from its record (base and extensions):
// name, parent (reported through parent when not null), directory bit,
// times (from $STANDARD_INFORMATION when it is there, else from the name),
// Windows attribute bits, deleted status, record sector, size and extents
// of the unnamed $DATA, compressed / encrypted bits. Null when the record
// has no usable name. sectorsPerCluster turns a still unknown size into
// clusters * sectorsPerCluster * 512.
std::unique_ptr<CNTFSFileProperties> BuildNtfsFileProperties(NtfsFileRecord& record, std::int64_t recordSector,
                                                             int sectorsPerCluster, std::int64_t* parent = nullptr);

// The named $DATA streams of the record of file (its properties from
// BuildNtfsFileProperties), in the order they first appear: one file each,
// named "<file name>:<stream>" as The Sleuth Kit shows it, with the
// stream's own size, extents (across the extension records) and compressed
// / encrypted bits, and the file's times, other attribute bits, status,
// record sector and extension records. A folder's streams are files too.
std::vector<std::unique_ptr<CNTFSFileProperties>> BuildNtfsStreamProperties(NtfsFileRecord& record,
                                                                            const CNTFSFileProperties& file,
                                                                            int sectorsPerCluster);

}  // namespace tarnwick
