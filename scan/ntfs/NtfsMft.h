// Where the MFT lies (LoadMftLocation, with the $MFTMirr copy as fallback
// and the $MFT's own attribute list followed), and the volume label.
#pragma once

#include <cstdint>
#include <string>

#include "core/ByteView.h"
#include "scan/ntfs/NtfsRunList.h"

namespace tarnwick {

class IStorageDev;
class NtfsBootSector;

struct MftLocation {
  // Absolute sector of the $MFT file record (record 0) that was used; -1
  // until found. When the $MFTMirr copy was used it is the copy's sector.
  std::int64_t recordSector = -1;
  // The $MFT's runs, sorted by vcn.
  NtfsRunList runs;
  int sectorsPerRecord = 2;
  // Derived from the $MFT record's data size and clusters when it has no
  // attribute list; otherwise the boot sector's value.
  int sectorsPerCluster = 0;
};

// Sectors per cluster from an $MFT record (fix-ups applied): its $DATA runs
// collected with length checking, ceil(data size / total clusters / 512)
// rounded up to the next of 1, 2, 4, ..., 128. 0 when it cannot be derived
// or would exceed 128.
int DeriveSectorsPerCluster(ByteView mftRecord);

// Finds the $MFT's record through the boot sector (the $MFT cluster, else the
// $MFTMirr cluster), checks that it is the system file "$MFT" and collects
// its runs, following its attribute list when it has one. False when neither
// copy yields a record with runs.
bool LoadMftLocation(IStorageDev& device, std::uint64_t firstSector, const NtfsBootSector& boot, MftLocation& out);

// The label of a $Volume record (not yet fixed up): the record must be a
// valid file record and the system file "$Volume"; the characters of its
// first $VOLUME_NAME are taken when they end inside the record, cut to
// capacity characters. False (label empty) otherwise.
bool ExtractVolumeLabel(ByteView record, std::u16string& label, std::size_t capacity = 99);

// Reads record 3 ($Volume) through the boot sector's $MFT cluster and
// extracts its label.
bool ReadVolumeLabel(IStorageDev& device, std::uint64_t firstSector, const NtfsBootSector& boot,
                     std::u16string& label);

}  // namespace tarnwick
