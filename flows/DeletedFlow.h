// Deleted recovery: the file system of an intact volume is read and its
// deleted and lost files are listed under a "Root" folder.
#pragma once

#include <cstdint>
#include <string>

#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"

namespace tarnwick {

class IStorageDev;

enum class FlowStatus {
  kDone,          // root holds the result (possibly with no files)
  kUnrecognised,  // no file system this mode can read
  kUnreadable,    // the device could not be read
  kCancelled,     // the callback asked to stop; nothing is kept
  kFailed,        // the file system was recognised but its tree could not be built
};

struct FlowResult {
  FlowStatus status = FlowStatus::kFailed;
  FileSystemTreePtr root;  // set when status is kDone
  int fileSystemType = 7;  // FileSystemType code found on the volume
  std::string message;     // for the user, when status is not kDone
  // Sectors of file-system metadata (boot sectors, tables, folders, file
  // records) the scan tried to read and could not: the listing may lack
  // what they held. 0 for a scan that reads no file system.
  std::uint64_t unreadableMetadataSectors = 0;
  // Set when the volume's boot sector failed its test and its backup copy
  // was read instead: where the copy lies, in sectors of the device scanned.
  bool usedBackupBootSector = false;
  std::uint64_t backupBootSector = 0;
  // FAT: neither allocation table could be read; every file was taken as
  // consecutive clusters from its first one.
  bool withoutFatTables = false;
};

// Scans the volume that starts at sector 0 of device. fileSystemIndex
// numbers the file-system node ("1 NTFS").
FlowResult RunDeletedScan(IStorageDev& device, IDIRBuildCallback* callback, int fileSystemIndex = 1);

}  // namespace tarnwick
