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
    std::snprintf(text, sizeof text, "%" PRId64 " Byte", static_cast<std::int64_t>(bytes));
  }
  return Widen(text);
}

}  // namespace tarnwick
