// The two ways byte counts are written: sizes in the result views, and
// totals in the recovery dialogs and summary.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// "%.2f GB" from 1 GiB up, "%.2f MB" from 1 MiB up, "%.2f KB" from 1 KiB
// up, else "<n> Byte" (1024-based units).
std::u16string FormatByteSize(std::uint64_t bytes);

// Every size text of the result views: divided by 1024 while 1024 or more,
// at most four times, then "B", "KB", "MB", "GB" or "TB", the number with
// three decimals below 10, two below 100, one below 1000, else none:
// 5 -> "5.000 B", 1536 -> "1.500 KB", 123456789 -> "117.7 MB".
std::u16string FormatSizeText(std::uint64_t bytes);

}  // namespace tarnwick
