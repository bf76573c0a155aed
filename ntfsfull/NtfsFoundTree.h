// The tree of an NTFS partition candidate of the full scan, rebuilt from
// what the scan remembered instead of from the candidate's own boot sector
// and $MFT:
//
// - every $MFT record seen on the device that sits where the candidate
//   expects its $MFT and lies wholly inside it becomes a record store;
// - the file records seen by the scan inside the candidate are read again,
//   window by window (at most 128 sectors), and each goes to the store whose
//   $MFT runs hold it (numbered by its place in that $MFT), or to the loose
//   list (numbered by its own header);
// - records seen twice (the same number, name, parent and extents) are kept
//   once;
// - each store is arranged into folders from the root record 5, its
//   orphans into the lost-files folder; the loose records go to the
//   lost-files folder too, where folders adopt the records that name them;
// - the carved files that lie in clusters no NTFS file of the tree uses are
//   added as the "Raw Files" folder.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/FileNode.h"
#include "scan/Iterator.h"
#include "scan/ntfs/NtfsMft.h"

namespace tarnwick {

class IStorageDev;
class IDIRBuildCallback;
class CSearchedNTFSPartitionInfo;

// Consecutive file records of one size seen by the scan: the first one's
// absolute sector, how many follow it without a gap, and the sectors of
// each (2 for 1024-byte records, 8 on volumes of 4 KiB sectors).
struct NtfsRecordRun {
  std::int64_t firstSector = 0;
  std::int64_t count = 0;
  int sectorsPerRecord = 2;
};

// What the scan kept for the tree builds; only read by a build.
struct NtfsScanMemory {
  std::vector<MftLocation> mftRecords;  // in the order they were seen
  // Per $MFT record, the VCN-0 cluster of the $MFTMirr record that followed
  // it (-1 when none did): where its volume keeps the mirror copy.
  std::vector<std::int64_t> mirrorClusters;
  std::vector<NtfsRecordRun> recordRuns;  // ascending by sector
};

// Blocking. The node "<n + 1> NTFS" with the tree, or null when nothing was
// found for the candidate or the callback (may be null) cancelled before
// anything was read. rawFiles (may be null) are the carved files of the
// scan.
TreePtr BuildFoundNtfsTree(const CSearchedNTFSPartitionInfo& candidate, IStorageDev& device, int n,
                           IDIRBuildCallback* callback, RawFileIterator* rawFiles, const NtfsScanMemory& memory);

}  // namespace tarnwick
