#include "raw/RawPreview.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/ByteView.h"
#include "raw/TiffTags.h"

namespace tarnwick {

namespace {

using namespace tiff;

constexpr std::size_t kEntryBytes = 12;
constexpr std::uint16_t kMaxEntries = 1000;
constexpr std::uint32_t kMaxSubIfds = 16;
constexpr int kMaxChain = 16;
constexpr int kMaxDepth = 4;

constexpr std::uint64_t kRafJpegOffsetAt = 84;
constexpr std::uint64_t kRafHeaderBytes = 92;

struct Order {
  bool big = false;
  std::optional<std::uint16_t> u16(const ByteView& v, std::size_t at) const { return big ? v.be16(at) : v.le16(at); }
  std::optional<std::uint32_t> u32(const ByteView& v, std::size_t at) const { return big ? v.be32(at) : v.le32(at); }
};

// One directory entry's tag, type, count and value field (the value itself
// when it fits in four bytes).
struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::size_t at = 0;  // of the value field, inside the IFD's bytes
};

// The first value of a SHORT, LONG or IFD entry held in the entry itself.
std::optional<std::uint32_t> InlineNumber(const ByteView& ifd, const Entry& e, const Order& o) {
  if (e.count != 1) return std::nullopt;
  if (e.type == kTypeShort) return o.u16(ifd, e.at);
  if (e.type == kTypeLong || e.type == kTypeIfd) return o.u32(ifd, e.at);
  return std::nullopt;
}

class PreviewWalk {
 public:
  PreviewWalk(const RawReadAt& read, std::uint64_t size, Order order) : read_(read), size_(size), order_(order) {}

  void Walk(std::uint64_t offset, int depth, RawPreviewList& out) {
    for (int link = 0; link <= kMaxChain && offset != 0; ++link) {
      if (visited_.size() >= static_cast<std::size_t>(kMaxPreviewIfds) || !visited_.insert(offset).second) return;
      const std::optional<std::uint64_t> next = Directory(offset, depth, out, depth == 0 && link == 0);
      if (!next) return;
      offset = *next;
    }
  }

 private:
  // Reads one IFD, notes its pictures, walks its sub-directories; the offset
  // of the next IFD in the chain.
  std::optional<std::uint64_t> Directory(std::uint64_t offset, int depth, RawPreviewList& out, bool first) {
    std::vector<std::uint8_t> head;
    if (offset >= size_ || !read_(offset, 2, head)) return std::nullopt;
    const std::optional<std::uint16_t> count = order_.u16(ByteView(head.data(), head.size()), 0);
    if (!count || *count == 0 || *count > kMaxEntries) return std::nullopt;
    const std::size_t bytes = 2 + *count * kEntryBytes + 4;
    std::vector<std::uint8_t> raw;
    if (!read_(offset, bytes, raw) || raw.size() < bytes) return std::nullopt;
    const ByteView ifd(raw.data(), raw.size());
    std::uint32_t width = 0, height = 0, compression = 0, photometric = 0, samples = 1, bits = 0;
    std::optional<std::uint32_t> strip, stripBytes, jpeg, jpegBytes;
    std::vector<std::uint64_t> children;
    for (std::size_t i = 0; i < *count; ++i) {
      const std::size_t at = 2 + i * kEntryBytes;
      Entry e;
      e.tag = order_.u16(ifd, at).value_or(0);
      e.type = order_.u16(ifd, at + 2).value_or(0);
      e.count = order_.u32(ifd, at + 4).value_or(0);
      e.at = at + 8;
      const std::optional<std::uint32_t> n = InlineNumber(ifd, e, order_);
      switch (e.tag) {
        case kTagWidth: width = n.value_or(0); break;
        case kTagHeight: height = n.value_or(0); break;
        case kTagCompression: compression = n.value_or(0); break;
        case kTagPhotometric: photometric = n.value_or(0); break;
        case kTagSamplesPerPixel: samples = n.value_or(0); break;
        case kTagBitsPerSample:
          // Three SHORTs lie outside the entry; the first tells the depth.
          if (e.type == kTypeShort && e.count >= 1 && e.count <= 4) bits = BitsOf(ifd, e).value_or(0);
          break;
        case kTagStripOffsets: strip = n; break;
        case kTagStripByteCounts: stripBytes = n; break;
        case kTagJpegOffset: jpeg = n; break;
        case kTagJpegLength: jpegBytes = n; break;
        case kTagOrientation:
          if (first && n && *n >= 1 && *n <= 8) out.orientation = static_cast<int>(*n);
          break;
        case kTagRw2JpgFromRaw:
          if (rw2_ && e.type == kTypeUndefined && e.count > 4) Add(out, {RawPreview::kJpeg, order_.u32(ifd, e.at).value_or(0), e.count});
          break;
        case kTagExifIfd:
          if (n) children.push_back(*n);
          break;
        case kTagSubIfds:
          SubIfds(ifd, e, children);
          break;
        default:
          break;
      }
    }
    if (jpeg && jpegBytes) Add(out, {RawPreview::kJpeg, *jpeg, *jpegBytes});
    if (strip && stripBytes) {
      const bool sensor = photometric == kPhotometricCfa || photometric == kPhotometricLinearRaw;
      if ((compression == 6 || compression == 7) && !sensor) Add(out, {RawPreview::kJpeg, *strip, *stripBytes});
      const std::optional<std::uint64_t> pixels = CheckedMul(std::uint64_t{width}, height);
      const std::optional<std::uint64_t> rgbBytes = pixels ? CheckedMul(*pixels, 3) : std::nullopt;
      if (compression == 1 && photometric == kPhotometricRgb && samples == 3 && bits == 8 && width > 0 && height > 0 &&
          width <= 65535 && height <= 65535 && rgbBytes && *stripBytes >= *rgbBytes)
        Add(out, {RawPreview::kRgb, *strip, *rgbBytes, static_cast<int>(width), static_cast<int>(height)});
    }
    if (depth < kMaxDepth)
      for (const std::uint64_t child : children) Walk(child, depth + 1, out);
    return order_.u32(ifd, 2 + *count * kEntryBytes).value_or(0);
  }

  std::optional<std::uint32_t> BitsOf(const ByteView& ifd, const Entry& e) {
    if (e.count <= 2) return order_.u16(ifd, e.at);
    const std::optional<std::uint32_t> at = order_.u32(ifd, e.at);
    std::vector<std::uint8_t> v;
    if (!at || !read_(*at, 2, v)) return std::nullopt;
    return order_.u16(ByteView(v.data(), v.size()), 0);
  }

  void SubIfds(const ByteView& ifd, const Entry& e, std::vector<std::uint64_t>& children) {
    if (e.type != kTypeLong && e.type != kTypeIfd) return;
    if (e.count == 1) {
      if (const auto v = order_.u32(ifd, e.at)) children.push_back(*v);
      return;
    }
    if (e.count == 0 || e.count > kMaxSubIfds) return;
    const std::optional<std::uint32_t> at = order_.u32(ifd, e.at);
    std::vector<std::uint8_t> list;
    if (!at || !read_(*at, e.count * 4u, list)) return;
    const ByteView view(list.data(), list.size());
    for (std::uint32_t i = 0; i < e.count; ++i)
      if (const auto v = order_.u32(view, i * 4u)) children.push_back(*v);
  }

  void Add(RawPreviewList& out, RawPreview p) {
    // Inside the file, and not a second mention of one already listed.
    if (p.length == 0 || p.offset >= size_ || p.length > size_ - p.offset) return;
    for (const RawPreview& q : out.pictures)
      if (q.offset == p.offset && q.kind == p.kind) return;
    out.pictures.push_back(p);
  }

 public:
  bool rw2_ = false;

 private:
  const RawReadAt& read_;
  std::uint64_t size_;
  Order order_;
  std::set<std::uint64_t> visited_;
};

}  // namespace

RawPreviewList FindRawPreviews(const RawReadAt& read, std::uint64_t fileSize) {
  RawPreviewList out;
  std::vector<std::uint8_t> head;
  if (!read(0, kRafHeaderBytes, head)) return out;
  const ByteView h(head.data(), head.size());
  if (h.Equals(0, "FUJIFILMCCD-RAW ")) {
    const std::optional<std::uint32_t> offset = h.be32(kRafJpegOffsetAt);
    const std::optional<std::uint32_t> length = h.be32(kRafJpegOffsetAt + 4);
    if (offset && length && *length > 0 && *offset < fileSize && *length <= fileSize - *offset)
      out.pictures.push_back({RawPreview::kJpeg, *offset, *length});
    return out;
  }
  Order order;
  bool rw2 = false;
  static constexpr std::uint8_t kTiffLe[] = {'I', 'I', '*', 0};
  static constexpr std::uint8_t kTiffBe[] = {'M', 'M', 0, '*'};
  static constexpr std::uint8_t kRw2[] = {'I', 'I', 'U', 0};
  if (h.Equals(0, kTiffLe) || h.Equals(0, "IIRO") || h.Equals(0, "IIRS")) {
    order.big = false;
  } else if (h.Equals(0, kRw2)) {
    rw2 = true;
  } else if (h.Equals(0, kTiffBe) || h.Equals(0, "MMOR")) {
    order.big = true;
  } else {
    return out;
  }
  const std::optional<std::uint32_t> first = order.u32(h, 4);
  if (!first) return out;
  PreviewWalk walk(read, fileSize, order);
  walk.rw2_ = rw2;
  walk.Walk(*first, 0, out);
  std::stable_sort(out.pictures.begin(), out.pictures.end(),
                   [](const RawPreview& a, const RawPreview& b) { return a.length < b.length; });
  return out;
}

}  // namespace tarnwick
