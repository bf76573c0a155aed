#include <cerrno>
#include <cstdint>

#include "core/ByteView.h"
#include "platform/DiskList.h"
#include "platform/RawDevice.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr int kMaxDiskNumber = 32;

// Media type of a drive: removable or fixed from the kernel; an image file
// reads like a fixed disk.
int MediaTypeOf(const platform::RawDevice& device, const platform::RawGeometry& g) {
  if (!device.IsBlockDevice()) return kMediaFixed;
  return g.removable ? kMediaRemovable : kMediaFixed;
}

bool ReadGeometry(const platform::RawDevice& device, DiskGeometry& out) {
  out = DiskGeometry{};
  platform::RawGeometry g;
  if (!device.GetGeometry(g)) return false;
  out.cylinders = g.cylinders;
  out.mediaType = MediaTypeOf(device, g);
  out.tracksPerCylinder = g.heads;
  out.sectorsPerTrack = g.sectorsPerTrack;
  out.bytesPerSector = g.bytesPerSector;
  return true;
}

}  // namespace

std::uint64_t ResolveDiskLength(const DiskLengthProbe& probe) {
  if (!probe.geometryOk) return 0;
  const DiskGeometry& g = probe.geometry;
  const std::uint64_t cylinderSectors =
      static_cast<std::uint64_t>(g.tracksPerCylinder) * g.sectorsPerTrack;  // < 2^64: 32 x 32 bits
  // A geometry whose size does not even fit in 64 bits is as good as none.
  const std::optional<std::uint64_t> geometrySize = CheckedMul(g.cylinders, cylinderSectors);
  if (!geometrySize) return 0;
  const std::uint64_t lengthSectors = probe.lengthBytes / kSectorSize;
  if (probe.lengthOk && lengthSectors >= *geometrySize) return lengthSectors;

  // The length request failed or fell short of the geometry: a READ
  // CAPACITY answer is believed only when it lies inside the next cylinder.
  const std::uint64_t low = *geometrySize;
  const std::uint64_t high = CheckedAdd(low, cylinderSectors).value_or(UINT64_MAX);
  const std::uint64_t target0 = probe.readCapacity ? probe.readCapacity(0) : 0;
  const std::uint64_t target1 = probe.readCapacity ? probe.readCapacity(1) : 0;
  const auto inside = [&](std::uint64_t v) { return v > low && v < high; };
  if (inside(target0)) return target0;
  if (inside(target1)) return target1;
  return low;
}

CDiskDev::CDiskDev(int diskNumber) : diskNumber_(diskNumber) {
  openError_ = ENODEV;
  if (diskNumber < 0 || diskNumber >= kMaxDiskNumber) return;
  const std::vector<platform::WholeDiskEntry> disks = platform::ListWholeDisks();
  if (static_cast<std::size_t>(diskNumber) >= disks.size()) return;
  path_ = disks[static_cast<std::size_t>(diskNumber)].devPath;
  handle_ = platform::RawDevice::Open(path_, openError_);
}

CDiskDev::CDiskDev(const std::string& path) : diskNumber_(-1), path_(path) {
  handle_ = platform::RawDevice::Open(path_, openError_);
}

CDiskDev::CDiskDev(const std::string& path, ReadElsewhere) : diskNumber_(-1), path_(path) {}

CDiskDev::~CDiskDev() = default;

bool CDiskDev::IsOpen() const { return handle_ != nullptr; }

bool CDiskDev::GetGeometry(DiskGeometry& out) {
  out = DiskGeometry{};
  return handle_ && ReadGeometry(*handle_, out);
}

std::uint64_t CDiskDev::GetSectorCount() {
  if (!handle_) return 0;
  DiskLengthProbe probe;
  probe.geometryOk = ReadGeometry(*handle_, probe.geometry);
  probe.lengthOk = handle_->GetLength(probe.lengthBytes);
  // SG_IO addresses the device itself, not a target behind an adapter: the
  // device is asked once, as target 0, and target 1 never answers.
  probe.readCapacity = [this](int target) -> std::uint64_t {
    std::uint64_t sectors = 0;
    if (target != 0 || !handle_->ReadCapacity10(sectors)) return 0;
    return sectors;
  };
  sectorCount_ = ResolveDiskLength(probe);
  return sectorCount_;
}

bool CDiskDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  // The cached length bounds every read, so nothing is readable before
  // GetSectorCount has run once.
  if (firstSector >= sectorCount_) return false;
  if (count > sectorCount_ - firstSector) count = sectorCount_ - firstSector;
  return handle_ && handle_->ReadWholeSectors(buffer, firstSector, count, kSectorSize);
}

bool CDiskDev::QueryIdentity(DiskIdentity& out) {
  out = DiskIdentity{};
  platform::DeviceIdentity id;
  if (!handle_ || !handle_->QueryIdentity(id)) return false;
  out.busType = BusTypeOf(id.bus);
  busType_ = out.busType;
  out.busName = BusNameOf(out.busType);
  out.vendor = TrimIdentityText(id.vendor);
  out.product = TrimIdentityText(id.product);
  out.revision = TrimIdentityText(id.revision);
  out.serial = TrimIdentityText(id.serial);
  return true;
}

}  // namespace tarnwick
