// The volume-list rows of dynamic-disk volumes.
#pragma once

#include "partition/DeviceList.h"

namespace tarnwick {

// Adds one row per volume of the dynamic disks among the usable disks:
// kind 1, the file system its first sector shows (else the one its type
// byte suggests), one extent per member, the member disks' descriptions
// joined with ";".
void AddDynamicVolumes(DiskList& disks, VolumeList& volumes);

}  // namespace tarnwick
