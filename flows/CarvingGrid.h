// The cluster grid on which photos written in pieces are put back together
// (where the pieces of a file can begin), with the runs of the file
// system's own structures, which hold no piece.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "raw/JpegReassembly.h"
#include "recovery/IntelligentSearch.h"

namespace tarnwick {

class IStorageDev;
class CSearchedPartitionInfo;

// The grid of a boot sector at the device's start or in a partition of its
// MBR or GPT (the tables read in the disk's logical sectors); else of the
// best FAT, exFAT or NTFS candidate of a full scan (candidates, may be null:
// its data start and cluster size, inferred from its folders when the boot
// sector is gone); else 512-byte sectors from sector 0. The grid's reserved
// runs are its volume's structures (see StructuresOfVolume).
ClusterGrid CarvingGrid(IStorageDev& device, const ScoredCandidateList* candidates);

// The sector runs [first, end) of the structures of the volume whose boot
// sector is at sector first: an exFAT volume's root folder cluster, and the
// allocation bitmap and up-case table its entries name; an NTFS volume's
// $MFT runs and the cluster of $MFTMirr. Nothing for other volumes.
std::vector<std::pair<std::uint64_t, std::uint64_t>> StructuresOfVolume(IStorageDev& device, std::uint64_t first);

// The same for a full-scan candidate: an exFAT candidate's through its root
// folder (known without a boot sector from the root's volume entries), a
// FAT32 candidate's root folder cluster, an NTFS candidate's $MFT.
std::vector<std::pair<std::uint64_t, std::uint64_t>> StructuresOfCandidate(IStorageDev& device,
                                                                           const CSearchedPartitionInfo& candidate);

}  // namespace tarnwick
