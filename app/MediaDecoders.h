// Pictures of the photo and video files that Qt's image readers do not
// read: HEIF and AVIF (libheif), the preview JPEG that a camera raw carries
// (found through its own structure by raw/RawPreview.h; only its
// directories and that picture are read, the raw itself is never
// developed), and a frame from the
// start of a video (FFmpeg's libavformat and libavcodec, scaled by
// libswscale). Raws and videos are read through a seekable source, so that
// a thumbnail takes only a preview, or a video's index and first frame,
// from the device.
#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tarnwick::app {

enum class MediaKind { kPicture, kHeif, kCameraRaw, kVideo };

// The kind of a file, from its name's extension (case ignored).
MediaKind MediaKindOfName(std::u16string_view name);
// Kinds read piece by piece instead of whole.
inline bool ReadsInPieces(MediaKind kind) { return kind == MediaKind::kCameraRaw || kind == MediaKind::kVideo; }

// Random access to a file's bytes.
class IMediaSource {
 public:
  virtual ~IMediaSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Up to length bytes at offset; the count read (0 at the end), or -1.
  virtual std::int64_t Read(std::uint64_t offset, void* out, std::size_t length) = 0;
  // True once a read was refused for good (cancelled, out of budget).
  virtual bool Stopped() const { return false; }
};

class MemoryMediaSource : public IMediaSource {
 public:
  MemoryMediaSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::int64_t Read(std::uint64_t offset, void* out, std::size_t length) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The size to decode at, for a picture of the given full size.
using FitSize = std::function<QSize(QSize full)>;

// Each gives a null image when the bytes do not decode. The image comes
// upright (the file's orientation applied), at fit(its size).
QImage DecodeHeif(const std::uint8_t* data, std::size_t size, const FitSize& fit);
QImage DecodeRawPreview(IMediaSource& source, const FitSize& fit);
QImage DecodeVideoFrame(IMediaSource& source, const FitSize& fit);
// Any readable picture through Qt's readers (JPEG scales while decoding).
QImage DecodeQtPicture(const std::uint8_t* data, std::size_t size, const FitSize& fit, bool autoTransform);

// A file of one kind held in memory.
QImage DecodeMediaBytes(MediaKind kind, const std::uint8_t* data, std::size_t size, const FitSize& fit);

}  // namespace tarnwick::app
