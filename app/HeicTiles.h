// A HEIC photo decoded straight at a small size: the HEVC data of its
// picture, or of each tile of its grid, go to FFmpeg's HEVC decoder (one
// thread), and each decoded tile is scaled by libswscale into its place of
// the picture asked for, so the full-size photo is never put together. For
// reductions of four times and more, HEVC's in-loop filters (deblocking,
// SAO) are skipped: their effect is averaged away in the small picture.
// The layout comes from raw/HeifLayout.h; files of other layouts are for
// libheif.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>

#include "app/MediaDecoders.h"
#include "raw/HeifLayout.h"

namespace tarnwick::app {

// The picture upright (the layout's turns and mirrors applied), at
// fit(its upright size); null when a tile does not decode.
QImage DecodeHeicTiles(const HeifLayout& layout, const std::uint8_t* data, std::size_t size, const FitSize& fit);

}  // namespace tarnwick::app
