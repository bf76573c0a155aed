// Partition recovery: partitions missing from the partition table are
// searched for by their boot sectors on the cylinder boundaries of the
// conventional disk geometries (the quick lost-partition search); a find is
// read with the scanner of its file system. When the quick search finds
// nothing, the full scan's candidates stand in for it (FullFlow.h).
#pragma once

#include <cstddef>

#include "flows/DeletedFlow.h"
#include "partition/LostPartitionSearch.h"

namespace tarnwick {

// The quick search over disk: the finds that the disk's own table does not
// hold, in the order met. A whole disk (CDiskDev) is also searched on its
// own geometry's cylinders; other devices only on the conventional ones.
// cancelled is set when the callback stopped the search (the finds so far
// are kept).
LostPartitionList RunLostPartitionSearch(IStorageDev& disk, IPartitionSearchCallback& callback,
                                         bool* cancelled = nullptr);

// The tree of a lost partition, read from disk at the partition's first
// sector with the scanner of its type (FAT12, FAT16, FAT32: the FAT
// scanner; NTFS: the NTFS scanner; exFAT: the exFAT reader), under a "Root"
// folder. Every entry is
// kept, existing and deleted alike: the whole partition was lost. Empty
// files are taken out. fileSystemIndex numbers the file-system node
// ("1 FAT32"). A find made by its backup boot sector is read through that
// copy.
// kUnrecognised for another type.
FlowResult BuildLostPartition(IStorageDev& disk, const LostPartitionRecord& partition, IDIRBuildCallback* callback,
                              int fileSystemIndex = 1);

}  // namespace tarnwick
