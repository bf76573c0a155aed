// The volume label of a FAT12/16/32 volume: the label entry of its root
// directory.
#pragma once

#include <cstdint>
#include <string>

#include "fat/FatDirEntry.h"

namespace tarnwick {

class IStorageDev;
class FATBootSector;

// Longest label, in characters (8 + 3).
inline constexpr std::size_t kMaxFatLabelLength = 12;

// Looks for the label entry (attribute exactly 0x08, not deleted) of the
// root directory of the volume whose boot sector, classified, is boot and
// lies at partitionStart. The root directory is scanned entry by entry up
// to the first entry that fails the relaxed entry test. FAT12/16 read the
// fixed root directory in cluster-sized chunks; FAT32 follows the root
// cluster's chain, reading the first FAT in cluster-sized pieces as it
// goes, for at most as many clusters as the volume has and never the same
// cluster twice. True with label set (name and extension without their
// trailing blanks, joined without a dot) when a label entry was found.
bool ReadFATVolumeLabel(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot,
                        std::u16string& label, const FatEntryChecks& checks);
// The same with the checks of the process-wide scan options.
bool ReadFATVolumeLabel(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot,
                        std::u16string& label);

}  // namespace tarnwick
