// Byte layout of the MBR, of extended boot records and of the GPT entry
// array, and the parsers that read them from bytes (nothing here reads a
// device).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ByteView.h"

namespace tarnwick {

// MBR and extended boot record: one 512-byte sector holding four entries.
inline constexpr std::size_t kMbrEntryTable = 446;
inline constexpr std::size_t kMbrEntrySize = 16;
inline constexpr std::size_t kMbrEntryCount = 4;
inline constexpr std::size_t kMbrSignature = 510;  // 0x55 0xAA
// Fields of an entry.
inline constexpr std::size_t kMbrEntryBootIndicator = 0;
inline constexpr std::size_t kMbrEntryType = 4;
inline constexpr std::size_t kMbrEntryFirstSector = 8;  // relative to the record's base
inline constexpr std::size_t kMbrEntrySectorCount = 12;

inline constexpr std::uint8_t kMbrTypeExtended = 0x05;
inline constexpr std::uint8_t kMbrTypeExtendedLba = 0x0F;  // 0x85 is not followed
inline constexpr std::uint8_t kMbrTypeDynamic = 0x42;
inline constexpr std::uint8_t kMbrTypeGptProtective = 0xEE;

// GPT entry array as read: 16 KiB from logical sector 2 (512-byte sectors
// 2 to 33), 128 entries of 128 bytes. The header at logical sector 1 is
// only looked at for its signature, to learn the sector size of an image.
inline constexpr std::array<std::uint8_t, 8> kGptHeaderSignature = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
inline constexpr std::uint64_t kGptEntryArrayFirstSector = 2;
inline constexpr std::uint64_t kGptEntryArraySectors = 32;
inline constexpr std::size_t kGptEntrySize = 128;
inline constexpr std::size_t kGptEntryCount = 128;
// Fields of an entry.
inline constexpr std::size_t kGptEntryTypeGuid = 0;  // 16 bytes, mixed-endian
inline constexpr std::size_t kGptEntryFirstSector = 32;
inline constexpr std::size_t kGptEntryLastSector = 40;  // inclusive

struct MbrEntry {
  bool empty = true;  // all 16 bytes zero (or not inside the view)
  std::uint8_t bootIndicator = 0;
  std::uint8_t type = 0;
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
};
using MbrEntries = std::array<MbrEntry, kMbrEntryCount>;

// The four entries of an MBR or extended boot record; entries that do not
// lie inside the view come back empty.
MbrEntries ParseMbrEntries(ByteView sector);
// True when bytes 510-511 are 0x55 0xAA.
bool HasMbrSignature(ByteView sector);
// True when the sector holds a partition table: the signature, and every
// boot indicator 0x00 or 0x80.
bool IsPartitionTableRecord(ByteView sector);
bool IsExtendedPartitionType(std::uint8_t type);

// "%08X-%04X-%04X-" of the first three fields (little-endian), then the
// last eight bytes as "%02X" with a '-' after the second: 36 upper-case
// characters. Empty when the 16 bytes do not lie inside the view.
std::string FormatGuidText(ByteView bytes, std::size_t offset);

struct GptEntry {
  std::string typeGuid;  // as FormatGuidText gives it
  std::uint64_t firstSector = 0;
  std::uint64_t lastSector = 0;
};
// Entry index of an entry array; false when it does not lie inside the view.
bool ParseGptEntry(ByteView array, std::size_t index, GptEntry& out);

}  // namespace tarnwick
