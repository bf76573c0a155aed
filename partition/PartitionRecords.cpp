#include "partition/PartitionRecords.h"

#include <cstdio>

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
  const ByteView raw = array.Sub(index * kGptEntrySize, kGptEntrySize);
  if (raw.empty()) return false;
  out.typeGuid = FormatGuidText(raw, kGptEntryTypeGuid);
  out.firstSector = *raw.le64(kGptEntryFirstSector);
  out.lastSector = *raw.le64(kGptEntryLastSector);
  return true;
}

}  // namespace tarnwick
