// How a HEIC photo lays out its primary picture, for a decoder that feeds
// the coded data to an HEVC decoder itself: the picture is either one HEVC
// item ('hvc1') or a grid item whose tiles ('dimg' references, row by row)
// are HEVC items of one size, as phones write their photos. The walk reads
// the meta box: the primary item (pitm), the items' types (iinf), where
// their data lie (iloc), the grid's tiles (iref), and the properties
// (iprp: ipco and ipma) that matter: each tile's decoder configuration
// (hvcC) and size (ispe), the grid's or picture's size (ispe), its
// rotation (irot) and mirror (imir), and its colour description (colr,
// nclx). Anything else (AVIF, an essential property not listed, a clean
// aperture, an alpha plane, data in another file, an empty extent) gives
// no layout, so that a general decoder handles the file.
//
// Every size, count and offset comes from the file and is checked; nothing
// is read through a cast.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ByteView.h"

namespace tarnwick {

// Bounds of the walk: items, tiles per grid, extents per item.
inline constexpr std::uint32_t kMaxHeifItems = 4096;
inline constexpr std::uint32_t kMaxHeifExtents = 64;
inline constexpr std::uint64_t kMaxHeifLayoutPixels = 64'000'000;

struct HeifExtent {
  std::uint64_t offset = 0;  // in the file
  std::uint64_t length = 0;
};

struct HeifTile {
  std::vector<HeifExtent> extents;  // the coded data, in order
  std::uint32_t config = 0;         // index into HeifLayout::configs
};

// A turn or a mirror of the decoded picture, applied in the order listed.
struct HeifTransform {
  enum Kind { kRotate, kMirror };
  Kind kind = kRotate;
  // kRotate: quarter turns anticlockwise (1..3). kMirror: imir's bit, as the
  // format's amendment and phones read it: 0 top and bottom swap, 1 left
  // and right swap.
  int value = 0;
};

struct HeifLayout {
  std::uint32_t width = 0;  // the picture before its transforms (the grid's output size)
  std::uint32_t height = 0;
  std::uint32_t rows = 1;
  std::uint32_t columns = 1;
  std::uint32_t tileWidth = 0;  // every tile's size (the whole picture's when not a grid)
  std::uint32_t tileHeight = 0;
  std::vector<std::vector<std::uint8_t>> configs;  // hvcC bodies
  std::vector<HeifTile> tiles;                     // rows x columns, row by row
  std::vector<HeifTransform> transforms;
  bool hasNclx = false;  // colr nclx present: its matrix and range hold
  int matrix = 2;        // matrix_coefficients (2: unspecified)
  bool fullRange = false;
};

// The layout of a HEIC file held whole in file; nullopt when the file is
// not one of the layouts above.
std::optional<HeifLayout> FindHeifLayout(ByteView file);

}  // namespace tarnwick
