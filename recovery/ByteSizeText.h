// Byte counts as the recovery progress shows them.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// "%.2f GB" from 1 GiB up, "%.2f MB" from 1 MiB up, "%.2f KB" from 1 KiB
// up, else "<n> Byte" (1024-based units).
std::u16string FormatByteSize(std::uint64_t bytes);

}  // namespace tarnwick
