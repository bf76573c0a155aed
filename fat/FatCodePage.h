// The OEM code page in which FAT short (8.3) names and volume labels are
// stored. One process-wide setting: code page 437 unless set otherwise.
// Long names are UTF-16 on disk and do not depend on it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tarnwick {

inline constexpr int kDefaultFatCodePage = 437;

// Selects the code page for every later conversion: 437 or 850. False (and
// nothing changes) for any other number.
bool SetFatCodePage(int codePage);
int GetFatCodePage();

// One byte, and a run of bytes, in the current code page.
char16_t FatOemChar(std::uint8_t byte);
std::u16string DecodeFatOemText(std::span<const std::uint8_t> bytes);

}  // namespace tarnwick
