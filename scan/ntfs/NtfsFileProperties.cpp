#include "scan/ntfs/NtfsFileProperties.h"

#include <algorithm>

#include "scan/ntfs/NtfsLayout.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace ntfs;

// ---- CNTFSFileProperties ----

CNTFSFileProperties::CNTFSFileProperties(std::u16string_view name, std::uint16_t attributes, std::uint8_t status)
    : CFilePropertiesBase(attributes, status) {
  SetName(name);
}

bool CNTFSFileProperties::GetRecordSector(std::uint64_t& sector) const {
  if (recordSector_ < 0) {
    sector = 0;
    return false;
  }
  sector = static_cast<std::uint64_t>(recordSector_);
  return true;
}

void CNTFSFileProperties::SetExtensionRecords(std::vector<NtfsExtensionRecord> records) {
  if (records.empty())
    extensionRecords_.reset();
  else
    extensionRecords_ = std::make_unique<std::vector<NtfsExtensionRecord>>(std::move(records));
}

// ---- derivation ----

NtfsNameChoice ChooseFileName(NtfsFileRecord& record) {
  NtfsNameChoice choice;
  const auto f0 = record.FindFileName(0);
  const auto f1 = record.FindFileName(1);
  const FileNameValue* chosen = nullptr;
  const FileNameValue* other = nullptr;
  if (f1 && f1->nameSpace == kNamespaceWin32) {
    chosen = &*f1;
    other = f0 ? &*f0 : nullptr;
    choice.index = 1;
  } else if (f0) {
    chosen = &*f0;
    other = f1 ? &*f1 : nullptr;
    choice.index = 0;
  } else {
    return choice;
  }
  choice.name = *chosen;
  // The parent goes with the chosen name, so that a file with hard links in
  // two folders is shown in the folder that holds the name it is shown with.
  if (chosen->parent >= kRootRecord)
    choice.placedParent = chosen->parent;
  else if (other && other->parent >= kRootRecord)
    choice.placedParent = other->parent;
  choice.parent = choice.placedParent >= 0 ? choice.placedParent : chosen->parent;
  return choice;
}

std::unique_ptr<CNTFSFileProperties> BuildNtfsFileProperties(NtfsFileRecord& record, std::int64_t recordSector,
                                                             int sectorsPerCluster, std::int64_t* parent) {
  if (!record.Base().IsValid()) return nullptr;
  NtfsNameChoice choice = ChooseFileName(record);
  if (choice.index < 0 || choice.name.name.empty()) return nullptr;
  const FileNameValue& fn = choice.name;

  auto props = std::make_unique<CNTFSFileProperties>();
  props->SetName(fn.name);
  if (parent) *parent = choice.parent;

  std::uint16_t attributes = (fn.flags & kFnFlagDirectory) ? kAttrDirectory : 0;
  props->SetTimes(fn.creationTime, fn.modificationTime, fn.accessTime);
  std::int64_t size = fn.dataSize;
  if (const auto si = record.FindStandardInformation()) {
    props->SetTimes(si->creationTime, si->modificationTime, si->accessTime);
    attributes = static_cast<std::uint16_t>(
        attributes | (si->fileAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)));
  }
  props->SetStatus(record.Base().InUse() ? 0 : kStatusDeleted);
  props->SetRecordSector(recordSector);

  NtfsRunList runs;
  record.ForEachOfType(kAttrData, [&](const NtfsAttributeRef& attr) {
    if (AttributeNameLength(attr.bytes) != 0) return true;
    const std::uint16_t flags = AttributeFlags(attr.bytes);
    if (flags & kAttrFlagCompressed) attributes |= kAttrCompressed;
    if (flags & kAttrFlagEncrypted) attributes |= kAttrEncrypted;
    if (!IsNonResident(attr.bytes)) {
      const ByteView value = ResidentValue(attr.bytes);
      if (value.size() != ResidentValueLength(attr.bytes)) return false;
      const auto offset = static_cast<int>(attr.offset + ResidentValueOffset(attr.bytes));
      props->SetDataRuns(std::make_unique<CResidentNTFSDataRunList>(attr.recordSector, offset));
      size = static_cast<std::int64_t>(value.size());
      runs.Clear();
      return false;
    }
    const auto header = ParseNonResident(attr.bytes);
    NtfsRunList extent;
    if (!header || !DecodeDataRuns(header->runs, header->firstVcn, extent)) return true;
    runs.Append(extent);
    // The data size of the first extent is the file's size; the size kept
    // in the name is only refreshed now and then and may be stale.
    if (header->firstVcn == 0) size = header->dataSize;
    return true;
  });
  if (!runs.Empty()) {
    runs.SortByVcn();
    auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
    for (const NtfsRun& run : runs.Runs()) list->AddRun(run.lcn < 0 ? kSparseRunStart : run.lcn, run.length);
    props->SetDataRuns(std::move(list));
  }
  if ((attributes & kAttrCompressed) && (attributes & kAttrEncrypted))
    attributes = static_cast<std::uint16_t>(attributes & ~kAttrCompressed);
  props->SetAttributes(attributes);

  if (size < 0) {
    std::int64_t bytes = 0;
    if (!__builtin_mul_overflow(runs.TotalClusters(), std::int64_t{sectorsPerCluster} * kSectorSize, &bytes))
      size = bytes;
  }
  props->SetSize(size);
  return props;
}

std::vector<std::unique_ptr<CNTFSFileProperties>> BuildNtfsStreamProperties(NtfsFileRecord& record,
                                                                            const CNTFSFileProperties& file,
                                                                            int sectorsPerCluster) {
  struct Stream {
    std::u16string name;
    std::unique_ptr<CNTFSFileProperties> props;
    NtfsRunList runs;
    std::int64_t size = -1;
    bool resident = false;
  };
  std::vector<Stream> streams;
  // A record holds at most a few hundred attributes; a hostile one cannot
  // make more streams than that.
  constexpr std::size_t kMaxStreams = 256;
  record.ForEachOfType(kAttrData, [&](const NtfsAttributeRef& attr) {
    if (AttributeNameLength(attr.bytes) == 0) return true;
    std::u16string name = AttributeName(attr.bytes);
    if (name.empty()) return true;
    auto it = std::find_if(streams.begin(), streams.end(), [&](const Stream& s) { return s.name == name; });
    if (it == streams.end()) {
      if (streams.size() >= kMaxStreams) return false;
      Stream s;
      s.name = std::move(name);
      s.props = std::make_unique<CNTFSFileProperties>();
      streams.push_back(std::move(s));
      it = streams.end() - 1;
    }
    if (it->resident) return true;
    std::uint16_t attributes = 0;
    const std::uint16_t flags = AttributeFlags(attr.bytes);
    if (flags & kAttrFlagCompressed) attributes |= kAttrCompressed;
    if (flags & kAttrFlagEncrypted) attributes |= kAttrEncrypted;
    it->props->SetAttributes(static_cast<std::uint16_t>(it->props->GetAttributes() | attributes));
    if (!IsNonResident(attr.bytes)) {
      const ByteView value = ResidentValue(attr.bytes);
      if (value.size() != ResidentValueLength(attr.bytes)) return true;
      const auto offset = static_cast<int>(attr.offset + ResidentValueOffset(attr.bytes));
      it->props->SetDataRuns(std::make_unique<CResidentNTFSDataRunList>(attr.recordSector, offset));
      it->size = static_cast<std::int64_t>(value.size());
      it->resident = true;
      it->runs.Clear();
      return true;
    }
    const auto header = ParseNonResident(attr.bytes);
    NtfsRunList extent;
    if (!header || !DecodeDataRuns(header->runs, header->firstVcn, extent)) return true;
    it->runs.Append(extent);
    if (header->firstVcn == 0) it->size = header->dataSize;
    return true;
  });

  std::vector<std::unique_ptr<CNTFSFileProperties>> out;
  const std::u16string base(file.GetNameView());
  for (Stream& s : streams) {
    CNTFSFileProperties& p = *s.props;
    p.SetName(base + u":" + s.name);
    p.SetStreamName(s.name);
    FileTime created = 0, written = 0, accessed = 0;
    file.GetCreationTime(created);
    file.GetWriteTime(written);
    file.GetAccessTime(accessed);
    p.SetTimes(created, written, accessed);
    p.SetStatus(file.GetStatus());
    p.SetRecordSector(file.GetRecordSectorValue());
    std::uint16_t attributes = static_cast<std::uint16_t>(
        p.GetAttributes() | (file.GetAttributes() & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)));
    if ((attributes & kAttrCompressed) && (attributes & kAttrEncrypted))
      attributes = static_cast<std::uint16_t>(attributes & ~kAttrCompressed);
    p.SetAttributes(attributes);
    if (!s.resident && !s.runs.Empty()) {
      s.runs.SortByVcn();
      auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
      for (const NtfsRun& run : s.runs.Runs()) list->AddRun(run.lcn < 0 ? kSparseRunStart : run.lcn, run.length);
      p.SetDataRuns(std::move(list));
    }
    std::int64_t size = s.size;
    if (size < 0) {
      std::int64_t bytes = 0;
      if (!__builtin_mul_overflow(s.runs.TotalClusters(), std::int64_t{sectorsPerCluster} * kSectorSize, &bytes))
        size = bytes;
    }
    p.SetSize(size);
    if (const auto* extensions = file.GetExtensionRecords()) p.SetExtensionRecords(*extensions);
    out.push_back(std::move(s.props));
  }
  return out;
}

}  // namespace tarnwick
