// Byte layout of the MBR, of extended boot records and of the GPT entry
// array, and the parsers that read them from bytes (nothing here reads a
// device).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
inline constexpr std::uint8_t kMbrTypeExtendedLba = 0x0F;
// Linux's extended type: listed as a row of its own, as it always was, and
// its chain followed after every other row.
inline constexpr std::uint8_t kMbrTypeExtendedLinux = 0x85;
inline constexpr std::uint8_t kMbrTypeDynamic = 0x42;
inline constexpr std::uint8_t kMbrTypeGptProtective = 0xEE;

// GPT header, at logical sector 1 and (the backup) in the disk's last
// logical sector. Its CRC32 covers its first header-size bytes with the CRC
// field taken as zero; the entries' CRC32 covers count x size bytes.
inline constexpr std::array<std::uint8_t, 8> kGptHeaderSignature = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
inline constexpr std::size_t kGptHeaderSize = 12;        // 4
inline constexpr std::size_t kGptHeaderCrc = 16;         // 4
inline constexpr std::size_t kGptHeaderCurrentLba = 24;  // 8
inline constexpr std::size_t kGptHeaderBackupLba = 32;   // 8
inline constexpr std::size_t kGptHeaderEntryLba = 72;    // 8
inline constexpr std::size_t kGptHeaderEntryCount = 80;  // 4
inline constexpr std::size_t kGptHeaderEntrySize = 84;   // 4
inline constexpr std::size_t kGptHeaderEntriesCrc = 88;  // 4
inline constexpr std::uint32_t kGptMinHeaderSize = 92;
// Largest entry array read (the usual one is 16 KiB).
inline constexpr std::uint64_t kGptMaxEntryArrayBytes = 1024 * 1024;

// When both headers fail their checks, the entry array is read as it
// always was: 16 KiB from logical sector 2 (512-byte sectors 2 to 33 on a
// disk of 512-byte sectors), 128 entries of 128 bytes.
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
// The same for entries of entrySize bytes (at least 128), any index.
bool ParseGptEntry(ByteView array, std::size_t index, std::size_t entrySize, GptEntry& out);
// True when the type GUID is all zeros: an entry not in use.
bool IsUnusedGptEntry(const GptEntry& entry);

struct GptHeader {
  std::uint64_t currentLba = 0;
  std::uint64_t backupLba = 0;
  std::uint64_t entryLba = 0;
  std::uint32_t entryCount = 0;
  std::uint32_t entrySize = 0;
  std::uint32_t entriesCrc = 0;
  // count x size, at most kGptMaxEntryArrayBytes.
  std::uint64_t EntryArrayBytes() const { return std::uint64_t{entryCount} * entrySize; }
};
// The header in sector (one logical sector): signature, a header size from
// 92 bytes to the sector's size, its CRC32, entries of 128 bytes or more
// (a multiple of 8) whose array holds at most kGptMaxEntryArrayBytes.
std::optional<GptHeader> ParseGptHeader(ByteView sector);
// True when the first count x size bytes of array match the header's CRC32.
bool GptEntriesMatch(ByteView array, const GptHeader& header);
// CRC32 (the one of zlib, Ethernet and GPT) of bytes.
std::uint32_t Crc32(ByteView bytes);

}  // namespace tarnwick
