// Bounds-checked view over bytes read from a device.
//
// Every on-disk structure is decoded through this type: getters return
// std::nullopt when the field does not lie wholly inside the view, so a
// damaged length or offset read from a disk can never reach past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const void* data, std::size_t size, std::uint64_t deviceOffset = 0)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size), deviceOffset_(deviceOffset) {}
  explicit ByteView(std::span<const std::uint8_t> bytes, std::uint64_t deviceOffset = 0)
      : ByteView(bytes.data(), bytes.size(), deviceOffset) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Absolute byte offset of the first byte on the device it came from.
  std::uint64_t deviceOffset() const { return deviceOffset_; }

  // True when [offset, offset + length) lies inside the view (overflow-safe).
  bool Has(std::size_t offset, std::size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Sub-view; empty when the range does not lie wholly inside this view.
  ByteView Sub(std::size_t offset, std::size_t length) const {
    if (!Has(offset, length)) return {};
    return ByteView(data_ + offset, length, deviceOffset_ + offset);
  }
  // Sub-view from offset to the end; empty when offset is past the end.
  ByteView From(std::size_t offset) const {
    if (offset > size_) return {};
    return ByteView(data_ + offset, size_ - offset, deviceOffset_ + offset);
  }

  std::optional<std::uint8_t> u8(std::size_t offset) const {
    if (!Has(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<std::uint16_t> le16(std::size_t offset) const { return Le<std::uint16_t>(offset); }
  std::optional<std::uint32_t> le32(std::size_t offset) const { return Le<std::uint32_t>(offset); }
  std::optional<std::uint64_t> le64(std::size_t offset) const { return Le<std::uint64_t>(offset); }
  std::optional<std::uint16_t> be16(std::size_t offset) const { return Be<std::uint16_t>(offset); }
  std::optional<std::uint32_t> be32(std::size_t offset) const { return Be<std::uint32_t>(offset); }
  std::optional<std::uint64_t> be64(std::size_t offset) const { return Be<std::uint64_t>(offset); }

  // Little-endian unsigned integer of 1..8 bytes (data-run fields are sized so).
  std::optional<std::uint64_t> leN(std::size_t offset, std::size_t width) const {
    if (width == 0 || width > 8 || !Has(offset, width)) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | data_[offset + i];
    return v;
  }

  // True when the bytes at offset equal the given ones.
  bool Equals(std::size_t offset, std::span<const std::uint8_t> bytes) const;
  bool Equals(std::size_t offset, const char* ascii) const;

 private:
  template <typename T>
  std::optional<T> Le(std::size_t offset) const {
    if (!Has(offset, sizeof(T))) return std::nullopt;
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | data_[offset + i]);
    return v;
  }
  template <typename T>
  std::optional<T> Be(std::size_t offset) const {
    if (!Has(offset, sizeof(T))) return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | data_[offset + i]);
    return v;
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t deviceOffset_ = 0;
};

// Checked product of two counts read from a disk: nullopt when a * b would
// not fit, so a hostile count can never size an allocation by wrapping.
inline std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

}  // namespace tarnwick
