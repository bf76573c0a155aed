// Assembly of the tree that the result views show: a "Root" folder above
// the scanned file systems, with empty files taken out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"
#include "scan/Iterator.h"
#include "scan/RawFileInfo.h"
#include "scan/SearchedPartitionInfo.h"

namespace tarnwick {

class IStorageDev;
class CFATSearchedPartitionInfo;
class CFilePropertiesBase;

// A new file-system node named "Root" (text 209, from the callback's
// language when one is given) with the directory attribute and every other
// field zero.
FileSystemTreePtr MakeResultRoot(IDIRBuildCallback* texts = nullptr);

// Puts the root of one scanned file system under a new result root, which
// takes its location and type, marks its descriptor as wrapping a plain
// file list, and counts the selection statistics. Null for a null tree.
FileSystemTreePtr WrapUnderRoot(TreePtr scanned, IDIRBuildCallback* texts = nullptr);

// Removes the files of size exactly 0 below node (folders are walked and
// kept, even when they end up empty; files of unknown size stay).
void RemoveEmptyFiles(CFileNode* node);

// Keeps only the files whose extension names a type (registry lookup, any
// letter case) that is among the enabled types (the scan options'
// rawFileTypes); folders left without children go too. True when folder
// still has a child.
bool PruneToEnabledTypes(CFileNode* folder);

// Media mode's view of one rebuilt file system (the tree of candidate, a
// file-system node as the full scan builds it): only photos, and never fewer
// than carving alone finds. A file stays when its extension names an
// enabled type, or, whatever its name, when a carved file of an enabled type
// starts at its first sector (a JPEG named file2.dat, a stream
// "file13.dll:here"); folders left without children go. The "Raw Files"
// folder the build made (carved files in clusters that no file of the whole
// tree uses) is made again from carved, leaving out only the carved files
// whose first sector lies in a cluster of a file still shown. True when
// anything is left.
bool KeepPhotosOfFileSystem(CFileNode* fileSystem, const CSearchedPartitionInfo& candidate, RawFileIterator* carved,
                            IStorageDev* device, IDIRBuildCallback* callback);

// Links child as the last of parent's children (AddChild makes it the
// first). A child still linked elsewhere is unlinked first.
void AppendChild(CFileNode* parent, CFileNode* child);

// Builds the "Raw Files" tree from the carved files that files walks (all
// of them: no cluster-use bitmap) on a thread of its own while the caller
// waits, and links it under parent as its first child. False when no tree
// came back (nothing carved of the enabled types, RAW files switched off,
// or a cancel before anything was built).
bool AttachRawFiles(RawFileIterator* files, IStorageDev* device, CFileNode* parent, IDIRBuildCallback* callback);

// Where a file's data begins on the device: the first sector of its first
// run through the enclosing file system's location; none for folders and
// for resident, sparse-first or run-less data.
std::optional<std::uint64_t> FirstDataSectorOf(const CFileNode& node);

// Calls visit for every file (not folder) under root whose properties are
// kept by CFilePropertiesBase.
void ForEachFile(CFileNode* root, const std::function<void(CFileNode&, CFilePropertiesBase&)>& visit);

// Gives each file of the tree that begins where a carved photo begins (the
// first sector of its first extent is the record's start sector) the
// capture time the RAW search read for that photo, so that photos listed
// under their file-system names show when they were taken too. Files whose
// properties keep no capture time, or that already have one, stay as they
// are.
void TakeCaptureTimesFromRawFiles(CFileNode* root, const RawFileSet& found);

// Beside each file of a FAT32 tree built from the full-scan candidate
// partition, lists the carved files of the file's type that may hold its
// data instead: those starting at a sector whose low 16 bits equal those of
// the file's own first sector (a FAT32 entry whose high cluster word was
// lost points 65536 clusters too low, or the file moved). Each becomes a
// node named as the file with "#2" before the last "." and one extent at
// the carved file's sector, over the file's size; it follows the file (and
// the alternatives already added for it) in the folder. Only carved files
// after the candidate's data start and not past its end are used; the
// "Raw Files" subtree is not walked. At most 16 entries are added for one
// file and 65536 in all. Returns the number of nodes added.
std::size_t AddFat32Alternatives(CFileNode* fileSystemNode, const CFATSearchedPartitionInfo& candidate,
                                 const RawFileSet& files);

}  // namespace tarnwick
