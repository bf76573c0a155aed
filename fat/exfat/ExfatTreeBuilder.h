// The deleted-files scan of an exFAT volume: mounts it, reads every
// directory depth first and turns what it found into a result tree of the
// deleted files and the folders that lead to them.
#pragma once

#include <cstdint>

#include "scan/FileNode.h"

namespace tarnwick {

class IStorageDev;
class IDIRBuildCallback;

// Builds the tree of the exFAT volume whose boot sector is at firstSector
// of device. Blocking: run it on a worker thread and wait as suits the
// caller.
//
// The result is a CFileSystemNode named "<fileSystemNumber> exFAT" (type
// kFsExFat, the volume label, located at the first sector of the cluster
// heap in 512-byte sectors with the cluster size in 512-byte sectors) that
// holds only deleted files, and the folders, live or deleted, with a deleted
// file somewhere below them; every entry of a deleted folder counts as
// deleted. Children are in directory order. Nodes carry
// CFATFileProperties with CFATDataRunList extents (clusters counted from
// cluster 2, as on FAT).
//
// Null when the volume does not mount or the callback asks to cancel (-1
// from any of its calls; everything the build made is freed then). callback
// may be null. Progress: one stage, advanced by 1 per folder read.
//
// With everyEntry (a lost partition: nothing on it is live any more) the
// tree holds every file and folder, existing and deleted, empty folders too.
//
// A deleted file kept in a FAT chain (it was stored in pieces) loses the
// chain on deletion where the driver clears it, and its clusters are free
// in the allocation bitmap: such files are placed with PlaceDeletedFiles
// (fat/DeletedFilePlacement.h) over the clusters the bitmap has free, their
// content judged where it is a JPEG (read from contentDevice, or device
// when null). Files stored in one run (no FAT chain) keep that run.
TreePtr BuildExFatTree(IStorageDev& device, std::uint64_t firstSector, int fileSystemNumber,
                       IDIRBuildCallback* callback, bool everyEntry = false, IStorageDev* contentDevice = nullptr);

}  // namespace tarnwick
