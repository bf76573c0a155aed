#include "raw/RawByteReader.h"

#include <algorithm>
#include <vector>

#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

struct SharedWindow {
  std::vector<std::uint8_t> bytes;
  // The reader whose window the bytes hold; null when none.
  const RawByteReader* owner = nullptr;
};

SharedWindow& Shared() {
  static SharedWindow window;
  return window;
}

}  // namespace

bool RawByteReader::Load(std::uint64_t window) {
  SharedWindow& shared = Shared();
  if (shared.bytes.size() != kBufferBytes) shared.bytes.assign(kBufferBytes, 0);
  shared.owner = nullptr;
  loadedWindow_.reset();
  validBytes_ = 0;

  const auto relative = CheckedMul(window, kWindowSectors);
  const auto first = relative ? CheckedAdd(startSector_, *relative) : std::nullopt;
  if (!first) return false;

  std::uint64_t sectors = kBufferSectors;
  if (!device_.ReadSectors(shared.bytes.data(), *first, sectors)) {
    // Near the end of the device read only the sectors that are left. A
    // failure with a whole window left is an unreadable place.
    const std::uint64_t total = device_.GetSectorCount();
    const std::uint64_t left = total > *first ? total - *first : 0;
    if (left == 0 || left >= kBufferSectors) return false;
    sectors = left;
    if (!device_.ReadSectors(shared.bytes.data(), *first, sectors)) return false;
  }
  validBytes_ = static_cast<std::size_t>(sectors * 512);
  loadedWindow_ = window;
  shared.owner = this;
  return true;
}

ByteView RawByteReader::At(std::uint64_t offset, std::size_t needed) {
  const std::uint64_t window = offset / kWindowBytes;
  if (loadedWindow_ != window || Shared().owner != this) {
    if (!Load(window)) return {};
  }
  const auto inWindow = static_cast<std::size_t>(offset % kWindowBytes);
  const std::size_t want = std::max<std::size_t>(needed, 1);
  if (inWindow > validBytes_ || want > validBytes_ - inWindow) return {};
  const std::uint64_t deviceOffset = CheckedAdd(CheckedMul(startSector_, 512).value_or(0), offset).value_or(0);
  return ByteView(Shared().bytes.data() + inWindow, validBytes_ - inWindow, deviceOffset);
}

std::uint64_t RawByteReader::BytesToDeviceEnd() {
  if (!deviceBytes_) {
    const std::uint64_t sectors = device_.GetSectorCount();
    deviceBytes_ = sectors > startSector_ ? CheckedMul(sectors - startSector_, 512).value_or(UINT64_MAX) : 0;
  }
  return *deviceBytes_;
}

}  // namespace tarnwick
