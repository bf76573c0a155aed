#include <cctype>
#include <cerrno>
#include <cstdint>

#include "core/ByteView.h"
#include "platform/RawDevice.h"
#include "storage/StorageDev.h"

namespace tarnwick {

CVolumeDevice::CVolumeDevice(char driveLetter) {
  openError_ = ENOENT;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  if (letter < 'A' || letter > 'Z') return;
  // The path a lettered drive has where drives have letters. Nothing on this
  // system answers to it, and it is not tried as a file name (that would
  // open whatever file of that name the working folder holds), so the
  // volume stays closed.
  driveLetter_ = letter;
  path_ = std::string("\\\\.\\") + letter + ":";
}

CVolumeDevice::CVolumeDevice(const std::string& path) { OpenPath(path); }

CVolumeDevice::~CVolumeDevice() = default;

bool CVolumeDevice::OpenPath(const std::string& path) {
  CVolumeDevice::Close();
  path_ = path;
  handle_ = platform::RawDevice::Open(path_, openError_);
  return handle_ != nullptr;
}

bool CVolumeDevice::Close() {
  handle_.reset();
  return true;
}

bool CVolumeDevice::IsOpen() const { return handle_ != nullptr; }

int CVolumeDevice::GetMediaType() {
  platform::RawGeometry g;
  if (!handle_ || !handle_->GetGeometry(g)) return 0;
  // A partition answers for the disk it lies on; an image file reads like a
  // fixed disk.
  return handle_->IsBlockDevice() && g.removable ? kMediaRemovable : kMediaFixed;
}

std::uint64_t CVolumeDevice::GetSectorCount() {
  if (presetSectorCount_ != 0) return presetSectorCount_;
  std::uint64_t bytes = 0;
  if (!handle_ || !handle_->GetLength(bytes)) return 0;
  return bytes / kSectorSize;
}

bool CVolumeDevice::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  // No bounds check: a read past the end comes back short and fails whole.
  return handle_ && handle_->ReadWholeSectors(buffer, firstSector, count, kSectorSize);
}

}  // namespace tarnwick
