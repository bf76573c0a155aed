#include "ntfsfull/UpCaseTable.h"

#include <string_view>

namespace tarnwick {

namespace {

struct AttrDefRow {
  std::u16string_view name;
  std::uint32_t type;
  std::uint32_t flags;
  std::int64_t minimum;
  std::int64_t maximum;
};

// Flags: 0x02 indexed, 0x40 always resident, 0x80 may be non-resident.
constexpr AttrDefRow kAttrDefRows[] = {
    {u"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {u"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {u"$FILE_NAME", 0x30, 0x42, 68, 578},
    {u"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {u"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {u"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {u"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {u"$DATA", 0x80, 0, 0, -1},
    {u"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {u"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {u"$BITMAP", 0xB0, 0x80, 0, -1},
    {u"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {u"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {u"$EA", 0xE0, 0, 0, 65536},
    {u"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};
constexpr std::size_t kAttrDefEntryBytes = 160;

void PutLe(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, kAttrDefImageBytes> MakeAttrDef() {
  std::array<std::uint8_t, kAttrDefImageBytes> image{};
  std::size_t at = 0;
  for (const AttrDefRow& row : kAttrDefRows) {
    std::uint8_t* entry = image.data() + at;
    for (std::size_t i = 0; i < row.name.size(); ++i) PutLe(entry + 2 * i, row.name[i], 2);
    PutLe(entry + 0x80, row.type, 4);
    // display rule (0x84) and collation rule (0x88) stay 0
    PutLe(entry + 0x8C, row.flags, 4);
    PutLe(entry + 0x90, static_cast<std::uint64_t>(row.minimum), 8);
    PutLe(entry + 0x98, static_cast<std::uint64_t>(row.maximum), 8);
    at += kAttrDefEntryBytes;
  }
  return image;
}

// Ranges of code units that map by a fixed difference.
struct Shift {
  char16_t first;
  char16_t last;
  int delta;
};
constexpr Shift kShifts[] = {
    {0x0061, 0x007A, -32},  // a..z
    {0x00E0, 0x00F6, -32},  // Latin-1 small letters before the division sign
    {0x00F8, 0x00FE, -32},  // and after it
    {0x03B1, 0x03C1, -32},  // Greek small alpha..rho
    {0x03C2, 0x03C2, -31},  // final sigma to capital sigma (U+03A3)
    {0x03C3, 0x03CB, -32},  // sigma..upsilon with dialytika
    {0x0430, 0x044F, -32},  // Cyrillic a..ya
    {0x0451, 0x045C, -80},  // Cyrillic io..kje
    {0x045E, 0x045F, -80},  // short u, dzhe
    {0x0561, 0x0586, -48},  // Armenian
    // Greek Extended
    {0x1F00, 0x1F07, 8},
    {0x1F10, 0x1F15, 8},
    {0x1F20, 0x1F27, 8},
    {0x1F30, 0x1F37, 8},
    {0x1F40, 0x1F45, 8},
    {0x1F51, 0x1F51, 8},
    {0x1F53, 0x1F53, 8},
    {0x1F55, 0x1F55, 8},
    {0x1F57, 0x1F57, 8},
    {0x1F60, 0x1F67, 8},
    {0x1F70, 0x1F71, 74},
    {0x1F72, 0x1F75, 86},
    {0x1F76, 0x1F77, 100},
    {0x1F78, 0x1F79, 128},
    {0x1F7A, 0x1F7B, 112},
    {0x1F7C, 0x1F7D, 126},
    {0x1F80, 0x1F87, 8},
    {0x1F90, 0x1F97, 8},
    {0x1FA0, 0x1FA7, 8},
    {0x1FB0, 0x1FB1, 8},
    {0x1FB3, 0x1FB3, 9},
    {0x1FC3, 0x1FC3, 9},
    {0x1FD0, 0x1FD1, 8},
    {0x1FE0, 0x1FE1, 8},
    {0x1FE5, 0x1FE5, 7},
    {0x1FF3, 0x1FF3, 9},
    {0x2170, 0x217F, -16},  // small Roman numerals
    {0x24D0, 0x24E9, -26},  // circled small letters
    {0xFF41, 0xFF5A, -32},  // fullwidth a..z
};

// Ranges of capital / small pairs: the small letter is the odd one (the
// even one from U+0139 to U+0148) and maps to the code unit before it.
struct Pairs {
  char16_t first;  // the first small letter
  char16_t last;   // the last small letter
};
constexpr Pairs kPairs[] = {
    {0x0101, 0x012F}, {0x0133, 0x0137}, {0x013A, 0x0148}, {0x014B, 0x0177},
    {0x017A, 0x017E}, {0x1E01, 0x1E95}, {0x1EA1, 0x1EF9},
};

std::array<std::uint8_t, kUpCaseImageBytes> MakeUpCase() {
  std::array<char16_t, kUpCaseImageEntries> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = static_cast<char16_t>(c);
  for (const Shift& s : kShifts)
    for (int c = s.first; c <= s.last; ++c) table[static_cast<std::size_t>(c)] = static_cast<char16_t>(c + s.delta);
  for (const Pairs& p : kPairs)
    for (int c = p.first; c <= p.last; c += 2) table[static_cast<std::size_t>(c)] = static_cast<char16_t>(c - 1);
  table[0x00FF] = 0x0178;
  std::array<std::uint8_t, kUpCaseImageBytes> image{};
  for (std::size_t c = 0; c < table.size(); ++c) PutLe(image.data() + 2 * c, table[c], 2);
  return image;
}

}  // namespace

const std::array<std::uint8_t, kAttrDefImageBytes>& BuiltInAttrDef() {
  static const std::array<std::uint8_t, kAttrDefImageBytes> image = MakeAttrDef();
  return image;
}

const std::array<std::uint8_t, kUpCaseImageBytes>& BuiltInUpCase() {
  static const std::array<std::uint8_t, kUpCaseImageBytes> image = MakeUpCase();
  return image;
}

ByteView BuiltInAttrDefSector(std::size_t k) {
  if (k >= kAttrDefImageSectors) return ByteView();
  return ByteView(BuiltInAttrDef().data() + k * 512, 512);
}

ByteView BuiltInUpCaseSector(std::size_t k) {
  if (k >= kUpCaseImageSectors) return ByteView();
  return ByteView(BuiltInUpCase().data() + k * 512, 512);
}

}  // namespace tarnwick
