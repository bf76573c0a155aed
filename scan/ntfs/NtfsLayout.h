// Byte offsets of the NTFS structures this scanner reads. Everything is
// little-endian and decoded through ByteView; these names keep the parsers
// reading like the layout tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::ntfs {

// ---- boot sector ----
inline constexpr std::size_t kBootOemId = 0x03;  // 8 bytes, "NTFS    "
inline constexpr std::size_t kBootOemIdLength = 8;
inline constexpr std::size_t kBootBytesPerSector = 0x0B;    // 2
inline constexpr std::size_t kBootSectorsPerCluster = 0x0D; // 1
inline constexpr std::size_t kBootReservedSectors = 0x0E;   // 2
inline constexpr std::size_t kBootNumberOfFats = 0x10;      // 1
inline constexpr std::size_t kBootRootEntries = 0x11;       // 2
inline constexpr std::size_t kBootTotalSectors16 = 0x13;    // 2
inline constexpr std::size_t kBootSectorsPerFat = 0x16;     // 2
inline constexpr std::size_t kBootTotalSectors32 = 0x20;    // 4
inline constexpr std::size_t kBootTotalSectors = 0x28;      // 8
inline constexpr std::size_t kBootMftCluster = 0x30;        // 8
inline constexpr std::size_t kBootMftMirrCluster = 0x38;    // 8
inline constexpr std::size_t kBootClustersPerRecord = 0x40; // 1, signed
inline constexpr std::size_t kBootVolumeSerial = 0x48;      // 8
inline constexpr std::size_t kBootSignature = 0x1FE;        // 0x55 0xAA

// ---- file record header ----
inline constexpr std::size_t kRecordMagic = 0x00;          // "FILE"
inline constexpr std::size_t kRecordUsaOffset = 0x04;      // 2
inline constexpr std::size_t kRecordUsaCount = 0x06;       // 2
inline constexpr std::size_t kRecordSequence = 0x10;       // 2
inline constexpr std::size_t kRecordFirstAttribute = 0x14; // 2
inline constexpr std::size_t kRecordFlags = 0x16;          // 2
inline constexpr std::size_t kRecordBytesInUse = 0x18;     // 4
inline constexpr std::size_t kRecordBytesAllocated = 0x1C; // 4
inline constexpr std::size_t kRecordBaseReference = 0x20;  // 8
inline constexpr std::size_t kRecordAlignment = 0x2A;      // 2
inline constexpr std::size_t kRecordNumber = 0x2C;         // 4

inline constexpr std::uint16_t kRecordFlagInUse = 0x01;
inline constexpr std::uint16_t kRecordFlagDirectory = 0x02;

// Update-sequence array limits of the header test.
inline constexpr std::uint16_t kMaxUsaCount = 16;
inline constexpr std::uint16_t kMinUsaOffset = 42;
inline constexpr std::uint16_t kMaxUsaOffset = 256;
// The record number field is present when the array starts at or after this.
inline constexpr std::uint16_t kUsaOffsetWithRecordNumber = 48;

// ---- attribute header ----
inline constexpr std::size_t kAttrType = 0x00;        // 4
inline constexpr std::size_t kAttrLength = 0x04;      // 4
inline constexpr std::size_t kAttrNonResident = 0x08; // 1
inline constexpr std::size_t kAttrNameLength = 0x09;  // 1
inline constexpr std::size_t kAttrNameOffset = 0x0A;  // 2
inline constexpr std::size_t kAttrFlags = 0x0C;       // 2
// resident form
inline constexpr std::size_t kAttrValueLength = 0x10; // 4
inline constexpr std::size_t kAttrValueOffset = 0x14; // 2
inline constexpr std::size_t kResidentHeaderSize = 0x18;
// non-resident form
inline constexpr std::size_t kAttrFirstVcn = 0x10;        // 8
inline constexpr std::size_t kAttrLastVcn = 0x18;         // 8
inline constexpr std::size_t kAttrRunOffset = 0x20;       // 2
inline constexpr std::size_t kAttrAllocatedSize = 0x28;   // 8
inline constexpr std::size_t kAttrDataSize = 0x30;        // 8
inline constexpr std::size_t kAttrInitializedSize = 0x38; // 8
inline constexpr std::size_t kNonResidentHeaderSize = 0x40;

inline constexpr std::uint16_t kAttrFlagCompressed = 0x0001;
inline constexpr std::uint16_t kAttrFlagEncrypted = 0x4000;

// Where resident $STANDARD_INFORMATION and $FILE_NAME keep their value.
inline constexpr std::size_t kFixedValueOffset = 0x18;

// Attribute types.
inline constexpr std::uint32_t kAttrStandardInformation = 0x10;
inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrVolumeName = 0x60;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr std::uint32_t kAttrLoggedUtilityStream = 0x100;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

// ---- $STANDARD_INFORMATION value ----
inline constexpr std::size_t kSiCreationTime = 0x00;
inline constexpr std::size_t kSiModificationTime = 0x08;
inline constexpr std::size_t kSiAccessTime = 0x18;
inline constexpr std::size_t kSiFileAttributes = 0x20;  // 4
inline constexpr std::size_t kSiMinimumLength = 40;

// ---- $FILE_NAME value ----
inline constexpr std::size_t kFnParent = 0x00;           // 8, low 48 bits
inline constexpr std::size_t kFnCreationTime = 0x08;
inline constexpr std::size_t kFnModificationTime = 0x10;
inline constexpr std::size_t kFnAccessTime = 0x20;
inline constexpr std::size_t kFnDataSize = 0x30;         // 8
inline constexpr std::size_t kFnFlags = 0x38;            // 4
inline constexpr std::size_t kFnNameLength = 0x40;       // 1, characters
inline constexpr std::size_t kFnNamespace = 0x41;        // 1
inline constexpr std::size_t kFnName = 0x42;             // UTF-16LE

inline constexpr std::uint32_t kFnFlagDirectory = 0x10000000;
inline constexpr std::uint8_t kNamespacePosix = 0;
inline constexpr std::uint8_t kNamespaceWin32 = 1;
inline constexpr std::uint8_t kNamespaceDos = 2;
inline constexpr std::uint8_t kNamespaceWin32AndDos = 3;
inline constexpr std::uint8_t kNamespaceMax = 4;

// ---- $ATTRIBUTE_LIST entry ----
inline constexpr std::size_t kAlType = 0x00;       // 4
inline constexpr std::size_t kAlLength = 0x04;     // 2
inline constexpr std::size_t kAlReference = 0x10;  // 8, low 48 bits = record number
inline constexpr std::size_t kAlMinimumLength = 0x18;

// File references keep the record number in their low 48 bits.
inline constexpr std::uint64_t kReferenceRecordMask = 0x0000FFFFFFFFFFFFULL;

// Record number of the root folder.
inline constexpr std::int64_t kRootRecord = 5;
// Records up to this number are reserved for the file system itself.
inline constexpr std::int64_t kLastReservedRecord = 24;

}  // namespace tarnwick::ntfs
