// The recovery writer: copies found files out of a scanned device into a
// destination folder. It walks the selected part of a result tree,
// recreates its folders, picks a free name for every file, reads the file's
// bytes back through its extent list (unreadable sectors become zeros),
// expands NTFS-compressed files, saves encrypted ones in the raw encrypted
// format, and restores times and the read-only attribute. The same reader
// recovers a single file into memory for previews.
//
// Result codes of the per-file and per-folder operations: kRecoverDone,
// kRecoverFailed (go on with the next file), kRecoverCancelled (stop
// everything). A failed file keeps what was written of it.
//
// Names: everything created goes through the sanitiser of OutputNames.h;
// names it changed are listed in RecoveryReport::renamed, and files that
// could not be recovered in RecoveryReport::failures.
//
// On Linux: a file's creation time cannot be set; the read-only attribute
// takes away the write permission (other attributes are not kept); an
// encrypted file is saved as its dump, with the raw encrypted stream beside
// it as "<name>.EFS" (see EfsRaw.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileOutput.h"
#include "recovery/OutputNames.h"

namespace tarnwick {

class CFileNode;
class IStorageDev;

inline constexpr int kRecoverDone = 0;
inline constexpr int kRecoverFailed = 1;
inline constexpr int kRecoverCancelled = 2;

// What a callback answers to ask for cancellation (PollCancel: any non-zero).
inline constexpr int kRecoverCallbackCancel = -1;

// Progress and cancellation of a recovery, called on the worker thread.
// Each operation answers -1 when the user asked to cancel, else 0.
class IFileRecoverCallback {
 public:
  virtual ~IFileRecoverCallback() = default;
  // Never called by the writer; the dialog sets its own totals.
  virtual int SetTotals(std::int32_t files, std::uint64_t bytes) = 0;
  // After each file recovered successfully (count is 1).
  virtual int AddFilesDone(int count) = 0;
  // After each chunk written.
  virtual int AddBytesDone(std::uint64_t bytes) = 0;
  // After each file: bytes counted beyond its size (the 512-byte padding of
  // an encrypted file's data; 0 otherwise).
  virtual int SubtractBytesDone(std::uint32_t bytes) = 0;
  // Before each file, with its name.
  virtual int SetCurrentFile(std::u16string_view name) = 0;
  // Inside loops that report no bytes (compression-unit planning,
  // encrypted-file conversion).
  virtual int PollCancel() = 0;
};

// A file the writer could not recover.
struct RecoveryFailure {
  std::u16string name;     // the file's name as the scan found it
  std::string outputPath;  // where it was (to be) written; UTF-8
  std::string reason;      // e.g. "write failed: No space left on device"
};

// A file written with zeros where its sectors could not be read.
struct DamagedFile {
  std::u16string name;
  std::string outputPath;  // UTF-8
  std::uint64_t unreadableSectors = 0;
};

// A file written whole (RecoverFile gave 0).
struct WrittenFile {
  const CFileNode* node = nullptr;
  std::string outputPath;   // UTF-8
  std::uint64_t bytes = 0;  // written into outputPath
  std::string sha256;       // lower-case hex of those bytes; empty unless asked for
};

struct RecoveryReport {
  std::vector<WrittenFile> written;
  std::vector<RenamedName> renamed;
  std::vector<RecoveryFailure> failures;
  std::vector<DamagedFile> damaged;
};

// Where the writer gets values kept inside a file's own NTFS record.
class IRecordValueReader {
 public:
  virtual ~IRecordValueReader() = default;
  // The resident value of the file's data, at most capacity bytes.
  virtual bool ReadResidentData(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out,
                                std::size_t capacity) = 0;
  // The file's EFS metadata ($LOGGED_UTILITY_STREAM), at most capacity bytes.
  virtual bool ReadEfsStream(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out,
                             std::size_t capacity) = 0;
};

// The NTFS readers of scan/ntfs.
IRecordValueReader& NtfsRecordValueReader();

// Lets a recovery cut off by a crash go on where it stood. The writer asks
// it about every selected folder and file, in the order of its walk (which
// is the same for the same tree and selection); recovery/Checkpoint.h keeps
// one.
class IRecoveryJournal {
 public:
  virtual ~IRecoveryJournal() = default;
  // Makes the folder for name inside parent, as CreateOutputFolder does, or
  // answers the one that the run being resumed made for it. Empty when no
  // folder could be made.
  virtual std::string MakeFolder(const std::string& parent, std::u16string_view name,
                                 std::vector<RenamedName>* renamed) = 0;
  // Before each file: true, with its path and size, when the run being
  // resumed wrote it whole (it is then not written again).
  virtual bool FileWrittenBefore(std::string& path, std::uint64_t& bytes) = 0;
  // Makes the file's output name as MakeOutputFileName does; a resumed run
  // gets back the name that a file cut off in the middle was written under,
  // and writes it again from the start.
  virtual bool MakeFileName(std::string& path, std::string_view root, std::string_view folder, std::u16string_view name,
                            std::vector<RenamedName>* renamed, int* error) = 0;
  // The file was written whole into path.
  virtual void FileDone(const std::string& path, std::uint64_t bytes) = 0;
};

// Passed to every operation. Before each file the location fields are
// overwritten with the node's GetPartitionLocation.
struct RecoveryContext {
  IFileRecoverCallback* callback = nullptr;  // may be null
  IStorageDev* device = nullptr;             // the scanned device
  std::uint64_t firstSector = 0;             // of the file's file system
  std::uint32_t sectorsPerCluster = 1;
  IRecordValueReader* recordReader = nullptr;  // null: NtfsRecordValueReader()
  RecoveryReport report;
  // Also hash every file while it is written (WrittenFile::sha256).
  bool digests = false;
  // Sectors of the file being written that could not be read (and were
  // written as zeros); counted per file.
  std::uint64_t unreadableSectors = 0;
  // Null: folders and names are made directly, nothing is remembered.
  IRecoveryJournal* journal = nullptr;
  // Who the files and folders made belong to; none: the running user (a
  // run as root for another user gives them to that user).
  std::optional<platform::FileOwner> owner;
};

// Largest resident value and EFS metadata read.
inline constexpr std::size_t kMaxResidentBytes = 4096;
// Copies move through one buffer of this size (128 sectors).
inline constexpr std::size_t kCopyChunkBytes = 65536;
// Compressed files with larger clusters (units above 64 KiB) are refused.
inline constexpr int kMaxCompressedSectorsPerCluster = 8;

// Recovers one file into path, which must name the empty file made for it
// (MakeOutputFileName does so; RecoverFile never creates, replaces or
// deletes a file). 0, 1 or 2; a failure is added to the context's report.
int RecoverFile(RecoveryContext& context, const CFileNode& node, const std::string& path);

// Files larger than this are never recovered into memory.
inline constexpr std::uint64_t kMaxMemoryRecoveryBytes = 256ull << 20;

// Recovers one file into out, which then holds the file's size in bytes, or
// less when its extents hold less (a size field on disk may claim anything).
// No encryption handling, times or attributes. False for directories,
// unknown sizes, files above kMaxMemoryRecoveryBytes and anything that
// fails.
bool RecoverFileToMemory(RecoveryContext& context, const CFileNode& node, std::vector<std::uint8_t>& out);

// Recovers the selected children of node (check state non-zero) into
// folder, recreating sub-folders (numbered when their name is taken). A
// folder that cannot be made sends its files to root; folder null does the
// same for all of node's files. 0, or 2 when cancelled; failed files are
// logged, listed in the report and skipped.
int RecoverTree(RecoveryContext& context, const std::string& root, const CFileNode& node, const std::string* folder);

// Recovers a selected file-system node into a new folder named after it
// inside destination (numbered when taken). The destination must exist and
// fit the platform's limits (it is refused, never cut). createdFolder gets
// the folder the files went to: the new folder, or the destination itself
// when no folder could be made there; treeResult, when given, RecoverTree's
// result (2 = cancelled).
bool RecoverFileSystemNode(RecoveryContext& context, const std::string& destination, const CFileNode& node,
                           std::string& createdFolder, int* treeResult = nullptr);

// Thread runners: the work runs on a worker thread while the caller waits.
// A second recovery of the same node waits until the first has finished.
//
// RunFileRecovery recovers one node into outputPath ("Save as"): the file is
// created there unless it exists as an empty file; anything else at the path
// is refused. True when RecoverFile gave 0.
bool RunFileRecovery(IFileRecoverCallback* callback, IStorageDev& device, const CFileNode& node,
                     const std::string& outputPath, RecoveryReport* report = nullptr,
                     std::optional<platform::FileOwner> owner = std::nullopt);
// Runs RecoverFileSystemNode. 0 done, 1 failed (nothing recovered), 2 cancelled.
int RunTreeRecovery(IFileRecoverCallback* callback, IStorageDev& device, const CFileNode& fileSystemNode,
                    const std::string& destination, std::string& createdFolder, RecoveryReport* report = nullptr);

}  // namespace tarnwick
