// Where block devices are mounted, and the other names the system gives
// them: the mount table of this process (/proc/self/mountinfo), the stable
// links under /dev/disk/by-uuid, the partitions the kernel made of a disk,
// and the device-mapper devices stacked on a partition.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform {

// "8:17" (as mountinfo and sysfs "dev" files write it) → device number;
// false when malformed.
bool ParseDevNumbers(const std::string& text, dev_t& out);

struct MountEntry {
  dev_t device = 0;         // st_dev of the mounted file system (major:minor column)
  std::string mountPoint;   // unescaped
  std::string source;       // what it was mounted from (unescaped), e.g. "/dev/sdb1"
};

// The mount table in mountinfo format; empty when unreadable.
std::vector<MountEntry> ReadMountTable(const std::filesystem::path& file = "/proc/self/mountinfo");

// The first mount point (in table order) of the block device devPath whose
// device number is device: a mount whose device number is that number, or
// whose source names the same block device (FUSE mounts carry their own
// device numbers). Empty when it is not mounted.
std::string MountPointOf(const std::vector<MountEntry>& table, dev_t device);

// A stable path of block device number device: the first link of linkDir
// (sorted by name) that resolves to it, e.g. "/dev/disk/by-uuid/1234-ABCD".
// Empty when there is none (no such folder without udev).
std::string StableDevicePath(dev_t device, const std::filesystem::path& linkDir = "/dev/disk/by-uuid");

// A partition the kernel made of a whole disk.
struct KernelPartition {
  std::string devPath;          // "/dev/sdb1"
  dev_t device = 0;
  std::uint64_t firstSector = 0;  // in 512-byte sectors, on the disk
  std::uint64_t sectorCount = 0;
  std::filesystem::path sysDir;   // its sysfs folder
};

// The partitions under the sysfs folder of a whole disk (the folders holding
// "partition"), device paths built in devDir. Sorted by first sector.
std::vector<KernelPartition> ListKernelPartitions(const std::filesystem::path& diskSysDir,
                                                  const std::string& devDir = "/dev");

// The device-mapper device stacked on a block device (a "dm-N" entry of its
// sysfs "holders" folder), as devDir + "/dm-N"; empty when none.
std::string DeviceMapperHolder(const std::filesystem::path& blockSysDir, const std::string& devDir = "/dev");

}  // namespace tarnwick::platform
