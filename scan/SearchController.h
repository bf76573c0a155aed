// IFileSystemSearchController: a scanner that takes part in the combined
// sector-by-sector full scan and later builds the directory tree of a
// partition it found.
//
// One worker thread drives a pass: SetRawFileIterator, SetDevice (the sector
// cache over the scanned device), SetChunkSectors, BeginSearch, then
// SearchChunk for every chunk in ascending order from sector 0, EndSearch,
// GetFoundPartitions. Afterwards BuildFileTree may be called any number of
// times for candidates whose type CanBuildTree accepts. A controller keeps
// all its state between calls; structures crossing a chunk boundary are its
// own concern. It never blocks on the user.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteView.h"
#include "scan/FileNode.h"
#include "scan/Iterator.h"
#include "scan/ScanCounters.h"
#include "scan/SearchedPartitionInfo.h"

namespace tarnwick {

class IStorageDev;
class IDIRBuildCallback;

// GetControllerKind answers.
inline constexpr int kControllerNtfs = 0;
inline constexpr int kControllerFat = 1;
inline constexpr int kControllerRaw = 2;
inline constexpr int kControllerExfat = 3;

// Chunk size of the full scan, in sectors.
inline constexpr int kFullScanChunkSectors = 6144;

// Candidates handed over by GetFoundPartitions; the receiver owns them.
using PartitionCandidateList = std::vector<std::unique_ptr<CSearchedPartitionInfo>>;

class IFileSystemSearchController {
 public:
  IFileSystemSearchController() = default;
  IFileSystemSearchController(const IFileSystemSearchController&) = delete;
  IFileSystemSearchController& operator=(const IFileSystemSearchController&) = delete;
  // Does not delete candidates already handed out.
  virtual ~IFileSystemSearchController() = default;

  // The device is not owned and outlives the controller's use of it.
  virtual void SetDevice(IStorageDev* device) = 0;
  virtual void SetChunkSectors(int sectors) = 0;
  // Allocates the per-search state.
  virtual void BeginSearch() = 0;
  // Releases what only the search needed; keeps the candidates.
  virtual void EndSearch() {}
  // Reads and examines sectors [firstSector, firstSector + sectorCount)
  // through the device; only adds to counters. True when done.
  virtual bool SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) = 0;
  // Appends the candidates found; ownership passes to the receiver.
  virtual void GetFoundPartitions(PartitionCandidateList& out) = 0;
  // The iterator over files found by signature; not owned.
  virtual void SetRawFileIterator(RawFileIterator* iterator) = 0;
  virtual int GetControllerKind() const = 0;
  // Builds the tree of a candidate this controller found. n is the
  // candidate's row (NTFS names its node "%d NTFS" with n + 1); reserved1 and
  // reserved2 are 0 from every caller and not read; callback may be null.
  // Returns the new file-system node with its tree, or null.
  virtual TreePtr BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n, int reserved1,
                                int reserved2, IDIRBuildCallback* callback) = 0;
  virtual bool CanBuildTree(int fileSystemType) const {
    (void)fileSystemType;
    return false;
  }

  // Checkpoints: what the controller keeps between chunks, saved at a chunk
  // boundary so that a scan cut off by a crash can go on from there in a new
  // process. CanCheckpoint answers whether the controller can; the default
  // cannot, and a scan with such a controller is never resumed.
  // SaveCheckpoint appends the state (the controller's own format) to out;
  // RestoreCheckpoint, called after BeginSearch and before the first
  // SearchChunk, takes a saved state back and answers false when it is not
  // one this controller could have written (it then keeps no part of it).
  virtual bool CanCheckpoint() const { return false; }
  virtual bool SaveCheckpoint(std::vector<std::uint8_t>& out) const {
    (void)out;
    return false;
  }
  virtual bool RestoreCheckpoint(ByteView state) {
    (void)state;
    return false;
  }
};

}  // namespace tarnwick
