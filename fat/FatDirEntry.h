// The 32-byte FAT directory entry: its kinds, the tests that tell an entry
// from garbage, and the names it carries (8.3 names in the OEM code page,
// 13 UTF-16 characters per long-name entry).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ByteView.h"

namespace tarnwick {

struct ScanOptions;

// Which optional rules the entry tests apply (the scan options
// checkEntryDates and checkEntryTimes).
struct FatEntryChecks {
  bool dates = true;
  bool times = true;
};
FatEntryChecks FatEntryChecksFrom(const ScanOptions& options);

// Kinds of entry, from the attribute byte and the first name byte. A view
// shorter than 32 bytes is none of them.
bool IsLongNameEntry(ByteView entry);     // attribute exactly 0x0F
bool IsVolumeLabelEntry(ByteView entry);  // attribute exactly 0x08
bool IsDirectoryEntry(ByteView entry);    // attribute bit 0x10
bool IsDeletedEntry(ByteView entry);      // first byte 0xE5
// "." (dots 1) or ".." (dots 2): the dots, blanks up to the extension, a
// blank extension and the directory attribute.
bool IsDotEntry(ByteView entry, int dots);
// (high word << 16) | low word.
std::uint32_t EntryFirstCluster(ByteView entry);
std::uint32_t EntryFileSize(ByteView entry);

// The relaxed test: a long-name entry passes at once; otherwise the dates
// and times (when checked) must be possible, attribute bit 0x40 clear, and
// unless the entry is a volume label the 11 name bytes must be ones a name
// can hold (no blank first, nothing below 0x1A, none of " * / : < > ? \ |
// and no 0xFF). The end-of-directory entry (first byte 0) fails it.
bool PassesRelaxedEntryTest(ByteView entry, const FatEntryChecks& checks);
// The relaxed test plus: a directory entry fails when both its size and
// its high cluster word are non-zero; any other entry fails when exactly
// one of its size and its first cluster is zero.
bool PassesStrictEntryTest(ByteView entry, const FatEntryChecks& checks);

// The 8.3 name: name and extension without their trailing blanks, joined
// with a dot (or the name alone when the extension is blank; without a dot
// at all when withDot is false, as labels are shown), a first byte 0xE5
// shown as '#', decoded in the FAT code page.
std::u16string ShortEntryName(ByteView entry, bool withDot = true);
// The name a file or folder entry is listed by when it has no long name:
// ShortEntryName with the case flags of byte 12 applied (Windows stores
// "notes.txt" as NOTES.TXT with the flags for a lower-case base and
// extension).
std::u16string FileEntryShortName(ByteView entry);
// The characters of a long-name entry up to the first zero character.
std::u16string LongNamePiece(ByteView entry);
// The checksum of the 11 bytes of an 8.3 name that each long-name entry of
// that name carries in byte 13 (0 for a view shorter than 32 bytes).
std::uint8_t ShortNameChecksum(ByteView entry);
// The long name that the long-name entries [from, shortEntry) of buffer
// give the short entry at shortEntry (both 32-byte aligned offsets), or an
// empty string when they give it none. Only the pieces nearest the short
// entry that carry its checksum count. A live entry's name must be whole:
// its farthest piece is marked the last and the piece numbers count down
// to 1. A deleted entry lost the first byte its checksum was made with, and
// its pieces their numbers: every piece must carry one checksum that some
// first byte a name can begin with gives, and the farthest must end the
// name (a zero character after it) unless an entry other than a piece
// stands before it in buffer.
std::u16string MatchingLongName(ByteView buffer, std::size_t from, std::size_t shortEntry);
// A long name that cannot stand as a file name (empty, or holding one of
// " ? * | \ / : < >): the 8.3 name is used instead.
bool IsUsableLongName(std::u16string_view name);

}  // namespace tarnwick
