#include "app/HeicTiles.h"

#include "app/FfmpegOwners.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace tarnwick::app {

namespace {

struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Decoder = CodecOwner;
// Bytes past each row of a scaled tile that libswscale may write to.
constexpr std::size_t kScalePadding = 64;

// An HEVC decoder configured by an hvcC box's body (FFmpeg reads the box
// as it is: the length size and the parameter sets).
Decoder OpenDecoder(const std::vector<std::uint8_t>& config, bool skipFilters) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (codec == nullptr || config.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return {};
  Decoder decoder(avcodec_alloc_context3(codec));
  if (!decoder) return {};
  decoder->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (decoder->extradata == nullptr) return {};
  std::memcpy(decoder->extradata, config.data(), config.size());
  decoder->extradata_size = static_cast<int>(config.size());
  decoder->thread_count = 1;
  if (skipFilters) decoder->skip_loop_filter = AVDISCARD_ALL;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};
  return decoder;
}

// One coded picture through the decoder; false when no picture comes out.
bool DecodeOne(AVCodecContext& decoder, AVPacket& packet, AVFrame& frame) {
  av_frame_unref(&frame);
  if (avcodec_send_packet(&decoder, &packet) < 0) return false;
  int r = avcodec_receive_frame(&decoder, &frame);
  if (r == AVERROR(EAGAIN)) {
    // A stream that holds pictures back for reordering: drain it, then
    // make it ready for the next tile.
    avcodec_send_packet(&decoder, nullptr);
    r = avcodec_receive_frame(&decoder, &frame);
    avcodec_flush_buffers(&decoder);
  }
  return r == 0;
}

// libswscale's table of YUV coefficients for an ISO/IEC 23091-2 matrix;
// -1 for the matrices it has none of (identity, YCgCo...).
int SwsMatrix(int matrix) {
  switch (matrix) {
    case 1: return SWS_CS_ITU709;
    case 2:  // unspecified: BT.601, as HEIF readers take it
    case 5:
    case 6: return SWS_CS_ITU601;
    case 4: return SWS_CS_FCC;
    case 7: return SWS_CS_SMPTE240M;
    case 9:
    case 10: return SWS_CS_BT2020;
    default: return -1;
  }
}

// Applies the layout's turns (anticlockwise) and mirrors in their order.
QImage Transformed(QImage image, const std::vector<HeifTransform>& transforms) {
  for (const HeifTransform& t : transforms) {
    if (t.kind == HeifTransform::kRotate) image = image.transformed(QTransform().rotate(-90.0 * t.value));
    else image = image.mirrored(t.value == 1, t.value == 0);
  }
  return image;
}

bool Turns(const std::vector<HeifTransform>& transforms) {
  int quarter = 0;
  for (const HeifTransform& t : transforms)
    if (t.kind == HeifTransform::kRotate) quarter += t.value;
  return quarter % 2 != 0;
}

}  // namespace

QImage DecodeHeicTiles(const HeifLayout& layout, const std::uint8_t* data, std::size_t size, const FitSize& fit) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  if (data == nullptr || layout.width == 0 || layout.height == 0 || layout.tiles.empty()) return {};
  const bool turned = Turns(layout.transforms);
  const QSize stored(static_cast<int>(layout.width), static_cast<int>(layout.height));
  QSize target = fit(turned ? stored.transposed() : stored);
  if (!target.isValid() || target.isEmpty()) return {};
  if (turned) target = target.transposed();
  if (target.width() > stored.width() || target.height() > stored.height()) return {};

  int matrix = layout.hasNclx ? layout.matrix : -1;
  const bool skipFilters = target.width() * 4 <= stored.width() && target.height() * 4 <= stored.height();
  std::vector<Decoder> decoders(layout.configs.size());
  const FrameOwner frame(av_frame_alloc());
  const PacketOwner packet(av_packet_alloc());
  QImage out(target, QImage::Format_RGB32);
  if (!frame || !packet || out.isNull()) return {};
  const double sx = static_cast<double>(target.width()) / stored.width();
  const double sy = static_cast<double>(target.height()) / stored.height();
  std::unique_ptr<SwsContext, ScaleFree> scale;
  std::vector<std::uint8_t> tilePixels;

  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const HeifTile& tile = layout.tiles[i];
    const std::uint64_t row = i / layout.columns, column = i % layout.columns;
    // The part of the picture this tile covers (the last ones are cut).
    const std::uint64_t left = column * layout.tileWidth, top = row * layout.tileHeight;
    if (left >= layout.width || top >= layout.height) continue;
    const int shownW = static_cast<int>(std::min<std::uint64_t>(layout.tileWidth, layout.width - left));
    const int shownH = static_cast<int>(std::min<std::uint64_t>(layout.tileHeight, layout.height - top));
    const auto scaled = [](std::uint64_t pixel, double factor) {
      return static_cast<int>(std::lround(static_cast<double>(pixel) * factor));
    };
    const int x0 = scaled(left, sx), y0 = scaled(top, sy);
    const int x1 = scaled(left + shownW, sx), y1 = scaled(top + shownH, sy);
    if (x1 <= x0 || y1 <= y0) continue;  // smaller than a pixel of the picture asked for

    std::uint64_t total = 0;
    for (const HeifExtent& e : tile.extents) {
      if (e.offset > size || e.length > size - e.offset || e.length > INT32_MAX - total) return {};
      total += e.length;
    }
    if (tile.config >= decoders.size()) return {};
    Decoder& decoder = decoders[tile.config];
    if (!decoder) decoder = OpenDecoder(layout.configs[tile.config], skipFilters);
    if (!decoder) return {};
    av_packet_unref(packet.get());
    if (av_new_packet(packet.get(), static_cast<int>(total)) < 0) return {};
    std::size_t at = 0;
    for (const HeifExtent& e : tile.extents) {
      std::memcpy(packet->data + at, data + e.offset, static_cast<std::size_t>(e.length));
      at += static_cast<std::size_t>(e.length);
    }
    if (!DecodeOne(*decoder, *packet, *frame)) return {};
    if (frame->width != static_cast<int>(layout.tileWidth) || frame->height != static_cast<int>(layout.tileHeight))
      return {};
    if (matrix < 0) matrix = frame->colorspace;  // the stream's own word (the same numbers)
    const int coefficients = SwsMatrix(matrix);
    if (coefficients < 0) return {};
    const bool fullRange = layout.hasNclx ? layout.fullRange : frame->color_range == AVCOL_RANGE_JPEG;

    scale.reset(sws_getCachedContext(scale.release(), shownW, shownH, static_cast<AVPixelFormat>(frame->format), x1 - x0, y1 - y0,
                                 AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scale) return {};
    const int* table = sws_getCoefficients(coefficients);
    if (sws_setColorspaceDetails(scale.get(), table, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16) < 0)
      return {};
    // libswscale's vector code writes past the width it is given, so each
    // tile is scaled into a padded buffer of its own, then copied into place.
    const int w = x1 - x0, h = y1 - y0;
    const std::size_t stride = (static_cast<std::size_t>(w) * 4 + 63) / 64 * 64 + kScalePadding;
    try {
      tilePixels.resize(stride * (static_cast<std::size_t>(h) + 1));
    } catch (const std::bad_alloc&) {
      return {};
    }
    std::uint8_t* planes[4] = {tilePixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(scale.get(), frame->data, frame->linesize, 0, shownH, planes, strides) <= 0) return {};
    for (int y = 0; y < h; ++y)
      std::memcpy(out.scanLine(y0 + y) + static_cast<std::ptrdiff_t>(x0) * 4, tilePixels.data() + stride * y,
                  static_cast<std::size_t>(w) * 4);
  }
  return Transformed(std::move(out), layout.transforms);
}

}  // namespace tarnwick::app
