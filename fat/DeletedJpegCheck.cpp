#include "fat/DeletedJpegCheck.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

namespace {

enum class Headers { kBroken, kShort, kComplete };

// Follows the segments of a JPEG's headers from its start-of-image marker
// up to the header of its first scan.
Headers WalkHeaders(ByteView b) {
  std::size_t pos = 2;
  while (pos < kMaxCheckedJpegBytes) {
    const auto prefix = b.u8(pos);
    if (!prefix) return Headers::kShort;
    if (*prefix != 0xFF) return Headers::kBroken;
    const auto m = b.u8(pos + 1);
    if (!m) return Headers::kShort;
    if (*m == 0xFF) {
      ++pos;
      continue;
    }
    if (*m == 0x01 || (*m >= 0xD0 && *m <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (*m == 0x00 || *m == 0xD8 || *m == 0xD9) return Headers::kBroken;
    const auto length = b.be16(pos + 2);
    if (!length) return Headers::kShort;
    if (*length < 2) return Headers::kBroken;
    if (*m == 0xDA) return b.Has(pos + 2, *length) ? Headers::kComplete : Headers::kShort;
    pos += 2u + *length;
  }
  return Headers::kBroken;
}

}  // namespace

DeletedJpegCheck::DeletedJpegCheck(ClusterBytesReader read, std::uint64_t clusterBytes, std::vector<File> files)
    : read_(std::move(read)), clusterBytes_(clusterBytes), files_(std::move(files)) {}

bool DeletedJpegCheck::Begin(std::size_t file, std::uint64_t firstCluster) {
  bytes_.clear();
  marks_.clear();
  validator_.reset();
  stage_ = Stage::kHeaders;
  state_ = {};
  if (file >= files_.size() || clusterBytes_ == 0 || !read_) return false;
  size_ = files_[file].size;
  if (size_ == 0 || size_ > kMaxCheckedJpegBytes) return false;
  if (!read_(firstCluster, bytes_)) return false;
  bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_, std::min<std::uint64_t>(bytes_.size(), clusterBytes_))));
  if (bytes_.size() < 3 || bytes_[0] != 0xFF || bytes_[1] != 0xD8 || bytes_[2] != 0xFF) return false;
  return Judge();
}

bool DeletedJpegCheck::EndFits(std::size_t file, std::uint64_t firstCluster, std::uint64_t lastCluster) {
  if (file >= files_.size() || !files_[file].namedJpeg || clusterBytes_ == 0 || !read_) return true;
  const std::uint64_t size = files_[file].size;
  if (size < 2 || size > kMaxCheckedJpegBytes || lastCluster < firstCluster) return true;
  // The marker's two bytes, which may straddle the last two clusters.
  const std::uint64_t inLast = (size - 1) % clusterBytes_;
  if (inLast == 0 && lastCluster == firstCluster) return false;
  std::vector<std::uint8_t> end;
  if (inLast == 0) {
    if (!read_(lastCluster - 1, end) || end.empty()) return false;
    end.erase(end.begin(), end.end() - 1);
  }
  const std::size_t from = end.size();
  if (!read_(lastCluster, end) || end.size() < from + inLast + 1) return false;
  const std::size_t at = inLast == 0 ? 0 : from + static_cast<std::size_t>(inLast) - 1;
  return end[at] == 0xFF && end[at + 1] == 0xD9;
}

bool DeletedJpegCheck::Append(std::uint64_t cluster) {
  if (bytes_.empty() || bytes_.size() >= size_) return false;
  marks_.push_back(Mark{bytes_.size(), stage_, state_});
  const std::size_t before = bytes_.size();
  if (read_(cluster, bytes_)) {
    bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>({bytes_.size(), before + clusterBytes_, size_})));
    if (bytes_.size() > before && Judge()) return true;
  }
  Drop();
  return false;
}

void DeletedJpegCheck::Drop() {
  if (marks_.empty()) return;
  const Mark& mark = marks_.back();
  bytes_.resize(mark.bytes);
  stage_ = mark.stage;
  state_ = mark.state;
  if (stage_ == Stage::kHeaders) validator_.reset();
  marks_.pop_back();
}

bool DeletedJpegCheck::Judge() {
  const ByteView all(bytes_.data(), bytes_.size());
  if (stage_ == Stage::kHeaders) {
    const Headers h = WalkHeaders(all);
    if (h == Headers::kBroken) return false;
    if (h == Headers::kShort) return true;
    auto parsed = JpegValidator::Parse(all);
    if (!parsed) return false;
    if (!parsed->Decodable()) {
      // A frame the decoder does not follow: the rest is placed by structure.
      stage_ = Stage::kAfterScan;
      return true;
    }
    validator_ = std::move(*parsed);
    state_ = validator_->FirstState();
    stage_ = Stage::kScan;
  }
  if (stage_ != Stage::kScan) return true;
  // A cluster of zeros decodes with most tables, and is never a photograph's data.
  const std::size_t from = marks_.empty() ? 0 : marks_.back().bytes;
  if (from > 0 && std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.end(),
                              [](std::uint8_t b) { return b == 0; }))
    return false;
  JpegDecodeEnd end = JpegDecodeEnd::NotChecked;
  validator_->Resume(state_, all, 0, validator_->Mcus(), &end);
  if (end == JpegDecodeEnd::Complete) stage_ = Stage::kAfterScan;
  return end == JpegDecodeEnd::Complete || end == JpegDecodeEnd::Truncated;
}

// The first scan decoded to its last MCU and the marker after it: what
// follows (the end marker, further scans, appended data) is not judged, so
// that the answer costs nothing however often the search asks.
bool DeletedJpegCheck::Whole() { return bytes_.size() >= size_ && stage_ == Stage::kAfterScan; }

}  // namespace tarnwick
