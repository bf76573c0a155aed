// The cluster grid on which carved photos written in pieces are put back
// together: where the pieces of a file can begin.
#pragma once

#include "raw/JpegReassembly.h"
#include "recovery/IntelligentSearch.h"

namespace tarnwick {

class IStorageDev;

// The grid of a boot sector at the device's start or in its first MBR
// partition; else of the first partition of its MBR or GPT (the tables read
// in the disk's logical sectors) whose boot sector gives one; else of the
// best FAT, exFAT or NTFS candidate of a full scan (candidates, may be null:
// its data start and cluster size, inferred from its folders when the boot
// sector is gone); else 512-byte sectors from sector 0.
ClusterGrid CarvingGrid(IStorageDev& device, const ScoredCandidateList* candidates);

}  // namespace tarnwick
