// The two system-file contents every NTFS volume of one format generation
// holds byte for byte: the $AttrDef table (five sectors) and the $UpCase
// table (256 sectors). The full scan compares every sector of a device with
// them; a run of matching sectors where a candidate expects its $AttrDef or
// $UpCase data supports that candidate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/ByteView.h"

namespace tarnwick {

inline constexpr std::size_t kAttrDefImageBytes = 2560;
inline constexpr std::size_t kAttrDefImageSectors = kAttrDefImageBytes / 512;
inline constexpr std::size_t kUpCaseImageEntries = 65536;
inline constexpr std::size_t kUpCaseImageBytes = kUpCaseImageEntries * 2;
inline constexpr std::size_t kUpCaseImageSectors = kUpCaseImageBytes / 512;

// 16 entries of 160 bytes, the last all zero: name (UTF-16, zero-padded to
// 128 bytes), type, display rule, collation rule, flags (uint32 each),
// minimum and maximum size (int64 each), little-endian.
const std::array<std::uint8_t, kAttrDefImageBytes>& BuiltInAttrDef();

// Entry c (little-endian 16 bits at 2c) is the upper case of code unit c.
// The letters that change: ASCII and Latin-1 small letters, Latin Extended-A
// and Latin Extended Additional pairs (small letter after its capital, or
// before it from U+0139 to U+0148), Greek, Cyrillic, Armenian, Greek
// Extended, small Roman numerals, circled and fullwidth letters. U+00B5,
// U+0131 and U+017F stay as they are.
const std::array<std::uint8_t, kUpCaseImageBytes>& BuiltInUpCase();

// Sector k (0..4) of the $AttrDef image / (0..255) of the $UpCase image.
ByteView BuiltInAttrDefSector(std::size_t k);
ByteView BuiltInUpCaseSector(std::size_t k);

}  // namespace tarnwick
