// Helpers of the storage tests: images whose every sector can be told apart.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/StorageDev.h"

namespace tarnwick::test {

// Bytes of sector s of a patterned image: the sector number, then bytes
// that differ from sector to sector.
inline std::string PatternSectors(std::uint64_t first, std::uint64_t count) {
  std::string bytes(count * kSectorSize, '\0');
  for (std::uint64_t s = 0; s < count; ++s) {
    char* sector = bytes.data() + s * kSectorSize;
    const std::uint64_t number = first + s;
    for (std::size_t i = 0; i < kSectorSize; ++i)
      sector[i] = static_cast<char>((number * 7 + i * 13 + 1) & 0xFF);
    std::memcpy(sector, &number, sizeof number);
  }
  return bytes;
}

inline std::string BufferText(const std::vector<std::uint8_t>& buffer, std::size_t sectors) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), sectors * kSectorSize);
}

}  // namespace tarnwick::test
