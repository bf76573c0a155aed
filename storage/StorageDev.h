// IStorageDev: the one interface through which every sector is read, and its
// plain implementations (whole disk or image, volume, probe window, partition
// window). Devices only ever read: every handle is opened read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

namespace platform {
class RawDevice;
enum class Bus;
}  // namespace platform

inline constexpr std::uint32_t kSectorSize = 512;

// Kind codes returned by GetDeviceKind (2 is not used).
enum StorageDevKind : int {
  kDevKindDisk = 0,
  kDevKindPartition = 1,
  kDevKindVolume = 3,
  kDevKindCached = 4,
  kDevKindDynamic = 5,
};

class IStorageDev {
 public:
  // Reads count sectors starting at firstSector into buffer (count * 512
  // bytes). True when all requested sectors were transferred; the buffer's
  // content after a false result is undefined.
  virtual bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) = 0;
  // Length in 512-byte sectors; 0 when unknown or not open.
  virtual std::uint64_t GetSectorCount() = 0;
  virtual int GetDeviceKind() const = 0;
  virtual ~IStorageDev() = default;
};

// Drive geometry as the disk reports it (or the 255 x 63 stand-in).
struct DiskGeometry {
  std::uint64_t cylinders = 0;
  int mediaType = 0;  // 11 removable, 12 fixed, 0 unknown
  std::uint32_t tracksPerCylinder = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t bytesPerSector = 0;
};

// Media type codes of the drive geometry.
inline constexpr int kMediaRemovable = 11;
inline constexpr int kMediaFixed = 12;

// What QueryIdentity reports. Texts are trimmed and at most 259 characters.
struct DiskIdentity {
  std::uint32_t busType = 0;
  std::string vendor;
  std::string product;
  std::string revision;
  std::string serial;
  std::string busName;  // from the bus type; empty for codes without a name
};

// Bus type codes (beyond the classic table: 12 SD, 13 MMC, 17 NVMe).
enum BusType : std::uint32_t {
  kBusUnknown = 0,
  kBusScsi = 1,
  kBusAtapi = 2,
  kBusAta = 3,
  kBus1394 = 4,
  kBusSsa = 5,
  kBusFibre = 6,
  kBusUsb = 7,
  kBusRaid = 8,
  kBusSd = 12,
  kBusMmc = 13,
  kBusNvme = 17,
};

// Bus type code of a bus as the platform names it.
std::uint32_t BusTypeOf(platform::Bus bus);

// Bus name for a bus type code ("USB Device" for 7, ...); empty when none.
const char* BusNameOf(std::uint32_t busType);

// Blank trimming of identity texts: a run of two or more blanks ends the
// text, leading blanks are skipped; the result is cut to 259 characters.
std::string TrimIdentityText(const std::string& text);

// Length resolution of a disk from what the platform could tell: the length
// request when it covers the geometry, else a READ CAPACITY(10) answer that
// lies inside the next cylinder, else the geometry size. Never cut to 32 bits.
struct DiskLengthProbe {
  bool geometryOk = false;
  DiskGeometry geometry;
  bool lengthOk = false;
  std::uint64_t lengthBytes = 0;
  // READ CAPACITY(10) replies (last LBA + 1) of target 0 and target 1; 0 = none.
  // Only asked for when the length request failed or fell short of the geometry.
  std::function<std::uint64_t(int target)> readCapacity;
};
std::uint64_t ResolveDiskLength(const DiskLengthProbe& probe);

// A whole disk, or a disk image file (which is read like a disk).
class CDiskDev : public IStorageDev {
 public:
  // The diskNumber-th whole disk of this machine, 0..31, in the order of the
  // platform's disk list; any other number leaves the device closed.
  explicit CDiskDev(int diskNumber);
  // A disk image file or a whole-disk block device, opened read-only.
  explicit CDiskDev(const std::string& path);
  ~CDiskDev() override;
  CDiskDev(const CDiskDev&) = delete;
  CDiskDev& operator=(const CDiskDev&) = delete;

  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override;
  int GetDeviceKind() const override { return kDevKindDisk; }
  virtual std::uint32_t GetBusType() const { return busType_; }

  virtual bool IsOpen() const;
  virtual bool GetGeometry(DiskGeometry& out);
  // Fills identity (cleared first); false when the device gives none.
  virtual bool QueryIdentity(DiskIdentity& out);
  int GetDiskNumber() const { return diskNumber_; }
  const std::string& GetPath() const { return path_; }
  // errno of a failed open (0 when open).
  int GetOpenError() const { return openError_; }

 protected:
  // A disk image whose sectors another reader supplies (a container file):
  // nothing is opened here, and the subclass answers every read.
  struct ReadElsewhere {};
  CDiskDev(const std::string& path, ReadElsewhere);

 private:
  std::unique_ptr<platform::RawDevice> handle_;
  std::uint32_t busType_ = 0;
  int diskNumber_ = 0;
  std::uint64_t sectorCount_ = 0;
  std::string path_;
  int openError_ = 0;
};

// A volume: a partition block device, or (on systems with drive letters) a
// lettered drive. Reads past its end fail as a whole.
class CVolumeDevice : public IStorageDev {
 public:
  // Builds "\\.\X:" for a letter A-Z (upper-cased) and opens it; other
  // characters leave the volume closed.
  explicit CVolumeDevice(char driveLetter);
  explicit CVolumeDevice(const std::string& path);
  ~CVolumeDevice() override;
  CVolumeDevice(const CVolumeDevice&) = delete;
  CVolumeDevice& operator=(const CVolumeDevice&) = delete;

  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override;
  int GetDeviceKind() const override { return kDevKindVolume; }

  virtual bool OpenPath(const std::string& path);
  virtual bool Close();

  bool IsOpen() const;
  // Media type code of the drive geometry; 0 when closed or unknown.
  int GetMediaType();
  // Set by the device list when a volume stands in for a partition; 0 asks
  // the platform for the length.
  void SetPresetSectorCount(std::uint64_t count) { presetSectorCount_ = count; }
  char GetDriveLetter() const { return driveLetter_; }
  const std::string& GetPath() const { return path_; }
  int GetOpenError() const { return openError_; }

 private:
  std::uint64_t presetSectorCount_ = 0;
  std::unique_ptr<platform::RawDevice> handle_;
  char driveLetter_ = 0;
  std::string path_;
  int openError_ = 0;
};

// Unchecked window at an offset of a parent (used while probing a file
// system on a partition that has no device of its own yet).
class CVolumeDev : public IStorageDev {
 public:
  CVolumeDev(IStorageDev* parent, std::uint64_t offset) : offset_(offset), parent_(parent) {}
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override;
  int GetDeviceKind() const override { return kDevKindVolume; }

 private:
  std::uint64_t offset_;
  IStorageDev* parent_;  // not owned
};

// Checked window [firstSector, firstSector + count) of a parent device.
class CPartitionDevice : public IStorageDev {
 public:
  CPartitionDevice(IStorageDev* parent, std::uint64_t firstSector, std::uint64_t sectorCount)
      : parent_(parent), firstSector_(firstSector), sectorCount_(sectorCount) {}
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override;
  int GetDeviceKind() const override { return kDevKindPartition; }

  std::uint64_t GetFirstSector() const { return firstSector_; }
  IStorageDev* GetParent() const { return parent_; }
  // A device that answers every read and length query in place of the
  // window (sector numbers passed through unchanged); owned from then on.
  void SetOverrideDevice(std::unique_ptr<IStorageDev> device) { overrideDevice_ = std::move(device); }
  IStorageDev* GetOverrideDevice() const { return overrideDevice_.get(); }

 private:
  IStorageDev* parent_;  // not owned
  std::uint64_t firstSector_;
  std::uint64_t sectorCount_;
  std::unique_ptr<IStorageDev> overrideDevice_;
};

}  // namespace tarnwick
