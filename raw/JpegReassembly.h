// JpegReassembly: carved JPEG photographs that were written in pieces (a
// camera filling the gaps its deleted photos left) put back together.
//
// Runs after the scan's read, on the suspects only: carved JPEGs that the
// analyser could not size, or whose carved run reaches over the start of
// another carved file, and whose data stops decoding before its end marker.
// For each the fragmentation point is sought on the cluster grid of the
// volume (the last cluster that still decodes: the decoder sees a fault a
// little after the cluster where the foreign data begins, so the search steps
// back); the next piece is sought among the clusters no other carved file
// claims, nearest first, by resuming the validator's saved state at the joint
// and checking the DC values across it. Two pieces first, up to eight; the
// search stops at the end marker. A photograph is changed only when its
// pieces decode whole, to the end marker: otherwise it keeps its carved run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "scan/RawFileInfo.h"

namespace tarnwick {

class IStorageDev;

// The allocation grid of the volume on the device: clusters of
// sectorsPerCluster sectors from firstSector on.
struct ClusterGrid {
  std::uint64_t firstSector = 0;
  std::uint64_t sectorsPerCluster = 1;
  // FAT32: the first cluster of the volume's root folder, which a format
  // writes (its label entry): no photo's piece lies there. 0: none.
  std::uint64_t rootSector = 0;
  // Sector runs [first, end) of the file system's own structures (an exFAT
  // allocation bitmap, up-case table and root folder, an NTFS $MFT): no
  // photo's piece lies there.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reserved{};
};

// The grid of the first FAT, exFAT or NTFS boot sector found at sector 0 or
// at the start of a partition of an MBR at sector 0; else 512-byte sectors
// from sector 0.
ClusterGrid FindClusterGrid(IStorageDev& device);
// The grid of the FAT, exFAT or NTFS boot sector at sector first of the
// device; nothing when none is there.
std::optional<ClusterGrid> ClusterGridAt(IStorageDev& device, std::uint64_t first);

// Runs of sectors that carved files claim, merged: its memory grows with the
// number of runs, not with the device.
class ClaimedRuns {
 public:
  // Claims [first, end).
  void Add(std::uint64_t first, std::uint64_t end);
  bool Claimed(std::uint64_t sector) const;
  // The end of the claimed run holding sector (sector when none holds it).
  std::uint64_t EndOfClaim(std::uint64_t sector) const;
  // The start of the first claimed run at or after sector (UINT64_MAX: none).
  std::uint64_t NextClaim(std::uint64_t sector) const;
  std::size_t RunCount() const { return runs_.size(); }

 private:
  std::map<std::uint64_t, std::uint64_t> runs_;  // first -> end
};

struct ReassemblyCounts {
  // JPEGs decoded: not sized, or whose run reaches over the start of another
  // file that is not inside their headers.
  unsigned checked = 0;
  unsigned suspects = 0;  // of them, those that stop decoding before their end marker
  unsigned reassembled = 0;
};

// Most pieces one photograph is put together from.
inline constexpr unsigned kMaxJpegPieces = 8;

// Reassembles the suspect JPEGs of files (type 32) in place: a reassembled
// record gets its pieces and its exact size. The device is read for the
// suspects only.
ReassemblyCounts ReassembleFragmentedJpegs(IStorageDev& device, RawFileSet& files, const ClusterGrid& grid);

// A JPEG a file system lists whose data was taken as one run from its first
// cluster (its allocation chain is gone): its folder entry gives its first
// sector and its exact size, which bound the search. end: the first sector
// of another file after it (its first piece goes no further; UINT64_MAX:
// none). pieces: set when it is put together.
struct ListedJpeg {
  std::uint64_t startSector = 0;
  std::uint64_t size = 0;
  std::uint64_t end = UINT64_MAX;
  std::vector<CRawFileInfo::Piece> pieces;
};

// Puts together those of photos whose data stops decoding before their end
// marker, from pieces no claim holds, the pieces summing to the photo's
// size (the last one ends where the size says). claims holds what the other
// files and the file system's own structures occupy; each photo that
// decodes whole in its run, and each one put together, is added to it.
ReassemblyCounts ReassembleListedJpegs(IStorageDev& device, std::vector<ListedJpeg>& photos, ClaimedRuns& claims,
                                       const ClusterGrid& grid);

}  // namespace tarnwick
