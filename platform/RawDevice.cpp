/*
 * Opens an image file or block device read-only and reports its data, length, geometry and
 * identity through one descriptor. Open checks the type by path, then again on the open
 * descriptor, so an existing RawDevice holds a regular file or a block device. ReadWholeSectors
 * relies on ReadAt, and GetGeometry on GetLength. ReadCapacity10, IsPartition and QueryIdentity
 * return false for a file without asking the system.
 */
#include "platform/RawDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/ByteView.h"

namespace tarnwick::platform {

namespace {

// Heads and sectors per track when the device tells none (image files, loop
// devices): the usual translation of large disks.
constexpr std::uint32_t kStandInHeads = 255;
constexpr std::uint32_t kStandInSectorsPerTrack = 63;
constexpr std::uint32_t kSector = 512;

bool IsReadable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

}  // namespace

std::unique_ptr<RawDevice> RawDevice::Open(const std::string& path, int& error) {
  error = 0;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
    return nullptr;
  }
  if (!IsReadable(st)) {
    error = ENOTBLK;
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting should the path have been swapped
  // for a FIFO since the look above; it is cleared once the type is checked.
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  // The path may name another object by now, but the descriptor cannot change. This second look
  // also supplies the block flag and device number kept below.
  if (fstat(fd, &st) != 0 || !IsReadable(st)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : ENOTBLK;
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    close(fd);
    return nullptr;
  }
  const bool block = S_ISBLK(st.st_mode);
  return std::unique_ptr<RawDevice>(new RawDevice(fd, block, block ? st.st_rdev : 0));
}

RawDevice::~RawDevice() { close(fd_); }

bool RawDevice::ReadAt(void* buffer, std::size_t length, std::uint64_t offset,
                       std::size_t& transferred) const {
  transferred = 0;
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // Subtracting keeps the test itself from wrapping, and offset + transferred then fits off_t in
  // the loop. With offset 100 below the maximum, a length of 200 is refused with EOVERFLOW before
  // anything is read.
  if (offset > kMaxOffset || length > kMaxOffset - offset) {
    errno = EOVERFLOW;
    return false;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  while (transferred < length) {
    const ssize_t n = pread(fd_, out + transferred, length - transferred,
                            static_cast<off_t>(offset + transferred));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;  // end of the file or device
    transferred += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawDevice::GetLength(std::uint64_t& bytes) const {
  bytes = 0;
  // fstat gives no usable size for a block device, so the kernel is asked for it.
  if (block_) return ioctl(fd_, BLKGETSIZE64, &bytes) == 0;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size < 0) return false;
  bytes = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool RawDevice::GetGeometry(RawGeometry& out) const {
  out = RawGeometry{};
  std::uint64_t length = 0;
  if (!GetLength(length)) return false;
  out.heads = kStandInHeads;
  out.sectorsPerTrack = kStandInSectorsPerTrack;
  out.bytesPerSector = kSector;
  if (block_) {
    struct hd_geometry geo {};
    if (ioctl(fd_, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
      out.heads = geo.heads;
      out.sectorsPerTrack = geo.sectors;
      out.fromKernel = true;
    }
    int logical = 0;
    if (ioctl(fd_, BLKSSZGET, &logical) == 0 && logical > 0)
      out.bytesPerSector = static_cast<std::uint32_t>(logical);
    const std::optional<std::string> removable = ReadSysfsText(SysfsWholeDiskDir(device_) / "removable");
    out.removable = removable && *removable == "1";
  }
  // A 1 GiB image has 2097152 sectors; divided by 255 * 63 = 16065 that gives 130 cylinders, the
  // part cylinder at the end being dropped. The product is formed in 64 bits.
  out.cylinders = length / kSector / (static_cast<std::uint64_t>(out.heads) * out.sectorsPerTrack);
  return true;
}

bool RawDevice::ReadCapacity10(std::uint64_t& sectors) const {
  sectors = 0;
  if (!block_) return false;
  unsigned char cdb[10] = {0x25};
  unsigned char data[8] = {};
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.mx_sb_len = sizeof sense;
  io.dxfer_len = sizeof data;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = 4000;  // milliseconds
  // Success here says only that the request was carried through; how the device answered is in
  // io.info and io.resid.
  if (ioctl(fd_, SG_IO, &io) != 0) return false;
  // Only a clean reply that filled all eight bytes counts.
  if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.resid != 0) return false;
  const ByteView reply(data, sizeof data);
  const std::uint32_t lastBlock = reply.be32(0).value_or(0);
  const std::uint32_t blockLength = reply.be32(4).value_or(0);
  if (lastBlock == 0xFFFFFFFFu) return false;
  std::uint64_t blocks = static_cast<std::uint64_t>(lastBlock) + 1;
  // A device that gives no block length is taken to count 512-byte blocks.
  if (blockLength != 0 && blockLength != kSector) {
    // Block lengths such as 520 have no whole number of 512-byte sectors and are refused. With
    // last block 999 and 4096-byte blocks, 1000 * 8 gives 8000 sectors.
    if (blockLength % kSector != 0) return false;
    blocks *= blockLength / kSector;  // at most 2^32 * 2^23: fits
  }
  sectors = blocks;
  return true;
}

bool RawDevice::IsPartition() const { return block_ && SysfsIsPartition(device_); }

bool RawDevice::QueryIdentity(DeviceIdentity& out) const {
  out = DeviceIdentity{};
  if (!block_) return false;
  return ReadDiskIdentity(SysfsWholeDiskDir(device_), out);
}

bool RawDevice::ReadWholeSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count,
                                 std::uint32_t sectorSize) const {
  // The buffer must hold count * sectorSize bytes. A product that does not fit is refused before
  // any read.
  const std::optional<std::uint64_t> bytes = CheckedMul(count, sectorSize);
  const std::optional<std::uint64_t> offset = CheckedMul(firstSector, sectorSize);
  if (!bytes || !offset || *bytes > SIZE_MAX) return false;
  std::size_t transferred = 0;
  if (!ReadAt(buffer, static_cast<std::size_t>(*bytes), *offset, transferred)) return false;
  // ReadAt also succeeds at the end of the data: if 4096 bytes are wanted and 3000 remain, it
  // returns true and this comparison turns that into false.
  return transferred == *bytes;
}

}  // namespace tarnwick::platform
