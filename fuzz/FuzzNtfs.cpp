// Fuzz targets of the NTFS parsers: boot sector, file records (update
// sequence fix-ups, attribute walks), data runs and attribute lists.

#include <algorithm>
#include <vector>

#include "core/ByteView.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzTargets.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsFileRecord.h"
#include "scan/ntfs/NtfsLayout.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsRecord.h"
#include "scan/ntfs/NtfsRunList.h"

namespace tarnwick::fuzz {

namespace {

// Keeps a value alive so that the optimiser cannot drop the call that made it.
template <typename T>
void Use(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

// Every attribute accessor on every attribute of a record.
void WalkAttributes(ByteView record) {
  ForEachAttribute(record, [](const NtfsAttribute& attr) {
    Use(AttributeType(attr.bytes));
    Use(AttributeFlags(attr.bytes));
    Use(AttributeNameLength(attr.bytes));
    if (IsNonResident(attr.bytes)) {
      const auto header = ParseNonResident(attr.bytes);
      if (header) {
        NtfsRunList runs;
        if (ValidateDataRuns(header->runs)) DecodeDataRuns(header->runs, header->firstVcn, runs);
        Use(runs.TotalClusters());
      }
    } else {
      Use(ResidentValue(attr.bytes).size());
      Use(ResidentValueOffset(attr.bytes));
      Use(ResidentValueLength(attr.bytes));
      Use(ParseStandardInformation(attr.bytes));
      Use(ParseFileName(attr.bytes));
    }
    return true;
  });
  for (int k = 0; k < 3; ++k) {
    Use(FindAttribute(record, ntfs::kAttrData, k));
    Use(FindFileName(record, k));
  }
  Use(FindStandardInformation(record));
  Use(GetSystemFileNumber(record));
  Use(IsHiddenSystemFile(record));
  Use(IsSystemFile(record, u"$MFT"));
  Use(DeriveSectorsPerCluster(record));
  std::u16string label;
  Use(ExtractVolumeLabel(record, label));
  NtfsRunList runs;
  Use(CollectDataRuns(record, runs, true));
  runs.Clear();
  Use(CollectDataRuns(record, runs, false));
}

}  // namespace

void FuzzNtfsBootSector(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  Use(HasNtfsOemId(bytes));
  if (!IsNtfsBootSector(bytes)) return;
  const NtfsBootSector boot(bytes);
  Use(boot.BytesPerSector());
  Use(boot.DeviceSectorsPerSector());
  Use(boot.SectorsPerCluster());
  Use(boot.TotalSectors());
  Use(boot.MftCluster());
  Use(boot.MftMirrCluster());
  Use(boot.GetBytesPerFileRecord());
  Use(boot.GetUsableBytesPerFileRecord());
  Use(IsValidSectorsPerCluster(boot.SectorsPerCluster()));
  // The rest of the input is the volume the boot sector describes: the
  // MFT's own record and the volume label are looked up through it.
  BytesDev device(data, size);
  NtfsBootSector read;
  if (!ReadNtfsBootSector(device, 0, read)) return;
  MftLocation mft;
  if (LoadMftLocation(device, 0, read, mft)) Use(mft.runs.TotalClusters());
  std::u16string label;
  Use(ReadVolumeLabel(device, 0, read, label));
}

void FuzzNtfsFileRecord(const std::uint8_t* data, std::size_t size) {
  // The record sizes the reader accepts are 512 to 4096 bytes.
  const std::size_t recordSize = std::min<std::size_t>(size, kMaxFileRecordBytes);
  const ByteView raw(data, recordSize);
  Use(IsFileRecordHeader(raw));
  Use(VerifyFixups(raw));
  Use(IsFileRecord(raw));
  std::vector<std::uint8_t> copy(data, data + recordSize);
  if (ApplyFixups(copy)) UndoFixups(copy);
  const FileRecordView view(raw);
  Use(view.Flags());
  Use(view.InUse());
  Use(view.IsDirectory());
  Use(view.BaseRecordNumber());
  Use(view.RecordNumber());
  // The attribute walks run over the fixed-up record as the tree builder
  // sees it, and over the raw bytes, which the full scan also meets.
  if (view.IsValid()) WalkAttributes(view.Bytes());
  WalkAttributes(raw);
}

void FuzzNtfsDataRuns(const std::uint8_t* data, std::size_t size) {
  // Byte 0 chooses the first VCN's magnitude; the rest is a run list.
  if (size < 1) return;
  const std::int64_t firstVcn = data[0] < 0x80 ? data[0] : (std::int64_t{1} << 40) + data[0];
  const ByteView runs(data + 1, size - 1);
  Use(ValidateDataRuns(runs));
  NtfsRunList list;
  if (DecodeDataRuns(runs, firstVcn, list)) {
    Use(list.TotalClusters());
    for (const NtfsRun& run : list.Runs()) {
      Use(list.VcnToLcn(run.vcn));
      Use(list.VcnToLcn(run.vcn + run.length - 1));
      if (run.lcn >= 0) Use(list.LcnToVcn(run.lcn));
    }
    list.SortByVcn();
    Use(PlaceMftRecord(static_cast<std::int64_t>(size), list, 2, 8, 0));
  }
}

void FuzzNtfsAttributeList(const std::uint8_t* data, std::size_t size) {
  // The whole input as the value of an attribute list.
  Use(ParseAttributeList(ByteView(data, size)));
  // And as a volume whose first 1024 bytes are a base record: its list
  // (resident or in clusters of this volume) names extension records,
  // which are read from the MFT the volume starts with.
  if (size < 1024) return;
  BytesDev device(data, size);
  const FileRecordView base(ByteView(data, 1024));
  if (!base.IsValid()) return;
  std::vector<std::uint8_t> value;
  Use(ReadAttributeListValue(base.Bytes(), device, 0, 8, value));
  NtfsRunList mftRuns;
  mftRuns.Add(NtfsRun{0, 0, static_cast<std::int64_t>(device.GetSectorCount() / 8 + 1)});
  std::vector<NtfsExtensionRecord> extensions = ListExtensionRecords(base.Bytes(), 0, device, 0, 8, mftRuns, 2);
  NtfsFileRecord record(base, 0, &device, 0);
  record.SetExtensions(std::move(extensions));
  Use(record.FindFileName(0));
  Use(record.FindStandardInformation());
  Use(record.FindAttribute(ntfs::kAttrData, 1));
  int seen = 0;
  record.ForEachOfType(ntfs::kAttrData, [&](const NtfsAttributeRef& attr) {
    Use(attr.bytes.size());
    return ++seen < 64;
  });
}

}  // namespace tarnwick::fuzz
