// CNTFSSearchController: the NTFS member of the combined full scan. It sees
// every sector of the device once and infers, from the NTFS structures it
// meets, where NTFS volumes begin and how large their clusters are, also
// when boot sectors and partition table are gone: boot sectors and their
// backups, $MFT records followed by $MFTMirr records (and the same pair seen
// again inside the mirror), the two $LogFile restart pages, $AttrDef and
// $UpCase contents, folder index blocks mapped through the folder records
// that own them. Each hypothesis is a CSearchedNTFSPartitionInfo; equal
// ones (same start and cluster size) are merged and gain evidence; at the
// end they are scored and the weakest dropped.
//
// The scan remembers the $MFT records it saw and where file records lie, so
// that BuildFileTree can rebuild the tree of a chosen candidate without a
// second pass over the device: record stores of the $MFT records that fit
// the candidate, their file records arranged into folders, records of no
// store into the lost-files folder, and the carved files in clusters no
// NTFS file uses.
//
// One full scan at a time: the controller keeps the parts of structures cut
// by a chunk end between calls. Memory is bounded whatever the device holds;
// see NtfsFullScan.cpp for the limits.
#pragma once

#include <memory>

#include "scan/SearchController.h"

namespace tarnwick {

class CNTFSSearchController : public IFileSystemSearchController {
 public:
  CNTFSSearchController();
  ~CNTFSSearchController() override;

  void SetDevice(IStorageDev* device) override;
  void SetChunkSectors(int sectors) override;
  void BeginSearch() override;
  // Adds to "NTFS Boot Records" and "NTFS File Records". Always true.
  bool SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) override;
  // Counts the $LogFile, $AttrDef and $UpCase matches, scores the candidates
  // and drops the weakest; keeps the $MFT records and record positions.
  void EndSearch() override;
  // Hands over every candidate, ordered by first sector and cluster size.
  void GetFoundPartitions(PartitionCandidateList& out) override;
  void SetRawFileIterator(RawFileIterator* iterator) override;
  int GetControllerKind() const override { return kControllerNtfs; }
  // Blocking; the work runs on a thread of its own. partition must be a
  // CSearchedNTFSPartitionInfo of this scan; null otherwise and when nothing
  // was found for it.
  TreePtr BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n, int reserved1, int reserved2,
                        IDIRBuildCallback* callback) override;
  bool CanBuildTree(int fileSystemType) const override { return fileSystemType == kFsNtfs; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick
