// Fuzz targets over whole devices: partition tables (MBR, extended chains,
// GPT), the dynamic-disk database and the deleted scan of a volume.

#include <vector>

#include "core/ByteView.h"
#include "flows/DeletedFlow.h"
#include "flows/PartitionFlow.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzTargets.h"
#include "partition/PartitionRecords.h"
#include "partition/PartitionTable.h"
#include "storage/LdmDatabase.h"

namespace tarnwick::fuzz {

namespace {

template <typename T>
void Use(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

}  // namespace

void FuzzPartitionTables(const std::uint8_t* data, std::size_t size) {
  ImageDev disk(data, size, kMaxImageSectors);
  std::vector<std::uint8_t> first(kSectorSize);
  if (disk.GetSectorCount() > 0 && disk.ReadSectors(first.data(), 0, 1)) {
    const ByteView mbr(first.data(), first.size());
    Use(ParseMbrEntries(mbr));
    Use(HasMbrSignature(mbr));
    Use(IsPartitionTableRecord(mbr));
  }
  // The table as the disk list reads it (the logical sector size guessed
  // from the disk), then as a disk of 4096-byte sectors; each entry's file
  // system is probed on the way.
  for (std::uint32_t logical : {0U, 4096U}) {
    PartitionEntryList list;
    const std::size_t n = logical == 0 ? CPartitionTableAnalyze::AnalyzePartitionTable(disk, list)
                                       : CPartitionTableAnalyze::AnalyzePartitionTable(disk, list, logical);
    Use(n);
  }
}

void FuzzLdmDatabase(const std::uint8_t* data, std::size_t size) {
  // The input as each record by itself, then as a disk.
  const ByteView bytes(data, size);
  Use(ParsePrivateHeader(bytes));
  Use(ParseTocBlock(bytes));
  Use(ParseLdmConfig(bytes));
  ImageDev disk(data, size, kMaxImageSectors);
  Use(IsDynamicDisk(disk));
  const std::optional<LdmDisk> ldm = ReadLdmDisk(disk);
  if (!ldm) return;
  for (const LdmVolume& volume : ldm->database.volumes) Use(volume.AllMembers());
}

void FuzzDeletedScan(const std::uint8_t* data, std::size_t size) {
  // The deleted scan of a volume: its boot sector picks NTFS, FAT or exFAT.
  ImageDev volume(data, size, kMaxImageSectors);
  const FlowResult result = RunDeletedScan(volume, nullptr, 1);
  Use(result.status);
}

void FuzzLostPartitions(const std::uint8_t* data, std::size_t size) {
  // The quick lost-partition search over a disk, then the tree of the first
  // finds as the partition flow reads them (a window of the disk from the
  // boot sector's own length).
  ImageDev disk(data, size, kMaxImageSectors);
  IPartitionSearchCallback quiet;
  const LostPartitionList lost = RunLostPartitionSearch(disk, quiet);
  int index = 0;
  for (const LostPartitionRecord& partition : lost) {
    if (++index > 3) break;
    Use(BuildLostPartition(disk, partition, nullptr, index).status);
  }
}

}  // namespace tarnwick::fuzz
