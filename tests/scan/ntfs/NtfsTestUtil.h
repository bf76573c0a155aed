// Builders of NTFS structures as bytes for the parser tests and for small
// synthetic volumes in memory: boot sectors, file records (with their
// update-sequence fix-ups in on-disk form) and attributes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe(Bytes& b, std::size_t offset, std::uint64_t value, std::size_t width) {
  if (b.size() < offset + width) b.resize(offset + width);
  for (std::size_t i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Data runs of (lcn, length) pairs, lcn -1 for a sparse run, encoded with
// the narrowest fields, terminator included.
inline Bytes EncodeRuns(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs) {
  auto width = [](std::int64_t v, bool isSigned) {
    std::size_t n = 1;
    while (n < 8) {
      const std::int64_t lo = isSigned ? -(std::int64_t{1} << (8 * n - 1)) : 0;
      const std::int64_t hi = isSigned ? (std::int64_t{1} << (8 * n - 1)) - 1 : (std::int64_t{1} << (8 * n)) - 1;
      if (v >= lo && v <= hi) break;
      ++n;
    }
    return n;
  };
  Bytes out;
  std::int64_t previous = 0;
  for (const auto& [lcn, length] : runs) {
    const std::size_t lw = width(length, false);
    const std::size_t ow = lcn < 0 ? 0 : width(lcn - previous, true);
    out.push_back(static_cast<std::uint8_t>(lw | (ow << 4)));
    for (std::size_t i = 0; i < lw; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i)));
    if (lcn >= 0) {
      const auto delta = static_cast<std::uint64_t>(lcn - previous);
      for (std::size_t i = 0; i < ow; ++i) out.push_back(static_cast<std::uint8_t>(delta >> (8 * i)));
      previous = lcn;
    }
  }
  out.push_back(0);
  return out;
}

// A boot sector that passes the strict test.
inline Bytes MakeBootSector(std::uint8_t sectorsPerCluster, std::uint64_t mftCluster, std::uint64_t mirrCluster,
                            std::uint64_t totalSectors, std::int8_t clustersPerRecord = -10) {
  Bytes b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x52;
  b[2] = 0x90;
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  PutLe(b, 0x0B, 512, 2);
  b[0x0D] = sectorsPerCluster;
  b[0x15] = 0xF8;
  PutLe(b, 0x28, totalSectors, 8);
  PutLe(b, 0x30, mftCluster, 8);
  PutLe(b, 0x38, mirrCluster, 8);
  b[0x40] = static_cast<std::uint8_t>(clustersPerRecord);
  b[0x44] = 1;
  PutLe(b, 0x48, 0x1122334455667788ULL, 8);
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;
  return b;
}

// One attribute, built field by field.
class AttributeBuilder {
 public:
  // Resident attribute with its value just after the header (and the name).
  static Bytes Resident(std::uint32_t type, const Bytes& value, std::u16string_view name = u"",
                        std::uint16_t flags = 0) {
    const std::size_t nameOffset = 0x18;
    const std::size_t valueOffset = Align8(nameOffset + name.size() * 2);
    Bytes a(Align8(valueOffset + value.size()), 0);
    PutLe(a, 0x00, type, 4);
    PutLe(a, 0x04, a.size(), 4);
    a[0x08] = 0;
    a[0x09] = static_cast<std::uint8_t>(name.size());
    PutLe(a, 0x0A, nameOffset, 2);
    PutLe(a, 0x0C, flags, 2);
    PutLe(a, 0x10, value.size(), 4);
    PutLe(a, 0x14, valueOffset, 2);
    for (std::size_t i = 0; i < name.size(); ++i) PutLe(a, nameOffset + 2 * i, name[i], 2);
    std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueOffset));
    return a;
  }
  // Non-resident attribute with the given run bytes (terminator included).
  static Bytes NonResident(std::uint32_t type, const Bytes& runs, std::int64_t firstVcn, std::int64_t lastVcn,
                           std::int64_t dataSize, std::uint16_t flags = 0, std::u16string_view name = u"",
                           std::int64_t allocatedSize = -1, std::int64_t initializedSize = -1) {
    const std::size_t nameOffset = 0x40;
    const std::size_t runOffset = Align8(nameOffset + name.size() * 2);
    Bytes a(Align8(runOffset + runs.size()), 0);
    PutLe(a, 0x00, type, 4);
    PutLe(a, 0x04, a.size(), 4);
    a[0x08] = 1;
    a[0x09] = static_cast<std::uint8_t>(name.size());
    PutLe(a, 0x0A, nameOffset, 2);
    PutLe(a, 0x0C, flags, 2);
    PutLe(a, 0x10, static_cast<std::uint64_t>(firstVcn), 8);
    PutLe(a, 0x18, static_cast<std::uint64_t>(lastVcn), 8);
    PutLe(a, 0x20, runOffset, 2);
    PutLe(a, 0x28, static_cast<std::uint64_t>(allocatedSize >= 0 ? allocatedSize : dataSize), 8);
    PutLe(a, 0x30, static_cast<std::uint64_t>(dataSize), 8);
    PutLe(a, 0x38, static_cast<std::uint64_t>(initializedSize >= 0 ? initializedSize : dataSize), 8);
    for (std::size_t i = 0; i < name.size(); ++i) PutLe(a, nameOffset + 2 * i, name[i], 2);
    std::copy(runs.begin(), runs.end(), a.begin() + static_cast<std::ptrdiff_t>(runOffset));
    return a;
  }

  static Bytes StandardInformation(std::uint32_t fileAttributes, std::uint64_t created = 0, std::uint64_t modified = 0,
                                   std::uint64_t accessed = 0) {
    Bytes v(72, 0);
    PutLe(v, 0x00, created, 8);
    PutLe(v, 0x08, modified, 8);
    PutLe(v, 0x10, modified, 8);
    PutLe(v, 0x18, accessed, 8);
    PutLe(v, 0x20, fileAttributes, 4);
    return Resident(0x10, v);
  }

  static Bytes FileName(std::int64_t parent, std::u16string_view name, std::uint8_t nameSpace = 1,
                        std::uint32_t flags = 0, std::int64_t dataSize = 0, std::uint64_t time = 0) {
    Bytes v(0x42 + name.size() * 2, 0);
    PutLe(v, 0x00, static_cast<std::uint64_t>(parent) | (std::uint64_t{1} << 48), 8);
    PutLe(v, 0x08, time, 8);
    PutLe(v, 0x10, time, 8);
    PutLe(v, 0x18, time, 8);
    PutLe(v, 0x20, time, 8);
    PutLe(v, 0x30, static_cast<std::uint64_t>(dataSize), 8);
    PutLe(v, 0x38, flags, 4);
    v[0x40] = static_cast<std::uint8_t>(name.size());
    v[0x41] = nameSpace;
    for (std::size_t i = 0; i < name.size(); ++i) PutLe(v, 0x42 + 2 * i, name[i], 2);
    return Resident(0x30, v);
  }

  // One attribute-list entry naming recordNumber.
  static Bytes ListEntry(std::uint32_t type, std::int64_t recordNumber, std::int64_t startVcn = 0) {
    Bytes e(0x20, 0);
    PutLe(e, 0x00, type, 4);
    PutLe(e, 0x04, 0x20, 2);
    PutLe(e, 0x08, static_cast<std::uint64_t>(startVcn), 8);
    PutLe(e, 0x10, static_cast<std::uint64_t>(recordNumber) | (std::uint64_t{1} << 48), 8);
    return e;
  }

  static std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }
};

// A file record; Build gives it in on-disk form (fix-ups not applied).
class RecordBuilder {
 public:
  explicit RecordBuilder(std::size_t size = 1024) : size_(size) {}

  RecordBuilder& InUse(bool on) { return SetFlag(0x01, on); }
  RecordBuilder& Directory(bool on) { return SetFlag(0x02, on); }
  RecordBuilder& Base(std::int64_t baseRecord) {
    base_ = static_cast<std::uint64_t>(baseRecord) | (std::uint64_t{1} << 48);
    return *this;
  }
  RecordBuilder& Number(std::uint32_t number) {
    number_ = number;
    return *this;
  }
  RecordBuilder& Usn(std::uint16_t usn) {
    usn_ = usn;
    return *this;
  }
  RecordBuilder& Add(const Bytes& attribute) {
    attributes_.insert(attributes_.end(), attribute.begin(), attribute.end());
    return *this;
  }
  RecordBuilder& SI(std::uint32_t fileAttributes, std::uint64_t time = 0) {
    return Add(AttributeBuilder::StandardInformation(fileAttributes, time, time, time));
  }
  RecordBuilder& FN(std::int64_t parent, std::u16string_view name, std::uint8_t nameSpace = 1,
                    std::uint32_t flags = 0, std::int64_t dataSize = 0) {
    return Add(AttributeBuilder::FileName(parent, name, nameSpace, flags, dataSize));
  }

  // The record with fix-ups applied (as it is in memory once read). Only
  // records of whole sectors are built.
  Bytes BuildPlain() const {
    Bytes r(size_, 0);
    std::memcpy(r.data(), "FILE", 4);
    const std::size_t sectors = size_ / 512;
    PutLe(r, 0x04, 0x30, 2);
    PutLe(r, 0x06, sectors + 1, 2);
    PutLe(r, 0x10, 1, 2);
    PutLe(r, 0x12, 1, 2);
    const std::size_t first = AttributeBuilder::Align8(0x30 + 2 * (sectors + 1));
    PutLe(r, 0x14, first, 2);
    PutLe(r, 0x16, flags_, 2);
    PutLe(r, 0x18, first + attributes_.size() + 8, 4);
    PutLe(r, 0x1C, size_, 4);
    PutLe(r, 0x20, base_, 8);
    PutLe(r, 0x2C, number_, 4);
    std::copy(attributes_.begin(), attributes_.end(), r.begin() + static_cast<std::ptrdiff_t>(first));
    PutLe(r, first + attributes_.size(), 0xFFFFFFFF, 4);
    // After the fix-ups are applied the array still holds the sequence
    // number and the real sector ends.
    PutLe(r, 0x30, usn_, 2);
    for (std::size_t i = 0; i < sectors; ++i) {
      r[0x30 + 2 * (i + 1)] = r[512 * i + 510];
      r[0x30 + 2 * (i + 1) + 1] = r[512 * i + 511];
    }
    return r;
  }
  // The record as stored on disk: every sector ends with the update-sequence
  // number and the real bytes are in the array.
  Bytes Build() const { return ToDisk(BuildPlain(), usn_); }

  // A record made by BuildPlain (array at 0x30), changed by hand, back in
  // on-disk form.
  static Bytes ToDisk(Bytes r, std::uint16_t usn = 0x0007) {
    const std::size_t sectors = r.size() / 512;
    PutLe(r, 0x30, usn, 2);
    for (std::size_t i = 0; i < sectors; ++i) {
      const std::size_t end = 512 * i + 510;
      r[0x30 + 2 * (i + 1)] = r[end];
      r[0x30 + 2 * (i + 1) + 1] = r[end + 1];
      PutLe(r, end, usn, 2);
    }
    return r;
  }

 private:
  RecordBuilder& SetFlag(std::uint16_t flag, bool on) {
    flags_ = static_cast<std::uint16_t>(on ? flags_ | flag : flags_ & ~flag);
    return *this;
  }

  std::size_t size_;
  std::uint16_t flags_ = 0x01;
  std::uint64_t base_ = 0;
  std::uint32_t number_ = 0;
  std::uint16_t usn_ = 0x0007;
  Bytes attributes_;
};

}  // namespace tarnwick::test
