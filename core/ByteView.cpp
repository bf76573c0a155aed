#include "core/ByteView.h"

#include <cstring>

namespace tarnwick {

bool ByteView::Equals(std::size_t offset, std::span<const std::uint8_t> bytes) const {
  if (!Has(offset, bytes.size())) return false;
  return bytes.empty() || std::memcmp(data_ + offset, bytes.data(), bytes.size()) == 0;
}

bool ByteView::Equals(std::size_t offset, const char* ascii) const {
  const std::size_t n = std::strlen(ascii);
  return Equals(offset, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ascii), n));
}

}  // namespace tarnwick
