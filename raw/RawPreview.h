// The pictures a camera raw carries beside its sensor data: the preview
// JPEG (often as large as the photo), a small thumbnail, and on some
// cameras a tiny uncompressed RGB one. Viewers show these instead of
// developing the raw.
//
// TIFF-based raws (CR2, NEF, ARW, SR2, PEF, DNG, and ORF and RW2 with magic
// numbers of their own) list them in their image file directories: a JPEG
// given by JPEGInterchangeFormat/-Length (0x201/0x202), a directory whose
// single strip is JPEG-compressed (compression 6 or 7, not the colour
// filter array itself), a single strip of 8-bit RGB (compression 1,
// photometric 2, three samples), and RW2's JpgFromRaw (0x2E). The walk goes
// through the chain of IFDs, their SubIFDs (0x14A) and the Exif IFD
// (0x8769), at most kMaxPreviewIfds directories. Fujifilm's RAF names its
// JPEG in its header (offset at 84, length at 88, big-endian). Canon's CR3
// (ISO base media boxes, brand "crx ") keeps a thumbnail in the THMB box of
// its own uuid box inside moov, and its preview in the PRVW box of a
// top-level uuid box; each JPEG runs from its SOI marker to its box's end.
//
// Every offset and count comes from the file and is checked against its
// size; nothing is read through a cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarnwick {

inline constexpr int kMaxPreviewIfds = 64;

struct RawPreview {
  enum Kind { kJpeg, kRgb };
  Kind kind = kJpeg;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  int width = 0;  // RGB only: the JPEG says its own size
  int height = 0;
};

struct RawPreviewList {
  std::vector<RawPreview> pictures;  // shortest first
  int orientation = 1;               // TIFF Orientation of the first IFD (1 to 8)
};

// Reads up to length bytes at offset of the file into out (fewer at its
// end); false when the read fails.
using RawReadAt = std::function<bool(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out)>;

// The pictures of a raw of fileSize bytes; empty when it is none of the
// formats above or names none.
RawPreviewList FindRawPreviews(const RawReadAt& read, std::uint64_t fileSize);

}  // namespace tarnwick
