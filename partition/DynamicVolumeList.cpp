/*
 * Hands the usable disks to OpenDynamicVolumes as plain pointers and appends one row for each
 * volume that comes back. The disks a volume names as members are looked up in the disk list
 * again, since descriptions and the USB flag are kept there.
 */
#include "partition/DynamicVolumeList.h"

#include <algorithm>

#include "partition/PartitionTable.h"
#include "storage/DynamicVolume.h"
#include "storage/OpenSource.h"

namespace tarnwick {

void AddDynamicVolumes(DiskList& disks, VolumeList& volumes) {
  std::vector<IStorageDev*> devices;
  for (DiskListEntry& d : disks)
    if (d.usable && d.disk) devices.push_back(d.disk.get());
  if (devices.empty()) return;
  const auto entryOf = [&](const IStorageDev* disk) -> const DiskListEntry* {
    for (const DiskListEntry& d : disks)
      if (d.disk.get() == disk) return &d;
    return nullptr;
  };
  for (std::unique_ptr<IDynamicDevice>& volume : OpenDynamicVolumes(devices)) {
    DeviceListEntry row;
    row.kind = kListDynamic;
    std::vector<Member> members;
    volume->GetMemberDisks(members);
    std::vector<const DiskListEntry*> memberDisks;
    for (const Member& m : members) {
      // Past kMaxDeviceExtents the extent is dropped but the loop goes on, so later members still
      // add their disk.
      if (row.extents.size() < kMaxDeviceExtents) row.extents.push_back({m.firstSector, m.sectorCount, m.disk});
      const DiskListEntry* d = m.disk ? entryOf(m.disk) : nullptr;
      // Members on disks A, B, A give "A;B": each disk counts once, in order of first appearance.
      if (d && std::find(memberDisks.begin(), memberDisks.end(), d) == memberDisks.end()) memberDisks.push_back(d);
    }
    for (const DiskListEntry* d : memberDisks) {
      if (!row.description.empty()) row.description += ";";
      row.description += d->description;
      row.usb = row.usb || d->usb;
    }
    // The volume's own first sector shows its file system; the record's
    // type byte is the fallback.
    FileSystemProbe probe;
    if (CPartitionTableAnalyze::DetectFileSystem(*volume, 0, probe)) {
      row.type = probe.type;
      row.label = probe.label.substr(0, kMaxProbeLabelLength);
    } else {
      row.type = CPartitionTableAnalyze::MapMbrTypeToFileSystem(volume->GetPartitionType());
    }
    row.devicePath = std::string(kDynamicVolumePrefix) + volume->GetDiskGroupName() + "/" + volume->GetVolumeName();
    // The move comes last because the probe and the names above still read through volume.
    row.device = std::move(volume);
    volumes.push_back(std::move(row));
  }
}

}  // namespace tarnwick
