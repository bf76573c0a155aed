/*
 * Sorts the machine's whole disks by whether this user may read them, and looks a program up in
 * PATH; both ask access() and open or run nothing.
 */
#include "platform/Rights.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/DiskList.h"

namespace tarnwick::platform {

DiskReadRights CheckDiskReadRights() {
  DiskReadRights rights;
  rights.root = geteuid() == 0;
  for (const WholeDiskEntry& disk : ListWholeDisks()) {
    if (disk.sysName.starts_with("loop")) continue;
    // access() answers for this user with its groups, as open() would.
    if (rights.root || access(disk.devPath.c_str(), R_OK) == 0) {
      rights.readable.push_back(disk.devPath);
    } else {
      rights.unreadable.push_back(disk.devPath);
    }
  }
  return rights;
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // The last folder has no colon after it: substr above then takes all that is left, and the
    // emptied view ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry is skipped, not taken as the current folder.
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace tarnwick::platform
