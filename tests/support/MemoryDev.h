// In-memory device for tests: holds its sectors in a vector and can be told
// to fail chosen sectors or to give short reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "storage/StorageDev.h"

namespace tarnwick::test {

class MemoryDev : public IStorageDev {
 public:
  explicit MemoryDev(std::uint64_t sectors, int kind = kDevKindDisk)
      : bytes_(sectors * kSectorSize), kind_(kind) {}
  explicit MemoryDev(std::vector<std::uint8_t> bytes, int kind = kDevKindDisk)
      : bytes_(std::move(bytes)), kind_(kind) {
    bytes_.resize((bytes_.size() + kSectorSize - 1) / kSectorSize * kSectorSize);
  }

  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    ++reads_;
    const std::uint64_t total = GetSectorCount();
    // A disk shortens a read that runs past its end and succeeds when the
    // part inside was read, leaving the rest of the buffer as it was.
    if (shortenedAtEnd_ && first < total && count > total - first) count = total - first;
    if (first > total || count > total - first) return false;
    for (std::uint64_t s = first; s < first + count; ++s)
      if (failing_.count(s)) return false;
    if (shortReads_) return false;
    if (count) std::memcpy(buffer, bytes_.data() + first * kSectorSize, count * kSectorSize);
    return true;
  }
  std::uint64_t GetSectorCount() override { return bytes_.size() / kSectorSize; }
  int GetDeviceKind() const override { return kind_; }

  std::uint8_t* Sector(std::uint64_t s) { return bytes_.data() + s * kSectorSize; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  void FailSector(std::uint64_t s) { failing_.insert(s); }
  void SetShortReads(bool on) { shortReads_ = on; }
  void SetShortenedAtEnd(bool on) { shortenedAtEnd_ = on; }
  std::uint64_t ReadCount() const { return reads_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int kind_;
  std::set<std::uint64_t> failing_;
  bool shortReads_ = false;
  bool shortenedAtEnd_ = false;
  std::uint64_t reads_ = 0;
};

}  // namespace tarnwick::test
