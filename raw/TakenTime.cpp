#include "raw/TakenTime.h"

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raw/FileTypeRegistry.h"
#include "raw/HeifAnalyser.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

namespace {

// The registry's photo types, by extension.
constexpr std::u16string_view kPhotoExtensions[] = {u"JPG", u"TIF", u"CR2", u"DNG", u"ARW",  u"SR2",
                                                    u"NEF", u"ORF", u"RW2", u"PEF", u"PNG",  u"WEBP",
                                                    u"HEIC", u"AVIF", u"CR3", u"RAF", u"MRW"};

void PrepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // HEIC, AVIF and CR3 are ISO base media files: exiv2 reads them only
    // when asked to. Its warnings about damaged metadata are not ours.
    Exiv2::enableBMFF(true);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Exif in a TIFF structure: IFD0 holds DateTime (0x0132) and the offset of
// the Exif IFD (0x8769), which holds DateTimeOriginal (0x9003); offsets
// count from the structure's start. Read here for JPEG and TIFF photos, the
// bulk of every card, because exiv2 takes 30 to 300 microseconds a photo
// (it decodes the makers' notes too); both readings are compared in the
// tests.
constexpr std::uint16_t kTagDateTime = 0x0132;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::size_t kEntryBytes = 12;
constexpr std::uint16_t kMostEntries = 1000;

struct TiffOrder {
  bool big = false;
  std::optional<std::uint16_t> U16(const ByteView& v, std::size_t at) const { return big ? v.be16(at) : v.le16(at); }
  std::optional<std::uint32_t> U32(const ByteView& v, std::size_t at) const { return big ? v.be32(at) : v.le32(at); }
};

struct IfdTimes {
  FileTime dateTime = 0;
  FileTime original = 0;
  std::optional<std::uint32_t> exifIfd;
};

// The two times and the Exif IFD offset of the IFD at offset; nothing when
// the IFD lies outside the structure.
std::optional<IfdTimes> ReadIfd(const ByteView& tiff, const TiffOrder& order, std::uint32_t offset) {
  const auto count = order.U16(tiff, offset);
  if (!count || *count > kMostEntries) return std::nullopt;
  IfdTimes out;
  for (std::uint16_t i = 0; i < *count; ++i) {
    const std::size_t at = offset + 2 + std::size_t{i} * kEntryBytes;
    const auto tag = order.U16(tiff, at);
    const auto type = order.U16(tiff, at + 2);
    const auto n = order.U32(tiff, at + 4);
    const auto value = order.U32(tiff, at + 8);
    if (!tag || !type || !n || !value) return std::nullopt;
    if (*tag == kTagExifIfd && (*type == kTypeLong || *type == 13) && *n == 1) out.exifIfd = *value;
    if ((*tag != kTagDateTime && *tag != kTagDateTimeOriginal) || *type != kTypeAscii || *n < 19) continue;
    const ByteView text = tiff.Sub(*value, 19);  // 20 bytes with the zero: always out of line
    if (text.empty()) continue;
    const FileTime t = ParseExifDateTime(std::string_view(reinterpret_cast<const char*>(text.data()), 19));
    (*tag == kTagDateTime ? out.dateTime : out.original) = t;
  }
  return out;
}

// A TIFF structure's byte order and the offset of its first IFD; nothing
// when the bytes do not begin one.
struct TiffHeader {
  TiffOrder order;
  std::uint32_t first = 0;
};

std::optional<TiffHeader> ReadTiffHeader(const ByteView& tiff) {
  TiffHeader out;
  if (tiff.Equals(0, "MM") && tiff.u8(2) == 0 && tiff.u8(3) == '*') {
    out.order.big = true;
  } else if (!(tiff.Equals(0, "II*") && tiff.u8(3) == 0)) {
    return std::nullopt;
  }
  const auto first = out.order.U32(tiff, 4);
  if (!first) return std::nullopt;
  out.first = *first;
  return out;
}

// The times of a TIFF structure's first IFD; nothing when the bytes are not
// one.
std::optional<IfdTimes> FirstIfdTimes(const ByteView& tiff) {
  const std::optional<TiffHeader> header = ReadTiffHeader(tiff);
  if (!header) return std::nullopt;
  return ReadIfd(tiff, header->order, header->first);
}

// DateTimeOriginal, else DateTime, of a TIFF structure; nothing when the
// bytes are not one.
std::optional<FileTime> TiffTakenTime(const ByteView& tiff) {
  const std::optional<TiffHeader> header = ReadTiffHeader(tiff);
  if (!header) return std::nullopt;
  const std::optional<IfdTimes> ifd0 = ReadIfd(tiff, header->order, header->first);
  if (!ifd0) return std::nullopt;
  FileTime original = ifd0->original;
  if (ifd0->exifIfd && *ifd0->exifIfd != header->first)
    if (const std::optional<IfdTimes> exif = ReadIfd(tiff, header->order, *ifd0->exifIfd)) original = exif->original;
  return original != 0 ? original : ifd0->dateTime;
}

// ISO base media boxes: the body of the first box of the type among the
// boxes that fill bytes (for a "uuid" box, the one of that uuid; its body
// begins after the uuid). A box cut by the end of bytes gives what bytes
// hold of it. Nothing when there is none.
constexpr int kMostBoxes = 256;

std::optional<ByteView> FindBoxBody(const ByteView& bytes, const char* type, std::span<const std::uint8_t> uuid = {}) {
  std::size_t at = 0;
  for (int i = 0; i < kMostBoxes && at + 8 <= bytes.size(); ++i) {
    std::uint64_t size = *bytes.be32(at);
    std::size_t header = 8;
    if (size == 1) {
      const auto large = bytes.be64(at + 8);
      if (!large) return std::nullopt;
      size = *large;
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < header) return std::nullopt;
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - at));
    if (bytes.Equals(at + 4, type)) {
      if (uuid.empty()) return bytes.Sub(at + header, held - std::min(held, header));
      if (bytes.Equals(at + header, uuid))
        return bytes.Sub(at + header + uuid.size(), held - std::min(held, header + uuid.size()));
    }
    if (held < size) return std::nullopt;
    at += held;
  }
  return std::nullopt;
}

// A CR3's capture time: its moov holds Canon's metadata box, whose CMT1 is
// a TIFF structure of IFD0 (DateTime) and CMT2 one of the Exif IFD
// (DateTimeOriginal). Nothing when the bytes are not a CR3's start; 0 when
// it holds no time.
std::optional<FileTime> Cr3TakenTime(const ByteView& file) {
  if (!file.Equals(4, "ftypcrx ")) return std::nullopt;
  const std::optional<ByteView> moov = FindBoxBody(file, "moov");
  if (!moov) return FileTime{0};
  const std::optional<ByteView> canon = FindBoxBody(*moov, "uuid", kCr3MetadataUuid);
  if (!canon) return FileTime{0};
  FileTime original = 0, dateTime = 0;
  if (const std::optional<ByteView> cmt2 = FindBoxBody(*canon, "CMT2"))
    if (const std::optional<IfdTimes> exif = FirstIfdTimes(*cmt2)) original = exif->original;
  if (const std::optional<ByteView> cmt1 = FindBoxBody(*canon, "CMT1"))
    if (const std::optional<IfdTimes> ifd0 = FirstIfdTimes(*cmt1)) dateTime = ifd0->dateTime;
  return original != 0 ? original : dateTime;
}

// Where a JPEG's Exif lies: the APP1 segment that begins "Exif" 00 00,
// looked for among the segments before the first scan.
struct JpegExif {
  enum class Found { kNotJpeg, kNone, kCut, kSegment } found = Found::kNotJpeg;
  std::size_t at = 0;      // kSegment: the segment's marker; kCut: the first segment not read
  std::size_t length = 0;  // kSegment: its length field (the bytes after the marker)
};

JpegExif FindJpegExif(const ByteView& jpeg) {
  JpegExif out;
  if (jpeg.u8(0) != 0xFF || jpeg.u8(1) != 0xD8) return out;
  out.found = JpegExif::Found::kNone;
  std::size_t at = 2;
  for (int segments = 0; segments < 64; ++segments) {
    if (at + 4 > jpeg.size()) {
      out.found = JpegExif::Found::kCut;
      out.at = at;
      return out;
    }
    const auto prefix = jpeg.u8(at);
    const auto marker = jpeg.u8(at + 1);
    const auto length = jpeg.be16(at + 2);
    if (prefix != 0xFF || !marker || !length || *length < 2) return out;
    if (*marker == 0xDA || *marker == 0xD9) return out;  // the scan: no Exif before it
    if (*marker == 0xE1 && *length >= 8 && jpeg.Equals(at + 4, "Exif") && jpeg.u8(at + 8) == 0 &&
        jpeg.u8(at + 9) == 0 && at + 10 <= jpeg.size()) {
      out.found = JpegExif::Found::kSegment;
      out.at = at;
      out.length = *length;
      return out;
    }
    at += 2 + *length;
  }
  return out;
}

// A JPEG's capture time, from the TIFF structure of its Exif segment (or as
// much of it as was read). Nothing when the bytes are not a JPEG's start;
// 0 when it has no Exif.
std::optional<FileTime> JpegTakenTime(const ByteView& jpeg) {
  const JpegExif exif = FindJpegExif(jpeg);
  if (exif.found == JpegExif::Found::kNotJpeg) return std::nullopt;
  if (exif.found != JpegExif::Found::kSegment) return FileTime{0};
  const std::size_t at = exif.at + 10;
  const ByteView tiff = jpeg.Sub(at, std::min<std::size_t>(exif.length - 8, jpeg.size() - at));
  const std::optional<FileTime> t = TiffTakenTime(tiff);
  return t ? *t : FileTime{0};
}

// A film of the ISO family (MP4, MOV, 3GP) says when it was made in moov:
// - as the camera's clock read, where a phone or camera writes it: Apple's
//   key "com.apple.quicktime.creationdate" (keys and ilst of moov/meta, or
//   of moov/udta/meta), else
//   the date of the user data ("\xA9day": moov/udta as QuickTime keeps it,
//   or moov/udta/meta/ilst as iTunes does), "YYYY-MM-DDThh:mm:ss" with a
//   zone that is not applied (as Exif times are taken as stored);
// - else in its movie header (mvhd): seconds since 1904-01-01, UTC, 32 bits
//   in version 0 and 64 in version 1; 0 when the camera did not know.
// The moov box often follows the media data (phones write it last), so the
// walk reads the top-level box headers through the reader, up to the
// film's size.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kMostMovieSeconds = std::uint64_t{1} << 40;  // beyond any clock
// The user data and metadata boxes read whole: a phone's are a few hundred
// bytes; larger ones (cover pictures, say) are passed over.
constexpr std::uint64_t kMostMetadataBytes = 64 * 1024;
constexpr std::string_view kAppleCreationKey = "com.apple.quicktime.creationdate";

std::optional<std::uint64_t> BoxSizeAt(const RawReadAt& read, std::uint64_t at, std::uint64_t end,
                                       std::uint64_t& header, std::vector<std::uint8_t>& bytes) {
  if (!read(at, 16, bytes) || bytes.size() < 8) return std::nullopt;
  const ByteView h(bytes.data(), bytes.size());
  std::uint64_t size = *h.be32(0);
  header = 8;
  if (size == 1) {
    if (h.size() < 16) return std::nullopt;
    size = *h.be64(8);
    header = 16;
  } else if (size == 0) {
    size = end - at;
  }
  if (size < header || size > end - at) return std::nullopt;
  return size;
}

// n bytes of a RawByteReader's file from at (across its windows); false
// when they cannot all be read.
bool ReadSpan(RawByteReader& reader, std::uint64_t at, std::size_t n, std::vector<std::uint8_t>& out) {
  out.clear();
  while (out.size() < n) {
    const ByteView v = reader.At(at + out.size(), std::min<std::size_t>(n - out.size(), 512));
    if (v.empty()) return false;
    out.insert(out.end(), v.data(), v.data() + std::min(v.size(), n - out.size()));
  }
  return true;
}

// "YYYY-MM-DDThh:mm:ss" (or with a space for the T) at the start of text,
// as stored; 0 when it is not one.
FileTime FilmDate(const ByteView& text) {
  const ByteView head = text.Sub(0, 19);
  if (head.empty()) return 0;
  std::string value(reinterpret_cast<const char*>(head.data()), head.size());
  if (value[4] != '-' || value[7] != '-' || (value[10] != 'T' && value[10] != ' ')) return 0;
  value[4] = value[7] = ':';
  value[10] = ' ';
  return ParseExifDateTime(value);
}

// The text of an ilst item's "data" box (after its type and locale words).
FileTime ItemDate(const ByteView& item) {
  const std::optional<ByteView> data = FindBoxBody(item, "data");
  return data ? FilmDate(data->From(8)) : 0;
}

// The children of a meta box: a full box in ISO files, a plain one in
// QuickTime's (its first child, hdlr, then follows at once).
ByteView MetaChildren(const ByteView& meta) { return meta.Equals(4, "hdlr") ? meta : meta.From(4); }

// Apple's creation date in a moov/meta box: the ilst item whose type is the
// (1-based) number of that key in keys.
FileTime AppleCreationDate(const ByteView& meta) {
  const ByteView children = MetaChildren(meta);
  const std::optional<ByteView> keys = FindBoxBody(children, "keys");
  const std::optional<ByteView> ilst = FindBoxBody(children, "ilst");
  if (!keys || !ilst) return 0;
  const std::uint32_t count = keys->be32(4).value_or(0);
  std::size_t at = 8;
  for (std::uint32_t index = 1; index <= count && index <= kMostBoxes; ++index) {
    const std::uint32_t size = keys->be32(at).value_or(0);
    if (size < 8 || !keys->Has(at, size)) return 0;
    const ByteView name = keys->Sub(at + 8, size - 8);
    if (name.size() == kAppleCreationKey.size() &&
        std::equal(kAppleCreationKey.begin(), kAppleCreationKey.end(), name.data())) {
      const std::uint8_t type[4] = {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                                    static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
      // The item's type is the key's number, not text: look it up by bytes.
      for (std::size_t item = 0; item + 8 <= ilst->size();) {
        const std::uint32_t itemSize = ilst->be32(item).value_or(0);
        if (itemSize < 8 || !ilst->Has(item, itemSize)) return 0;
        if (ilst->Equals(item + 4, type)) return ItemDate(ilst->Sub(item + 8, itemSize - 8));
        item += itemSize;
      }
      return 0;
    }
    at += size;
  }
  return 0;
}

// The date of a moov/udta box: QuickTime's "\xA9day" (a 16-bit length, a
// 16-bit language, the text), else iTunes' meta/ilst/"\xA9day".
FileTime UserDataDate(const ByteView& udta) {
  if (const std::optional<ByteView> day = FindBoxBody(udta, "\xA9" "day")) {
    const std::uint16_t length = day->be16(0).value_or(0);
    if (const FileTime t = FilmDate(day->From(4).Sub(0, std::min<std::size_t>(length, day->From(4).size()))))
      return t;
  }
  if (const std::optional<ByteView> meta = FindBoxBody(udta, "meta"))
    if (const std::optional<ByteView> ilst = FindBoxBody(MetaChildren(*meta), "ilst"))
      if (const std::optional<ByteView> day = FindBoxBody(*ilst, "\xA9" "day")) return ItemDate(*day);
  return 0;
}

// mvhd's creation time; 0 when it has none.
FileTime MovieHeaderTime(const RawReadAt& read, std::uint64_t at, std::uint64_t size,
                         std::vector<std::uint8_t>& bytes) {
  if (size < 20 || !read(at, 28, bytes) || bytes.size() < 20) return 0;
  const ByteView mvhd(bytes.data(), bytes.size());
  std::optional<std::uint64_t> seconds;
  if (mvhd.u8(8) == 0) seconds = mvhd.be32(12);
  if (mvhd.u8(8) == 1 && size >= 28) seconds = mvhd.be64(12);
  if (!seconds || *seconds == 0 || *seconds >= kMostMovieSeconds) return 0;
  return CalendarToFileTime(1904, 1, 1, 0, 0, 0) + *seconds * kTicksPerSecond;
}

FileTime MoovTime(const RawReadAt& read, std::uint64_t at, std::uint64_t end) {
  FileTime header = 0, apple = 0, userData = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t childHeader = 8;
  for (int j = 0; j < kMostBoxes && at + 8 <= end; ++j) {
    const std::optional<std::uint64_t> size = BoxSizeAt(read, at, end, childHeader, bytes);
    if (!size) break;
    const ByteView type(bytes.data(), bytes.size());
    const bool meta = type.Equals(4, "meta"), udta = type.Equals(4, "udta");
    if (type.Equals(4, "mvhd")) {
      header = MovieHeaderTime(read, at, *size, bytes);
    } else if ((meta || udta) && *size <= kMostMetadataBytes &&
               read(at + childHeader, static_cast<std::size_t>(*size - childHeader), bytes) &&
               bytes.size() == *size - childHeader) {
      const ByteView body(bytes.data(), bytes.size());
      if (meta) {
        apple = AppleCreationDate(body);
      } else {
        // The keys may stand in the user data's meta box too (as ffmpeg
        // writes them).
        if (const std::optional<ByteView> inner = FindBoxBody(body, "meta"); inner && apple == 0)
          apple = AppleCreationDate(*inner);
        userData = UserDataDate(body);
      }
    }
    at += *size;
  }
  if (apple != 0) return apple;
  return userData != 0 ? userData : header;
}

}  // namespace

bool IsFilmType(int type) { return type == kMp4Type || type == kMovType || type == k3gpType; }

FileTime ReadFilmTime(const RawReadAt& read, std::uint64_t fileSize) {
  std::uint64_t at = 0, header = 8;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < kMostBoxes && at + 8 <= fileSize; ++i) {
    const std::optional<std::uint64_t> size = BoxSizeAt(read, at, fileSize, header, bytes);
    if (!size) return 0;
    if (ByteView(bytes.data(), bytes.size()).Equals(4, "moov")) return MoovTime(read, at + header, at + *size);
    at += *size;
  }
  return 0;
}


bool IsPhotoType(int type) {
  const FileTypeEntry* entry = FindFileType(type);
  if (entry == nullptr) return false;
  return std::find(std::begin(kPhotoExtensions), std::end(kPhotoExtensions), entry->extension) !=
         std::end(kPhotoExtensions);
}

FileTime ParseExifDateTime(std::string_view text) {
  // "2008:07:31 10:38:11": 19 characters, the separators in their places.
  if (text.size() < 19) return 0;
  if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return 0;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return 0;
  return CalendarToFileTime(year, month, day, hour, minute, second);
}

std::optional<FileTime> ReadTakenTimeDirectly(ByteView photo) {
  if (const std::optional<FileTime> t = JpegTakenTime(photo)) return *t;
  if (const std::optional<FileTime> t = Cr3TakenTime(photo)) return *t;
  return TiffTakenTime(photo);
}

std::optional<std::size_t> TakenTimeBytesNeeded(ByteView head) {
  const JpegExif exif = FindJpegExif(head);
  switch (exif.found) {
    case JpegExif::Found::kNone:
      return 0;
    case JpegExif::Found::kSegment: {
      const std::size_t end = exif.at + 2 + exif.length;
      return end <= head.size() ? 0 : end;
    }
    default:
      return std::nullopt;
  }
}

FileTime ReadTakenTime(ByteView photo) {
  if (photo.size() < 16) return 0;
  if (const std::optional<FileTime> t = ReadTakenTimeDirectly(photo)) return *t;
  return ReadTakenTimeWithExiv2(photo);
}

FileTime ReadTakenTimeWithExiv2(ByteView photo) {
  if (photo.size() < 16) return 0;
  PrepareExiv2();
  try {
    const auto image = Exiv2::ImageFactory::open(photo.data(), static_cast<long>(photo.size()));
    if (image.get() == nullptr) return 0;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTime"}) {
      const auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it == exif.end()) continue;
      const FileTime t = ParseExifDateTime(it->toString());
      if (t != 0) return t;
    }
  } catch (...) {
    // Metadata exiv2 cannot read (a damaged or cut photo): no time.
  }
  return 0;
}

bool CaptureTakenTime(CRawFileInfo& record, IStorageDev& device) {
  if (IsFilmType(record.type)) {
    if (record.size == 0) return false;
    RawByteReader reader(device, record.startSector);
    const RawReadAt read = [&reader](std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
      return ReadSpan(reader, offset, length, out);
    };
    record.taken = ReadFilmTime(read, record.size);
    return true;
  }
  if (!IsPhotoType(record.type)) return false;
  // The metadata of a photo lies at its start (an Exif segment, the first
  // directories, the meta box): the first window of its bytes holds it.
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, 1);
  if (head.empty()) return false;
  const std::size_t window = std::min<std::size_t>(head.size(), RawByteReader::kWindowBytes);
  if (record.size == 0) {
    // Not sized yet: JPEG and TIFF are read whatever follows them; the
    // other kinds wait for their size (exiv2 reads to the end of what it
    // is given).
    const std::optional<FileTime> t = ReadTakenTimeDirectly(ByteView(head.data(), window));
    if (!t) return false;
    record.taken = *t;
    return true;
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(record.size, window));
  record.taken = ReadTakenTime(ByteView(head.data(), n));
  return true;
}

}  // namespace tarnwick
