#include "raw/JpegAnalyser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

// JPEG layout (all numbers big-endian).
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSof0 = 0xC0;  // baseline
constexpr std::uint8_t kSof1 = 0xC1;  // extended sequential
constexpr std::uint8_t kSof2 = 0xC2;  // progressive
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kJpgReserved = 0xC8;
constexpr std::uint8_t kSof9 = 0xC9;   // extended, arithmetic coding
constexpr std::uint8_t kSof10 = 0xCA;  // progressive, arithmetic coding
constexpr std::uint8_t kDac = 0xCC;
constexpr std::uint8_t kRst0 = 0xD0;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kApp15 = 0xEF;
constexpr std::uint8_t kCom = 0xFE;
constexpr std::uint8_t kFill = 0xFF;
// Segment: marker (2), length (2, counting itself), body. The frame and scan
// headers begin at the body.
constexpr std::uint64_t kLengthOffset = 2;
constexpr std::uint64_t kBodyOffset = 4;
// Frame header: precision (1), height (2), width (2), components (1), then
// 3 bytes per component.
constexpr std::size_t kFramePrecision = 0;
constexpr std::size_t kFrameHeight = 1;
constexpr std::size_t kFrameWidth = 3;
constexpr std::size_t kFrameComponents = 5;
constexpr std::size_t kFrameBytes = 6;
constexpr std::uint64_t kFrameFixedLength = 8;
// Scan header: component count (1), 2 bytes per component, 3 more bytes.
constexpr std::uint64_t kScanFixedLength = 6;
constexpr std::uint64_t kDriLength = 4;
constexpr unsigned kMaxComponents = 4;
// APP2 "MPF": the tag, then the MP header (a TIFF header whose offsets count
// from its byte-order mark).
constexpr char kMpfTag[] = "MPF";  // and its terminating zero
constexpr std::uint64_t kMpfHeaderOffset = kBodyOffset + 4;
// APP1 XMP: the namespace with its terminating zero, then the packet.
constexpr char kXmpTag[] = "http://ns.adobe.com/xap/1.0/";
constexpr std::size_t kXmpTagBytes = sizeof kXmpTag;  // with the zero

// Markers a JPEG may begin with after its start of image.
bool CanBeginJpeg(std::uint8_t m) {
  if (m >= kSof0 && m <= 0xCF) return m != kJpgReserved && m != kDac;
  return m == kDqt || m == kDri || (m >= kApp0 && m <= kApp15) || m == kCom;
}

bool IsFrame(std::uint8_t m) { return m >= kSof0 && m <= 0xCF && m != kDht && m != kJpgReserved && m != kDac; }

// Frames whose file ends at the one end marker after the last scan, and
// whose frame header the end search's bound can be taken from.
bool IsSizedFrame(std::uint8_t m) { return m == kSof0 || m == kSof1 || m == kSof2 || m == kSof9 || m == kSof10; }

// Markers that carry a length in a header: everything from C0 except the
// restart markers, SOI and EOI.
bool IsSegment(std::uint8_t m) { return m >= kSof0 && m != kFill && !(m >= kRst0 && m <= kEoi); }

struct Header {
  std::uint64_t scanData = 0;  // the first byte after the first scan header
  std::uint64_t endBound = 0;  // the end search's bound
  bool sized = false;          // a frame whose end is searched for
  std::optional<std::uint64_t> mpHeader;  // where the MP header of APP2 "MPF" begins
  std::uint64_t xmpStart = 0;             // the XMP packet of APP1
  std::uint64_t xmpBytes = 0;
};

enum class WalkEnd { kScan, kBad, kOutOfBytes };

// Walks the segments from the marker after the start of image to the first
// scan header. at(position, n) answers the bytes from position (at least n)
// or nothing when they are not there.
template <typename At>
WalkEnd WalkHeader(At&& at, Header& h) {
  std::uint64_t p = 2;
  bool frameSeen = false;
  unsigned components = 0;
  for (;;) {
    if (p > kJpegHeaderWalkLimit) return WalkEnd::kBad;
    const ByteView marker = at(p, 2);
    if (marker.empty()) return WalkEnd::kOutOfBytes;
    if (*marker.u8(0) != kMarkerPrefix) return WalkEnd::kBad;
    const std::uint8_t m = *marker.u8(1);
    if (m == kFill) {  // fill byte before a marker
      ++p;
      continue;
    }
    if (!IsSegment(m)) return WalkEnd::kBad;
    const ByteView lengthBytes = at(p + kLengthOffset, 2);
    if (lengthBytes.empty()) return WalkEnd::kOutOfBytes;
    const std::uint64_t length = *lengthBytes.be16(0);
    if (length < 2) return WalkEnd::kBad;
    if (IsFrame(m)) {
      const ByteView frame = at(p + kBodyOffset, kFrameBytes);
      if (frame.empty()) return WalkEnd::kOutOfBytes;
      const unsigned precision = *frame.u8(kFramePrecision);
      const std::uint64_t height = *frame.be16(kFrameHeight);
      const std::uint64_t width = *frame.be16(kFrameWidth);
      components = *frame.u8(kFrameComponents);
      if (components < 1 || components > kMaxComponents || length != kFrameFixedLength + 3 * components ||
          width == 0)
        return WalkEnd::kBad;
      h.sized = IsSizedFrame(m);
      // A baseline frame is of 8-bit samples; the other sized frames of 8
      // or 12.
      if (m == kSof0 && precision != 8) return WalkEnd::kBad;
      if (h.sized && precision != 8 && precision != 12) return WalkEnd::kBad;
      // The largest an uncompressed picture of the frame could be; 16-bit
      // sides keep it far from overflowing.
      h.endBound = width * height * std::max(3u, components) * (precision > 8 ? 2 : 1);
      frameSeen = true;
    } else if (m == kSos) {
      if (!frameSeen) return WalkEnd::kBad;
      const ByteView scan = at(p + kBodyOffset, 1);
      if (scan.empty()) return WalkEnd::kOutOfBytes;
      const unsigned scanComponents = *scan.u8(0);
      if (scanComponents < 1 || scanComponents > components || length != kScanFixedLength + 2 * scanComponents)
        return WalkEnd::kBad;
      h.scanData = p + 2 + length;
      return WalkEnd::kScan;
    } else if (m == kDri) {
      if (length != kDriLength) return WalkEnd::kBad;
    } else if (m == kApp2 && length >= kMpfHeaderOffset + 8 - 2 && !h.mpHeader) {
      const ByteView tag = at(p + kBodyOffset, sizeof kMpfTag);
      if (!tag.empty() && tag.Equals(0, std::span<const std::uint8_t>(
                                            reinterpret_cast<const std::uint8_t*>(kMpfTag), sizeof kMpfTag)))
        h.mpHeader = p + kMpfHeaderOffset;
    } else if (m == kApp1 && length > 2 + kXmpTagBytes && h.xmpBytes == 0) {
      const ByteView tag = at(p + kBodyOffset, kXmpTagBytes);
      if (!tag.empty() && tag.Equals(0, std::span<const std::uint8_t>(
                                            reinterpret_cast<const std::uint8_t*>(kXmpTag), kXmpTagBytes))) {
        h.xmpStart = p + kBodyOffset + kXmpTagBytes;
        h.xmpBytes = length - 2 - kXmpTagBytes;
      }
    }
    p += 2 + length;
  }
}

// The first position at or after start where FF D9 stands, searched while
// fewer than limit positions have been looked at; the search also ends at the
// first position whose two bytes cannot be read. Answers the file size:
// the end marker's end, start + limit + 2 when the limit is reached, or the
// bytes that could be read when the device (or a readable stretch) ends.
std::uint64_t FindEnd(RawByteReader& reader, std::uint64_t start, std::uint64_t limit) {
  std::uint64_t i = 0;
  for (;;) {
    if (i >= limit) return start + i + 2;
    const ByteView view = reader.At(start + i, 2);
    if (view.empty()) return reader.At(start + i, 1).empty() ? start + i : start + i + 1;
    // Positions j whose pair lies in the view and that are below the limit.
    std::size_t span = view.size() - 1;
    if (limit - i < span) span = static_cast<std::size_t>(limit - i);
    const std::uint8_t* bytes = view.data();
    std::size_t j = 0;
    while (j < span) {
      const void* hit = std::memchr(bytes + j, kMarkerPrefix, span - j);
      if (!hit) break;
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
      if (bytes[j + 1] == kEoi) return start + i + j + 2;
      ++j;
    }
    i += span;
  }
}

// One picture that begins at offset base of the file: its header and where
// its end marker ends. Nothing when the header is not valid, its frame is
// not one that is sized, or no end marker is found within the bound.
std::optional<std::uint64_t> PictureEnd(RawByteReader& reader, std::uint64_t base, Header& h) {
  auto at = [&](std::uint64_t p, std::size_t n) { return reader.At(base + p, n); };
  const ByteView soi = at(0, 2);
  if (soi.empty() || *soi.u8(0) != kMarkerPrefix || *soi.u8(1) != kSoi) return std::nullopt;
  if (WalkHeader(at, h) != WalkEnd::kScan || !h.sized) return std::nullopt;
  return FindEnd(reader, base + h.scanData, h.endBound);
}

bool EndsWithEoi(RawByteReader& reader, std::uint64_t end) {
  if (end < 2) return false;
  const ByteView v = reader.At(end - 2, 2);
  return !v.empty() && *v.u8(0) == kMarkerPrefix && *v.u8(1) == kEoi;
}

bool StartsPicture(RawByteReader& reader, std::uint64_t at) {
  const ByteView v = reader.At(at, 3);
  return !v.empty() && *v.u8(0) == kMarkerPrefix && *v.u8(1) == kSoi && *v.u8(2) == kMarkerPrefix;
}

// The end of the last picture the MP index of an "MPF" segment names, when
// it lies past end; every picture counted begins with a start of image.
std::uint64_t EndOfIndexedPictures(RawByteReader& reader, std::uint64_t mpHeader, std::uint64_t end) {
  constexpr std::uint16_t kNumberOfImages = 0xB001;
  constexpr std::uint16_t kMpEntry = 0xB002;
  constexpr std::size_t kEntryBytes = 16;  // attribute, size, offset, two dependents
  constexpr std::uint32_t kMaxPictures = 64;
  constexpr std::uint16_t kMaxIfdEntries = 64;
  std::vector<std::uint8_t> bytes;
  ReadForward(reader, mpHeader, 8, bytes);
  const ByteView head(bytes.data(), bytes.size());
  constexpr std::uint8_t kBigEndian[] = {'M', 'M', 0x00, 0x2A};
  constexpr std::uint8_t kLittleEndian[] = {'I', 'I', 0x2A, 0x00};
  const bool big = head.Equals(0, kBigEndian);
  if (!big && !head.Equals(0, kLittleEndian)) return end;
  auto u16 = [&](const ByteView& v, std::size_t o) { return big ? v.be16(o) : v.le16(o); };
  auto u32 = [&](const ByteView& v, std::size_t o) { return big ? v.be32(o) : v.le32(o); };
  const std::optional<std::uint32_t> ifd = u32(head, 4);
  if (!ifd) return end;
  std::vector<std::uint8_t> ifdBytes;
  ReadForward(reader, mpHeader + *ifd, 2 + 12 * kMaxIfdEntries, ifdBytes);
  const ByteView dir(ifdBytes.data(), ifdBytes.size());
  const std::optional<std::uint16_t> count = u16(dir, 0);
  if (!count || *count > kMaxIfdEntries) return end;
  std::uint32_t pictures = 0;
  std::optional<std::uint32_t> entriesAt;
  for (std::uint16_t i = 0; i < *count; ++i) {
    const std::size_t e = 2 + 12u * i;
    const std::optional<std::uint16_t> tag = u16(dir, e);
    const std::optional<std::uint32_t> value = u32(dir, e + 8);
    if (!tag || !value) return end;
    if (*tag == kNumberOfImages) pictures = *value;
    if (*tag == kMpEntry) entriesAt = *value;
  }
  if (pictures < 2 || pictures > kMaxPictures || !entriesAt) return end;
  std::vector<std::uint8_t> entryBytes;
  ReadForward(reader, mpHeader + *entriesAt, kEntryBytes * pictures, entryBytes);
  const ByteView entries(entryBytes.data(), entryBytes.size());
  std::uint64_t last = end;
  for (std::uint32_t i = 0; i < pictures; ++i) {
    const std::optional<std::uint32_t> size = u32(entries, kEntryBytes * i + 4);
    const std::optional<std::uint32_t> offset = u32(entries, kEntryBytes * i + 8);
    if (!size || !offset) break;
    if (*offset == 0 || *size == 0) continue;  // the first picture, or none
    const std::uint64_t start = mpHeader + *offset;
    const std::uint64_t pictureEnd = start + *size;
    if (pictureEnd <= last || !StartsPicture(reader, start) || reader.At(pictureEnd - 1, 1).empty()) continue;
    last = pictureEnd;
  }
  return last;
}

// A second picture without an index: a start of image within reach after
// the end marker, not at a sector start, whose header walks to its frame.
std::optional<std::uint64_t> EndOfFollowingPicture(RawByteReader& reader, std::uint64_t end) {
  std::vector<std::uint8_t> bytes;
  ReadForward(reader, end, kJpegSecondPictureReach + 2, bytes);
  for (std::size_t i = 0; i + 3 <= bytes.size() && i < kJpegSecondPictureReach; ++i) {
    if (bytes[i] != kMarkerPrefix || bytes[i + 1] != kSoi || bytes[i + 2] != kMarkerPrefix) continue;
    const std::uint64_t start = end + i;
    if (start % kSectorSize == 0) return std::nullopt;  // the next file's start
    Header h;
    const std::optional<std::uint64_t> next = PictureEnd(reader, start, h);
    if (next && EndsWithEoi(reader, *next)) return next;
  }
  return std::nullopt;
}

// The decimal number written after name in the XMP packet, as an attribute
// (name="123") or an element (<name>123</name>).
std::optional<std::uint64_t> XmpNumber(std::string_view xmp, std::string_view name, std::size_t from = 0,
                                       std::size_t to = std::string_view::npos) {
  const std::size_t at = xmp.find(name, from);
  if (at == std::string_view::npos || at >= to) return std::nullopt;
  std::size_t i = at + name.size();
  while (i < xmp.size() && (xmp[i] == ' ' || xmp[i] == '=' || xmp[i] == '"' || xmp[i] == '\'' || xmp[i] == '>')) ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < xmp.size() && xmp[i] >= '0' && xmp[i] <= '9' && digits < 15; ++i, ++digits)
    value = value * 10 + static_cast<std::uint64_t>(xmp[i] - '0');
  if (digits == 0) return std::nullopt;
  return value;
}

// The length of the video a motion photo's XMP names: GCamera's
// MicroVideoOffset (the video is the file's last bytes), or the Item:Length
// of the Container:Directory item whose semantic is MotionPhoto.
std::optional<std::uint64_t> MotionVideoLength(std::string_view xmp) {
  if (const auto offset = XmpNumber(xmp, "MicroVideoOffset")) return offset;
  const std::size_t semantic = xmp.find("Semantic=\"MotionPhoto\"");
  if (semantic == std::string_view::npos) return std::nullopt;
  const std::size_t open = xmp.rfind('<', semantic);
  const std::size_t close = xmp.find('>', semantic);
  if (open == std::string_view::npos) return std::nullopt;
  return XmpNumber(xmp, "Length", open, close);
}

// Where a Samsung trailer directory at sefh ends: "SEFH", version, entry
// count, 12 bytes an entry, then the directory's length and "SEFT".
std::optional<std::uint64_t> SamsungTrailerEnd(RawByteReader& reader, std::uint64_t sefh) {
  constexpr std::uint32_t kMaxEntries = 256;
  std::vector<std::uint8_t> head;
  ReadForward(reader, sefh, 12, head);
  const ByteView h(head.data(), head.size());
  const std::optional<std::uint32_t> count = h.le32(8);
  if (!h.Equals(0, "SEFH") || !count || *count > kMaxEntries) return std::nullopt;
  const std::uint64_t length = 12 + 12 * std::uint64_t{*count};
  std::vector<std::uint8_t> tail;
  ReadForward(reader, sefh + length, 8, tail);
  const ByteView t(tail.data(), tail.size());
  if (t.le32(0) != length || !t.Equals(4, "SEFT")) return std::nullopt;
  return sefh + length + 8;
}

// Where a motion photo ends whose pictures end at end; nothing when none
// follows them.
std::optional<std::uint64_t> EndOfMotionPhoto(RawByteReader& reader, const Header& h, std::uint64_t end) {
  constexpr char kSamsungVideo[] = "MotionPhoto_Data";
  constexpr std::size_t kSamsungVideoBytes = sizeof kSamsungVideo - 1;
  constexpr std::size_t kBlockHeader = 8;  // 00 00, block type, name length
  constexpr std::uint64_t kTrailerReach = 64 * 1024;
  std::vector<std::uint8_t> bytes;
  ReadForward(reader, end, kBlockHeader + kSamsungVideoBytes, bytes);
  const ByteView v(bytes.data(), bytes.size());
  std::optional<std::uint64_t> video;
  if (v.Equals(0, kSamsungVideo)) video = end + kSamsungVideoBytes;
  else if (v.le32(4) == kSamsungVideoBytes && v.Equals(kBlockHeader, kSamsungVideo))
    video = end + kBlockHeader + kSamsungVideoBytes;
  if (video) {
    const std::optional<std::uint64_t> videoEnd = IsoBoxWalk(reader, *video);
    if (!videoEnd) return std::nullopt;
    // Other blocks may stand between the video and the trailer directory.
    std::vector<std::uint8_t> after;
    ReadForward(reader, *videoEnd, kTrailerReach, after);
    const std::string_view text(reinterpret_cast<const char*>(after.data()), after.size());
    const std::size_t sefh = text.find("SEFH");
    if (sefh != std::string_view::npos)
      if (const auto trailerEnd = SamsungTrailerEnd(reader, *videoEnd + sefh)) return trailerEnd;
    return videoEnd;
  }

  if (h.xmpBytes == 0) return std::nullopt;
  std::vector<std::uint8_t> packet;
  ReadForward(reader, h.xmpStart, static_cast<std::size_t>(h.xmpBytes), packet);
  const std::optional<std::uint64_t> length =
      MotionVideoLength(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()));
  if (!length || *length < 8) return std::nullopt;
  // The video's ftyp box, right after the pictures or after some padding.
  std::vector<std::uint8_t> gap;
  ReadForward(reader, end, kJpegSecondPictureReach + 8, gap);
  const ByteView g(gap.data(), gap.size());
  for (std::size_t i = 0; i < kJpegSecondPictureReach && g.Has(i, 8); ++i) {
    if (!g.Equals(i + 4, "ftyp")) continue;
    const std::optional<std::uint64_t> videoEnd = CheckedAdd(end + i, *length);
    if (!videoEnd || reader.At(*videoEnd - 1, 1).empty()) return std::nullopt;
    return videoEnd;
  }
  return std::nullopt;
}

}  // namespace

void FileJPGAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {kMarkerPrefix, kSoi, kMarkerPrefix});
}

bool FileJPGAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Has(0, 4)) return false;
  if (*sector.u8(0) != kMarkerPrefix || *sector.u8(1) != kSoi || *sector.u8(2) != kMarkerPrefix) return false;
  if (!CanBeginJpeg(*sector.u8(3))) return false;
  // The segments inside the sector are checked here; the rest is Analyse's.
  Header h;
  auto at = [&](std::uint64_t p, std::size_t n) {
    return p < sector.size() && sector.Has(static_cast<std::size_t>(p), n) ? sector.From(static_cast<std::size_t>(p))
                                                                            : ByteView();
  };
  if (WalkHeader(at, h) == WalkEnd::kBad) return false;
  record.type = kJpegType;
  return true;
}

bool FileJPGAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  Header h;
  const std::optional<std::uint64_t> first = PictureEnd(reader, 0, h);
  if (!first) return false;
  std::uint64_t end = *first;
  if (EndsWithEoi(reader, end)) {
    if (h.mpHeader) end = EndOfIndexedPictures(reader, *h.mpHeader, end);
    // Pictures without an index, each right after the one before.
    constexpr int kMaxFollowingPictures = 8;
    for (int i = 0; i < kMaxFollowingPictures; ++i) {
      const std::optional<std::uint64_t> next = EndOfFollowingPicture(reader, end);
      if (!next) break;
      end = *next;
    }
    if (const auto motion = EndOfMotionPhoto(reader, h, end)) end = *motion;
  }
  record.size = end;
  return true;
}

}  // namespace tarnwick
