#include "platform/PathInfo.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/Sysfs.h"

namespace tarnwick::platform {

PathInfo InspectPath(const std::string& path) {
  PathInfo info;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    info.error = errno;
    return info;
  }
  if (S_ISREG(st.st_mode)) {
    info.kind = PathKind::kFile;
    info.fileSize = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  } else if (S_ISBLK(st.st_mode)) {
    info.kind = PathKind::kBlockDevice;
    info.isPartition = SysfsIsPartition(st.st_rdev);
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = PathKind::kDirectory;
  } else {
    info.kind = PathKind::kOther;
  }
  return info;
}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace tarnwick::platform
