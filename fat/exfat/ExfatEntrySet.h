// exFAT entry sets met anywhere on a device: the full scan looks at every
// 32-byte slot of every sector and asks these parsers whether an entry set
// (a file entry 0x85, its stream extension 0xC0 and its name entries 0xC1,
// live or deleted) or the volume entries that open a root folder (the
// allocation bitmap 0x81 beside the up-case table 0x82) begin there. Only
// bytes are read; a set whose checksum does not hold is not one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/ByteView.h"

namespace tarnwick {

// One decoded file entry set.
struct ExfatEntrySet {
  std::uint8_t secondaryCount = 0;
  std::uint16_t attributes = 0;
  // Timestamps as stored: DOS time in the low half, DOS date in the high half.
  std::uint32_t createTimestamp = 0;
  std::uint32_t modifyTimestamp = 0;
  std::uint32_t accessTimestamp = 0;
  bool deleted = false;     // the in-use bits of the set are clear
  bool noFatChain = false;  // the data lies in consecutive clusters
  std::uint32_t firstCluster = 0;
  std::uint64_t validDataLength = 0;
  std::uint64_t dataLength = 0;
  std::u16string name;  // 1 to 255 characters

  bool IsDirectory() const;
  // Bytes the set occupies: (secondary count + 1) entries.
  std::size_t Bytes() const { return (std::size_t{secondaryCount} + 1) * 32; }
};

// The 16-bit checksum of an entry set over its first count entries of
// bytes, skipping the checksum field (bytes 2 and 3 of the first entry).
// With restoreInUse the in-use bit of every entry type counts as set (a
// deleted set was summed while it was in use). 0 when bytes is shorter.
std::uint16_t ExfatEntrySetChecksum(ByteView bytes, std::size_t count, bool restoreInUse);

// The entry set that begins at the start of bytes (bytes may go on past
// it): a file entry, live or deleted, with 2 to 18 secondary entries whose
// in-use bits agree with it, first a stream extension, then as many name
// entries as its name length needs (further secondary entries of other
// types are allowed after them), a name length of 1 to 255, and the
// checksum. Nothing otherwise.
std::optional<ExfatEntrySet> ParseExfatEntrySet(ByteView bytes);

// What the volume entries of a root folder say.
struct ExfatRootEntries {
  std::uint32_t bitmapCluster = 0;
  std::uint64_t bitmapLength = 0;
  std::uint32_t upcaseCluster = 0;
  std::uint64_t upcaseLength = 0;
  std::u16string label;  // empty without a label entry
  // Index of the first 32-byte entry of them in bytes.
  unsigned firstEntry = 0;
};

// The volume entries a root folder opens with, looked for in the first
// four entries of bytes: an allocation bitmap entry and an up-case table
// entry, both in use, with their reserved bytes zero, clusters of the heap
// and sensible lengths; a label entry among them is read too. Nothing when
// either of the two is missing.
std::optional<ExfatRootEntries> ParseExfatRootEntries(ByteView bytes);

// True when bytes begins as the first sector of an exFAT FAT does (entry 0
// the media mark 0xFFFFFFF8, entry 1 all ones).
bool IsExfatFatStart(ByteView bytes);

}  // namespace tarnwick
