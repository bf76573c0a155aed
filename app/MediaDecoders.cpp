#include "app/MediaDecoders.h"

#include "app/FfmpegOwners.h"
#include "app/HeicTiles.h"
#include "raw/HeifLayout.h"
#include "raw/RawPreview.h"

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QBuffer>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace tarnwick::app {

namespace {

std::u16string Extension(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  std::u16string ext(name.substr(dot + 1));
  for (char16_t& c : ext)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return ext;
}

// Scales a decoded picture to the size asked for (never up: fit says so).
QImage Fitted(QImage image, const FitSize& fit) {
  if (image.isNull()) return {};
  const QSize target = fit(image.size());
  if (!target.isValid() || target.isEmpty()) return {};
  if (image.size() != target) {
    // A big reduction first goes most of the way fast, then smoothly.
    if (image.width() > 4 * target.width() && image.height() > 4 * target.height())
      image = image.scaled(target * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// --- HEIF -------------------------------------------------------------------------

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;
// The largest photo decoded: phones' largest are 48 MP (192 MiB as RGBA).
constexpr std::int64_t kMaxHeifPixels = 64'000'000;

QImage DecodeHeifHandle(const heif_image_handle* handle) {
  heif_image* raw = nullptr;
  if (heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return {};
  const std::unique_ptr<heif_image, HeifImageFree> image(raw);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(raw, heif_channel_interleaved);
  const int h = heif_image_get_height(raw, heif_channel_interleaved);
  if (plane == nullptr || w <= 0 || h <= 0 || stride < w * 4) return {};
  return QImage(plane, w, h, stride, QImage::Format_RGBA8888).copy();
}

// --- Camera raws -------------------------------------------------------------------

// Bytes of a raw, read through its source.
bool ReadRange(IMediaSource& source, std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
  try {
    out.resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::int64_t got = source.Read(offset, out.data(), length);
  if (got < 0) return false;
  out.resize(static_cast<std::size_t>(got));
  return true;
}

// Bytes of a JPEG read to learn its size from its header.
constexpr std::size_t kJpegHeaderBytes = 64 * 1024;

QSize PreviewSize(IMediaSource& source, const RawPreview& p) {
  if (p.kind == RawPreview::kRgb) return {p.width, p.height};
  std::vector<std::uint8_t> head;
  if (!ReadRange(source, p.offset, static_cast<std::size_t>(std::min<std::uint64_t>(p.length, kJpegHeaderBytes)), head))
    return {};
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return {};  // no JPEG there
  QBuffer buffer;
  buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(head.data()), static_cast<qsizetype>(head.size())));
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "jpeg");
  return reader.size();
}

QImage DecodePreview(IMediaSource& source, const RawPreview& p, const FitSize& fit) {
  if (p.length > SIZE_MAX) return {};
  std::vector<std::uint8_t> bytes;
  if (!ReadRange(source, p.offset, static_cast<std::size_t>(p.length), bytes) || bytes.size() != p.length) return {};
  if (p.kind == RawPreview::kJpeg) return DecodeQtPicture(bytes.data(), bytes.size(), fit, false);
  return Fitted(QImage(bytes.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888).copy(), fit);
}

// The preview as it lies, at the size asked for: the smallest picture that
// still has to be reduced to that size (so nothing is enlarged), else the
// largest; the others when it does not decode.
QImage DecodeLyingPreview(IMediaSource& source, const RawPreviewList& list, const FitSize& fit) {
  std::vector<std::pair<RawPreview, QSize>> sized;
  for (const RawPreview& p : list.pictures) {
    const QSize size = PreviewSize(source, p);
    if (size.isValid() && !size.isEmpty()) sized.emplace_back(p, size);
    if (source.Stopped()) return {};
  }
  if (sized.empty()) return {};
  std::size_t chosen = sized.size() - 1;
  for (std::size_t i = 0; i < sized.size(); ++i)
    if (fit(sized[i].second) != sized[i].second) {
      chosen = i;
      break;
    }
  QImage image = DecodePreview(source, sized[chosen].first, fit);
  for (std::size_t i = sized.size(); image.isNull() && i-- > 0 && !source.Stopped();)
    if (i != chosen) image = DecodePreview(source, sized[i].first, fit);
  return image;
}

// --- FFmpeg's source --------------------------------------------------------------

struct VideoIo {
  IMediaSource* source = nullptr;
  std::int64_t pos = 0;
};

int ReadVideoPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* io = static_cast<VideoIo*>(opaque);
  if (size <= 0) return 0;
  const std::int64_t got =
      io->source->Read(static_cast<std::uint64_t>(io->pos), buffer, static_cast<std::size_t>(size));
  if (got < 0) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  io->pos += got;
  return static_cast<int>(got);
}

std::int64_t SeekVideo(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<VideoIo*>(opaque);
  const auto size = static_cast<std::int64_t>(io->source->Size());
  if ((whence & AVSEEK_SIZE) != 0) return size;
  whence &= ~AVSEEK_FORCE;
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = io->pos;
  else if (whence == SEEK_END) base = size;
  else if (whence != SEEK_SET) return -1;
  if (offset < -base || offset > INT64_MAX - base) return -1;
  io->pos = base + offset;
  return io->pos;
}

int StopVideo(void* opaque) { return static_cast<VideoIo*>(opaque)->source->Stopped() ? 1 : 0; }

constexpr int kVideoIoBuffer = 32 * 1024;
// Packets read, at most, to get one picture out.
constexpr int kMaxVideoPackets = 600;

struct FormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct IoFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

QImage ScaleFrame(const AVFrame& frame, AVRational aspect, const FitSize& fit) {
  if (frame.width <= 0 || frame.height <= 0) return {};
  int shownWidth = frame.width;
  if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den)
    shownWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(frame.width) * aspect.num / aspect.den)));
  const QSize target = fit(QSize(shownWidth, frame.height));
  if (!target.isValid() || target.isEmpty()) return {};
  SwsContext* sws = sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                   target.width(), target.height(), AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr,
                                   nullptr);
  if (sws == nullptr) return {};
  QImage out(target, QImage::Format_RGB32);
  if (out.isNull()) {
    sws_freeContext(sws);
    return {};
  }
  std::uint8_t* planes[4] = {out.bits(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(out.bytesPerLine()), 0, 0, 0};
  const int rows = sws_scale(sws, frame.data, frame.linesize, 0, frame.height, planes, strides);
  sws_freeContext(sws);
  return rows > 0 ? out : QImage();
}

}  // namespace

MediaKind MediaKindOfName(std::u16string_view name) {
  static const char16_t* const kHeif[] = {u"HEIC", u"HEIF", u"AVIF"};
  static const char16_t* const kRaws[] = {u"CR2", u"CR3", u"CRW", u"NEF", u"NRW", u"ARW", u"SR2", u"SRF", u"DNG",
                                          u"ORF", u"RAF", u"RW2", u"PEF", u"MRW", u"SRW", u"X3F", u"3FR", u"IIQ"};
  static const char16_t* const kVideos[] = {u"MP4", u"M4V", u"MOV", u"3GP",  u"3G2", u"AVI", u"MKV", u"WEBM",
                                            u"WMV", u"ASF", u"MTS", u"M2TS", u"TS",  u"FLV", u"OGV", u"MPG"};
  const std::u16string ext = Extension(name);
  if (ext.empty()) return MediaKind::kPicture;
  const auto in = [&ext](const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&ext](const char16_t* e) { return ext == e; });
  };
  if (in(kHeif)) return MediaKind::kHeif;
  if (in(kRaws)) return MediaKind::kCameraRaw;
  if (in(kVideos)) return MediaKind::kVideo;
  return MediaKind::kPicture;
}

std::int64_t MemoryMediaSource::Read(std::uint64_t offset, void* out, std::size_t length) {
  if (offset >= size_) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  std::memcpy(out, data_ + offset, n);
  return static_cast<std::int64_t>(n);
}

QImage DecodeQtPicture(const std::uint8_t* data, std::size_t size, const FitSize& fit, bool autoTransform) {
  if (data == nullptr || size == 0) return {};
  QBuffer buffer;
  buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setAutoTransform(autoTransform);
  const QSize full = reader.size();
  if (full.isValid() && !autoTransform) {
    // Decoders that can (JPEG) scale while they decode.
    const QSize target = fit(full);
    if (target.isValid() && target != full) reader.setScaledSize(target);
  }
  return Fitted(reader.read(), fit);
}

QImage DecodeHeif(const std::uint8_t* data, std::size_t size, const FitSize& fit) {
  if (data == nullptr || size == 0) return {};
  const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  if (!context) return {};
  heif_context_set_max_decoding_threads(context.get(), 1);
  if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code != heif_error_Ok) return {};
  heif_image_handle* primaryRaw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primaryRaw).code != heif_error_Ok) return {};
  const HeifHandle primary(primaryRaw);
  // A size from a damaged or hostile file could ask for gigabytes.
  if (static_cast<std::int64_t>(heif_image_handle_get_width(primaryRaw)) * heif_image_handle_get_height(primaryRaw) >
      kMaxHeifPixels)
    return {};
  const QSize target = fit(QSize(heif_image_handle_get_width(primaryRaw), heif_image_handle_get_height(primaryRaw)));
  // Phones store a small picture beside the big one: the smallest that
  // still covers the size asked for saves decoding the whole photo.
  HeifHandle best;
  const int count = heif_image_handle_get_number_of_thumbnails(primaryRaw);
  if (count > 0 && target.isValid()) {
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primaryRaw, ids.data(), count);
    for (int i = 0; i < listed; ++i) {
      heif_image_handle* t = nullptr;
      if (heif_image_handle_get_thumbnail(primaryRaw, ids[static_cast<std::size_t>(i)], &t).code != heif_error_Ok)
        continue;
      HeifHandle thumb(t);
      const int w = heif_image_handle_get_width(t);
      const int h = heif_image_handle_get_height(t);
      if (w < target.width() || h < target.height()) continue;
      if (!best || w < heif_image_handle_get_width(best.get())) best = std::move(thumb);
    }
  }
  QImage image;
  if (best) image = DecodeHeifHandle(best.get());
  if (image.isNull() && !best) {
    // No small picture: HEVC photos go straight to the size asked for.
    if (const std::optional<HeifLayout> layout = FindHeifLayout(ByteView(data, size))) {
      image = DecodeHeicTiles(*layout, data, size, fit);
      if (!image.isNull() && (!target.isValid() || image.size() == target)) return image;
      image = {};
    }
  }
  if (image.isNull()) image = DecodeHeifHandle(primaryRaw);
  if (image.isNull()) return {};
  // The aspect of the photo, whatever the small picture's.
  const QSize shown = target.isValid() ? target : fit(image.size());
  return Fitted(std::move(image), [shown](QSize) { return shown; });
}

QImage DecodeRawPreview(IMediaSource& source, const FitSize& fit) {
  const RawReadAt read = [&source](std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
    return ReadRange(source, offset, length, out);
  };
  const RawPreviewList list = FindRawPreviews(read, source.Size());
  // TIFF orientations 3, 6 and 8: turned half, right and left.
  const int degrees = list.orientation == 3 ? 180 : list.orientation == 6 ? 90 : list.orientation == 8 ? 270 : 0;
  if (degrees == 0) return DecodeLyingPreview(source, list, fit);
  if (degrees == 180) return DecodeLyingPreview(source, list, fit).transformed(QTransform().rotate(180));
  const FitSize turned = [&fit](QSize full) { return fit(full.transposed()).transposed(); };
  QImage image = DecodeLyingPreview(source, list, turned);
  return image.isNull() ? image : image.transformed(QTransform().rotate(degrees));
}

QImage DecodeVideoFrame(IMediaSource& source, const FitSize& fit) {
  // Damaged and cut clips are common among carved files: FFmpeg's own
  // complaints about them are of no use to anyone.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  VideoIo state{&source, 0};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kVideoIoBuffer));
  if (buffer == nullptr) return {};
  AVIOContext* ioRaw = avio_alloc_context(buffer, kVideoIoBuffer, 0, &state, ReadVideoPacket, nullptr, SeekVideo);
  if (ioRaw == nullptr) {
    av_free(buffer);
    return {};
  }
  const std::unique_ptr<AVIOContext, IoFree> io(ioRaw);
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return {};
  format->pb = ioRaw;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->interrupt_callback = {StopVideo, &state};
  format->probesize = 1 << 20;
  format->max_analyze_duration = 2 * AV_TIME_BASE;
  if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) return {};  // frees format
  const std::unique_ptr<AVFormatContext, FormatClose> formatOwner(format);
  int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0 || format->streams[index]->codecpar->width <= 0) {
    // Streams that describe themselves only in their packets (MPEG-TS).
    if (avformat_find_stream_info(format, nullptr) < 0) return {};
    index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return {};
  }
  AVStream* stream = format->streams[index];
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return {};
  const CodecOwner decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return {};
  decoder->thread_count = 1;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};
  const FrameOwner frame(av_frame_alloc());
  const PacketOwner packet(av_packet_alloc());
  if (!frame || !packet) return {};
  bool got = false;
  for (int n = 0; n < kMaxVideoPackets && !got; ++n) {
    const int r = av_read_frame(format, packet.get());
    if (r < 0) {
      // The end (or a read refused): what the decoder still holds.
      avcodec_send_packet(decoder.get(), nullptr);
      got = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
      break;
    }
    if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
      got = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
    av_packet_unref(packet.get());
    if (source.Stopped()) return {};
  }
  if (!got) return {};
  AVRational aspect = frame->sample_aspect_ratio;
  if (aspect.num <= 0) aspect = stream->codecpar->sample_aspect_ratio;
  double rotation = 0;
  size_t matrixSize = 0;
  if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
      matrix != nullptr && matrixSize >= 9 * sizeof(std::int32_t)) {
    std::int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    rotation = av_display_rotation_get(values);
  }
  const int quarter = static_cast<int>(std::lround(-rotation / 90.0)) & 3;
  if (quarter == 0 || quarter == 2) {
    QImage image = ScaleFrame(*frame, aspect, fit);
    return quarter == 2 ? image.transformed(QTransform().rotate(180)) : image;
  }
  // Shot upright: scaled for the upright picture, then turned.
  const FitSize turned = [&fit](QSize full) { return fit(full.transposed()).transposed(); };
  QImage image = ScaleFrame(*frame, aspect, turned);
  return image.isNull() ? image : image.transformed(QTransform().rotate(quarter * 90));
}

QImage DecodeMediaBytes(MediaKind kind, const std::uint8_t* data, std::size_t size, const FitSize& fit) {
  switch (kind) {
    case MediaKind::kHeif:
      return DecodeHeif(data, size, fit);
    case MediaKind::kCameraRaw: {
      MemoryMediaSource source(data, size);
      return DecodeRawPreview(source, fit);
    }
    case MediaKind::kVideo: {
      MemoryMediaSource source(data, size);
      return DecodeVideoFrame(source, fit);
    }
    case MediaKind::kPicture:
      break;
  }
  return DecodeQtPicture(data, size, fit, false);
}

}  // namespace tarnwick::app
