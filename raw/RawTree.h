// The "Raw Files" tree: the files found by signature carving, one folder per
// type, named FILE001.JPG, FILE002.JPG, ... in start-sector order, and
// grouped into folders of 300 ("1-300", "301-600", ...) once a type has 300.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scan/ClusterUseBitMap.h"
#include "scan/DataRunList.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

class IStorageDev;

// Files per group folder.
inline constexpr int kRawGroupSize = 300;
// Type numbers the tree keeps a folder slot for (0 to 95, the registry's).
inline constexpr int kRawTypeSlots = 96;

// One run: the file's start sector and its size in sectors, rounded up.
class CRAWDataRunList : public CDataRunList {
 public:
  CRAWDataRunList(std::uint64_t startSector, std::uint64_t size);
  // The pieces of a reassembled file, in file order.
  explicit CRAWDataRunList(const std::vector<CRawFileInfo::Piece>& pieces);
};

// Properties of a carved file or of a folder the RAW tree makes. Carved
// things have no times (the time operations answer 0, the available-fields
// mask is 455) and SetMark answers 1.
class CRAWFileProperties : public CFilePropertiesBase {
 public:
  // Longest name kept, in characters (the name length is stored in one
  // byte together with the terminating zero).
  static constexpr std::size_t kMaxNameLength = 254;

  // A folder: attributes 0x10, status 0x10, no extents.
  static std::unique_ptr<CRAWFileProperties> MakeFolder(std::u16string_view name);
  // A carved file: attributes 0x20, status 0x10, one run from its start
  // sector over its size.
  static std::unique_ptr<CRAWFileProperties> MakeFile(std::u16string_view name, std::uint64_t startSector,
                                                      std::uint64_t size);
  // A reassembled file: its runs are its pieces.
  static std::unique_ptr<CRAWFileProperties> MakeFile(std::u16string_view name, const CRawFileInfo& record);

  IDataRunList* GetDataRunList() const override { return runs_.get(); }
  int GetAvailableFields() const override { return kFieldsCarvedFile; }
  // Stores the mark (one byte) and answers 1.
  int SetMark(int value) override {
    ExchangeMark(static_cast<std::uint8_t>(value));
    return 1;
  }

  // Keeps the first kMaxNameLength characters.
  void SetName(std::u16string_view name) { AssignName(name, kMaxNameLength); }

 private:
  CRAWFileProperties() = default;

  std::unique_ptr<CRAWDataRunList> runs_;
};

// Builds the "Raw Files" tree (text 1502) from the records files walks:
// a CFileSystemNode of type RAW (6) at location (0, 1), with one folder per
// type, named by the type's description (its extension when that is empty).
// A record is kept when its type is among ScanOptions::rawFileTypes, its size
// is not 0 and, with a bitmap, its start sector is not in a used cluster.
// Progress goes to callback (may be null) as the stage "Dispose RAW
// files..." (text 1501) over the records the bitmap lets through; a cancel
// (-1 from PollCancel or Advance) ends the walk and the tree built so far is
// returned. Null when ScanOptions::recoverRawFiles is off or files is null.
// With inBackground the work runs on a thread of its own while the caller
// waits. device is not read: carved files are read later through their runs.
FileSystemTreePtr BuildRawFileTree(IStorageDev* device, RawFileIterator* files, const IIsClusterUsed* used,
                                   IDIRBuildCallback* callback, bool inBackground);

}  // namespace tarnwick
