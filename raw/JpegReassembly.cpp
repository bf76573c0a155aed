#include "raw/JpegReassembly.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ByteView.h"
#include "platform/Log.h"
#include "raw/JpegAnalyser.h"
#include "raw/JpegValidator.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
// What the headers of a photograph are read with before its size is known.
constexpr std::uint64_t kHeadSectors = 512;
// The largest photograph put together, and the most bytes one block of
// coefficients is given when the photograph's plausible length is bounded.
constexpr std::uint64_t kMaxJpegBytes = 256ull << 20;
constexpr std::uint64_t kBytesPerBlock = 128;
// Cluster boundaries tried before the point where the decode failed.
constexpr int kStepBack = 4;
// Clusters tried as the next piece of one joint.
constexpr unsigned kCandidateTries = 2048;
// The most bytes one MCU is given when the decode before a joint is taken to
// reach it.
constexpr std::uint64_t kMcuSlack = 8192;
// Clusters tried for one photograph in all.
constexpr unsigned kCandidateBudget = 4096;
// Candidates that passed the quick test checked in full, per photograph,
// and the bytes after a joint they are checked over (at least).
constexpr unsigned kAcceptTries = 12;
constexpr std::uint64_t kAcceptWindowSectors = 512;
// Above this a joint's DC steps do not continue the picture.
constexpr double kMaxJointScore = 4.0;
// Carved JPEGs that seemed whole checked after each suspect that stays in
// pieces.
constexpr unsigned kJpegsCheckedAfter = 8;
// The most bytes of suspects kept between their first decode and their
// search (beyond it they are read again).
constexpr std::uint64_t kHeldBytes = 512ull << 20;

// A FAT, exFAT or NTFS boot sector's cluster grid, for a volume starting at
// sector base of the device.
std::optional<ClusterGrid> GridOfBootSector(ByteView boot, std::uint64_t base) {
  if (boot.size() < kSectorBytes || boot.le16(510) != 0xAA55) return std::nullopt;
  static constexpr std::uint8_t kExfat[] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
  static constexpr std::uint8_t kNtfs[] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
  if (boot.Equals(3, kExfat)) {
    const auto bytesShift = boot.u8(108), clusterShift = boot.u8(109);
    const auto heap = boot.le32(88);
    if (!bytesShift || !clusterShift || !heap || *bytesShift < 9 || *bytesShift > 12 || *clusterShift > 25 - *bytesShift)
      return std::nullopt;
    const std::uint64_t scale = 1ull << (*bytesShift - 9);
    return ClusterGrid{base + *heap * scale, scale << *clusterShift};
  }
  const auto bytesPerSector = boot.le16(11);
  const auto perCluster = boot.u8(13);
  if (!bytesPerSector || !perCluster) return std::nullopt;
  const unsigned bps = *bytesPerSector;
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0) return std::nullopt;
  const std::uint64_t scale = bps / kSectorBytes;
  if (boot.Equals(3, kNtfs)) {
    const unsigned v = *perCluster;
    const std::uint64_t spc = v <= 0x80 ? v : (v >= 0xF4 ? 1ull << (256 - v) : 0);
    if (spc == 0 || (spc & (spc - 1)) != 0) return std::nullopt;
    return ClusterGrid{base, spc * scale};
  }
  const unsigned spc = *perCluster;
  const auto reserved = boot.le16(14);
  const auto fats = boot.u8(16);
  const auto rootEntries = boot.le16(17);
  const auto fat16 = boot.le16(22);
  const auto fat32 = boot.le32(36);
  if (spc == 0 || (spc & (spc - 1)) != 0 || !reserved || *reserved == 0 || !fats || *fats == 0 || *fats > 4 ||
      !rootEntries || !fat16 || !fat32)
    return std::nullopt;
  const std::uint64_t fatSectors = *fat16 != 0 ? *fat16 : *fat32;
  if (fatSectors == 0) return std::nullopt;
  const std::uint64_t rootSectors = (static_cast<std::uint64_t>(*rootEntries) * 32 + bps - 1) / bps;
  const std::uint64_t data = *reserved + *fats * fatSectors + rootSectors;
  ClusterGrid grid{base + data * scale, spc * scale};
  const auto rootCluster = boot.le32(44);
  if (*fat16 == 0 && *rootEntries == 0 && rootCluster && *rootCluster >= 2 && *rootCluster < (1u << 28))
    grid.rootSector = grid.firstSector + (*rootCluster - 2) * grid.sectorsPerCluster;
  return grid;
}

bool ReadRun(IStorageDev& device, std::uint64_t sector, std::uint64_t count, std::vector<std::uint8_t>& out) {
  const std::uint64_t total = device.GetSectorCount();
  if (sector >= total) return false;
  count = std::min(count, total - sector);
  const std::size_t at = out.size();
  out.resize(at + count * kSectorBytes);
  if (device.ReadSectors(out.data() + at, sector, count)) return true;
  // Sector by sector, up to the first that cannot be read.
  for (std::uint64_t i = 0; i < count; ++i)
    if (!device.ReadSectors(out.data() + at + i * kSectorBytes, sector + i, 1)) {
      out.resize(at + i * kSectorBytes);
      return i > 0;
    }
  return true;
}

std::uint64_t SectorsOf(std::uint64_t bytes) { return bytes / kSectorBytes + (bytes % kSectorBytes != 0 ? 1 : 0); }

// The device shared by the workers: one read at a time.
class SharedDevice {
 public:
  explicit SharedDevice(IStorageDev& device) : device_(device), sectors_(device.GetSectorCount()) {}
  bool Read(std::uint64_t sector, std::uint64_t count, std::vector<std::uint8_t>& out) {
    const std::lock_guard<std::mutex> hold(lock_);
    return ReadRun(device_, sector, count, out);
  }
  std::uint64_t Sectors() const { return sectors_; }

 private:
  IStorageDev& device_;
  std::uint64_t sectors_;
  std::mutex lock_;
};

// Runs items 0 .. count-1 on a worker a core. Each item writes only its own
// results, so they do not depend on the order the workers take them in.
void ForEachOnCores(std::size_t count, const std::function<void(std::size_t)>& work) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min(cores, count);
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others and the caller do the rest
    }
  }
  run();
  for (std::thread& t : threads) t.join();
}

// One suspect being put back together.
class Assembly {
 public:
  Assembly(SharedDevice& device, const ClusterGrid& grid) : device_(device), grid_(grid), deviceSectors_(device.Sectors()) {}

  // The photograph's bytes from start on, up to end (the next file's
  // start) and its plausible length (exactSize when a folder entry gives
  // it), and their decode. False when its headers are not decodable or hold
  // the file at end.
  // skip: the picture begins that many bytes into sector start (a picture
  // after another one's end marker); its bytes still count from the sector.
  bool Begin(std::uint64_t start, std::uint64_t end, std::uint64_t exactSize = 0, std::uint64_t skip = 0) {
    exactSize_ = exactSize;
    bytes_.clear();
    start_ = start;
    const std::uint64_t room = std::min(end, deviceSectors_) > start ? std::min(end, deviceSectors_) - start : 0;
    device_.Read(start, std::min(kHeadSectors, room), bytes_);
    auto parsed = JpegValidator::Parse(ByteView(bytes_.data(), bytes_.size()), skip);
    if (!parsed || !parsed->Decodable() || !parsed->SingleScan()) return false;
    validator_ = std::move(*parsed);
    // A file that begins inside the headers is a picture they hold (a
    // preview, a thumbnail), not a sign of a piece ending.
    if (end != kNone && (end - start) * kSectorBytes < validator_->FirstState().offset) return false;
    const std::uint64_t blocks = validator_->Mcus() * 6;  // at most four components of 1 to 4 blocks; 6 is 4:2:0
    limit_ = std::min(kMaxJpegBytes, validator_->FirstState().offset + blocks * kBytesPerBlock + (1u << 20));
    // A folder entry's size is the photo's length exactly.
    if (exactSize_ != 0) limit_ = exactSize_;
    length_ = std::min(SectorsOf(limit_), room);
    if (length_ > bytes_.size() / kSectorBytes)
      device_.Read(start + bytes_.size() / kSectorBytes, length_ - bytes_.size() / kSectorBytes, bytes_);
    Restart();
    rows_ = {};
    decode_ = validator_->ValidateRows(ByteView(bytes_.data(), bytes_.size()), rows_);
    // Nothing after the point where the decode stopped is looked at again.
    const std::uint64_t used = std::min<std::uint64_t>(bytes_.size(), (SectorsOf(decode_.length) + 1) * kSectorBytes);
    if (used < bytes_.size()) {
      bytes_.resize(static_cast<std::size_t>(used));
      bytes_.shrink_to_fit();
      // The piece is what was decoded: the clusters after it are candidates.
      pieces_.back().sectors = SectorsOf(bytes_.size());
    }
    // The bytes certainly of this photograph: up to the last whole row, and
    // before the first row whose DC values do not continue the rows above
    // (another photograph with the same tables decodes on long after it
    // begins).
    trusted_ = decode_.goodLength;
    const std::uint64_t perRow = validator_->McusPerRow();
    for (std::uint64_t r = 2; r + 1 < rows_.starts.size() && rows_.starts[r].offset < trusted_; ++r)
      if (JpegValidator::JointScore(rows_.dc, perRow, r) > kMaxJointScore) {
        trusted_ = rows_.starts[r - 1].offset;
        break;
      }
    return true;
  }
  const JpegValidation& FirstDecode() const { return decode_; }
  // The length of the start of the photograph that is certainly its own.
  std::uint64_t TrustedLength() const { return trusted_; }

  // Lets the bytes go (the rows stay); Reassemble reads them again.
  void Release() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    released_ = true;
  }
  std::uint64_t HeldBytes() const { return bytes_.size(); }

  // Extends the photograph piece by piece against claims (placed: the
  // pieces of photographs put together before, which claims holds too);
  // true when it decodes whole. Its pieces are then in pieces and size.
  bool Reassemble(const ClaimedRuns& claims, const ClaimedRuns& placed) {
    if (released_) {
      device_.Read(start_, std::min(length_, SectorsOf(decode_.length) + 1), bytes_);
      released_ = false;
    }
    claims_ = &claims;
    while (true) {
      const JpegValidation& v = decode_;
      // The last piece ends at the first sector a photograph put together
      // before holds.
      const CRawFileInfo::Piece& last = pieces_.back();
      const std::uint64_t held = placed.Claimed(last.startSector) ? last.startSector : placed.NextClaim(last.startSector);
      const std::uint64_t cut = held - last.startSector < last.sectors ? firstOfLast_ + (held - last.startSector) * kSectorBytes : kNone;
      if (v.end == JpegDecodeEnd::Complete && v.length <= cut) {
        if (pieces_.size() < 2 || (exactSize_ != 0 && v.length > exactSize_)) return false;
        // With a known size the last piece also holds what follows the
        // end marker (the pictures of a Multi-Picture index).
        const std::uint64_t length = exactSize_ != 0 ? exactSize_ : v.length;
        pieces_.back().sectors = SectorsOf(length - firstOfLast_);
        size_ = length;
        return true;
      }
      if (v.end == JpegDecodeEnd::NotChecked || pieces_.size() >= kMaxJpegPieces) return false;
      std::uint64_t row = 0;
      if (!NextPiece(std::min(v.length, cut), row)) return false;
      // The rows before the joint's decode as before; the rest from the new piece.
      decode_ = validator_->ContinueRows(ByteView(bytes_.data(), bytes_.size()), rows_, row);
    }
  }
  const std::vector<CRawFileInfo::Piece>& Pieces() const { return pieces_; }
  std::uint64_t Size() const { return size_; }
  // Whether a piece lies on a sector of claims.
  bool Overlaps(const ClaimedRuns& claims) const {
    return std::any_of(pieces_.begin(), pieces_.end(), [&](const CRawFileInfo::Piece& p) {
      return claims.Claimed(p.startSector) || claims.NextClaim(p.startSector) - p.startSector < p.sectors;
    });
  }

 private:
  void Restart() {
    pieces_ = {{start_, SectorsOf(bytes_.size())}};
    firstOfLast_ = 0;
    accepts_ = 0;
    tries_ = 0;
    size_ = 0;
  }
  // Sectors from sector up to the first claimed one, the first of a piece
  // of this photograph, or the device's end.
  std::uint64_t Room(std::uint64_t sector) const {
    std::uint64_t next = std::min(claims_->NextClaim(sector), deviceSectors_);
    for (const CRawFileInfo::Piece& p : pieces_)
      if (p.startSector > sector) next = std::min(next, p.startSector);
    return next > sector ? next - sector : 0;
  }
  bool OnGrid(std::uint64_t sector) const {
    return sector < grid_.firstSector || (sector - grid_.firstSector) % grid_.sectorsPerCluster == 0;
  }
  std::uint64_t ClusterSectors(std::uint64_t sector) const {
    return sector < grid_.firstSector ? 1 : grid_.sectorsPerCluster;
  }
  std::uint64_t AlignUp(std::uint64_t sector) const {
    if (sector < grid_.firstSector) return sector;
    const std::uint64_t off = (sector - grid_.firstSector) % grid_.sectorsPerCluster;
    return off == 0 ? sector : sector + grid_.sectorsPerCluster - off;
  }
  bool InPieces(std::uint64_t sector) const {
    for (const auto& p : pieces_)
      if (sector >= p.startSector && sector - p.startSector < p.sectors) return true;
    return false;
  }
  // The sector of the device the file's byte at (in its last piece) lies in.
  std::uint64_t SectorOf(std::uint64_t at) const { return pieces_.back().startSector + (at - firstOfLast_) / kSectorBytes; }

  // Finds the next piece after the point where the decode failed and appends it;
  // row is then the row the joint falls in.
  bool NextPiece(std::uint64_t failure, std::uint64_t& row) {
    // Cluster boundaries in the last piece at or before the failure.
    std::vector<std::uint64_t> joints;
    std::uint64_t at = std::min<std::uint64_t>(failure, bytes_.size()) / kSectorBytes * kSectorBytes;
    while (at > firstOfLast_ && joints.size() < static_cast<std::size_t>(kStepBack)) {
      if (OnGrid(SectorOf(at))) joints.push_back(at);
      at -= kSectorBytes;
    }
    for (std::uint64_t joint : joints) {
      // The last saved row start whose bytes all lie before the joint.
      std::uint64_t from = rows_.starts.size();
      for (std::uint64_t r = 0; r < rows_.starts.size() && rows_.starts[r].offset <= joint; ++r) from = r;
      if (from == rows_.starts.size()) continue;
      if (TryJoint(joint, from)) {
        row = from;
        return true;
      }
      // Every further candidate would be refused without a look.
      if (accepts_ >= kAcceptTries) return false;
    }
    return false;
  }

  bool TryJoint(std::uint64_t joint, std::uint64_t row) {
    const std::uint64_t here = SectorOf(joint);
    const std::uint64_t clusterBytes = ClusterSectors(here) * kSectorBytes;
    // The decoder state at the last whole MCU before the joint: each
    // candidate costs the decode of its own bytes only, however long the
    // rows are.
    JpegDecodeState near = rows_.starts[row];
    validator_->Resume(near, ByteView(bytes_.data(), static_cast<std::size_t>(joint)), 0, validator_->Mcus());
    // Bytes before the joint that do not decode: the joint is past the fault.
    if (near.offset + kMcuSlack < joint) return false;
    // The bytes from that state to the joint, copied once; each candidate is
    // read after them.
    const std::uint64_t base = std::min(near.offset, joint);
    std::vector<std::uint8_t> trial(bytes_.begin() + static_cast<std::ptrdiff_t>(base),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(joint));
    const std::size_t kept = trial.size();
    unsigned tries = 0;
    // The clusters after the joint to the device's end, then from its start:
    // a camera's allocator goes on forward and wraps round into the gaps.
    const std::uint64_t firstCandidate = AlignUp(here);
    std::uint64_t c = firstCandidate;
    bool wrapped = false;
    while (tries < kCandidateTries && tries_ < kCandidateBudget) {
      if (c >= deviceSectors_) {
        if (wrapped) return false;
        wrapped = true;
        c = AlignUp(std::min(grid_.firstSector, deviceSectors_));
        continue;
      }
      if (wrapped && c >= firstCandidate) return false;
      if (claims_->Claimed(c)) {
        c = AlignUp(std::max(claims_->EndOfClaim(c), c + 1));
        continue;
      }
      if (InPieces(c)) {
        c += ClusterSectors(c);
        continue;
      }
      ++tries;
      ++tries_;
      const std::uint64_t step = ClusterSectors(c);
      trial.resize(kept);
      const std::uint64_t window = std::min(2 * step + 8, Room(c));
      if (window == 0 || !device_.Read(c, window, trial)) {
        c += step;
        continue;
      }
      const std::uint64_t got = trial.size() - kept;
      if (std::all_of(trial.begin() + static_cast<std::ptrdiff_t>(kept), trial.end(), [](std::uint8_t b) { return b == 0; })) {
        c += step;
        continue;
      }
      // The piece must decode through most of its first cluster, or end the
      // picture: the decode stops as soon as it is through.
      const std::uint64_t need = std::min(got, clusterBytes) - std::min<std::uint64_t>(std::min(got, clusterBytes) / 2, 1024);
      JpegDecodeState state = near;
      JpegStop through;
      through.mcu = 0;
      through.offset = joint + need;
      validator_->Resume(state, ByteView(trial.data(), trial.size()), base, through);
      const bool ended = state.mcu >= validator_->Mcus();
      if (ended || state.offset >= joint + need) {
        if (Accept(joint, row, c, need)) return true;
        if (accepts_ >= kAcceptTries) return false;
      }
      c += step;
    }
    return false;
  }

  // Reads the piece at sector c after the joint (in MCU row row) as far as it
  // may go and checks the DC values across the joint; keeps it when they fit.
  bool Accept(std::uint64_t joint, std::uint64_t row, std::uint64_t c, std::uint64_t need) {
    if (accepts_ >= kAcceptTries) return false;
    ++accepts_;
    std::vector<std::uint8_t> trial(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(joint));
    const std::uint64_t rest = std::min(limit_ > joint ? SectorsOf(limit_ - joint) : 0, Room(c));
    const std::uint64_t window = std::max(kAcceptWindowSectors, 8 * ClusterSectors(c));
    if (rest == 0 || !device_.Read(c, std::min(rest, window), trial)) return false;
    // The decode from the joint's row, through most of the first cluster and
    // the row after the joint's: what the checks below look at.
    const std::uint64_t perRow = validator_->McusPerRow();
    JpegValidator::Rows rows;
    rows.starts.assign(rows_.starts.begin(), rows_.starts.begin() + static_cast<std::ptrdiff_t>(row + 1));
    rows.dc.assign(rows_.dc.begin(), rows_.dc.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(rows_.dc.size(), row * perRow)));
    JpegStop seen;
    seen.mcu = (row + 2) * perRow;
    seen.offset = joint + need;
    seen.consumed = true;
    const JpegValidation v = validator_->ContinueRows(ByteView(trial.data(), trial.size()), rows, row, seen);
    if (!v.stopped && v.end != JpegDecodeEnd::Complete && v.length < joint + need) return false;
    // The row the joint falls in and the row after it.
    for (std::uint64_t r : {row, row + 1})
      if (JpegValidator::JointScore(rows.dc, perRow, r) > kMaxJointScore) return false;
    // The piece reaches as far as it may; the next round of the decode
    // finds where it ends.
    if (rest > window) {
      trial.resize(static_cast<std::size_t>(joint));
      if (!device_.Read(c, rest, trial)) return false;
    }
    pieces_.back().sectors = (joint - firstOfLast_) / kSectorBytes;
    pieces_.push_back({c, SectorsOf(trial.size() - joint)});
    firstOfLast_ = joint;
    bytes_ = std::move(trial);
    return true;
  }

  SharedDevice& device_;
  const ClusterGrid& grid_;
  const ClaimedRuns* claims_ = nullptr;
  std::uint64_t deviceSectors_;
  std::optional<JpegValidator> validator_;
  std::uint64_t start_ = 0;
  std::uint64_t length_ = 0;         // sectors read by Begin
  bool released_ = false;
  std::vector<std::uint8_t> bytes_;  // the file as put together so far
  JpegValidator::Rows rows_;         // and its decode
  JpegValidation decode_;
  std::uint64_t trusted_ = 0;
  std::uint64_t limit_ = 0;          // its plausible length
  std::uint64_t exactSize_ = 0;      // its length from a folder entry; 0: not known
  std::vector<CRawFileInfo::Piece> pieces_;
  std::uint64_t firstOfLast_ = 0;    // file offset of the last piece
  std::uint64_t size_ = 0;
  unsigned accepts_ = 0;             // full checks made
  unsigned tries_ = 0;               // candidates tried
};

}  // namespace

ClusterGrid FindClusterGrid(IStorageDev& device) {
  std::vector<std::uint8_t> sector;
  if (!ReadRun(device, 0, 1, sector) || sector.size() < kSectorBytes) return {};
  const ByteView boot(sector.data(), sector.size());
  if (auto grid = GridOfBootSector(boot, 0)) return *grid;
  if (boot.le16(510) != 0xAA55) return {};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t e = 446 + 16 * i;
    const auto type = boot.u8(e + 4);
    const auto first = boot.le32(e + 8);
    if (!type || *type == 0 || *type == 0xEE || !first || *first == 0) continue;
    std::vector<std::uint8_t> volume;
    if (!ReadRun(device, *first, 1, volume) || volume.size() < kSectorBytes) continue;
    if (auto grid = GridOfBootSector(ByteView(volume.data(), volume.size()), *first)) return *grid;
  }
  return {};
}

std::optional<ClusterGrid> ClusterGridAt(IStorageDev& device, std::uint64_t first) {
  std::vector<std::uint8_t> sector;
  if (!ReadRun(device, first, 1, sector) || sector.size() < kSectorBytes) return std::nullopt;
  return GridOfBootSector(ByteView(sector.data(), sector.size()), first);
}

void ClaimedRuns::Add(std::uint64_t first, std::uint64_t end) {
  if (end <= first) return;
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin()) {
    auto before = std::prev(it);
    if (before->second >= first) {
      first = before->first;
      end = std::max(end, before->second);
      it = runs_.erase(before);
    }
  }
  while (it != runs_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = runs_.erase(it);
  }
  runs_.emplace(first, end);
}

bool ClaimedRuns::Claimed(std::uint64_t sector) const { return EndOfClaim(sector) != sector; }

std::uint64_t ClaimedRuns::EndOfClaim(std::uint64_t sector) const {
  auto it = runs_.upper_bound(sector);
  if (it == runs_.begin()) return sector;
  --it;
  return sector < it->second ? it->second : sector;
}

std::uint64_t ClaimedRuns::NextClaim(std::uint64_t sector) const {
  if (Claimed(sector)) return sector;
  auto it = runs_.lower_bound(sector);
  return it == runs_.end() ? kNone : it->first;
}

ReassemblyCounts ReassembleFragmentedJpegs(IStorageDev& device, RawFileSet& files, const ClusterGrid& grid) {
  ReassemblyCounts counts;
  if (grid.sectorsPerCluster == 0) return counts;
  // The files that bound others: sized ones, in start order.
  std::vector<CRawFileInfo*> sized;
  for (const auto& f : files)
    if (f->size > 0 || f->type == kJpegType) sized.push_back(f.get());
  auto nextStart = [&](std::size_t i) { return i + 1 < sized.size() ? sized[i + 1]->startSector : kNone; };
  // Suspects: JPEGs not sized, whose run reaches over the next file's start,
  // or whose run was cut at the device's end (the allocator wrapped round:
  // the rest lies in a gap nearer the start). Their own runs are only
  // guesses and claim nothing yet.
  enum class Role : std::uint8_t { Plain, Suspect, Placed };
  std::vector<Role> role(sized.size(), Role::Plain);
  const std::uint64_t deviceEnd = device.GetSectorCount();
  std::vector<std::size_t> suspects;  // indices into sized
  for (std::size_t i = 0; i < sized.size(); ++i) {
    const CRawFileInfo* f = sized[i];
    const std::uint64_t end = f->startSector + SectorsOf(f->size);
    // A photograph put together before (an earlier build) stays as it is.
    if (f->type == kJpegType && f->pieces.empty() && (f->size == 0 || end > nextStart(i) || end >= deviceEnd)) {
      suspects.push_back(i);
      role[i] = Role::Suspect;
    }
  }
  if (suspects.empty()) return counts;

  SharedDevice shared(device);
  std::vector<std::unique_ptr<Assembly>> work(sized.size());
  // Reads and decodes the files of list once each, on all cores; those that
  // do not decode keep no assembly.
  auto decode = [&](const std::vector<std::size_t>& list) {
    ForEachOnCores(list.size(), [&](std::size_t k) {
      const std::size_t i = list[k];
      try {
        auto assembly = std::make_unique<Assembly>(shared, grid);
        if (assembly->Begin(sized[i]->startSector, nextStart(i))) work[i] = std::move(assembly);
      } catch (const std::bad_alloc&) {
        work[i].reset();  // left as carved
      }
    });
  };
  auto stopsEarly = [&](std::size_t i) {
    if (!work[i]) return false;
    const JpegDecodeEnd end = work[i]->FirstDecode().end;
    return end != JpegDecodeEnd::Complete && end != JpegDecodeEnd::NotChecked;
  };

  ClaimedRuns claims;
  ClaimedRuns placed;  // the pieces of the photographs put together
  std::vector<std::size_t> left;  // suspects sought and not put together
  unsigned again = 0;
  // Two passes at most: the second when a suspect could not be put together,
  // after checking the carved JPEGs that seemed whole next to it (a first
  // piece followed by the last piece of another photograph ends in that
  // one's end marker and claims that piece).
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::size_t> toDo;
    if (pass == 0) {
      decode(suspects);
    } else {
      // The suspects left, and the carved JPEGs that seemed whole next
      // after each of them (wrapping round), where their rest is sought first.
      std::vector<char> picked(sized.size(), 0);
      for (std::size_t i : left) {
        picked[i] = 1;
        unsigned found = 0;
        for (std::size_t k = 1; k < sized.size() && found < kJpegsCheckedAfter; ++k) {
          const std::size_t j = (i + k) % sized.size();
          if (role[j] == Role::Plain && sized[j]->type == kJpegType) {
            picked[j] = 1;
            ++found;
          }
        }
      }
      std::vector<std::size_t> check;
      for (std::size_t i = 0; i < sized.size(); ++i)
        if (picked[i]) check.push_back(i);
      decode(check);
      bool more = false;
      for (std::size_t i : check)
        if (role[i] == Role::Plain && stopsEarly(i)) {
          role[i] = Role::Suspect;
          more = true;
        }
      if (!more) break;
    }
    // Every file claims its run up to the next file's start, a photograph
    // put together its pieces, a suspect the start that is certainly its
    // own; a suspect that decodes whole over its run is no suspect.
    claims = {};
    if (grid.rootSector != 0) claims.Add(grid.rootSector, grid.rootSector + grid.sectorsPerCluster);
    for (const auto& [first, end] : grid.reserved) claims.Add(first, end);
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < sized.size(); ++i) {
      CRawFileInfo* f = sized[i];
      if (role[i] == Role::Placed) {
        for (const CRawFileInfo::Piece& p : f->pieces) claims.Add(p.startSector, p.startSector + p.sectors);
        continue;
      }
      if (role[i] == Role::Suspect) {
        counts.checked += work[i] ? 1 : 0;
        if (stopsEarly(i)) {
          const std::uint64_t good = work[i]->TrustedLength() / kSectorBytes;
          claims.Add(f->startSector, f->startSector + std::max<std::uint64_t>(1, good));
          toDo.push_back(i);
          // The bytes of the first suspects are kept for the search; the
          // others are read again there.
          held += work[i]->HeldBytes();
          if (held > kHeldBytes) work[i]->Release();
          continue;
        }
        work[i].reset();
        if (f->size == 0) continue;
      }
      work[i].reset();
      for (const CRawFileInfo::Piece& p : f->pieces) claims.Add(p.startSector, p.startSector + p.sectors);
      if (!f->pieces.empty()) continue;
      const std::uint64_t end = f->startSector + SectorsOf(f->size);
      claims.Add(f->startSector, std::min(end, nextStart(i)));
    }
    counts.suspects += static_cast<unsigned>(toDo.size());

    // Each suspect sought against these claims, on all cores; then, in start
    // order, the pieces put together are claimed for the suspects after them.
    // A suspect put together with a piece that one before it took is sought
    // again against the claims of that moment. The workers' order changes
    // nothing: each search sees the same claims.
    std::vector<char> whole(toDo.size(), 0);
    ForEachOnCores(toDo.size(), [&](std::size_t t) {
      try {
        whole[t] = work[toDo[t]]->Reassemble(claims, placed) ? 1 : 0;
      } catch (const std::bad_alloc&) {
        whole[t] = 0;
      }
    });
    ClaimedRuns added;  // the pieces put together in this pass
    ClaimedRuns placedNow = placed;
    left.clear();
    for (std::size_t t = 0; t < toDo.size(); ++t) {
      const std::size_t i = toDo[t];
      CRawFileInfo* record = sized[i];
      if (whole[t] && added.RunCount() != 0 && work[i]->Overlaps(added)) {
        ++again;
        auto fresh = std::make_unique<Assembly>(shared, grid);
        whole[t] = fresh->Begin(record->startSector, nextStart(i)) && fresh->Reassemble(claims, placedNow) ? 1 : 0;
        work[i] = std::move(fresh);
      }
      if (whole[t]) {
        record->pieces = work[i]->Pieces();
        record->size = work[i]->Size();
        role[i] = Role::Placed;
        ++counts.reassembled;
        for (const CRawFileInfo::Piece& p : record->pieces) {
          claims.Add(p.startSector, p.startSector + p.sectors);
          added.Add(p.startSector, p.startSector + p.sectors);
          placedNow.Add(p.startSector, p.startSector + p.sectors);
        }
      } else {
        left.push_back(i);
      }
      work[i].reset();
    }
    placed = std::move(placedNow);
    if (left.empty()) break;
  }
  WriteLog(2, "JPEG reassembly: %u decoded, %u suspects, %u put together (%zu claimed runs, %u sought again)", counts.checked,
           counts.suspects, counts.reassembled, claims.RunCount(), again);
  return counts;
}

namespace {

// Whether what follows a photograph's end marker, up to its size, is what
// cameras put there: nothing, padding (00 or FF), pictures that decode
// whole one after the other (a Multi-Picture index's, an appended
// preview), or data no check reads (a motion photo's video).
bool TrailerFits(ByteView trailer) {
  std::size_t at = 0;
  for (int picture = 0; picture < 8; ++picture) {
    while (at < trailer.size() && (trailer.u8(at) == 0x00 || (trailer.u8(at) == 0xFF && trailer.u8(at + 1) != 0xD8)))
      ++at;
    if (at >= trailer.size()) return true;
    const ByteView rest = trailer.Sub(at, trailer.size() - at);
    if (rest.u8(0) != 0xFF || rest.u8(1) != 0xD8) return true;  // not a picture: not checked
    const auto validator = JpegValidator::Parse(rest);
    if (!validator) return false;  // a start of image whose headers are not whole
    if (!validator->Decodable()) return true;
    const JpegValidation v = validator->Validate(rest);
    if (v.end != JpegDecodeEnd::Complete) return false;
    at += static_cast<std::size_t>(v.length);
  }
  return true;
}

// The bytes of a photograph of size bytes in pieces (or one run from start).
std::vector<std::uint8_t> ReadPhoto(IStorageDev& device, const std::vector<CRawFileInfo::Piece>& pieces,
                                    std::uint64_t start, std::uint64_t size) {
  std::vector<std::uint8_t> bytes;
  if (pieces.empty()) {
    ReadRun(device, start, SectorsOf(size), bytes);
  } else {
    for (const CRawFileInfo::Piece& p : pieces)
      if (!ReadRun(device, p.startSector, p.sectors, bytes)) break;
  }
  bytes.resize(std::min<std::uint64_t>(bytes.size(), size));
  return bytes;
}

// Whether a photograph of size bytes decodes to its end marker within its
// size and what follows it fits.
bool WholeWithin(const std::vector<std::uint8_t>& bytes, std::uint64_t size) {
  if (bytes.size() < size) return false;
  const ByteView view(bytes.data(), bytes.size());
  const auto validator = JpegValidator::Parse(view);
  if (!validator) return false;
  const JpegValidation v = validator->Validate(view);
  return v.end == JpegDecodeEnd::Complete && v.length <= size && TrailerFits(view.Sub(v.length, size - v.length));
}

// The pieces of the pictures that follow a photograph's end marker (a
// Multi-Picture index's, an appended preview) where they do not lie where
// pieces put them: each one that does not decode there is put together as
// a picture of its own from where it begins, the last piece ending at the
// photograph's size. pieces: the photograph's, its first picture whole in
// them; changed only when the whole then fits. end: the first sector of
// another file after the photograph's start.
bool FollowTrailer(IStorageDev& device, const ClusterGrid& grid, ClaimedRuns& claims, std::uint64_t start,
                   std::uint64_t size, std::uint64_t end, std::vector<CRawFileInfo::Piece>& pieces) {
  std::vector<CRawFileInfo::Piece> placed = pieces;
  for (unsigned picture = 0; picture < kMaxJpegPieces; ++picture) {
    const std::vector<std::uint8_t> bytes = ReadPhoto(device, placed, start, size);
    if (bytes.size() < size) return false;
    const ByteView view(bytes.data(), bytes.size());
    // Where the first picture that does not decode in place begins.
    std::uint64_t at = 0;
    bool broken = false;
    for (unsigned n = 0; n <= kMaxJpegPieces && at < size && !broken; ++n) {
      if (n > 0) {
        while (at < size && (view.u8(at) == 0x00 || (view.u8(at) == 0xFF && view.u8(at + 1) != 0xD8))) ++at;
        if (at >= size || view.u8(at) != 0xFF || view.u8(at + 1) != 0xD8) break;
      }
      const auto validator = JpegValidator::Parse(view.Sub(0, static_cast<std::size_t>(size)), at);
      if (!validator && n > 0) {
        broken = true;
        break;
      }
      if (!validator || !validator->Decodable()) break;
      const JpegValidation v = validator->Validate(view.Sub(0, static_cast<std::size_t>(size)));
      if (v.end == JpegDecodeEnd::Complete) {
        at = v.length;
      } else if (n == 0) {
        return false;  // the first picture itself is not whole
      } else {
        broken = true;
      }
    }
    if (!broken) {
      if (!WholeWithin(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)), size))
        return false;
      pieces = placed;
      return true;
    }
    // The sector where that picture begins, in the piece that holds it.
    std::uint64_t offset = 0;
    std::size_t k = 0;
    while (k < placed.size() && offset + placed[k].sectors * kSectorBytes <= at) offset += placed[k++].sectors * kSectorBytes;
    if (k >= placed.size()) return false;
    const std::uint64_t sector = placed[k].startSector + (at - offset) / kSectorBytes;
    const std::uint64_t skip = at % kSectorBytes;
    std::vector<CRawFileInfo::Piece> before(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(k));
    if (sector > placed[k].startSector) before.push_back({placed[k].startSector, sector - placed[k].startSector});
    ClaimedRuns mine = claims;
    for (const CRawFileInfo::Piece& p : before) mine.Add(p.startSector, p.startSector + p.sectors);
    SharedDevice shared(device);
    Assembly assembly(shared, grid);
    // Its first piece goes no further than the next file or claim.
    const std::uint64_t bound = std::min(end > sector ? end : kNone, mine.NextClaim(sector + 1));
    if (!assembly.Begin(sector, bound, skip + (size - at), skip)) return false;
    if (!assembly.Reassemble(mine, ClaimedRuns{})) return false;
    for (const CRawFileInfo::Piece& p : assembly.Pieces()) {
      if (!before.empty() && before.back().startSector + before.back().sectors == p.startSector) {
        before.back().sectors += p.sectors;
      } else {
        before.push_back(p);
      }
    }
    if (before.size() > kMaxJpegPieces) return false;
    placed = std::move(before);
  }
  return false;
}

// Whether pieces overlap neither each other nor, but for the first (which
// holds the photograph's own start), a claim: the last piece reaches as far
// as the size says, whatever lies there.
bool PiecesFree(const std::vector<CRawFileInfo::Piece>& pieces, const ClaimedRuns& claims) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const CRawFileInfo::Piece& p = pieces[i];
    if (i > 0 && claims.NextClaim(p.startSector) < p.startSector + p.sectors) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (p.startSector < pieces[j].startSector + pieces[j].sectors && pieces[j].startSector < p.startSector + p.sectors)
        return false;
  }
  return true;
}

}  // namespace

ReassemblyCounts ReassembleListedJpegs(IStorageDev& device, std::vector<ListedJpeg>& photos, ClaimedRuns& claims,
                                       const ClusterGrid& grid) {
  ReassemblyCounts counts;
  if (grid.sectorsPerCluster == 0) return counts;
  std::vector<ListedJpeg*> toDo, trailers;
  SharedDevice shared(device);
  {
    for (ListedJpeg& photo : photos) {
      if (photo.size == 0 || photo.size > kMaxJpegBytes) continue;
      Assembly probe(shared, grid);
      if (!probe.Begin(photo.startSector, photo.end, photo.size)) continue;
      const JpegValidation first = probe.FirstDecode();
      ++counts.checked;
      if (first.end == JpegDecodeEnd::Complete && first.length <= photo.size) {
        // Whole in its run; or its pictures after the end marker lie
        // elsewhere, and are sought after the suspects.
        const bool whole = WholeWithin(ReadPhoto(device, {}, photo.startSector, photo.size), photo.size);
        claims.Add(photo.startSector, photo.startSector + SectorsOf(whole ? photo.size : first.length));
        if (!whole) trailers.push_back(&photo);
        continue;
      }
      if (first.end == JpegDecodeEnd::NotChecked) continue;
      claims.Add(photo.startSector, photo.startSector + std::max<std::uint64_t>(1, first.goodLength / kSectorBytes));
      toDo.push_back(&photo);
    }
  }
  counts.suspects = static_cast<unsigned>(toDo.size() + trailers.size());
  for (ListedJpeg* photo : toDo) {
    Assembly assembly(shared, grid);
    if (!assembly.Begin(photo->startSector, photo->end, photo->size)) continue;
    if (!assembly.Reassemble(claims, ClaimedRuns{})) continue;
    CRawFileInfo record;
    record.pieces = assembly.Pieces();
    // The last piece is taken to hold what follows the end marker; where
    // that does not fit, its pictures are sought.
    if (!WholeWithin(ReadPhoto(device, record.pieces, photo->startSector, photo->size), photo->size) &&
        !FollowTrailer(device, grid, claims, photo->startSector, photo->size, photo->end, record.pieces))
      continue;
    if (!PiecesFree(record.pieces, claims)) continue;
    ++counts.reassembled;
    photo->pieces = record.pieces;
    for (const CRawFileInfo::Piece& p : record.pieces) claims.Add(p.startSector, p.startSector + p.sectors);
  }
  for (ListedJpeg* photo : trailers) {
    std::vector<CRawFileInfo::Piece> pieces{{photo->startSector, SectorsOf(photo->size)}};
    if (!FollowTrailer(device, grid, claims, photo->startSector, photo->size, photo->end, pieces) || pieces.size() < 2 ||
        !PiecesFree(pieces, claims))
      continue;
    ++counts.reassembled;
    photo->pieces = pieces;
    for (const CRawFileInfo::Piece& p : pieces) claims.Add(p.startSector, p.startSector + p.sectors);
  }
  WriteLog(2, "JPEG reassembly of listed photos: %u decoded, %u suspects, %u put together (%zu claimed runs)",
           counts.checked, counts.suspects, counts.reassembled, claims.RunCount());
  return counts;
}

}  // namespace tarnwick

