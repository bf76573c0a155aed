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
