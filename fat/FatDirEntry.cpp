#include "fat/FatDirEntry.h"

#include <array>

#include "fat/FatCodePage.h"
#include "fat/FatLayout.h"
#include "fat/FatTime.h"
#include "scan/ScanOptions.h"

namespace tarnwick {

using namespace fat;

namespace {

std::uint8_t Attributes(ByteView entry) { return entry.u8(kEntryAttributes).value_or(0); }
std::uint16_t Le16(ByteView entry, std::size_t offset) { return entry.le16(offset).value_or(0); }

bool IsPossibleDate(std::uint16_t date) {
  if (date == 0) return true;
  const int month = DosMonth(date), day = DosDay(date);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsPossibleTime(std::uint16_t time) {
  if (time == 0) return true;
  return time <= 0xBFFF && DosMinute(time) < 60 && DosTwoSeconds(time) < 30;
}

bool IsNameByte(std::uint8_t b) {
  if (b < 0x1A || b == 0xFF) return false;
  switch (b) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return false;
    default:
      return true;
  }
}

// Bytes [offset, offset + length) without trailing blanks.
std::u16string Trimmed(ByteView entry, std::size_t offset, std::size_t length, bool firstIsDeleted) {
  std::size_t end = length;
  while (end > 0 && entry.u8(offset + end - 1) == ' ') --end;
  std::u16string out;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t b = entry.u8(offset + i).value_or(0);
    out.push_back(i == 0 && firstIsDeleted && b == kDeletedMark ? u'#' : FatOemChar(b));
  }
  return out;
}

}  // namespace

FatEntryChecks FatEntryChecksFrom(const ScanOptions& options) {
  return FatEntryChecks{options.checkEntryDates != 0, options.checkEntryTimes != 0};
}

bool IsLongNameEntry(ByteView entry) { return entry.Has(0, kEntrySize) && Attributes(entry) == kEntryAttrLongName; }

bool IsVolumeLabelEntry(ByteView entry) { return entry.Has(0, kEntrySize) && Attributes(entry) == kEntryAttrVolumeLabel; }

bool IsDirectoryEntry(ByteView entry) { return entry.Has(0, kEntrySize) && (Attributes(entry) & kEntryAttrDirectory) != 0; }

bool IsDeletedEntry(ByteView entry) { return entry.Has(0, kEntrySize) && entry.u8(kEntryName) == kDeletedMark; }

bool IsDotEntry(ByteView entry, int dots) {
  if (!IsDirectoryEntry(entry) || dots < 1 || dots > 2) return false;
  for (std::size_t i = 0; i < kEntryShortNameLength; ++i)
    if (entry.u8(i) != (static_cast<int>(i) < dots ? '.' : ' ')) return false;
  return true;
}

std::uint32_t EntryFirstCluster(ByteView entry) {
  return (std::uint32_t{Le16(entry, kEntryClusterHigh)} << 16) | Le16(entry, kEntryClusterLow);
}

std::uint32_t EntryFileSize(ByteView entry) { return entry.le32(kEntrySize32).value_or(0); }

bool PassesRelaxedEntryTest(ByteView entry, const FatEntryChecks& checks) {
  if (!entry.Has(0, kEntrySize)) return false;
  const std::uint8_t attributes = Attributes(entry);
  if (attributes == kEntryAttrLongName) return true;
  if (checks.dates && !(IsPossibleDate(Le16(entry, kEntryCreationDate)) && IsPossibleDate(Le16(entry, kEntryWriteDate)) &&
                        IsPossibleDate(Le16(entry, kEntryAccessDate))))
    return false;
  if (checks.times && !(IsPossibleTime(Le16(entry, kEntryCreationTime)) && IsPossibleTime(Le16(entry, kEntryWriteTime))))
    return false;
  if (attributes & kEntryAttrInvalid) return false;
  if (attributes != kEntryAttrVolumeLabel) {
    if (entry.u8(kEntryName) == ' ') return false;
    for (std::size_t i = 0; i < kEntryShortNameLength; ++i)
      if (!IsNameByte(entry.u8(i).value_or(0))) return false;
  }
  return true;
}

bool PassesStrictEntryTest(ByteView entry, const FatEntryChecks& checks) {
  if (!entry.Has(0, kEntrySize)) return false;
  if (!IsLongNameEntry(entry)) {
    const std::uint32_t size = EntryFileSize(entry);
    if (IsDirectoryEntry(entry)) {
      if (size != 0 && Le16(entry, kEntryClusterHigh) != 0) return false;
    } else if ((size == 0) != (EntryFirstCluster(entry) == 0)) {
      return false;
    }
  }
  return PassesRelaxedEntryTest(entry, checks);
}

std::u16string ShortEntryName(ByteView entry, bool withDot) {
  std::u16string name = Trimmed(entry, kEntryName, kEntryNameLength, true);
  const std::u16string extension = Trimmed(entry, kEntryExtension, kEntryExtensionLength, false);
  if (!extension.empty()) {
    if (withDot) name.push_back(u'.');
    name += extension;
  }
  return name;
}

std::u16string FileEntryShortName(ByteView entry) {
  const std::uint8_t flags = entry.u8(kEntryCaseFlags).value_or(0);
  std::u16string name = ShortEntryName(entry, true);
  const std::size_t dot = name.find(u'.');
  const std::size_t baseEnd = dot == std::u16string::npos ? name.size() : dot;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool lower = i < baseEnd ? (flags & kEntryCaseLowerBase) != 0 : (flags & kEntryCaseLowerExtension) != 0;
    if (lower && name[i] >= u'A' && name[i] <= u'Z') name[i] = static_cast<char16_t>(name[i] - u'A' + u'a');
  }
  return name;
}

namespace {

// Pieces of one long name read at most: the builder keeps 520 characters.
// (Names on disk end at 255 characters, 20 pieces; the number field is read
// with its reserved bit 0x20, so longer ones count on.)
constexpr std::size_t kMaxLongNamePieces = 40;

std::uint8_t ChecksumOf(std::uint8_t first, ByteView entry) {
  std::uint8_t sum = first;
  for (std::size_t i = 1; i < kEntryShortNameLength; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry.u8(i).value_or(0));
  return sum;
}

// Whether some byte a name can begin with, in place of the first byte of
// the deleted entry, gives the checksum. The checksum is a one-to-one
// function of that byte, so exactly one byte gives it.
bool DeletedEntryCanHaveChecksum(ByteView entry, std::uint8_t checksum) {
  for (int b = 0x21; b < 0x100; ++b) {
    const std::uint8_t first = static_cast<std::uint8_t>(b);
    if (ChecksumOf(first, entry) != checksum) continue;
    // 0xE5 itself is stored as 0x05; lower-case letters are never stored.
    return IsNameByte(first) && first != kDeletedMark && !(first >= 'a' && first <= 'z');
  }
  return false;
}

}  // namespace

std::uint8_t ShortNameChecksum(ByteView entry) {
  if (!entry.Has(0, kEntrySize)) return 0;
  return ChecksumOf(entry.u8(0).value_or(0), entry);
}

std::u16string MatchingLongName(ByteView buffer, std::size_t from, std::size_t shortEntry) {
  const ByteView entry = buffer.Sub(shortEntry, kEntrySize);
  if (!entry.Has(0, kEntrySize) || from >= shortEntry || (shortEntry - from) % kEntrySize != 0) return {};
  const bool deleted = IsDeletedEntry(entry);
  const std::uint8_t expected =
      deleted ? buffer.u8(shortEntry - kEntrySize + kLongNameChecksum).value_or(0) : ShortNameChecksum(entry);
  if (deleted && !DeletedEntryCanHaveChecksum(entry, expected)) return {};
  std::u16string name;
  std::size_t pieces = 0;
  bool whole = false;
  for (std::size_t at = shortEntry; at > from;) {
    at -= kEntrySize;
    const ByteView piece = buffer.Sub(at, kEntrySize);
    if (!IsLongNameEntry(piece) || piece.u8(kLongNameChecksum) != expected) {
      if (deleted) return {};
      break;
    }
    ++pieces;
    if (!deleted) {
      const std::uint8_t ordinal = piece.u8(kLongNameOrdinal).value_or(0);
      if ((ordinal & kLongNameNumberMask) != pieces || pieces > kMaxLongNamePieces) return {};
      name += LongNamePiece(piece);
      if (ordinal & kLongNameLastPiece) {
        whole = true;
        break;
      }
    } else {
      if (pieces > kMaxLongNamePieces) return {};
      name += LongNamePiece(piece);
    }
  }
  if (!deleted && !whole) return {};
  // A deleted name's pieces lost their numbers: it is whole when its
  // farthest piece ends it (a zero character follows the name there), or
  // when an entry other than a piece stands before it.
  if (deleted && !whole) {
    const ByteView farthest = buffer.Sub(shortEntry - pieces * kEntrySize, kEntrySize);
    const bool ends = LongNamePiece(farthest).size() < kLongNameCharsPerEntry;
    const std::size_t at = shortEntry - pieces * kEntrySize;
    const bool preceded = at >= kEntrySize && !IsLongNameEntry(buffer.Sub(at - kEntrySize, kEntrySize));
    if (!ends && !preceded) return {};
  }
  return name;
}

std::u16string LongNamePiece(ByteView entry) {
  static constexpr std::array<std::pair<std::size_t, std::size_t>, 3> kParts = {
      {{kLongNamePart1, 5}, {kLongNamePart2, 6}, {kLongNamePart3, 2}}};
  std::u16string out;
  for (const auto& [offset, count] : kParts) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto c = entry.le16(offset + 2 * i);
      if (!c || *c == 0) return out;
      out.push_back(static_cast<char16_t>(*c));
    }
  }
  return out;
}

bool IsUsableLongName(std::u16string_view name) {
  return !name.empty() && name.find_first_of(u"\"?*|\\/:<>") == std::u16string_view::npos;
}

}  // namespace tarnwick
