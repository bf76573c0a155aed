// Read-only access to a disk image file or a block device.
//
// The handle is opened O_RDONLY and never for writing. Reads go through
// pread, so they never move a file position that another reader shares and
// two threads may read one device at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Sysfs.h"

namespace tarnwick::platform {

// Geometry of a device. Heads and sectors per track come from the kernel
// where it gives them, else 255 x 63; cylinders are worked out from the
// length (the kernel's own cylinder field is only 16 bits wide).
struct RawGeometry {
  std::uint64_t cylinders = 0;
  std::uint32_t heads = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t bytesPerSector = 0;
  bool fromKernel = false;  // false: the 255 x 63 stand-in
  bool removable = false;   // the disk's sysfs "removable" (false for files)
};

class RawDevice {
 public:
  // Opens a regular file or a block device read-only. Folders, FIFOs,
  // sockets and character devices are refused without being opened
  // (error EISDIR or ENOTBLK); other failures give the open's errno.
  static std::unique_ptr<RawDevice> Open(const std::string& path, int& error);
  ~RawDevice();
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;

  bool IsBlockDevice() const { return block_; }

  // Reads up to length bytes at offset. False on an error of the system;
  // true otherwise, with transferred < length only at the end of the data.
  // Interrupted and partial reads are continued.
  bool ReadAt(void* buffer, std::size_t length, std::uint64_t offset, std::size_t& transferred) const;
  // Reads count whole sectors of sectorSize bytes from firstSector; true
  // only when all of them were transferred.
  bool ReadWholeSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count, std::uint32_t sectorSize) const;

  // Length in bytes: BLKGETSIZE64 for a block device, the size of a file.
  bool GetLength(std::uint64_t& bytes) const;

  // False only when the length cannot be had.
  bool GetGeometry(RawGeometry& out) const;

  // READ CAPACITY(10) sent through SG_IO: the capacity in 512-byte sectors
  // (last block address + 1, scaled when the device's blocks are larger).
  // False when the device does not answer (files, loop devices, partitions)
  // or answers 0xFFFFFFFF ("too big for this command").
  bool ReadCapacity10(std::uint64_t& sectors) const;

  // True for a block device that is a partition.
  bool IsPartition() const;

  // Identity of the whole disk behind a block device from sysfs; false for
  // files and devices the kernel does not describe.
  bool QueryIdentity(DeviceIdentity& out) const;

 private:
  RawDevice(int fd, bool block, dev_t device) : fd_(fd), block_(block), device_(device) {}

  int fd_;
  bool block_;
  dev_t device_;  // device number of a block device
};

}  // namespace tarnwick::platform
