// The partition tables a disk describes itself (MBR with its extended boot
// records, or the GPT behind a protective MBR), and the boot-sector probe
// that names the file system a partition holds.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/ByteView.h"
#include "scan/FileSystemType.h"
#include "storage/StorageDev.h"

namespace tarnwick {

// What DetectFileSystem found at a first sector.
struct FileSystemProbe {
  int type = kFsUnknown;
  std::uint64_t sectorCount = 0;        // length the file system gives itself; 0 when not known
  std::uint32_t sectorsPerCluster = 0;  // NTFS only, in 512-byte sectors
  std::u16string label;                 // at most 128 characters
  // Set when the boot sector failed its test and its backup copy was read
  // instead: where the copy begins, in 512-byte sectors from firstSector,
  // and how many sectors from firstSector it stands for (read the volume
  // through a CBackupBootRegionDev of these).
  bool fromBackup = false;
  std::uint64_t backupSector = 0;
  std::uint64_t backupRegionSectors = 0;
};

inline constexpr std::size_t kMaxProbeLabelLength = 128;
inline constexpr std::size_t kMaxEntryLabelLength = 100;

// One partition the tables describe.
struct PartitionEntry {
  std::uint64_t firstSector = 0;
  std::uint64_t sectorCount = 0;
  std::u16string label;        // at most 100 characters
  int type = kFsUnknown;       // FileSystemType code, 7 until a probe succeeds
  bool fromBackup = false;     // the probe read the backup boot sector
  std::uint64_t backupSector = 0;  // then: the disk sector where that copy begins
  // Filled by the device list: where the volume is mounted (empty when it
  // is not), and a stable path of its block device (empty when none).
  std::u16string mountPoint;
  std::u16string volumePath;
  // Window [firstSector, firstSector + sectorCount) of the disk; never null
  // in a listed entry. The disk must outlive it.
  std::unique_ptr<CPartitionDevice> device;
};

using PartitionEntryList = std::list<std::unique_ptr<PartitionEntry>>;

// Which GPT header an analysis read its entries by.
enum class GptHeaderCopy {
  kNoGpt,      // not a GPT disk
  kPrimary,    // the header at logical sector 1, its CRCs good
  kBackup,     // the backup in the last logical sector (the primary failed)
  kUnchecked,  // both failed: 128 entries from logical sector 2, unchecked
};

// What an analysis learnt besides its entries.
struct PartitionTableReport {
  GptHeaderCopy gptHeader = GptHeaderCopy::kNoGpt;
};

class CPartitionTableAnalyze {
 public:
  virtual ~CPartitionTableAnalyze() = default;

  // Appends the partitions of disk to list; returns the list's size after.
  // A dynamic disk (an MBR entry of type 0x42) gives nothing. The tables
  // count in the disk's logical sectors (DetectLogicalSectorSize); the
  // entries are in 512-byte sectors of disk whatever that size.
  static std::size_t AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list);
  // The same with the logical sector size given: 512, 1024, 2048 or 4096
  // bytes (any other value is taken as 512).
  static std::size_t AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list,
                                           std::uint32_t logicalSectorBytes);
  // Both forms, also telling which GPT header was read.
  static std::size_t AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list, PartitionTableReport& report);
  static std::size_t AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list,
                                           std::uint32_t logicalSectorBytes, PartitionTableReport& report);

  // Bytes per logical sector of a disk, the unit of its MBR and GPT: what a
  // block device reports (a disk behind some USB enclosures has 4096);
  // for an image file, or a disk that reports 512, the size n of 1024, 2048
  // or 4096 whose sector 1 holds a GPT header ("EFI PART" at byte n) when
  // byte 512 holds none and sector 0 is a protective MBR; else 512.
  static std::uint32_t DetectLogicalSectorSize(IStorageDev& disk);

  // Probes NTFS, FAT, exFAT and BitLocker at firstSector of device, in that
  // order. The caller presets out.type to 7; on failure out is unchanged
  // except that its label may have been cleared.
  // When none passes, the backup copies of an NTFS, FAT32 or exFAT boot
  // sector are tried (partition/BackupBootSector.h), the volume taken to
  // run to the end of device.
  static bool DetectFileSystem(IStorageDev& device, std::uint64_t firstSector, FileSystemProbe& out);
  // The same for a volume of volumeSectors sectors (where its NTFS backup
  // copy lies); 0 tries no backup copy at all.
  static bool DetectFileSystem(IStorageDev& device, std::uint64_t firstSector, std::uint64_t volumeSectors,
                               FileSystemProbe& out);

  // "FAT12", "FAT16", "FAT32", "NTFS", "RAW", "exFAT", "BITLOCKER"; "UNKNOWN"
  // for every other code.
  static const char* GetFileSystemName(int code);

  // File-system code an MBR partition type byte suggests (used for volumes
  // of dynamic disks, whose records carry such a byte).
  static int MapMbrTypeToFileSystem(std::uint8_t type);

  // The 36-character upper-case text of a GUID stored in its mixed-endian
  // on-disk form (16 bytes at offset of bytes).
  static std::string FormatGuid(ByteView bytes, std::size_t offset);

  // True when a GPT type GUID text is one of the known partition types.
  static bool IsKnownGptType(const std::string& guidText);
};

}  // namespace tarnwick
