// What a path names, asked without opening it: a regular file, a block
// device (whole disk or partition), a folder or something else. Opening a
// FIFO or a character device can block or have side effects, so callers
// look first and open only files and block devices.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::platform {

enum class PathKind {
  kMissing,      // stat failed; error says why
  kFile,         // regular file (a disk image)
  kBlockDevice,  // block device: a whole disk or a partition
  kDirectory,
  kOther,        // FIFO, socket, character device
};

struct PathInfo {
  PathKind kind = PathKind::kMissing;
  int error = 0;                  // errno of a failed stat
  std::uint64_t fileSize = 0;     // bytes, for regular files
  bool isPartition = false;       // block device that is a partition of a disk
};

// Follows symbolic links, as opening the path would.
PathInfo InspectPath(const std::string& path);

// Readable text for an errno value ("No such file or directory").
std::string ErrorText(int error);

}  // namespace tarnwick::platform
