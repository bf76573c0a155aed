// Digital media recovery: the whole device is read once and photos, video
// and audio are carved from it by their signatures. The result is a "Root"
// folder holding the "Raw Files" tree, one folder per file type.
#pragma once

#include <cstdint>
#include <chrono>
#include <string>
#include <vector>

#include "flows/DeletedFlow.h"

namespace tarnwick {

struct FullScanProgress;
struct ScanResumeState;
class IScanCheckpointSink;

// How the caller follows a media scan. Called on the caller's thread.
class IMediaScanObserver {
 public:
  virtual ~IMediaScanObserver() = default;
  // About every 200 ms while the device is read.
  virtual void OnProgress(const FullScanProgress& progress) = 0;
  // True ends the scan before its next block; nothing is kept.
  virtual bool IsCancelled() = 0;
};

// The photo edition's file types: the Graphics category, then Multimedia,
// in registry order.
std::vector<int> PhotoEditionTypes();

// A volume known to lie on the scanned device (a partition of its table).
struct KnownVolume {
  int fileSystemType = 7;
  std::uint64_t firstSector = 0;
  std::uint64_t sectorCount = 0;
};

struct MediaScanOptions {
  // Folder for the optional "raw_result.txt" log of every carved file;
  // empty writes none.
  std::string rawResultDir;
  // Also look for the device's own file systems: the FAT and NTFS
  // controllers join the scan, and the candidates that stand for the
  // device's volumes (PickDeviceCandidates) are rebuilt and kept to their
  // photos (KeepPhotosOfFileSystem: by extension, or by a carved photo at a
  // file's first sector, with the carved files no shown file covers), so
  // that photos whose folders survive come back under their names and no
  // photo carving finds is lost. When none stands for them, the carved
  // files alone.
  bool withFileSystems = false;
  // With withFileSystems: the volumes of a whole disk (its partition rows),
  // or for a device that is not a whole disk the file-system type found at
  // its sector 0.
  std::vector<KnownVolume> volumes;
  int deviceFileSystem = 7;
  // Where the scan's checkpoints go (not owned; null: none), and the least
  // time between two of them.
  IScanCheckpointSink* checkpoint = nullptr;
  std::chrono::milliseconds checkpointInterval{5000};
  // A checkpoint's scan state to go on from (not owned; null: from the
  // start). A state that does not fit the scan fails it (kFailed).
  const ScanResumeState* resume = nullptr;
};

// Scans device for the file types enabled in the scan options
// (rawFileTypes). observer and callback may be null.
FlowResult RunMediaScan(IStorageDev& device, const MediaScanOptions& options, IMediaScanObserver* observer,
                        IDIRBuildCallback* callback);

}  // namespace tarnwick
