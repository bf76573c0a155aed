// The content check of deleted photographs being placed: a cluster
// continues a JPEG when the segments of its headers still follow one
// another and its entropy-coded data still decodes with the file's own
// tables (JpegValidator, resumed from the state at the end of the clusters
// taken before, so each cluster costs the decode of its own bytes). The
// first scan must decode to its last MCU within the file's size; a file
// named as a JPEG, in one piece, must end with its end marker where its size
// ends. Other
// files, and photographs larger than kMaxCheckedJpegBytes, are not judged.
//
// What follows the first scan (an appended preview or video, the pictures
// of a multi-picture file) and the bytes inside a header segment are not
// judged: there the placement falls back on structure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fat/DeletedFilePlacement.h"
#include "raw/JpegValidator.h"

namespace tarnwick {

inline constexpr std::uint64_t kMaxCheckedJpegBytes = 64u << 20;

// Appends the bytes of one cluster (numbers from 2) to out; false when
// they cannot be read.
using ClusterBytesReader = std::function<bool(std::uint64_t cluster, std::vector<std::uint8_t>& out)>;

class DeletedJpegCheck final : public PlacementContentCheck {
 public:
  struct File {
    std::uint64_t size = 0;
    bool namedJpeg = false;  // its name says JPEG
  };
  // files: in the placement input's order.
  DeletedJpegCheck(ClusterBytesReader read, std::uint64_t clusterBytes, std::vector<File> files);

  // A JPEG by its first bytes, whatever its name.
  bool Begin(std::size_t file, std::uint64_t firstCluster) override;
  // For a file named as a JPEG: the end marker in the last two bytes of its
  // size (one read, the first bytes are not needed); others are not judged.
  bool EndFits(std::size_t file, std::uint64_t firstCluster, std::uint64_t lastCluster) override;
  bool Append(std::uint64_t cluster) override;
  void Drop() override;
  bool Whole() override;

 private:
  enum class Stage : std::uint8_t { kHeaders, kScan, kAfterScan };
  struct Mark {
    std::size_t bytes = 0;  // of the file before the cluster
    Stage stage = Stage::kHeaders;
    JpegDecodeState state;
  };
  // Judges the bytes from the last mark on; false when they are not this JPEG.
  bool Judge();

  ClusterBytesReader read_;
  std::uint64_t clusterBytes_;
  std::vector<File> files_;
  std::uint64_t size_ = 0;  // of the file begun
  std::vector<std::uint8_t> bytes_;
  std::vector<Mark> marks_;  // one per cluster taken after the first
  Stage stage_ = Stage::kHeaders;
  JpegDecodeState state_;
  std::optional<JpegValidator> validator_;
};

}  // namespace tarnwick
