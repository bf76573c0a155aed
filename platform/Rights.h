// Whether this user may read the machine's disks.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::platform {

struct DiskReadRights {
  bool root = false;                    // effective user 0
  std::vector<std::string> readable;    // whole disks the user may open for reading
  std::vector<std::string> unreadable;  // and those the user may not
  bool AllReadable() const { return root || unreadable.empty(); }
};

// Looks at every whole disk of the machine (loop devices aside: they are
// the user's own images): root reads them all; anyone else reads a disk when
// its owner, group (for example "disk") or mode lets them.
DiskReadRights CheckDiskReadRights();

// The first of the folders of PATH that holds an executable of that name;
// empty when none does.
std::string FindInPath(const std::string& name);

}  // namespace tarnwick::platform
