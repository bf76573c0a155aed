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
  // What the bytes are: a window of a file starting at a sector of a
  // device, so that a reader of the same file takes them over unread.
  const IStorageDev* device = nullptr;
  std::uint64_t startSector = 0;
  std::uint64_t window = 0;
  std::size_t validBytes = 0;
  // Taking over is allowed only inside a FileScope: the device's bytes
  // cannot change there, and no other device can take its address.
  bool inFileScope = false;
  const IStorageDev* scopeDevice = nullptr;
  std::uint64_t scopeSectors = 0;
};

SharedWindow& Shared() {
  static SharedWindow window;
  return window;
}

}  // namespace

bool RawByteReader::Load(std::uint64_t window) {
  SharedWindow& shared = Shared();
  if (shared.bytes.size() != kBufferBytes) shared.bytes.assign(kBufferBytes, 0);
  if (shared.inFileScope && shared.owner != nullptr && shared.device == &device_ && shared.startSector == startSector_ &&
      shared.window == window) {
    // Another reader of the same file loaded this window last.
    validBytes_ = shared.validBytes;
    loadedWindow_ = window;
    shared.owner = this;
    return true;
  }
  shared.owner = nullptr;
  loadedWindow_.reset();
  validBytes_ = 0;

  const auto relative = CheckedMul(window, kWindowSectors);
  const auto first = relative ? CheckedAdd(startSector_, *relative) : std::nullopt;
  if (!first) return false;

  // A disk shortens a read that runs past its end and still succeeds, so
  // the window is bounded by the device's length before it is read: bytes
  // past the end are never taken from what the buffer held before.
  const std::uint64_t total = DeviceSectors();
  if (*first >= total) return false;
  const std::uint64_t sectors = std::min(kBufferSectors, total - *first);
  if (!device_.ReadSectors(shared.bytes.data(), *first, sectors)) return false;
  validBytes_ = static_cast<std::size_t>(sectors * 512);
  loadedWindow_ = window;
  shared.owner = this;
  shared.device = &device_;
  shared.startSector = startSector_;
  shared.window = window;
  shared.validBytes = validBytes_;
  return true;
}

RawByteReader::FileScope::FileScope(const IStorageDev& device, std::uint64_t sectorCount) {
  SharedWindow& shared = Shared();
  shared.owner = nullptr;
  shared.inFileScope = true;
  shared.scopeDevice = &device;
  shared.scopeSectors = sectorCount;
}

RawByteReader::FileScope::~FileScope() {
  SharedWindow& shared = Shared();
  shared.owner = nullptr;
  shared.inFileScope = false;
  shared.scopeDevice = nullptr;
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

std::uint64_t RawByteReader::DeviceSectors() {
  const SharedWindow& shared = Shared();
  if (shared.inFileScope && shared.scopeDevice == &device_) return shared.scopeSectors;
  if (!deviceSectors_) deviceSectors_ = device_.GetSectorCount();
  return *deviceSectors_;
}

std::uint64_t RawByteReader::BytesToDeviceEnd() {
  const std::uint64_t sectors = DeviceSectors();
  return sectors > startSector_ ? CheckedMul(sectors - startSector_, 512).value_or(UINT64_MAX) : 0;
}

}  // namespace tarnwick
