#include "recovery/RecoveryWriter.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ByteView.h"
#include "platform/FileOutput.h"
#include "platform/PathInfo.h"
#include "recovery/EfsRaw.h"
#include "platform/Log.h"
#include "recovery/Lznt1.h"
#include "recovery/OutputFile.h"
#include "scan/DataRunList.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "scan/ntfs/NtfsData.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

// What the recovery made goes to the context's owner (a failure to give it
// is logged: the data is there all the same).
void GiveToOwner(const RecoveryContext& context, const std::string& path) {
  if (!context.owner || path.empty()) return;
  if (const int error = platform::GiveTo(path, *context.owner))
    WriteLog(2, "cannot give %s to user %u: %s", path.c_str(), static_cast<unsigned>(context.owner->uid),
             platform::ErrorText(error).c_str());
}

constexpr std::uint64_t kChunkSectors = kCopyChunkBytes / kSectorSize;
// FILETIME counts 100 ns from 1601-01-01; Unix time seconds from 1970-01-01.
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr std::int64_t kFileTimeUnixEpochSeconds = 11'644'473'600;
// Previews of larger files grow their buffer as the data comes.
constexpr std::uint64_t kMemoryReserveLimit = 64ull << 20;

class CNtfsRecordValueReader : public IRecordValueReader {
 public:
  bool ReadResidentData(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out,
                        std::size_t capacity) override {
    return ::tarnwick::ReadResidentData(node, device, out, capacity);
  }
  bool ReadEfsStream(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out,
                     std::size_t capacity) override {
    return ::tarnwick::ReadEfsStream(node, device, out, capacity);
  }
};

struct Outcome {
  int code = kRecoverDone;
  std::string reason;
};

Outcome Done() { return {}; }
Outcome Cancelled() { return {kRecoverCancelled, {}}; }
Outcome Failed(std::string reason) { return {kRecoverFailed, std::move(reason)}; }
Outcome WriteFailed(int error) { return Failed("write failed: " + platform::ErrorText(error)); }

// The callback, with "true" meaning "the user asked to cancel".
class Progress {
 public:
  explicit Progress(IFileRecoverCallback* callback) : callback_(callback) {}
  bool CurrentFile(std::u16string_view name) const { return callback_ && callback_->SetCurrentFile(name) < 0; }
  bool Bytes(std::uint64_t n) const { return callback_ && callback_->AddBytesDone(n) < 0; }
  bool SubtractBytes(std::uint32_t n) const { return callback_ && callback_->SubtractBytesDone(n) < 0; }
  bool FileDone() const { return callback_ && callback_->AddFilesDone(1) < 0; }
  bool Poll() const { return callback_ && callback_->PollCancel() != 0; }

 private:
  IFileRecoverCallback* callback_;
};

IRecordValueReader& ReaderOf(const RecoveryContext& context) {
  return context.recordReader ? *context.recordReader : NtfsRecordValueReader();
}

// Sector where a cluster starts; nullopt for a sparse run or a cluster that
// lies beyond what sector numbers can hold (both read as zeros).
std::optional<std::uint64_t> ClusterSector(const RecoveryContext& context, std::int64_t cluster) {
  if (cluster < 0) return std::nullopt;
  const std::optional<std::uint64_t> offset =
      CheckedMul(static_cast<std::uint64_t>(cluster), context.sectorsPerCluster);
  if (!offset) return std::nullopt;
  return CheckedAdd(context.firstSector, *offset);
}

// Reads count sectors into buffer. What cannot be read comes out as zeros:
// when the whole read fails, the sectors are read one by one so that only
// the unreadable ones are lost; each is counted in unreadable.
void ReadSectorsOrZeros(IStorageDev& device, std::uint8_t* buffer, std::optional<std::uint64_t> first,
                        std::uint64_t count, std::uint64_t& unreadable) {
  const std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
  if (!first) {
    std::memset(buffer, 0, bytes);
    return;
  }
  if (CheckedAdd(*first, count) && device.ReadSectors(buffer, *first, count)) return;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint8_t* sector = buffer + static_cast<std::size_t>(i) * kSectorSize;
    const std::optional<std::uint64_t> s = CheckedAdd(*first, i);
    // A failed read leaves its buffer undefined: clear it after the fact.
    if (!s || !device.ReadSectors(sector, *s, 1)) {
      std::memset(sector, 0, kSectorSize);
      ++unreadable;
    }
  }
}

// Copies sectors (from first; nullopt = zeros) to the sink in chunks of at
// most 64 KiB, stopping when remaining is used up.
Outcome CopySectors(RecoveryContext& context, OutputFile& sink, std::vector<std::uint8_t>& buffer,
                    std::optional<std::uint64_t> first, std::uint64_t sectors, std::uint64_t& remaining) {
  const Progress progress(context.callback);
  for (std::uint64_t done = 0; done < sectors && remaining > 0;) {
    const std::uint64_t n = std::min(kChunkSectors, sectors - done);
    const std::optional<std::uint64_t> at = first ? CheckedAdd(*first, done) : std::nullopt;
    ReadSectorsOrZeros(*context.device, buffer.data(), at, n, context.unreadableSectors);
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(n * kSectorSize, remaining));
    if (const int error = sink.Write(buffer.data(), bytes)) return WriteFailed(error);
    remaining -= bytes;
    done += n;
    if (progress.Bytes(bytes)) return Cancelled();
  }
  return Done();
}

// The source ended before the file did: what lay on it was written.
Outcome Missing(std::uint64_t missing, std::uint64_t size) {
  return Failed("the source ends inside the file: " + std::to_string(missing) + " of its " + std::to_string(size) +
                " bytes lie past the end of the source (an incomplete image?)");
}

// Whether a run of sectors (first nullopt: beyond sector numbers) reaches
// the end of a device of deviceSectors sectors.
bool ReachesDeviceEnd(std::optional<std::uint64_t> first, std::uint64_t sectors, std::uint64_t deviceSectors) {
  if (!first) return true;
  const std::optional<std::uint64_t> end = CheckedAdd(*first, sectors);
  return !end || *end >= deviceSectors;
}

Outcome PlainCopy(RecoveryContext& context, const IDataRunList& runs, OutputFile& sink, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kCopyChunkBytes);
  const std::uint64_t deviceSectors = context.device->GetSectorCount();
  std::uint64_t remaining = size;
  bool reachedEnd = false;
  for (const DataRun& run : runs.Runs()) {
    if (remaining == 0) break;
    if (run.length <= 0) continue;
    const std::uint64_t sectors =
        CheckedMul(static_cast<std::uint64_t>(run.length), context.sectorsPerCluster).value_or(UINT64_MAX);
    if (run.start < 0) {  // sparse: zeros
      Outcome o = CopySectors(context, sink, buffer, std::nullopt, sectors, remaining);
      if (o.code != kRecoverDone) return o;
      continue;
    }
    // Only the part of the run that lies on the source is read; a file that
    // goes on past the source's end (a boot sector claiming more than the
    // device holds, an image of part of a card) is written up to there and
    // reported, never padded with zeros and called done.
    const std::optional<std::uint64_t> first = ClusterSector(context, run.start);
    const std::uint64_t onDevice = first && *first < deviceSectors ? std::min(sectors, deviceSectors - *first) : 0;
    Outcome o = CopySectors(context, sink, buffer, first, onDevice, remaining);
    if (o.code != kRecoverDone) return o;
    reachedEnd = ReachesDeviceEnd(first, sectors, deviceSectors);
    if (onDevice < sectors && remaining > 0) return Missing(remaining, size);
  }
  // Runs that end before the size leave the file short; that is not a
  // failure, unless the last run stopped at the end of the source.
  if (remaining > 0 && reachedEnd) return Missing(remaining, size);
  return Done();
}

Outcome CompressedCopy(RecoveryContext& context, const IDataRunList& runs, OutputFile& sink, std::uint64_t size) {
  const Progress progress(context.callback);
  const std::uint64_t clusterBytes = std::uint64_t{context.sectorsPerCluster} * kSectorSize;
  const std::size_t unitBytes = static_cast<std::size_t>(clusterBytes * kClustersPerCompressionUnit);
  const std::uint64_t clusterLimit = size / clusterBytes + (size % clusterBytes != 0);

  std::vector<std::uint8_t> buffer(kCopyChunkBytes);
  std::vector<std::uint8_t> stored(kMaxCompressionUnitBytes);
  std::vector<std::uint8_t> expanded(kMaxCompressionUnitBytes);
  std::uint64_t remaining = size;
  Outcome outcome;
  bool cancelled = false;

  const auto writePiece = [&](UnitPiece&& piece) -> bool {
    if (remaining == 0) return false;
    const std::uint64_t before = remaining;
    switch (piece.kind) {
      case UnitPieceKind::kRaw: {
        const DataRun& extent = piece.extents.front();
        const std::uint64_t sectors = static_cast<std::uint64_t>(extent.length) * context.sectorsPerCluster;
        outcome = CopySectors(context, sink, buffer, ClusterSector(context, extent.start), sectors, remaining);
        // CopySectors has reported its bytes.
        return outcome.code == kRecoverDone;
      }
      case UnitPieceKind::kCompressed: {
        std::size_t storedBytes = 0;
        for (const DataRun& extent : piece.extents) {
          const std::uint64_t sectors = static_cast<std::uint64_t>(extent.length) * context.sectorsPerCluster;
          // The data of a unit is smaller than the unit; never read past the buffer.
          if (sectors * kSectorSize > stored.size() - storedBytes) break;
          ReadSectorsOrZeros(*context.device, stored.data() + storedBytes, ClusterSector(context, extent.start),
                             sectors, context.unreadableSectors);
          storedBytes += static_cast<std::size_t>(sectors * kSectorSize);
        }
        std::fill(expanded.begin(), expanded.begin() + static_cast<std::ptrdiff_t>(unitBytes), 0);
        Lznt1DecompressUnit(ByteView(stored.data(), storedBytes), std::span(expanded.data(), unitBytes));
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(unitBytes, remaining));
        if (const int error = sink.Write(expanded.data(), n)) {
          outcome = WriteFailed(error);
          return false;
        }
        remaining -= n;
        break;
      }
      case UnitPieceKind::kZero: {
        const std::uint64_t zeros = piece.clusters * clusterBytes;
        outcome = CopySectors(context, sink, buffer, std::nullopt, zeros / kSectorSize, remaining);
        return outcome.code == kRecoverDone;
      }
    }
    if (progress.Bytes(before - remaining)) {
      outcome = Cancelled();
      return false;
    }
    return true;
  };
  const auto poll = [&] {
    if (progress.Poll()) cancelled = true;
    return cancelled;
  };

  PlanCompressionUnits(runs.Runs(), clusterLimit, poll, writePiece);
  if (cancelled) return Cancelled();
  return outcome;
}

// The file's data into the sink: resident value, compressed units or plain
// extents. size: bytes to write (for an encrypted dump, rounded to 512).
Outcome CopyData(RecoveryContext& context, const CFileNode& node, const IFileProperties& props, OutputFile& sink,
                 std::uint64_t size) {
  const IDataRunList* runs = props.GetDataRunList();
  if (!runs) return size == 0 ? Done() : Failed("the file has no extents");
  if (runs->IsResident()) {
    std::vector<std::uint8_t> value;
    if (!ReaderOf(context).ReadResidentData(node, *context.device, value, kMaxResidentBytes))
      return Failed("cannot read the data held in the file record");
    if (const int error = sink.Write(value.data(), value.size())) return WriteFailed(error);
    if (Progress(context.callback).Bytes(value.size())) return Cancelled();
    return Done();
  }
  if (props.GetAttributes() & kAttrCompressed) {
    if (context.sectorsPerCluster > kMaxCompressedSectorsPerCluster)
      return Failed("compressed file with clusters above 4096 bytes");
    Outcome outcome = CompressedCopy(context, *runs, sink, size);
    if (outcome.code != kRecoverDone) return outcome;
    // Units past the source's end were decompressed from zeros.
    const std::uint64_t deviceSectors = context.device->GetSectorCount();
    std::uint64_t covered = 0;
    for (const DataRun& run : runs->Runs()) {
      if (covered >= size) break;
      if (run.length <= 0) continue;
      const std::uint64_t sectors =
          CheckedMul(static_cast<std::uint64_t>(run.length), context.sectorsPerCluster).value_or(UINT64_MAX);
      if (run.start >= 0) {
        const std::optional<std::uint64_t> first = ClusterSector(context, run.start);
        if (!first || *first >= deviceSectors || sectors > deviceSectors - *first)
          return Failed("the source ends inside the file: part of its compressed data lies past the end of the "
                        "source (an incomplete image?)");
      }
      covered = CheckedAdd(covered, CheckedMul(sectors, kSectorSize).value_or(UINT64_MAX)).value_or(UINT64_MAX);
    }
    return outcome;
  }
  return PlainCopy(context, *runs, sink, size);
}

// Bytes the extents of a file can hold: the clusters of its runs (sparse
// ones included, they read as zeros), or the resident value's limit.
std::uint64_t ExtentBytes(const IFileProperties& props, std::uint32_t sectorsPerCluster) {
  const IDataRunList* runs = props.GetDataRunList();
  if (!runs) return 0;
  if (runs->IsResident()) return kMaxResidentBytes;
  const std::uint64_t clusterBytes = std::uint64_t{sectorsPerCluster} * kSectorSize;
  std::uint64_t bytes = 0;
  for (const DataRun& run : runs->Runs()) {
    if (run.length <= 0) continue;
    const std::uint64_t n = CheckedMul(static_cast<std::uint64_t>(run.length), clusterBytes).value_or(UINT64_MAX);
    bytes = CheckedAdd(bytes, n).value_or(UINT64_MAX);
  }
  return bytes;
}

// Checks shared by the file and memory recoveries; fills the context's
// location. The properties, or a failure.
Outcome Prepare(RecoveryContext& context, const CFileNode& node, const IFileProperties*& props) {
  std::uint64_t firstSector = 0;
  int sectorsPerCluster = 0;
  if (!node.GetPartitionLocation(firstSector, sectorsPerCluster)) return Failed("the file lies in no file system");
  if (sectorsPerCluster <= 0) return Failed("the file system has no cluster size");
  context.firstSector = firstSector;
  context.sectorsPerCluster = static_cast<std::uint32_t>(sectorsPerCluster);
  props = node.properties;
  if (!props) return Failed("the node has no properties");
  if (props->IsDirectory()) return Failed("a folder is not a file");
  if (!context.device) return Failed("no source device");
  if (props->GetSize() < 0) return Failed("the file's size is not known");
  return Done();
}

std::optional<timespec> ToTimespec(FileTime time) {
  if (time == 0) return std::nullopt;  // not known
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(time / kFileTimeTicksPerSecond) -
                                  kFileTimeUnixEpochSeconds);
  ts.tv_nsec = static_cast<long>((time % kFileTimeTicksPerSecond) * 100);
  return ts;
}

void ApplyTimes(const std::string& path, const IFileProperties& props) {
  const int fields = props.GetAvailableFields();
  std::optional<timespec> access, modification;
  FileTime t = 0;
  if (fields & kFieldAccessTime) {
    props.GetAccessTime(t);
    access = ToTimespec(t);
  }
  if (fields & kFieldWriteTime) {
    props.GetWriteTime(t);
    modification = ToTimespec(t);
  }
  // A carved photo has no file-system times: it is written with the time it
  // was taken, so that a file manager sorts the photos by it (read as FAT
  // times are, without a time zone). A file-system file keeps its own.
  if (!modification && (props.GetStatus() & kStatusCarved) != 0) modification = ToTimespec(props.GetTakenTime());
  // The creation time (kFieldCreationTime) cannot be set on Linux.
  if (!access && !modification) return;
  if (const int error = platform::SetFileTimes(path, access, modification))
    WriteLog(2, "Set file time CreateFile fail: %d", error);
}

Outcome RecoverFileOutcome(RecoveryContext& context, const CFileNode& node, const std::string& path,
                           WrittenFile& written) {
  const IFileProperties* props = nullptr;
  if (Outcome o = Prepare(context, node, props); o.code != kRecoverDone) return o;
  const Progress progress(context.callback);
  if (progress.CurrentFile(props->GetNameView())) return Cancelled();
  const std::uint16_t attributes = props->GetAttributes();
  if ((attributes & kAttrCompressed) && context.sectorsPerCluster > kMaxCompressedSectorsPerCluster)
    return Failed("compressed file with clusters above 4096 bytes");

  OutputFile sink;
  if (const int error = sink.OpenFile(path)) {
    if (error == EEXIST) return Failed("the output file is not the empty file made for it (never overwritten)");
    return Failed("cannot open the output file: " + platform::ErrorText(error));
  }
  if (context.digests) sink.EnableDigest();

  const std::uint64_t size = static_cast<std::uint64_t>(props->GetSize());
  std::uint64_t rounded = size;
  bool dumped = false;
  if (attributes & kAttrEncrypted) {
    std::vector<std::uint8_t> metadata;
    if (ReaderOf(context).ReadEfsStream(node, *context.device, metadata, kMaxEfsMetadataBytes) &&
        metadata.size() <= kMaxEfsMetadataBytes) {
      const auto header = MakeEfsDumpHeader(static_cast<std::uint32_t>(metadata.size()));
      if (int error = sink.Write(header.data(), header.size());
          error || (error = sink.Write(metadata.data(), metadata.size())))
        return WriteFailed(error);
      dumped = true;
      // The encrypted data is stored in whole 512-byte blocks.
      if (size % kEfsDataAlignment != 0)
        rounded = CheckedAdd(size, kEfsDataAlignment - size % kEfsDataAlignment).value_or(size);
    }
  }

  Outcome copied = CopyData(context, node, *props, sink, rounded);
  const int closeError = sink.Close();
  if (copied.code != kRecoverDone) return copied;
  if (closeError) return WriteFailed(closeError);
  written.bytes = sink.Written();
  written.sha256 = sink.FinishDigest();

  if (dumped) {
    const EfsConversion conversion = ConvertEfsDumpToRaw(path, size, [&] { return progress.Poll(); });
    if (conversion.result == EfsConvertResult::kCancelled) return Cancelled();
    if (conversion.result != EfsConvertResult::kDone) return Failed(conversion.error);
    WriteLog(1, "raw encrypted stream kept: %s", conversion.rawPath.c_str());
    GiveToOwner(context, conversion.rawPath);
  }

  // Times first: they can still be set while the file is writable.
  ApplyTimes(path, *props);
  // The hidden bit is not kept; of the other attributes only read-only has
  // a meaning here. A failure to apply it is ignored.
  if ((attributes & ~kAttrHidden) & kAttrReadOnly) platform::RemoveWritePermission(path);

  if (progress.SubtractBytes(static_cast<std::uint32_t>(rounded - size))) return Cancelled();
  if (progress.FileDone()) return Cancelled();
  return Done();
}

// Per-node locks of the thread runners, keyed by the node's address.
class NodeLocks {
 public:
  void Lock(const CFileNode* node) {
    Entry* entry = nullptr;
    {
      std::lock_guard<std::mutex> guard(registry_);
      entry = &entries_[node];
      ++entry->users;
    }
    entry->mutex.lock();
  }
  void Unlock(const CFileNode* node) {
    std::lock_guard<std::mutex> guard(registry_);
    const auto it = entries_.find(node);
    if (it == entries_.end()) return;
    it->second.mutex.unlock();
    if (--it->second.users == 0) entries_.erase(it);
  }

 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };
  std::mutex registry_;
  std::map<const CFileNode*, Entry> entries_;
};

NodeLocks& Locks() {
  static NodeLocks locks;
  return locks;
}

class NodeLockGuard {
 public:
  explicit NodeLockGuard(const CFileNode* node) : node_(node) { Locks().Lock(node_); }
  ~NodeLockGuard() { Locks().Unlock(node_); }
  NodeLockGuard(const NodeLockGuard&) = delete;
  NodeLockGuard& operator=(const NodeLockGuard&) = delete;

 private:
  const CFileNode* node_;
};

// Runs work on a worker thread and waits for it. False when no thread could
// be started.
template <typename Work>
bool RunOnWorker(Work&& work) {
  try {
    std::thread worker(std::forward<Work>(work));
    worker.join();
    return true;
  } catch (const std::system_error& e) {
    WriteLog(3, "cannot start the recovery thread: %s", e.what());
    return false;
  }
}

void HandOver(RecoveryContext& context, RecoveryReport* report) {
  if (!report) return;
  for (RenamedName& r : context.report.renamed) report->renamed.push_back(std::move(r));
  for (RecoveryFailure& f : context.report.failures) report->failures.push_back(std::move(f));
  for (DamagedFile& d : context.report.damaged) report->damaged.push_back(std::move(d));
  for (WrittenFile& w : context.report.written) report->written.push_back(std::move(w));
}

}  // namespace

IRecordValueReader& NtfsRecordValueReader() {
  static CNtfsRecordValueReader reader;
  return reader;
}

int RecoverFile(RecoveryContext& context, const CFileNode& node, const std::string& path) {
  Outcome outcome;
  WrittenFile written{&node, path, 0, {}};
  context.unreadableSectors = 0;
  try {
    outcome = RecoverFileOutcome(context, node, path, written);
  } catch (const std::bad_alloc&) {
    outcome = Failed("out of memory");
  }
  GiveToOwner(context, path);
  std::u16string name = node.properties ? std::u16string(node.properties->GetNameView()) : std::u16string();
  if (outcome.code == kRecoverDone) context.report.written.push_back(std::move(written));
  if (outcome.code == kRecoverFailed) {
    context.report.failures.push_back({std::move(name), path, std::move(outcome.reason)});
  } else if (context.unreadableSectors > 0) {
    // Written, but with zeros where the source could not be read.
    context.report.damaged.push_back({std::move(name), path, context.unreadableSectors});
  }
  context.unreadableSectors = 0;
  return outcome.code;
}

bool RecoverFileToMemory(RecoveryContext& context, const CFileNode& node, std::vector<std::uint8_t>& out) {
  try {
    const IFileProperties* props = nullptr;
    if (Prepare(context, node, props).code != kRecoverDone) return false;
    if ((props->GetAttributes() & kAttrCompressed) && context.sectorsPerCluster > kMaxCompressedSectorsPerCluster)
      return false;
    static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t));
    // The buffer holds what the extents can give, never merely what the
    // size on disk claims.
    const std::uint64_t size =
        std::min(static_cast<std::uint64_t>(props->GetSize()), ExtentBytes(*props, context.sectorsPerCluster));
    if (size > kMaxMemoryRecoveryBytes) return false;
    OutputFile sink = OutputFile::InMemory(size);
    sink.Buffer().reserve(static_cast<std::size_t>(std::min(size, kMemoryReserveLimit)));
    if (CopyData(context, node, *props, sink, size).code != kRecoverDone) return false;
    // Exactly the file's size: what the extents did not reach stays zero.
    sink.Buffer().resize(static_cast<std::size_t>(size));
    out = std::move(sink.Buffer());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

// SHA-256 of a file, in lower-case hex; empty when it cannot be read.
std::string FileDigest(const std::string& path) {
  platform::FileHandle file;
  if (file.OpenRead(path) != 0) return {};
  sha256_ctx digest;
  sha256_init(&digest);
  std::vector<std::uint8_t> buffer(kCopyChunkBytes);
  for (;;) {
    std::size_t got = 0;
    if (file.ReadSome(buffer.data(), buffer.size(), got) != 0) return {};
    if (got == 0) break;
    sha256_update(&digest, got, buffer.data());
    if (got < buffer.size()) break;
  }
  std::uint8_t bytes[SHA256_DIGEST_SIZE];
  sha256_digest(&digest, sizeof bytes, bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// A file that the run being resumed wrote whole: counted and reported as
// if it had been written now.
int SkipWrittenFile(RecoveryContext& context, const CFileNode& node, const std::string& path, std::uint64_t bytes) {
  context.report.written.push_back({&node, path, bytes, context.digests ? FileDigest(path) : std::string()});
  if (context.callback) {
    if (context.callback->AddBytesDone(bytes) < 0) return kRecoverCancelled;
    if (context.callback->AddFilesDone(1) < 0) return kRecoverCancelled;
  }
  return kRecoverDone;
}

}  // namespace

int RecoverTree(RecoveryContext& context, const std::string& root, const CFileNode& node,
                const std::string* folder) {
  // Depth first in list order, with an explicit stack so that a deep tree
  // cannot exhaust the thread's stack.
  struct Frame {
    const CFileNode* next;
    std::optional<std::string> folder;
  };
  std::vector<Frame> stack;
  stack.push_back({node.firstChild, folder ? std::optional<std::string>(*folder) : std::nullopt});
  while (!stack.empty()) {
    const CFileNode* child = stack.back().next;
    if (!child) {
      stack.pop_back();
      continue;
    }
    stack.back().next = child->nextSibling;
    const IFileProperties* props = child->properties;
    if (!props || props->GetCheckState() == kCheckNone) continue;
    const std::u16string_view name = props->GetNameView();

    if (props->IsDirectory()) {
      std::optional<std::string> sub;
      if (stack.back().folder) {
        std::string made = context.journal
                               ? context.journal->MakeFolder(*stack.back().folder, name, &context.report.renamed)
                               : CreateOutputFolder(*stack.back().folder, name, &context.report.renamed);
        GiveToOwner(context, made);
        if (!made.empty()) sub = std::move(made);
      }
      stack.push_back({child->firstChild, std::move(sub)});
      continue;
    }

    const std::string target = stack.back().folder ? *stack.back().folder : root;
    std::string path;
    int error = 0;
    if (context.journal) {
      std::uint64_t bytes = 0;
      if (context.journal->FileWrittenBefore(path, bytes)) {
        if (SkipWrittenFile(context, *child, path, bytes) == kRecoverCancelled) return kRecoverCancelled;
        continue;
      }
    }
    const bool named = context.journal
                           ? context.journal->MakeFileName(path, root, target, name, &context.report.renamed, &error)
                           : MakeOutputFileName(path, root, target, name, &context.report.renamed, &error);
    if (named) {
      const int result = RecoverFile(context, *child, path);
      if (result == kRecoverCancelled) return kRecoverCancelled;
      if (result == kRecoverDone) {
        if (context.journal) context.journal->FileDone(path, context.report.written.back().bytes);
        continue;
      }
    } else {
      context.report.failures.push_back(
          {std::u16string(name), JoinPath(target, MakeSafeName(name).name),
           error == EEXIST ? "every numbered name is taken" : "no name could be made: " + platform::ErrorText(error)});
    }
    WriteLogW(2, u"recover file fail, :%s", props->GetName());
  }
  return kRecoverDone;
}

bool RecoverFileSystemNode(RecoveryContext& context, const std::string& destination, const CFileNode& node,
                           std::string& createdFolder, int* treeResult) {
  if (treeResult) *treeResult = kRecoverDone;
  // A destination the platform cannot hold is refused, never cut.
  std::string root = destination;
  if (root.empty()) return false;
  if (root.back() != '/') root.push_back('/');
  if (!PathFits(root)) {
    WriteLog(2, "destination path too long: %s", destination.c_str());
    return false;
  }
  if (!platform::IsFolder(root)) return false;
  const IFileProperties* props = node.properties;
  if (!props || props->GetCheckState() == kCheckNone) return false;

  const std::string folder = context.journal
                                 ? context.journal->MakeFolder(root, props->GetNameView(), &context.report.renamed)
                                 : CreateOutputFolder(root, props->GetNameView(), &context.report.renamed);
  // When no folder can be made, the files land in the destination itself,
  // and that is the folder reported.
  if (folder.empty()) WriteLog(2, "cannot make the folder of the file system in %s", root.c_str());
  GiveToOwner(context, folder);
  const int result = RecoverTree(context, root, node, folder.empty() ? nullptr : &folder);
  if (treeResult) *treeResult = result;
  createdFolder = folder.empty() ? destination : folder;
  return true;
}

bool RunFileRecovery(IFileRecoverCallback* callback, IStorageDev& device, const CFileNode& node,
                     const std::string& outputPath, RecoveryReport* report, std::optional<platform::FileOwner> owner) {
  RecoveryContext context;
  context.callback = callback;
  context.device = &device;
  context.owner = owner;
  int result = kRecoverFailed;
  const bool ran = RunOnWorker([&] {
    try {
      const NodeLockGuard lock(&node);
      // "Save as": a new file, or an empty one that is already there.
      const int error = platform::CreateNewFile(outputPath);
      if (error != 0 && error != EEXIST) {
        context.report.failures.push_back(
            {node.properties ? std::u16string(node.properties->GetNameView()) : std::u16string(), outputPath,
             "cannot create the output file: " + platform::ErrorText(error)});
      } else {
        result = RecoverFile(context, node, outputPath);
      }
      if (result == kRecoverFailed) WriteLog(2, "recover file fail, :%s", outputPath.c_str());
    } catch (const std::exception&) {
      result = kRecoverFailed;
    }
  });
  HandOver(context, report);
  return ran && result == kRecoverDone;
}

int RunTreeRecovery(IFileRecoverCallback* callback, IStorageDev& device, const CFileNode& fileSystemNode,
                    const std::string& destination, std::string& createdFolder, RecoveryReport* report) {
  RecoveryContext context;
  context.callback = callback;
  context.device = &device;
  int status = kRecoverFailed;
  const bool ran = RunOnWorker([&] {
    try {
      int treeResult = kRecoverDone;
      if (RecoverFileSystemNode(context, destination, fileSystemNode, createdFolder, &treeResult))
        status = treeResult;
    } catch (const std::exception&) {
      status = kRecoverFailed;
    }
  });
  HandOver(context, report);
  return ran ? status : kRecoverFailed;
}

}  // namespace tarnwick
