// Byte offsets of the FAT12/16/32 structures this code reads: the boot
// sector (BIOS parameter block), the first words of an allocation table and
// the 32-byte directory entries. Everything is little-endian and decoded
// through ByteView.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::fat {

// Every computation here uses 512-byte device sectors; FATBootSector turns
// the counts of a volume with larger sectors into those.
inline constexpr std::uint32_t kSectorBytes = 512;

// ---- boot sector ----
inline constexpr std::size_t kBootJump = 0;                // 1, non-zero in a boot sector
inline constexpr std::size_t kBootBytesPerSector = 11;     // 2
inline constexpr std::size_t kBootSectorsPerCluster = 13;  // 1
inline constexpr std::size_t kBootReservedSectors = 14;    // 2
inline constexpr std::size_t kBootNumberOfFats = 16;       // 1
inline constexpr std::size_t kBootRootEntries = 17;        // 2, FAT12/16
inline constexpr std::size_t kBootTotalSectors16 = 19;     // 2
inline constexpr std::size_t kBootFatSize16 = 22;          // 2, FAT12/16
inline constexpr std::size_t kBootTotalSectors32 = 32;     // 4
inline constexpr std::size_t kBootFatSize32 = 36;          // 4, FAT32
inline constexpr std::size_t kBootRootCluster = 44;        // 4, FAT32
inline constexpr std::size_t kBootTypeText16 = 54;         // 8, "FAT12   " / "FAT16   "
inline constexpr std::size_t kBootTypeText32 = 82;         // 8, "FAT32   "
inline constexpr std::size_t kBootTypeTextLength = 8;
inline constexpr std::size_t kBootSignature = 510;         // 0x55 0xAA
// A FAT32 volume keeps a copy of its boot sector this many sectors in.
inline constexpr std::uint64_t kBackupBootOffset = 6;

// ---- directory entry ----
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kEntryName = 0;             // 8, blank padded
inline constexpr std::size_t kEntryNameLength = 8;
inline constexpr std::size_t kEntryExtension = 8;        // 3, blank padded
inline constexpr std::size_t kEntryExtensionLength = 3;
inline constexpr std::size_t kEntryShortNameLength = 11;  // name and extension
inline constexpr std::size_t kEntryAttributes = 11;      // 1
inline constexpr std::size_t kEntryCaseFlags = 12;       // 1, set by Windows NT and later
inline constexpr std::size_t kEntryCreationTime = 14;    // 2
inline constexpr std::size_t kEntryCreationDate = 16;    // 2
inline constexpr std::size_t kEntryAccessDate = 18;      // 2
inline constexpr std::size_t kEntryClusterHigh = 20;     // 2
inline constexpr std::size_t kEntryWriteTime = 22;       // 2
inline constexpr std::size_t kEntryWriteDate = 24;       // 2
inline constexpr std::size_t kEntryClusterLow = 26;      // 2
inline constexpr std::size_t kEntrySize32 = 28;          // 4, file size in bytes

// First name byte of a deleted entry, and of the end of a directory.
inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kEndMark = 0x00;

// Attribute byte.
inline constexpr std::uint8_t kEntryAttrVolumeLabel = 0x08;  // exactly this value: a label entry
inline constexpr std::uint8_t kEntryAttrDirectory = 0x10;
inline constexpr std::uint8_t kEntryAttrLongName = 0x0F;    // exactly this value: a long-name entry
inline constexpr std::uint8_t kEntryAttrInvalid = 0x40;

// Case flags: the 8.3 name's base (extension) is shown in lower case.
inline constexpr std::uint8_t kEntryCaseLowerBase = 0x08;
inline constexpr std::uint8_t kEntryCaseLowerExtension = 0x10;

// ---- long-name entry: 13 UTF-16 characters in three pieces ----
inline constexpr std::size_t kLongNameOrdinal = 0;  // 1: piece number from 1, 0x40 on the last piece
inline constexpr std::uint8_t kLongNameLastPiece = 0x40;
inline constexpr std::uint8_t kLongNameNumberMask = 0x3F;  // 0x1F and the reserved bit 0x20
inline constexpr std::size_t kLongNameChecksum = 13;       // 1: checksum of the 8.3 name it belongs to
inline constexpr std::size_t kLongNamePart1 = 1;   // 5 characters
inline constexpr std::size_t kLongNamePart2 = 14;  // 6 characters
inline constexpr std::size_t kLongNamePart3 = 28;  // 2 characters
inline constexpr std::size_t kLongNameCharsPerEntry = 13;

// ---- cluster numbers ----
inline constexpr std::uint32_t kFirstDataCluster = 2;
inline constexpr std::uint32_t kLastDataCluster = 0x0FFFFFEF;
// NextCluster answers this for the FAT12/16 end marks 0xFFF / 0xFFFF.
inline constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
// ... and this for the other FAT12/16 end marks (0xFF8-0xFFE, 0xFFF8-0xFFFE).
inline constexpr std::uint32_t kEndOfChain = 0x0FFFFFF8;

}  // namespace tarnwick::fat
