// The backup copies of a volume's boot sector, for a volume whose own boot
// sector is damaged:
// - NTFS keeps a copy in the last sector of the volume (and older Windows
//   NT in its middle), found when the volume's length is known;
// - FAT32 keeps one at the sector its boot sector names (normally 6);
// - exFAT keeps its whole boot region of 12 sectors, checksum sector
//   included, from sector 12.
// A copy is taken only when it says it lies where it was found. Positions
// and lengths are in 512-byte sectors from the volume's start, whatever the
// volume's own sector size.
#pragma once

#include <cstdint>
#include <optional>

#include "core/ByteView.h"
#include "scan/FileSystemType.h"
#include "storage/StorageDev.h"

namespace tarnwick {

struct BackupBootRegion {
  int type = kFsUnknown;            // kFsNtfs, kFsFat32 or kFsExFat
  std::uint64_t backupSector = 0;   // where the copy begins
  std::uint64_t regionSectors = 0;  // sectors from the volume's start the copy stands for
};

// An NTFS boot sector that, as a backup, lies at position: the volume's last
// sector (its total-sector count) or the middle of the volume.
bool IsNtfsBackupAt(ByteView sector, std::uint64_t position);
// A FAT32 boot sector whose backup-sector field names position.
bool IsFat32BackupAt(ByteView sector, std::uint64_t position);
// An exFAT boot region (12 volume sectors) read at position: the boot
// sector passes the mount checks, its sector size puts the backup region
// there (12 volume sectors in), and its checksum sector agrees.
bool IsExfatBackupRegionAt(ByteView region, std::uint64_t position);

// The first backup copy found for the volume at sector 0 of volume, NTFS,
// FAT32, then exFAT. volumeSectors is the volume's length as the partition
// table or the search gives it (0: not known, and NTFS copies are not
// looked for). Nothing is looked for when sector 0 holds a partition table
// with entries (a disk, not a damaged volume).
std::optional<BackupBootRegion> FindBackupBootRegion(IStorageDev& volume, std::uint64_t volumeSectors);

}  // namespace tarnwick
