#include "partition/DeviceList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/ByteView.h"
#include "core/Text.h"
#include "partition/DynamicVolumeList.h"
#include "partition/PartitionTable.h"
#include "platform/DiskList.h"
#include "platform/MountTable.h"
#include "platform/PathInfo.h"
#include "platform/Sysfs.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDisks = 32;

std::string OpenHint(int error) {
  if ((error == EACCES || error == EPERM) && geteuid() != 0)
    return " (run as root, or as a member of the group that owns the device)";
  if (error == ENOMEDIUM) return " (no medium: insert the card)";
  return {};
}

// Device number of a sysfs block folder ("dev" holds "MAJ:MIN"); 0 when none.
dev_t DevOfSysDir(const fs::path& dir) {
  const std::optional<std::string> text = platform::ReadSysfsText(dir / "dev");
  dev_t dev = 0;
  return text && platform::ParseDevNumbers(*text, dev) ? dev : 0;
}

// A loop device has no identity of its own: the file behind it describes it.
std::string DescribeLoop(const fs::path& sysDir) {
  const std::string backing = platform::ReadSysfsText(sysDir / "loop" / "backing_file").value_or(std::string());
  return backing.empty() ? std::string() : "loop: " + backing;
}

// A disk's description from its sysfs folder (a disk not opened, or an
// image standing in for one).
std::string DescribeFromSysfs(const fs::path& sysDir, bool& usb, DiskIdentity& identity) {
  usb = false;
  platform::DeviceIdentity id;
  std::string text;
  if (platform::ReadDiskIdentity(sysDir, id)) {
    identity.busType = BusTypeOf(id.bus);
    identity.busName = BusNameOf(identity.busType);
    identity.vendor = TrimIdentityText(id.vendor);
    identity.product = TrimIdentityText(id.product);
    usb = identity.busType == kBusUsb;
    text = DescribeDisk(identity);
  }
  return text.empty() ? DescribeLoop(sysDir) : text;
}

std::string DescribeOpened(CDiskDev& disk, const fs::path& sysDir, bool& usb, DiskIdentity& identity) {
  if (!disk.QueryIdentity(identity)) {
    identity = {};
    return DescribeFromSysfs(sysDir, usb, identity);
  }
  usb = identity.busType == kBusUsb;
  const std::string text = DescribeDisk(identity);
  return text.empty() ? DescribeLoop(sysDir) : text;
}

// What stands in for the mount manager on Linux: the kernel's own partitions
// of a disk, the mount table and the stable links.
struct KernelNames {
  std::vector<platform::KernelPartition> partitions;
  const std::vector<platform::MountEntry>* mounts = nullptr;
  dev_t diskDev = 0;
  std::string diskPath;
  fs::path diskSysDir;
  const DeviceListSources* sources = nullptr;
};

// Ties a partition to its names: the kernel partition of the same first
// sector (or, for a file system on the whole disk, the disk itself) gives
// the block device, its mount point and its stable link. A partition the
// kernel did not make is named by the disk and its row in the table.
void AssignMountPoints(const KernelNames& names, PartitionEntry& entry, DeviceListEntry& row, int index) {
  row.devicePath = names.diskPath;
  row.partitionIndex = index;
  dev_t dev = 0;
  fs::path sysDir;
  for (const platform::KernelPartition& p : names.partitions) {
    if (p.firstSector == entry.firstSector) {
      dev = p.device;
      sysDir = p.sysDir;
      row.devicePath = p.devPath;
      row.partitionIndex = 0;
      break;
    }
  }
  if (dev == 0 && entry.firstSector == 0 && names.partitions.empty()) {
    dev = names.diskDev;
    sysDir = names.diskSysDir;
    row.partitionIndex = 0;
  }
  if (dev == 0) return;
  row.mountPoint = platform::MountPointOf(*names.mounts, dev);
  row.volumePath = platform::StableDevicePath(dev, names.sources->byUuidDir);
  row.mapperDevice = platform::DeviceMapperHolder(sysDir, names.sources->devDir);
  entry.mountPoint = FromUtf8(row.mountPoint);
  entry.volumePath = FromUtf8(row.volumePath);
}

void AddDiskVolumes(DiskListEntry& d, const std::vector<platform::MountEntry>& mounts,
                    const DeviceListSources& sources, VolumeList& volumes) {
  PartitionEntryList entries;
  if (CPartitionTableAnalyze::AnalyzePartitionTable(*d.disk, entries) == 0) return;
  KernelNames names;
  names.partitions = platform::ListKernelPartitions(d.sysDir, sources.devDir);
  names.mounts = &mounts;
  names.diskDev = DevOfSysDir(d.sysDir);
  names.diskPath = d.devicePath;
  names.diskSysDir = d.sysDir;
  names.sources = &sources;
  int index = 0;
  for (std::unique_ptr<PartitionEntry>& entry : entries) {
    ++index;
    if (!entry->device) continue;
    DeviceListEntry row;
    AssignMountPoints(names, *entry, row, index);
    row.kind = kListPartition;
    row.type = entry->type;
    row.label = entry->label;
    row.firstSector = entry->device->GetFirstSector();
    row.extents.push_back({entry->device->GetFirstSector(), entry->device->GetSectorCount(), d.disk.get()});
    row.description = d.description;
    row.usb = d.usb;
    row.device = std::move(entry->device);
    volumes.push_back(std::move(row));
  }
}

// Floppy drives: fd0, then fd1, stopping at the first without a disk.
void AddFloppies(const DeviceListSources& sources, VolumeList& volumes) {
  for (const std::string& path : sources.floppies) {
    auto device = std::make_unique<CVolumeDevice>(path);
    if (!device->IsOpen() || device->GetSectorCount() == 0) return;
    DeviceListEntry row;
    row.floppy = true;
    row.type = kFsUnknown;
    row.devicePath = path;
    FileSystemProbe probe;
    if (CPartitionTableAnalyze::DetectFileSystem(*device, 0, probe)) {
      row.type = probe.type;
      row.label = probe.label.substr(0, kMaxProbeLabelLength);
    }
    row.device = std::move(device);
    volumes.push_back(std::move(row));
  }
}

// An unlocked encrypted partition is read through the device-mapper device
// on it, which shows the decrypted sectors numbered from the volume's start.
void ApplyDecryptedViews(const std::vector<platform::MountEntry>& mounts, VolumeList& volumes) {
  for (DeviceListEntry& row : volumes) {
    if (row.type != kFsBitLocker || row.mapperDevice.empty() || !row.device ||
        row.device->GetDeviceKind() != kDevKindPartition)
      continue;
    auto view = std::make_unique<CVolumeDevice>(row.mapperDevice);
    if (!view->IsOpen()) continue;
    FileSystemProbe probe;
    if (CPartitionTableAnalyze::DetectFileSystem(*view, 0, probe)) {
      row.type = probe.type;
      row.label = probe.label.substr(0, kMaxProbeLabelLength);
      if (probe.type == kFsNtfs && probe.sectorsPerCluster != 0)
        view->SetPresetSectorCount(probe.sectorCount / probe.sectorsPerCluster * probe.sectorsPerCluster);
    }
    struct stat st {};
    if (stat(row.mapperDevice.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      const std::string mounted = platform::MountPointOf(mounts, st.st_rdev);
      if (!mounted.empty()) row.mountPoint = mounted;
    }
    static_cast<CPartitionDevice*>(row.device.get())->SetOverrideDevice(std::move(view));
  }
}

bool Overlap(const DeviceExtent& a, const DeviceExtent& b) {
  if (a.disk == nullptr || a.disk != b.disk) return false;
  return a.firstSector < b.firstSector + b.sectorCount && b.firstSector < a.firstSector + a.sectorCount;
}

}  // namespace

std::string DescribeDisk(const DiskIdentity& identity) {
  // Identity texts may keep one trailing blank of their padding ("SanDisk "),
  // which would double the blank between the parts.
  const auto bare = [](std::string t) {
    t.resize(t.find_last_not_of(' ') == std::string::npos ? 0 : t.find_last_not_of(' ') + 1);
    return t;
  };
  const std::string vendor = identity.vendor.starts_with("(") ? std::string() : bare(identity.vendor);
  const std::string product = bare(identity.product);
  const bool ata = identity.busType == kBusAta;
  std::string text;
  if (!vendor.empty())
    text = ata ? vendor + " " + product : vendor + " " + product + " " + identity.busName;
  else
    text = ata ? product : product + " " + identity.busName;
  // Missing parts leave blanks at the ends; so can the cut.
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  text = text.substr(begin, kMaxDescriptionChars);
  text.resize(text.find_last_not_of(' ') + 1);
  return text;
}

void EnumerateDisks(DiskList& disks, const DeviceListSources& sources) {
  const std::vector<platform::MountEntry> mounts = platform::ReadMountTable(sources.mountInfo);
  std::size_t count = 0;
  for (const platform::WholeDiskEntry& w : platform::ListWholeDisksIn(sources.sysBlockDir, sources.devDir)) {
    if (count++ == kMaxDisks) break;
    DiskListEntry d;
    d.devicePath = w.devPath;
    d.sysDir = sources.sysBlockDir / w.sysName;
    d.lengthBytes = w.lengthBytes;
    const dev_t dev = DevOfSysDir(d.sysDir);
    if (dev != 0) d.mountPoint = platform::MountPointOf(mounts, dev);
    auto disk = std::make_unique<CDiskDev>(w.devPath);
    if (!disk->IsOpen()) {
      d.description = DescribeFromSysfs(d.sysDir, d.usb, d.identity);
      d.problem = "cannot be opened: " + platform::ErrorText(disk->GetOpenError()) + OpenHint(disk->GetOpenError());
      d.openError = disk->GetOpenError();
      disks.push_back(std::move(d));
      continue;
    }
    d.description = DescribeOpened(*disk, d.sysDir, d.usb, d.identity);
    DiskGeometry geometry;
    const bool geometryOk = disk->GetGeometry(geometry);
    const std::uint64_t sectors = disk->GetSectorCount();
    // The true 64-bit length (never a 32-bit sector count), of 512-byte
    // sectors whatever the disk's logical sector size: a disk of 4 KiB
    // sectors is not eight times its size. Every size is scanned: sector
    // numbers and counts are 64-bit throughout.
    const std::optional<std::uint64_t> bytes = CheckedMul(sectors, std::uint64_t{kSectorSize});
    if (bytes) d.lengthBytes = *bytes;
    if (!geometryOk || (geometry.mediaType != kMediaFixed && geometry.mediaType != kMediaRemovable)) {
      d.problem = "not a fixed or removable disk";
    } else if (!bytes) {
      d.problem = "cannot be read: its length does not fit in 64 bits";
    } else if (sectors == 0) {
      d.problem = "cannot be read: no length";
    } else {
      d.usable = true;
      d.disk = std::move(disk);
    }
    disks.push_back(std::move(d));
  }
}

void EnumerateVolumes(DiskList& disks, VolumeList& volumes, const DeviceListSources& sources) {
  const bool anyUsable = std::any_of(disks.begin(), disks.end(), [](const DiskListEntry& d) { return d.usable; });
  if (!anyUsable) return;
  const std::vector<platform::MountEntry> mounts = platform::ReadMountTable(sources.mountInfo);
  for (DiskListEntry& d : disks)
    if (d.usable && d.disk) AddDiskVolumes(d, mounts, sources, volumes);
  AddDynamicVolumes(disks, volumes);
  AddFloppies(sources, volumes);
  ApplyDecryptedViews(mounts, volumes);
  OrderVolumes(volumes);
}

void OrderVolumes(VolumeList& volumes) {
  std::stable_sort(volumes.begin(), volumes.end(), [](const DeviceListEntry& a, const DeviceListEntry& b) {
    if (a.mountPoint.empty() != b.mountPoint.empty()) return !a.mountPoint.empty();
    return a.mountPoint < b.mountPoint;
  });
}

bool EntryMatchesLetter(const DeviceListEntry& entry, const std::string& mountPoint, const VolumeList& volumes) {
  if (!entry.mountPoint.empty()) return entry.mountPoint == mountPoint;
  for (const DeviceListEntry& other : volumes) {
    if (other.mountPoint != mountPoint) continue;
    for (const DeviceExtent& a : entry.extents)
      for (const DeviceExtent& b : other.extents)
        if (Overlap(a, b)) return true;
    return false;
  }
  return false;
}

}  // namespace tarnwick
