#include "recovery/FileRangeReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/ByteView.h"
#include "recovery/RecoveryWriter.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr std::uint64_t kBlockBytes = 64 * 1024;
constexpr std::size_t kBlocksKept = 8;

}  // namespace

FileRangeReader::FileRangeReader(IStorageDev& device, const CFileNode& node, IFileRecoverCallback* callback,
                                 std::uint64_t budget)
    : device_(device), callback_(callback), budget_(budget) {
  std::uint64_t firstSector = 0;
  int sectorsPerCluster = 0;
  const IFileProperties* props = node.properties;
  if (props == nullptr || props->IsDirectory() || props->GetSize() < 0) return;
  if (!node.GetPartitionLocation(firstSector, sectorsPerCluster) || sectorsPerCluster <= 0) return;
  const IDataRunList* runs = props->GetDataRunList();
  if (runs == nullptr) return;
  const std::uint64_t size = static_cast<std::uint64_t>(props->GetSize());
  if (runs->IsResident() || (props->GetAttributes() & kAttrCompressed) != 0) {
    // Small, or expanded unit by unit: the writer's own reader does it.
    if (size > budget_) return;
    RecoveryContext context;
    context.callback = callback_;
    context.device = &device_;
    if (!RecoverFileToMemory(context, node, wholeBytes_)) return;
    whole_ = true;
    size_ = wholeBytes_.size();
    taken_ = size_;
    open_ = true;
    return;
  }
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(sectorsPerCluster) * kSectorSize;
  std::uint64_t covered = 0;
  for (const DataRun& run : runs->Runs()) {
    if (covered >= size) break;
    if (run.length <= 0) continue;
    const std::optional<std::uint64_t> bytes = CheckedMul(static_cast<std::uint64_t>(run.length), clusterBytes);
    if (!bytes) break;
    Piece piece;
    piece.fileOffset = covered;
    piece.bytes = std::min(*bytes, size - covered);
    if (run.start >= 0) {
      const std::optional<std::uint64_t> offset =
          CheckedMul(static_cast<std::uint64_t>(run.start), static_cast<std::uint64_t>(sectorsPerCluster));
      const std::optional<std::uint64_t> first = offset ? CheckedAdd(firstSector, *offset) : std::nullopt;
      // A run beyond what sector numbers hold ends the readable part.
      if (!first || *first > static_cast<std::uint64_t>(INT64_MAX)) break;
      piece.firstSector = static_cast<std::int64_t>(*first);
    }
    pieces_.push_back(piece);
    covered += piece.bytes;
  }
  size_ = covered;
  open_ = true;
}

bool FileRangeReader::ReadFromPieces(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  // Pieces start at cluster boundaries, so a read at a block boundary
  // starts at a sector boundary inside its piece; out has room for whole
  // sectors.
  const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                   [](std::uint64_t o, const Piece& p) { return o < p.fileOffset; });
  if (it == pieces_.begin()) return false;
  std::size_t done = 0;
  for (auto piece = it - 1; piece != pieces_.end() && done < length; ++piece) {
    const std::uint64_t at = offset + done;
    const std::uint64_t inside = at - piece->fileOffset;
    if (inside >= piece->bytes) continue;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, piece->bytes - inside));
    if (piece->firstSector < 0) {
      std::memset(out + done, 0, n);
    } else {
      const std::uint64_t sectors = (n + kSectorSize - 1) / kSectorSize;
      const std::optional<std::uint64_t> first =
          CheckedAdd(static_cast<std::uint64_t>(piece->firstSector), inside / kSectorSize);
      if (!first || !CheckedAdd(*first, sectors) || !device_.ReadSectors(out + done, *first, sectors)) return false;
    }
    done += n;
  }
  return done == length;
}

bool FileRangeReader::LoadBlock(std::uint64_t index) {
  for (Block& b : blocks_)
    if (b.index == index) {
      b.lastUse = ++clock_;
      return true;
    }
  if (stopped_) return false;
  if (callback_ != nullptr && callback_->PollCancel() != 0) {
    stopped_ = true;
    return false;
  }
  const std::uint64_t start = index * kBlockBytes;
  const std::uint64_t bytes = std::min(kBlockBytes, size_ - start);
  if (bytes > budget_ - std::min(budget_, taken_)) {
    stopped_ = true;
    return false;
  }
  Block* slot = nullptr;
  if (blocks_.size() < kBlocksKept) {
    slot = &blocks_.emplace_back();
  } else {
    slot = &*std::min_element(blocks_.begin(), blocks_.end(),
                              [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
  }
  try {
    slot->bytes.resize(kBlockBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  slot->index = UINT64_MAX;
  taken_ += bytes;
  if (!ReadFromPieces(start, slot->bytes.data(), static_cast<std::size_t>(bytes))) return false;
  slot->index = index;
  slot->lastUse = ++clock_;
  return true;
}

std::int64_t FileRangeReader::Read(std::uint64_t offset, void* out, std::size_t length) {
  if (!open_) return -1;
  if (offset >= size_ || length == 0) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  auto* dest = static_cast<std::uint8_t*>(out);
  if (whole_) {
    std::memcpy(dest, wholeBytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }
  for (std::size_t done = 0; done < n;) {
    const std::uint64_t at = offset + done;
    const std::uint64_t index = at / kBlockBytes;
    if (!LoadBlock(index)) return -1;
    const Block& block = *std::find_if(blocks_.begin(), blocks_.end(), [index](const Block& b) { return b.index == index; });
    const std::size_t inside = static_cast<std::size_t>(at - index * kBlockBytes);
    const std::size_t take = std::min(n - done, static_cast<std::size_t>(kBlockBytes) - inside);
    std::memcpy(dest + done, block.bytes.data() + inside, take);
    done += take;
  }
  return static_cast<std::int64_t>(n);
}

}  // namespace tarnwick
