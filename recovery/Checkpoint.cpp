#include "recovery/Checkpoint.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/FileOutput.h"
#include "platform/Log.h"
#include "platform/PathInfo.h"
#include "recovery/OutputNames.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr char kMagic[8] = {'T', 'W', 'C', 'K', 'P', 'T', '\r', '\n'};
constexpr std::uint32_t kVersion = 2;  // 2: carved photos keep their capture time
constexpr std::uint32_t kFlagScan = 1;
constexpr std::size_t kDigestBytes = 32;

using Digest = std::array<std::uint8_t, kDigestBytes>;

Digest Sha256(const std::uint8_t* data, std::size_t length) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, length, data);
  Digest out{};
  sha256_digest(&context, out.size(), out.data());
  return out;
}

class Writer {
 public:
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  void Bytes(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + length);
  }
  void Text(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  std::vector<std::uint8_t> out;

 private:
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

// Reads forward through a ByteView; the first read past the end makes every
// later one fail too.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t& v) { return Take(bytes_.le32(at_), 4, v); }
  bool U64(std::uint64_t& v) { return Take(bytes_.le64(at_), 8, v); }
  bool Span(std::uint64_t length, ByteView& out) {
    if (!ok_ || length > bytes_.size() - at_) return ok_ = false;
    out = bytes_.Sub(at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return true;
  }
  bool Text(std::string& s) {
    std::uint32_t length = 0;
    ByteView view;
    if (!U32(length) || !Span(length, view)) return false;
    s.assign(reinterpret_cast<const char*>(view.data()), view.size());
    return true;
  }
  std::size_t Left() const { return bytes_.size() - at_; }

 private:
  template <typename T>
  bool Take(std::optional<T> value, std::size_t width, T& v) {
    if (!ok_ || !value) return ok_ = false;
    v = *value;
    at_ += width;
    return true;
  }
  ByteView bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// A path kept relative to the destination may name nothing outside it.
bool SafeRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.size() > kMaxPathBytes) return false;
  if (path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxNameBytes) return false;
    start = end + 1;
  }
  return true;
}

std::string DigestText(const Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : d) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

}  // namespace

bool IdentifySource(IStorageDev& device, std::string settings, CheckpointIdentity& out) {
  out.sourceSectors = device.GetSectorCount();
  out.settings = std::move(settings);
  const std::uint64_t sectors = std::min(out.sourceSectors, kIdentitySectors);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(sectors * kSectorSize));
  if (sectors > 0 && !device.ReadSectors(head.data(), 0, sectors)) {
    // A bad sector among them (or an area a rescue map marks as lost) is
    // hashed as zeros: it reads the same way in every run, and the others
    // still tell the source apart.
    std::fill(head.begin(), head.end(), std::uint8_t{0});
    std::uint64_t readable = 0;
    for (std::uint64_t s = 0; s < sectors; ++s) {
      std::uint8_t* at = head.data() + s * kSectorSize;
      if (device.ReadSectors(at, s, 1))
        ++readable;
      else
        std::memset(at, 0, kSectorSize);
    }
    if (readable == 0) return false;
  }
  out.headDigest = Sha256(head.data(), head.size());
  return true;
}

std::string CompareIdentity(const CheckpointIdentity& saved, const CheckpointIdentity& current) {
  if (saved.sourceSectors != current.sourceSectors)
    return "it was made for a source of " + std::to_string(saved.sourceSectors) + " sectors, this one has " +
           std::to_string(current.sourceSectors);
  if (saved.headDigest != current.headDigest)
    return "it was made for another source (the SHA-256 of the first sectors differs: " +
           DigestText(saved.headDigest).substr(0, 16) + "... against " + DigestText(current.headDigest).substr(0, 16) +
           "...)";
  if (saved.settings != current.settings)
    return "it was made with other settings (" + saved.settings + " against " + current.settings + ")";
  return {};
}

std::vector<std::uint8_t> EncodeCheckpoint(const Checkpoint& c) {
  Writer w;
  w.Bytes(kMagic, sizeof kMagic);
  w.U32(kVersion);
  w.U32(c.hasScan ? kFlagScan : 0);
  w.U64(c.identity.sourceSectors);
  w.Bytes(c.identity.headDigest.data(), c.identity.headDigest.size());
  w.Text(c.identity.settings);
  if (c.hasScan) {
    w.U64(c.scan.nextSector);
    w.U64(c.scan.sectorCount);
    w.U32(static_cast<std::uint32_t>(kScanCounterCount));
    for (std::int64_t v : c.scan.counters.values) w.U64(static_cast<std::uint64_t>(v));
    w.U32(static_cast<std::uint32_t>(c.scan.controllers.size()));
    for (const ControllerState& s : c.scan.controllers) {
      w.U32(static_cast<std::uint32_t>(s.kind));
      w.U64(s.bytes.size());
      w.Bytes(s.bytes.data(), s.bytes.size());
    }
  }
  w.U32(static_cast<std::uint32_t>(c.folders.size()));
  for (const CheckpointFolder& f : c.folders) {
    w.U64(f.walkNumber);
    w.Text(f.path);
  }
  w.U32(static_cast<std::uint32_t>(c.files.size()));
  for (const CheckpointFile& f : c.files) {
    w.U64(f.walkNumber);
    w.U64(f.bytes);
    w.Text(f.path);
  }
  const Digest digest = Sha256(w.out.data(), w.out.size());
  w.Bytes(digest.data(), digest.size());
  return std::move(w.out);
}

bool DecodeCheckpoint(ByteView bytes, Checkpoint& out, std::string& error) {
  out = Checkpoint{};
  if (bytes.size() < sizeof kMagic + kDigestBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    error = "not a checkpoint file";
    return false;
  }
  const std::size_t body = bytes.size() - kDigestBytes;
  if (std::memcmp(Sha256(bytes.data(), body).data(), bytes.data() + body, kDigestBytes) != 0) {
    error = "its checksum does not match (the file is damaged or cut short)";
    return false;
  }
  Reader r(bytes.Sub(sizeof kMagic, body - sizeof kMagic));
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  if (!r.U32(version) || version != kVersion) {
    error = "it has version " + std::to_string(version) + ", this program reads version " + std::to_string(kVersion);
    return false;
  }
  ByteView digest;
  const auto damaged = [&error](const char* what) {
    error = std::string("it is damaged (") + what + ")";
    return false;
  };
  if (!r.U32(flags) || (flags & ~kFlagScan) != 0) return damaged("unknown flags");
  if (!r.U64(out.identity.sourceSectors) || !r.Span(kDigestBytes, digest) || !r.Text(out.identity.settings))
    return damaged("identity");
  std::memcpy(out.identity.headDigest.data(), digest.data(), kDigestBytes);
  out.hasScan = (flags & kFlagScan) != 0;
  if (out.hasScan) {
    ScanResumeState& s = out.scan;
    std::uint32_t counters = 0;
    if (!r.U64(s.nextSector) || !r.U64(s.sectorCount) || !r.U32(counters) || counters != kScanCounterCount)
      return damaged("scan position");
    if (s.nextSector > s.sectorCount || s.sectorCount != out.identity.sourceSectors) return damaged("scan position");
    for (std::int64_t& v : s.counters.values) {
      std::uint64_t u = 0;
      if (!r.U64(u)) return damaged("counters");
      v = static_cast<std::int64_t>(u);
    }
    std::uint32_t controllers = 0;
    // Each controller takes at least 12 bytes: a count above what is left
    // cannot be true.
    if (!r.U32(controllers) || controllers > r.Left() / 12) return damaged("controller count");
    for (std::uint32_t i = 0; i < controllers; ++i) {
      ControllerState state;
      std::uint32_t kind = 0;
      std::uint64_t length = 0;
      ByteView saved;
      if (!r.U32(kind) || !r.U64(length) || !r.Span(length, saved)) return damaged("controller state");
      state.kind = static_cast<int>(kind);
      state.bytes.assign(saved.data(), saved.data() + saved.size());
      s.controllers.push_back(std::move(state));
    }
  }
  std::uint32_t folders = 0;
  if (!r.U32(folders) || folders > r.Left() / 12) return damaged("folder count");
  for (std::uint32_t i = 0; i < folders; ++i) {
    CheckpointFolder f;
    if (!r.U64(f.walkNumber) || !r.Text(f.path)) return damaged("folder");
    if (!SafeRelativePath(f.path)) return damaged("a folder path leads outside the destination");
    out.folders.push_back(std::move(f));
  }
  std::uint32_t files = 0;
  if (!r.U32(files) || files > r.Left() / 20) return damaged("file count");
  for (std::uint32_t i = 0; i < files; ++i) {
    CheckpointFile f;
    if (!r.U64(f.walkNumber) || !r.U64(f.bytes) || !r.Text(f.path)) return damaged("file");
    if (!SafeRelativePath(f.path)) return damaged("a file path leads outside the destination");
    out.files.push_back(std::move(f));
  }
  if (r.Left() != 0) return damaged("bytes after the end");
  return true;
}

CheckpointLoad LoadCheckpoint(const std::string& path, Checkpoint& out, std::string& error) {
  const platform::PathInfo info = platform::InspectPath(path);
  if (info.kind == platform::PathKind::kMissing) {
    error = "there is no checkpoint '" + path + "'";
    return CheckpointLoad::kMissing;
  }
  if (info.kind != platform::PathKind::kFile) {
    error = "'" + path + "' is not a file";
    return CheckpointLoad::kDamaged;
  }
  if (info.fileSize > kMaxCheckpointBytes) {
    error = "checkpoint '" + path + "' is larger than any checkpoint this program writes";
    return CheckpointLoad::kDamaged;
  }
  platform::FileHandle file;
  if (const int e = file.OpenRead(path)) {
    error = "cannot read checkpoint '" + path + "': " + platform::ErrorText(e);
    return CheckpointLoad::kDamaged;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.fileSize) + 1);
  std::size_t got = 0;
  if (const int e = file.ReadSome(bytes.data(), bytes.size(), got)) {
    error = "cannot read checkpoint '" + path + "': " + platform::ErrorText(e);
    return CheckpointLoad::kDamaged;
  }
  bytes.resize(got);
  std::string why;
  if (!DecodeCheckpoint(ByteView(bytes.data(), bytes.size()), out, why)) {
    error = "checkpoint '" + path + "' cannot be used: " + why;
    return CheckpointLoad::kDamaged;
  }
  return CheckpointLoad::kOk;
}

// --- CCheckpointFile -----------------------------------------------------------

CCheckpointFile::CCheckpointFile(std::string path, CheckpointIdentity identity, std::chrono::milliseconds interval)
    : path_(std::move(path)), interval_(interval), lastWrite_(std::chrono::steady_clock::now()) {
  state_.identity = std::move(identity);
}

void CCheckpointFile::Resume(Checkpoint checkpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkpoint.identity = state_.identity;
  state_ = std::move(checkpoint);
  resumed_ = true;
  savedFolders_.clear();
  savedFiles_.clear();
  for (const CheckpointFolder& f : state_.folders) savedFolders_[f.walkNumber] = f.path;
  for (const CheckpointFile& f : state_.files) savedFiles_[f.walkNumber] = f;
  // What the resumed run goes on to do is recorded afresh.
  state_.folders.clear();
  state_.files.clear();
}

bool CCheckpointFile::GetScanState(ScanResumeState& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!state_.hasScan) return false;
  out = state_.scan;
  return true;
}

void CCheckpointFile::SetDestination(const std::string& destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  destination_ = destination;
  if (destination_.empty() || destination_.back() != '/') destination_.push_back('/');
  for (const auto& saved : savedFolders_) ourFolders_.insert(Absolute(saved.second));
  for (const auto& saved : savedFiles_) claimed_.insert(Absolute(saved.second.path));
}

std::string CCheckpointFile::Relative(const std::string& path) const {
  if (destination_.empty() || path.size() <= destination_.size() ||
      path.compare(0, destination_.size(), destination_) != 0)
    return {};
  std::string relative = path.substr(destination_.size());
  return SafeRelativePath(relative) ? relative : std::string();
}

std::string CCheckpointFile::Absolute(const std::string& relative) const { return destination_ + relative; }

void CCheckpointFile::SaveScanState(const ScanResumeState& state, CheckpointMoment moment) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.hasScan = true;
  state_.scan = state;
  if (moment != CheckpointMoment::kEnd) WriteLocked();
}

bool CCheckpointFile::WriteLocked() {
  if (state_.files.size() > syncedFiles_ && !destination_.empty()) {
    // The files listed must be on the disk before the list is.
    if (const int e = platform::SyncFileSystemOf(destination_))
      WriteLog(2, "checkpoint: cannot flush %s: %s", destination_.c_str(), platform::ErrorText(e).c_str());
    syncedFiles_ = state_.files.size();
  }
  // Folders and files recorded by the run resumed stay recorded until this
  // run has passed them.
  Checkpoint written = state_;
  if (resumed_) {
    for (const auto& [number, relative] : savedFolders_)
      if (number > walkNumber_) written.folders.push_back({number, relative});
    for (const auto& [number, file] : savedFiles_)
      if (number > walkNumber_) written.files.push_back(file);
  }
  const std::vector<std::uint8_t> bytes = EncodeCheckpoint(written);
  if (!destination_.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  }
  const int e = platform::ReplaceFileAtomically(path_, bytes.data(), bytes.size());
  lastWrite_ = std::chrono::steady_clock::now();
  if (e != 0) {
    if (writeError_.empty()) writeError_ = platform::ErrorText(e);
    WriteLog(2, "checkpoint: cannot write %s: %s", path_.c_str(), platform::ErrorText(e).c_str());
    return false;
  }
  return true;
}

std::string CCheckpointFile::MakeFolder(const std::string& parent, std::u16string_view name,
                                        std::vector<RenamedName>* renamed) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t number = ++walkNumber_;
  if (const auto it = savedFolders_.find(number); it != savedFolders_.end()) {
    const std::string path = Absolute(it->second);
    // The folder the run resumed made: used again, not numbered anew.
    if (platform::InspectPath(path).kind == platform::PathKind::kDirectory) {
      state_.folders.push_back({number, it->second});
      ourFolders_.insert(path);
      return path;
    }
  }
  // The name is chosen first and recorded before the folder is made, so
  // that a folder found there later is known to be this run's own.
  for (int i = -1; i <= kMaxNumberedName; ++i) {
    const SafeName safe = MakeSafeName(name, i < 0 ? std::string() : NumberSuffix(i), SuffixPlace::kAtEnd);
    const std::string path = JoinPath(parent, safe.name);
    if (!PathFits(path)) break;
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) continue;
    const std::string relative = Relative(path);
    if (relative.empty()) break;
    state_.folders.push_back({number, relative});
    WriteLocked();
    const int e = platform::CreateFolder(path);
    if (e == EEXIST) {
      state_.folders.pop_back();
      continue;
    }
    if (e != 0) {
      state_.folders.pop_back();
      return {};
    }
    ourFolders_.insert(path);
    if (safe.changed && renamed) renamed->push_back({std::u16string(name), safe.name, path});
    return path;
  }
  // A name too long for the platform: made as the writer makes it, and
  // recorded once made.
  std::string path = CreateOutputFolder(parent, name, renamed);
  if (!path.empty()) {
    const std::string relative = Relative(path);
    if (!relative.empty()) {
      state_.folders.push_back({number, relative});
      ourFolders_.insert(path);
      WriteLocked();
    }
  }
  return path;
}

bool CCheckpointFile::FileWrittenBefore(std::string& path, std::uint64_t& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t number = ++walkNumber_;
  const auto it = savedFiles_.find(number);
  if (it == savedFiles_.end()) return false;
  const std::string absolute = Absolute(it->second.path);
  const platform::PathInfo info = platform::InspectPath(absolute);
  // A file that is gone or has another size since is written again.
  if (info.kind != platform::PathKind::kFile || info.fileSize != it->second.bytes) {
    claimed_.erase(absolute);
    return false;
  }
  path = absolute;
  bytes = it->second.bytes;
  state_.files.push_back(it->second);
  return true;
}

bool CCheckpointFile::MakeFileName(std::string& path, std::string_view root, std::string_view folder,
                                   std::u16string_view name, std::vector<RenamedName>* renamed, int* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resumed_ && ourFolders_.count(std::string(folder)) != 0) {
    // Inside a folder of this run, a name that no file written whole holds
    // can only hold what the run resumed left of this very file: the first
    // such name is the one an uninterrupted run gives it, and it is written
    // again from the start.
    for (int i = -1; i <= kMaxNumberedName; ++i) {
      const SafeName safe = MakeSafeName(name, i < 0 ? std::string() : NumberSuffix(i));
      std::string p = JoinPath(folder, safe.name);
      if (!PathFits(p)) break;
      if (claimed_.count(p) != 0) continue;
      std::error_code ec;
      const auto type = std::filesystem::symlink_status(p, ec).type();
      if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular) continue;
      if (type == std::filesystem::file_type::regular) platform::RemoveFile(p);
      const int e = platform::CreateNewFile(p);
      if (e == EEXIST) continue;
      if (e != 0) break;
      claimed_.insert(p);
      if (safe.changed && renamed) renamed->push_back({std::u16string(name), safe.name, p});
      if (error) *error = 0;
      path = std::move(p);
      return true;
    }
  }
  if (!MakeOutputFileName(path, root, folder, name, renamed, error)) return false;
  claimed_.insert(path);
  return true;
}

void CCheckpointFile::FileDone(const std::string& path, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string relative = Relative(path);
  if (!relative.empty()) state_.files.push_back({walkNumber_, bytes, relative});
  if (std::chrono::steady_clock::now() - lastWrite_ >= interval_) WriteLocked();
}

bool CCheckpointFile::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked();
}

void CCheckpointFile::Remove() {
  std::lock_guard<std::mutex> lock(mutex_);
  platform::RemoveFile(path_);
}

std::string CCheckpointFile::WriteError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeError_;
}

}  // namespace tarnwick
