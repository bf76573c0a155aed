#include "raw/RawPreview.h"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "core/ByteView.h"
#include "raw/HeifAnalyser.h"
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

// --- Canon CR3 (ISO base media boxes) ---------------------------------------------

constexpr std::uint8_t kPreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                           0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
constexpr int kMaxBoxes = 256;
// Where in a THMB or PRVW box its JPEG may begin (after the box's own fields).
constexpr std::size_t kPictureSearchBytes = 64;

struct Box {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 8;
  ByteView head;  // the first bytes: size, type, and a uuid's 16 bytes
};

class BoxWalk {
 public:
  explicit BoxWalk(const RawReadAt& read) : read_(read) {}

  // The boxes from offset to end, in order; each visits(box) is asked.
  template <typename Visit>
  void Children(std::uint64_t offset, std::uint64_t end, Visit&& visit) {
    while (offset + 8 <= end && boxes_ < kMaxBoxes) {
      ++boxes_;
      std::vector<std::uint8_t> bytes;
      if (!read_(offset, 32, bytes) || bytes.size() < 8) return;
      const ByteView v(bytes.data(), bytes.size());
      Box box;
      box.offset = offset;
      box.size = v.be32(0).value_or(0);
      if (box.size == 1) {
        box.size = v.be64(8).value_or(0);
        box.header = 16;
      } else if (box.size == 0) {
        box.size = end - offset;
      }
      if (box.size < box.header || box.size > end - offset) return;
      box.head = v;
      visit(box, bytes);
      offset += box.size;
    }
  }

  void Picture(const Box& box, RawPreviewList& out) {
    std::vector<std::uint8_t> bytes;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(box.size, kPictureSearchBytes));
    if (!read_(box.offset, n, bytes)) return;
    for (std::size_t i = box.header; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8) {
        out.pictures.push_back({RawPreview::kJpeg, box.offset + i, box.size - i});
        return;
      }
  }

 private:
  const RawReadAt& read_;
  int boxes_ = 0;
};

bool IsUuid(const ByteView& head, const std::uint8_t (&uuid)[16]) {
  return head.Equals(4, "uuid") && head.Equals(8, std::span<const std::uint8_t>(uuid, 16));
}

// CR3: the thumbnail (THMB) in Canon's box inside moov, the preview (PRVW)
// in a top-level box of its own, 8 bytes after its uuid.
void FindCr3Previews(const RawReadAt& read, std::uint64_t fileSize, RawPreviewList& out) {
  BoxWalk walk(read);
  walk.Children(0, fileSize, [&](const Box& top, const std::vector<std::uint8_t>&) {
    if (top.head.Equals(4, "moov")) {
      walk.Children(top.offset + top.header, top.offset + top.size, [&](const Box& inner, const auto&) {
        if (!IsUuid(inner.head, kCr3MetadataUuid)) return;
        walk.Children(inner.offset + 24, inner.offset + inner.size, [&](const Box& item, const auto&) {
          if (item.head.Equals(4, "THMB")) walk.Picture(item, out);
        });
      });
    } else if (IsUuid(top.head, kPreviewUuid)) {
      walk.Children(top.offset + 32, top.offset + top.size, [&](const Box& item, const auto&) {
        if (item.head.Equals(4, "PRVW")) walk.Picture(item, out);
      });
    }
  });
}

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
  const auto shortestFirst = [&out] {
    std::stable_sort(out.pictures.begin(), out.pictures.end(),
                     [](const RawPreview& a, const RawPreview& b) { return a.length < b.length; });
    return out;
  };
  if (h.Equals(4, "ftypcrx ")) {
    FindCr3Previews(read, fileSize, out);
    return shortestFirst();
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
  return shortestFirst();
}

}  // namespace tarnwick
