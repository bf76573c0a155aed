// The NTFS volume scanner: reads the whole MFT of a volume whose boot sector
// and $MFT are readable, turns every intact file record (in use or deleted)
// into a node, rebuilds the folders from the parent references of the
// names, and gathers the records whose chain of parents never reaches the
// root into a lost-files folder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scan/FileNode.h"
#include "scan/ntfs/NtfsFileProperties.h"

namespace tarnwick {

class IStorageDev;
class IDIRBuildCallback;

// One accepted file record of a build; the build owns it until it ends.
class CCommonFileRecordInfo {
 public:
  int isDirectory = 0;          // the record header's directory flag
  std::int64_t sector = 0;      // absolute sector of the record
  std::int64_t parent = -1;     // record number of the parent folder; -1 unknown
  std::unique_ptr<CNTFSFileProperties> properties;  // until a node takes them
  std::int64_t recordNumber = 0;                    // position in the MFT
};

// The record infos of the named streams of the file that info stands for
// (its properties made from record): one file each beside the file (same
// parent, record and sector), as BuildNtfsStreamProperties makes them.
std::vector<std::unique_ptr<CCommonFileRecordInfo>> MakeStreamRecordInfos(NtfsFileRecord& record,
                                                                          const CCommonFileRecordInfo& info,
                                                                          int sectorsPerCluster);

// Arranges record infos below root: with fromRoot, the folder hierarchy
// from the root record 5 (breadth first, by the parents' record numbers);
// then the records left over (all of them without fromRoot) as lost files:
// orphan folders numbered above 24 adopt the orphans that name them, the
// rest goes into the lost-files folder (text 1705), files grouped into
// "#Dir<n>" folders by the parent they name. The nodes take the infos'
// properties and point at the infos through recordInfo; the caller clears
// those links before the infos go. False when the callback cancelled.
bool ArrangeNtfsRecords(const std::vector<std::unique_ptr<CCommonFileRecordInfo>>& infos, CFileNode& root,
                        IDIRBuildCallback* callback, bool fromRoot);

// Builds the tree of the NTFS volume whose boot sector is at firstSector of
// device. Blocking: run it on a worker thread and wait as suits the caller.
// The result is a CFileSystemNode named "<fileSystemNumber> NTFS" holding
// the root folder's content and, when there are orphans, the lost-files
// folder (text 1705). Null when the boot sector is not NTFS, the MFT cannot
// be located, no record gave a node, or the callback asked to cancel (-1
// from any of its progress calls, at any stage; all memory of the build is
// released then). callback may be null: stage and folder texts are then the
// built-in English ones. noFiles, when given, is set when the volume was
// read but holds no file that gives a node (a freshly made volume): the null
// result then means an empty volume, not an unreadable one.
TreePtr BuildNtfsTree(IStorageDev& device, std::uint64_t firstSector, int fileSystemNumber,
                      IDIRBuildCallback* callback, bool* noFiles = nullptr);

}  // namespace tarnwick
