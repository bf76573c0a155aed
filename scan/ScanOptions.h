// The process-wide scan settings. One record exists for the whole process,
// made with the defaults below on first use and never stored between runs.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

struct ScanOptions {
  // Boot sectors met during the full scan make partition candidates (NTFS, FAT).
  int searchBootSectors = 1;
  // FAT directory entries with impossible dates / times are rejected.
  int checkEntryDates = 1;
  int checkEntryTimes = 1;
  // The first FAT copy is loaded; the second when the first is absent or bad.
  int useFirstFat = 1;
  int useSecondFat = 1;
  // NTFS full scan: a candidate's cluster count comes from its $Bitmap size.
  int readBitmapSize = 1;
  // NTFS full scan: found file records are attached to the $MFT holding them;
  // with requireMftStore, records no $MFT holds are dropped.
  int attachToMftStores = 1;
  int requireMftStore = 0;

  // The members below change after start-up (the recovery mode sets the file
  // types, the advanced settings edit the rest) while no scan is running.
  // Scanners read them once, when their work starts, and keep what they read
  // for the rest of that work.

  // Files found by signature are searched for and added to the results.
  int recoverRawFiles = 1;
  // The combined scan runs the signature carver alone.
  int rawFilesOnly = 0;
  // Size given to a carved file whose end is not found, in bytes; also the
  // bound of the analysers' forward searches.
  std::int64_t maxRawFileSize = 50000000;
  // File type numbers that carving looks for, in order; empty until a
  // recovery mode is chosen.
  std::vector<int> rawFileTypes;
};

// The one record of this process.
ScanOptions& GetScanOptions();

}  // namespace tarnwick
