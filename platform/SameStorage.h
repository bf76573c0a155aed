// Whether a destination folder lies on the storage being recovered: the
// same image file, the same block device, or a partition of the same disk.
// Writing there could overwrite the very sectors that hold lost files.
#pragma once

#include <string>

namespace tarnwick::platform {

// True when dest (which need not exist yet: its nearest existing folder is
// asked) is stored on source. what, when given, says how ("is the source
// image", "is on /dev/sdb1, a partition of the source disk", ...).
bool DestinationOnSource(const std::string& source, const std::string& dest, std::string* what = nullptr);

}  // namespace tarnwick::platform
