// Opening what the user names as SOURCE: a disk image file or a whole-disk
// block device opens as a CDiskDev, a partition block device as a
// CVolumeDevice. A disk image in a container format (EWF, VHD, VHDX, VMDK,
// QCOW) opens as a CContainerImageDev, a disk too. Every failure comes back as a code with a readable message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "storage/StorageDev.h"

namespace tarnwick {

enum class SourceError {
  kNone = 0,
  kNotFound,     // no such file or device
  kIsDirectory,  // a folder was named
  kUnreadable,   // exists, but cannot be opened or read (permissions, I/O)
  kEmpty,        // zero length
  kNotADevice,   // a socket, FIFO or character device
};

struct OpenedSource {
  std::unique_ptr<IStorageDev> device;  // null on failure
  SourceError error = SourceError::kNone;
  std::string message;  // for the user, e.g. "cannot open 'x.img': No such file or directory"
};

// A volume of dynamic disks is named "ldm:" + disk group + "/" + volume
// name (a file of that name, when one exists, is opened instead).
inline constexpr std::string_view kDynamicVolumePrefix = "ldm:";

OpenedSource OpenSource(const std::string& path);

}  // namespace tarnwick
