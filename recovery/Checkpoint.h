// Checkpoints of a media scan and of the recovery that follows it, so that a
// run cut off by Ctrl-C, a crash or a power cut goes on where it stood
// instead of from the start.
//
// A checkpoint holds what identifies the run (the scanned device's size, a
// SHA-256 of its first sectors, and a text of the settings that decide the
// result: mode, file types and the like), where the scan stands with the
// saved state of each of its controllers (ScanResumeState), and, once
// recovery has begun, the folders it made and the files it wrote whole, each
// by its number in the writer's walk and its path inside the destination.
//
// File format (little-endian; version 1):
//
//   offset  size  field
//   0       8     magic "TWCKPT\r\n"
//   8       4     version (1)
//   12      4     flags: bit 0 = the scan state is present
//   16      8     sectors of the scanned device
//   24      32    SHA-256 of its first kIdentitySectors sectors (all of them
//                 on a smaller device)
//   56      4     length L of the settings text, then L bytes (UTF-8)
//   then, when flag bit 0 is set:
//           8     next sector (the first one not searched yet)
//           8     sector count of the device the scan saw
//           4     number of counters C (kScanCounterCount), then C x 8 bytes
//           4     number of controllers K, then for each: 4 kind, 8 length
//                 N, N bytes of the controller's own state
//   then    4     number of folders F, then for each: 8 walk number, 4
//                 length, the path relative to the destination
//           4     number of files W, then for each: 8 walk number, 8 bytes
//                 written, 4 length, the path relative to the destination
//   last    32    SHA-256 of every byte before it
//
// A checkpoint is read like data from a disk: through ByteView, every count
// and length checked against the bytes that are there, the digest compared
// first, and every path refused that could lead outside the destination
// (absolute, "..", empty components, NUL).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/ByteView.h"
#include "recovery/IntelligentSearch.h"
#include "recovery/RecoveryWriter.h"

namespace tarnwick {

class IStorageDev;

// The name `recover` gives its checkpoint inside the destination. Recovered
// files never start with a dot (carved files are FILE###.EXT, folders are
// named after file types and file systems), and a name read from a disk
// that happens to match would be numbered like any other taken name.
inline constexpr const char* kCheckpointFileName = ".tarnwick-checkpoint";
// Sectors whose SHA-256 identifies the source (1 MiB).
inline constexpr std::uint64_t kIdentitySectors = 2048;
// Largest checkpoint file read back (a million carved files take 22 MiB).
inline constexpr std::uint64_t kMaxCheckpointBytes = 256ull << 20;

struct CheckpointIdentity {
  std::uint64_t sourceSectors = 0;
  std::array<std::uint8_t, 32> headDigest{};
  std::string settings;
};

// The identity of device for a run with the given settings text; sectors
// that cannot be read count as zeros. False when none of the first sectors
// can be read.
bool IdentifySource(IStorageDev& device, std::string settings, CheckpointIdentity& out);
// Empty when saved and current describe the same run, else why not.
std::string CompareIdentity(const CheckpointIdentity& saved, const CheckpointIdentity& current);

struct CheckpointFolder {
  std::uint64_t walkNumber = 0;
  std::string path;  // relative to the destination
};
struct CheckpointFile {
  std::uint64_t walkNumber = 0;
  std::uint64_t bytes = 0;
  std::string path;  // relative to the destination
};

struct Checkpoint {
  CheckpointIdentity identity;
  bool hasScan = false;
  ScanResumeState scan;
  std::vector<CheckpointFolder> folders;
  std::vector<CheckpointFile> files;
};

std::vector<std::uint8_t> EncodeCheckpoint(const Checkpoint& checkpoint);
// False, with the reason in error, for anything but a whole, undamaged
// checkpoint of version 1.
bool DecodeCheckpoint(ByteView bytes, Checkpoint& out, std::string& error);

enum class CheckpointLoad { kOk, kMissing, kDamaged };
// Reads the checkpoint at path; error says why it could not.
CheckpointLoad LoadCheckpoint(const std::string& path, Checkpoint& out, std::string& error);

// A run's checkpoint file: the sink of the scan's states and the journal of
// the recovery. The scan thread and the recovering thread may call it.
//
// Written (atomically, see platform::ReplaceFileAtomically): at the scan's
// interval and when it is cancelled; when a folder is about to be made;
// after a file is written whole, when the interval has passed since the last
// write; and by Flush. Before a write that lists files, the destination's
// file system is flushed, so that no file is listed whose bytes a power cut
// could still take away. The scan's final state is kept in memory only: the
// recovery's next write, or Flush, puts it on disk.
class CCheckpointFile : public IScanCheckpointSink, public IRecoveryJournal {
 public:
  CCheckpointFile(std::string path, CheckpointIdentity identity, std::chrono::milliseconds interval);

  // Continues the run that wrote checkpoint (its identity already
  // compared): the recovery reuses its folders and skips its files.
  void Resume(Checkpoint checkpoint);
  // The scan state to resume from; false when the checkpoint held none.
  bool GetScanState(ScanResumeState& out) const;
  // The folder recovery writes into; the journal's paths are kept relative
  // to it.
  void SetDestination(const std::string& destination);

  // IScanCheckpointSink.
  void SaveScanState(const ScanResumeState& state, CheckpointMoment moment) override;

  // IRecoveryJournal.
  std::string MakeFolder(const std::string& parent, std::u16string_view name,
                         std::vector<RenamedName>* renamed) override;
  bool FileWrittenBefore(std::string& path, std::uint64_t& bytes) override;
  bool MakeFileName(std::string& path, std::string_view root, std::string_view folder, std::u16string_view name,
                    std::vector<RenamedName>* renamed, int* error) override;
  void FileDone(const std::string& path, std::uint64_t bytes) override;

  // Writes the checkpoint now. False when it could not be written.
  bool Flush();
  // Removes the checkpoint file (the run ended normally).
  void Remove();
  // The first write error, as text; empty when every write succeeded.
  std::string WriteError() const;
  const std::string& GetPath() const { return path_; }

 private:
  bool WriteLocked();
  std::string Relative(const std::string& path) const;
  std::string Absolute(const std::string& relative) const;

  mutable std::mutex mutex_;
  std::string path_;
  std::string destination_;  // ends with "/"
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point lastWrite_;
  Checkpoint state_;
  std::string writeError_;
  bool resumed_ = false;
  std::size_t syncedFiles_ = 0;                         // files of state_ known to be on the disk
  std::uint64_t walkNumber_ = 0;                        // of the folder or file being handled
  std::map<std::uint64_t, std::string> savedFolders_;   // of the run resumed
  std::map<std::uint64_t, CheckpointFile> savedFiles_;  // of the run resumed
  std::set<std::string> ourFolders_;                    // absolute, made by this run or the one resumed
  std::set<std::string> claimed_;                       // absolute paths of files written or being written
};

}  // namespace tarnwick
