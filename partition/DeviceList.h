// The two lists a user picks a source from: the machine's whole disks, and
// the volumes on them (every partition the disks' tables describe, every
// dynamic-disk volume, the floppy drives). Volumes are tied to where the
// system mounted them and described with the make and model of their disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/StorageDev.h"

namespace tarnwick {

// One disk of the machine, usable or not.
struct DiskListEntry {
  std::unique_ptr<CDiskDev> disk;  // null when the disk could not be opened
  std::string devicePath;          // "/dev/sdb"
  std::uint64_t lengthBytes = 0;   // true 64-bit length (from the kernel when not opened)
  std::string description;         // make and model, formatted as for volumes
  DiskIdentity identity;           // what the description was made of (empty parts when unknown)
  bool usb = false;
  // Disks that cannot be scanned stay listed with the reason; only usable
  // disks take part in the volume list.
  bool usable = false;
  std::string problem;     // why not usable: "cannot be opened: ...", "not a fixed or removable disk"
  int openError = 0;    // the system's error number when the disk could not be opened
  std::string mountPoint;  // where the whole disk itself is mounted (no partition table)
  std::filesystem::path sysDir;  // the disk's sysfs folder
};

struct DeviceExtent {
  std::uint64_t firstSector = 0;
  std::uint64_t sectorCount = 0;
  IStorageDev* disk = nullptr;  // not owned
};

inline constexpr std::size_t kMaxDeviceExtents = 32;
inline constexpr std::size_t kMaxDescriptionChars = 49;

enum DeviceListKind : int { kListPartition = 0, kListDynamic = 1 };

// One row of the volume list.
struct DeviceListEntry {
  std::unique_ptr<IStorageDev> device;  // partition window, dynamic volume or floppy volume
  int kind = kListPartition;
  int type = 7;                // FileSystemType code
  std::u16string label;
  // Linux has no drive letters: a volume is known by its mount point.
  std::string mountPoint;
  bool floppy = false;
  std::vector<DeviceExtent> extents;  // at most 32
  std::string description;
  bool usb = false;
  std::string volumePath;   // stable path (/dev/disk/by-uuid/...), empty when none
  // How the volume can be named as a source: its own block device when the
  // kernel made one ("/dev/sdb1"); else the disk's path with partitionIndex,
  // the row of that disk's partition table (1-based, 0 when not needed).
  std::string devicePath;
  int partitionIndex = 0;
  std::uint64_t firstSector = 0;  // on the disk, for partitions
  // The device-mapper device stacked on the partition (an unlocked
  // encrypted volume is read through it); empty when none.
  std::string mapperDevice;
};

using DiskList = std::vector<DiskListEntry>;
using VolumeList = std::vector<DeviceListEntry>;

// Where the lists are read from; tests point these at fake trees.
struct DeviceListSources {
  std::filesystem::path sysBlockDir = "/sys/block";
  std::string devDir = "/dev";
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
  std::filesystem::path byUuidDir = "/dev/disk/by-uuid";
  std::vector<std::string> floppies = {"/dev/fd0", "/dev/fd1"};
};

// Fills disks with the machine's whole disks (at most 32) in the platform's
// disk order; disks that cannot be opened or are not disks are listed as
// not usable, with the reason. A disk of any size is usable (up to 0.5,
// one larger than 2 TiB was not).
void EnumerateDisks(DiskList& disks, const DeviceListSources& sources = {});

// Fills volumes from the usable disks, the dynamic-disk database and the
// floppy drives; mounted volumes first, ordered by mount point, then the
// others in the order found.
void EnumerateVolumes(DiskList& disks, VolumeList& volumes, const DeviceListSources& sources = {});

// The description of a disk from its identity: vendor and product, plus
// the bus name when not ATA; at most 49 characters.
std::string DescribeDisk(const DiskIdentity& identity);

// Orders volumes: those with a mount point first, by mount point, then the
// others in their previous order.
void OrderVolumes(VolumeList& volumes);

// True when entry is mounted at mountPoint; false when it is mounted
// elsewhere; when it is not mounted, true when the first volume of the list
// mounted there shares disk space with it.
bool EntryMatchesLetter(const DeviceListEntry& entry, const std::string& mountPoint, const VolumeList& volumes);

}  // namespace tarnwick
