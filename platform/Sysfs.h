// Reading the kernel's description of block devices under /sys: attribute
// texts, the folder of a device number, and the identity of a disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::platform {

// Text of a sysfs attribute with one trailing newline removed (blanks are
// kept: callers trim identity texts their own way). nullopt when unreadable.
std::optional<std::string> ReadSysfsText(const std::filesystem::path& file);

// The sysfs folder of a block device number (/sys/dev/block/MAJ:MIN,
// resolved); empty when the kernel has none.
std::filesystem::path SysfsBlockDir(dev_t device);

// The folder of the whole disk a block device belongs to: the device's own
// folder for a disk, its parent for a partition. Empty when none.
std::filesystem::path SysfsWholeDiskDir(dev_t device);

// True when the block device is a partition (its folder has "partition").
bool SysfsIsPartition(dev_t device);

// The bus a disk hangs on, as far as its place in the device tree tells.
enum class Bus {
  kUnknown,  // loop, virtio-blk, anything not recognised
  kScsi,
  kAta,
  k1394,
  kFibre,
  kUsb,
  kSd,
  kMmc,
  kNvme,
};

// Identity texts of a disk as the kernel has them (only the trailing
// newline removed). Texts the device does not give stay empty.
struct DeviceIdentity {
  Bus bus = Bus::kUnknown;
  std::string vendor;
  std::string product;
  std::string revision;
  std::string serial;
};

// Identity of the whole disk in sysfs folder diskDir. False when the folder
// does not exist.
bool ReadDiskIdentity(const std::filesystem::path& diskDir, DeviceIdentity& out);

// Serial number from a SCSI unit serial number page (VPD page 0x80) as the
// kernel stores it in "vpd_pg80"; empty when the page is malformed.
std::string SerialFromVpdPage80(const std::string& page);

// Bus of a disk from its resolved sysfs folder and kernel name (and, for
// memory cards, the card type text "SD" / "MMC").
Bus BusFromSysfsPath(const std::filesystem::path& resolvedDiskDir, const std::string& cardType);

}  // namespace tarnwick::platform
