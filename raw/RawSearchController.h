// CRAWSearchController: the member of the full scan that finds files by their
// content alone. It tests the first bytes of every sector of every chunk
// against the signatures of the file-type analysers, records a CRawFileInfo
// for each sector an analyser accepts, and asks the analyser for the file's
// size. The records go into the RawFileSet behind the iterator given with
// SetRawFileIterator (a CRawFileSetIterator); the caller owns that set.
// BuildRawFileTree (raw/RawTree.h) turns the set into the "Raw Files" tree.
//
// Use (the full scan does this; a test may do it by hand):
//
//   RawFileSet found;
//   CRawFileSetIterator files(&found);
//   CRAWSearchController raw;
//   raw.SetRawFileIterator(&files);
//   raw.SetDevice(&device);
//   raw.BeginSearch();
//   for each chunk: raw.SearchChunk(first, count, counters);
//   raw.EndSearch();
//
// Every sector is tested, also those inside a file found a moment earlier,
// so an embedded picture gives a record of its own. Files are assumed to
// occupy contiguous sectors from their start sector.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "raw/RawAnalyser.h"
#include "scan/SearchController.h"

namespace tarnwick {

// Name of the optional result log.
inline constexpr const char* kRawResultLogName = "raw_result.txt";

class CRAWSearchController : public IFileSystemSearchController {
 public:
  // analysers: the list BeginSearch adds to and takes signatures from; null
  // means the process-wide list (GetRawAnalyserList). Not owned.
  explicit CRAWSearchController(RawAnalyserList* analysers = nullptr);
  ~CRAWSearchController() override;

  // The device the chunks are read from (the full scan's sector cache).
  void SetDevice(IStorageDev* device) override {
    device_ = device;
    deviceSectors_.reset();
  }
  // Ignored: a chunk is read in whatever size SearchChunk is given.
  void SetChunkSectors(int sectors) override { (void)sectors; }
  // Adds the analysers for the picked types (ScanOptions::rawFileTypes)
  // to the list and builds the signature lists from every analyser in it.
  void BeginSearch() override;
  // Writes the result log when a folder was set; frees the search buffers.
  void EndSearch() override;
  // Tests every sector of [firstSector, firstSector + sectorCount). Each
  // hit adds 1 to the "File Identified" and "Total Files Found" counters.
  // Sectors that cannot be read are skipped. Always true.
  bool SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) override;
  void GetFoundPartitions(PartitionCandidateList& out) override { (void)out; }
  // The set to fill is the one behind a CRawFileSetIterator; with any other
  // iterator (or none) hits are not recorded.
  void SetRawFileIterator(RawFileIterator* iterator) override;
  int GetControllerKind() const override { return kControllerRaw; }
  TreePtr BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n, int reserved1,
                        int reserved2, IDIRBuildCallback* callback) override;
  bool CanBuildTree(int fileSystemType) const override {
    (void)fileSystemType;
    return false;
  }

  // The records found so far make up the whole state carried from chunk to
  // chunk: each is saved as its start sector, size, type and analyser type
  // (a little-endian count, then 22 bytes a record). A restored record gets
  // the analyser of its analyser type back from the list BeginSearch made;
  // a state naming an analyser not in that list is refused.
  bool CanCheckpoint() const override { return true; }
  bool SaveCheckpoint(std::vector<std::uint8_t>& out) const override;
  bool RestoreCheckpoint(ByteView state) override;

  // Folder of the diagnostic result log "raw_result.txt" (one line
  // "start sector, size, type" per record, written by EndSearch); empty,
  // the default, writes none.
  void SetResultLogFolder(std::filesystem::path folder) { logFolder_ = std::move(folder); }

  // The signature lists as BeginSearch built them: the keyed list (offset 0)
  // sorted by bytes, the every-sector list in registration order.
  const RawSignatureList& GetKeyedSignatures() const { return keyed_; }
  const RawSignatureList& GetEverySectorSignatures() const { return everySector_; }

 private:
  // Offers one sector whose first bytes passed the quick tests; records a hit.
  void OfferSector(const std::uint8_t* sector, std::uint64_t sectorNumber, bool keyedHit, ScanCounters& counters);
  void TestSectors(const std::uint8_t* bytes, std::uint64_t firstSector, std::uint64_t count, ScanCounters& counters);
  void WriteResultLog() const;

  RawAnalyserList* analysers_;
  IStorageDev* device_ = nullptr;
  // The device's length, taken once a search (asking a disk costs system
  // calls, and a cache in front of it answers only between its reads), for
  // the readers of the analysers too.
  std::optional<std::uint64_t> deviceSectors_;
  RawFileSet* results_ = nullptr;
  RawSignatureList keyed_;
  RawSignatureList everySector_;
  // One bit per two-byte key (first byte high) that begins a keyed signature.
  std::array<std::uint64_t, 65536 / 64> keyBits_{};
  std::vector<std::uint8_t> buffer_;
  // The record waiting for the next hit.
  std::unique_ptr<CRawFileInfo> waiting_;
  std::filesystem::path logFolder_;
};

}  // namespace tarnwick
