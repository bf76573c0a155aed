#include "partition/PartitionRecords.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarnwick {

MbrEntries ParseMbrEntries(ByteView sector) {
  MbrEntries entries;
  for (std::size_t i = 0; i < kMbrEntryCount; ++i) {
    const ByteView raw = sector.Sub(kMbrEntryTable + i * kMbrEntrySize, kMbrEntrySize);
    if (raw.empty()) continue;
    MbrEntry& e = entries[i];
    for (std::size_t b = 0; b < kMbrEntrySize; ++b)
      if (raw.u8(b) != 0) e.empty = false;
    e.bootIndicator = raw.u8(kMbrEntryBootIndicator).value_or(0);
    e.type = raw.u8(kMbrEntryType).value_or(0);
    e.firstSector = raw.le32(kMbrEntryFirstSector).value_or(0);
    e.sectorCount = raw.le32(kMbrEntrySectorCount).value_or(0);
  }
  return entries;
}

bool HasMbrSignature(ByteView sector) {
  return sector.u8(kMbrSignature) == 0x55 && sector.u8(kMbrSignature + 1) == 0xAA;
}

bool IsPartitionTableRecord(ByteView sector) {
  if (!HasMbrSignature(sector)) return false;
  for (std::size_t i = 0; i < kMbrEntryCount; ++i) {
    const auto boot = sector.u8(kMbrEntryTable + i * kMbrEntrySize + kMbrEntryBootIndicator);
    if (boot != 0x00 && boot != 0x80) return false;
  }
  return true;
}

bool IsExtendedPartitionType(std::uint8_t type) { return type == kMbrTypeExtended || type == kMbrTypeExtendedLba; }

std::string FormatGuidText(ByteView bytes, std::size_t offset) {
  const ByteView g = bytes.Sub(offset, 16);
  if (g.empty()) return {};
  char text[40];
  int n = std::snprintf(text, sizeof text, "%08X-%04X-%04X-", static_cast<unsigned>(*g.le32(0)),
                        static_cast<unsigned>(*g.le16(4)), static_cast<unsigned>(*g.le16(6)));
  for (std::size_t i = 8; i < 16; ++i) {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02X", static_cast<unsigned>(*g.u8(i)));
    if (i == 9) text[n++] = '-';
  }
  return std::string(text, static_cast<std::size_t>(n));
}

bool ParseGptEntry(ByteView array, std::size_t index, GptEntry& out) {
  if (index >= kGptEntryCount) return false;
  return ParseGptEntry(array, index, kGptEntrySize, out);
}

bool ParseGptEntry(ByteView array, std::size_t index, std::size_t entrySize, GptEntry& out) {
  if (entrySize < kGptEntrySize || index > array.size() / entrySize) return false;
  const ByteView raw = array.Sub(index * entrySize, kGptEntrySize);
  if (raw.empty()) return false;
  out.typeGuid = FormatGuidText(raw, kGptEntryTypeGuid);
  out.firstSector = *raw.le64(kGptEntryFirstSector);
  out.lastSector = *raw.le64(kGptEntryLastSector);
  return true;
}

bool IsUnusedGptEntry(const GptEntry& entry) { return entry.typeGuid == "00000000-0000-0000-0000-000000000000"; }

std::uint32_t Crc32(ByteView bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  // zlib takes lengths of 32 bits.
  while (left > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1U << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    left -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

std::optional<GptHeader> ParseGptHeader(ByteView sector) {
  if (!sector.Equals(0, kGptHeaderSignature)) return std::nullopt;
  const std::uint32_t size = sector.le32(kGptHeaderSize).value_or(0);
  if (size < kGptMinHeaderSize || size > sector.size()) return std::nullopt;
  // The CRC over the header with its own field zeroed.
  std::vector<std::uint8_t> copy(sector.data(), sector.data() + size);
  for (std::size_t i = 0; i < 4; ++i) copy[kGptHeaderCrc + i] = 0;
  if (Crc32(ByteView(copy.data(), copy.size())) != sector.le32(kGptHeaderCrc)) return std::nullopt;
  GptHeader h;
  h.currentLba = *sector.le64(kGptHeaderCurrentLba);
  h.backupLba = *sector.le64(kGptHeaderBackupLba);
  h.entryLba = *sector.le64(kGptHeaderEntryLba);
  h.entryCount = *sector.le32(kGptHeaderEntryCount);
  h.entrySize = *sector.le32(kGptHeaderEntrySize);
  h.entriesCrc = *sector.le32(kGptHeaderEntriesCrc);
  if (h.entrySize < kGptEntrySize || h.entrySize % 8 != 0 || h.entryCount == 0 ||
      h.EntryArrayBytes() > kGptMaxEntryArrayBytes)
    return std::nullopt;
  return h;
}

bool GptEntriesMatch(ByteView array, const GptHeader& header) {
  if (!array.Has(0, header.EntryArrayBytes())) return false;
  return Crc32(array.Sub(0, header.EntryArrayBytes())) == header.entriesCrc;
}

}  // namespace tarnwick
