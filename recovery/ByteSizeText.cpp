/*
 * Turns byte counts into text in 1024-based units, printing into a fixed buffer and widening the
 * result; one function keeps two decimals, the other about four digits.
 */
#include "recovery/ByteSizeText.h"

#include <cinttypes>
#include <cstdio>

#include "core/Text.h"

namespace tarnwick {

std::u16string FormatByteSize(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  char text[64];
  const double value = static_cast<double>(bytes);
  if (bytes >= kGiB) {
    std::snprintf(text, sizeof text, "%.2f GB", value / static_cast<double>(kGiB));
  } else if (bytes >= kMiB) {
    std::snprintf(text, sizeof text, "%.2f MB", value / static_cast<double>(kMiB));
  } else if (bytes >= kKiB) {
    std::snprintf(text, sizeof text, "%.2f KB", value / static_cast<double>(kKiB));
  } else {
    // The value is below 1024 here, so the signed cast cannot change it; 0 gives "0 Byte".
    std::snprintf(text, sizeof text, "%" PRId64 " Byte", static_cast<std::int64_t>(bytes));
  }
  return Widen(text);
}

std::u16string FormatSizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // The bound of 4 keeps unit inside kUnits, so 2048 TB stays in the last unit as "2048 TB".
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  const char* format = value < 10.0 ? "%.3f %s" : value < 100.0 ? "%.2f %s" : value < 1000.0 ? "%.1f %s" : "%.0f %s";
  char text[64];
  std::snprintf(text, sizeof text, format, value, kUnits[unit]);
  return Widen(text);
}

}  // namespace tarnwick
