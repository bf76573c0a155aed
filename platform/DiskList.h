// The machine's whole disks: the block devices of /sys/block that have a
// length, real disks first (sd*, nvme*n*, mmcblk*, vd*), then loop devices,
// each family in the kernel's own counting order (sdz before sdaa, loop2
// before loop10).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform {

struct WholeDiskEntry {
  std::string devPath;  // "/dev/sda"
  std::string sysName;  // "sda"
  std::uint64_t lengthBytes = 0;
};

std::vector<WholeDiskEntry> ListWholeDisks();

// The same list from another sysfs block folder and device folder (tests
// build a fake /sys/block).
std::vector<WholeDiskEntry> ListWholeDisksIn(const std::filesystem::path& sysBlockDir,
                                             const std::string& devDir);

// Family rank of a kernel disk name (0 sd, 1 nvme, 2 mmcblk, 3 vd, 4 loop);
// -1 for names that are not whole disks of a listed family (partitions,
// mmcblk0boot0, nvme0c0n1, zram0, ...).
int DiskFamilyOf(const std::string& name);

// Order of names inside a family: runs of digits compare as numbers, runs of
// letters shorter first, then alphabetically.
bool DiskNameLess(const std::string& a, const std::string& b);

}  // namespace tarnwick::platform
