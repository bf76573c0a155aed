#include "raw/TiffAnalysers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"
#include "raw/RawSearchController.h"
#include "raw/TiffTags.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

namespace {

using Bytes = std::vector<std::uint8_t>;

// TIFF header: byte order (2), 42 (2), first IFD offset (4).
constexpr std::size_t kFirstIfdOffset = 4;
constexpr std::uint64_t kMinIfdOffset = 8;
// IFD: count (2), entries of 12 bytes {tag 2, type 2, count 4, value 4}, next (4).
constexpr std::uint64_t kEntryBytes = 12;
constexpr std::size_t kEntryType = 2;
constexpr std::size_t kEntryCount = 4;
constexpr std::size_t kEntryValue = 8;

using namespace tiff;

// Bounds of the walk.
constexpr std::size_t kIfdReadBytes = 8192;
constexpr int kMaxNesting = 5;
constexpr int kMaxChain = 16;
constexpr std::uint32_t kMaxSubIfds = 32;
constexpr std::uint32_t kMaxStripPairs = 2048;
// IFDs visited by one walk in all: sub-IFD arrays and chains could otherwise
// multiply to millions of visits in a hostile file.
constexpr int kWalkBudget = 400;

// The plain TIFF's first IFD.
constexpr std::uint32_t kMaxPlainEntries = 512;
constexpr std::uint32_t kMaxPlainStrips = 1u << 20;
constexpr std::size_t kMakeModelBytes = 64;

// Camera-raw naming.
constexpr std::size_t kCr2Mark = 8;  // "CR" 2 after the header of a CR2
constexpr std::size_t kNameBytes = 2048;

std::uint64_t FieldTypeSize(std::uint16_t type) {
  switch (type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 1;
  }
}

// Reads 16- and 32-bit values in the file's byte order.
struct Order {
  bool big = false;
  std::optional<std::uint16_t> U16(const ByteView& v, std::size_t o) const { return big ? v.be16(o) : v.le16(o); }
  std::optional<std::uint32_t> U32(const ByteView& v, std::size_t o) const { return big ? v.be32(o) : v.le32(o); }
  // A value of count 1 held in the 4-byte field at o, read by its type.
  std::optional<std::uint32_t> Inline(const ByteView& v, std::size_t o, std::uint16_t type) const {
    switch (type) {
      case kTypeByte:
        return v.u8(o);
      case kTypeShort:
        return U16(v, o);
      case kTypeLong:
      case kTypeIfd:
        return U32(v, o);
      default:
        return std::nullopt;
    }
  }
};

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;  // the field read as a 32-bit value (an offset when out of line)
  std::size_t field = 0;    // where the 4-byte field stands in the view it was read from
  std::uint64_t bytes() const { return count * FieldTypeSize(type); }
};

std::optional<Entry> EntryAt(const ByteView& view, std::size_t at, const Order& order) {
  const auto tag = order.U16(view, at);
  const auto type = order.U16(view, at + kEntryType);
  const auto count = order.U32(view, at + kEntryCount);
  const auto value = order.U32(view, at + kEntryValue);
  if (!tag || !type || !count || !value) return std::nullopt;
  return Entry{*tag, *type, *count, *value, at + kEntryValue};
}

// Reads count values of a SHORT or LONG array (any other type counts as
// LONG) into out: from the entry's own field when they fit in it, else at
// its offset. False when the bytes cannot all be read or lie past limit.
bool ReadValues(RawByteReader& reader, const ByteView& ifd, const Entry& e, std::uint32_t count, std::uint64_t limit,
                const Order& order, std::vector<std::uint64_t>& out) {
  const std::uint64_t width = e.type == kTypeShort ? 2 : 4;
  const std::uint64_t bytes = width * count;
  out.clear();
  ByteView view;
  Bytes copy;
  if (e.bytes() <= 4 && bytes <= 4) {
    view = ifd.Sub(e.field, 4);
  } else {
    const auto end = CheckedAdd(e.value, bytes);
    if (!end || *end > limit) return false;
    ReadForward(reader, e.value, static_cast<std::size_t>(bytes), copy);
    if (copy.size() < bytes) return false;
    view = ByteView(copy.data(), copy.size());
  }
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto v = width == 2 ? std::optional<std::uint32_t>(order.U16(view, i * 2)) : order.U32(view, i * 4);
    if (!v) return false;
    out.push_back(*v);
  }
  return true;
}

// An array entry kept for after the loop (strip and tile offsets and counts).
struct ArrayRef {
  bool present = false;
  Entry entry;
  Bytes field;  // the entry's 4-byte field, kept with it (the IFD's copy goes)
};

class TiffWalk {
 public:
  TiffWalk(RawByteReader& reader, bool bigEndian) : reader_(reader), order_{bigEndian}, limit_(MaxRawFileSize()) {}

  std::optional<std::uint64_t> Walk(std::uint64_t offset, int depth, int chain);

 private:
  bool ArrayEnd(const ArrayRef& offsets, const ArrayRef& counts, std::uint64_t& end);

  RawByteReader& reader_;
  Order order_;
  std::uint64_t limit_;
  int budget_ = kWalkBudget;
};

bool TiffWalk::ArrayEnd(const ArrayRef& offsets, const ArrayRef& counts, std::uint64_t& end) {
  if (!offsets.present || !counts.present) return true;
  const Entry& o = offsets.entry;
  const Entry& c = counts.entry;
  if (o.count != c.count) return true;
  auto arrayType = [](std::uint16_t t) { return t == kTypeLong || t == kTypeShort; };
  if (!arrayType(o.type) || !arrayType(c.type)) return true;
  const std::uint32_t n = std::min(o.count, kMaxStripPairs);
  std::vector<std::uint64_t> offs;
  std::vector<std::uint64_t> cnts;
  const ByteView ofield(offsets.field.data(), offsets.field.size());
  const ByteView cfield(counts.field.data(), counts.field.size());
  Entry oe = o;
  Entry ce = c;
  oe.field = 0;
  ce.field = 0;
  if (!ReadValues(reader_, ofield, oe, n, limit_, order_, offs)) return false;
  if (!ReadValues(reader_, cfield, ce, n, limit_, order_, cnts)) return false;
  for (std::uint32_t i = 0; i < n; ++i) end = std::max(end, offs[i] + cnts[i]);
  return true;
}

std::optional<std::uint64_t> TiffWalk::Walk(std::uint64_t offset, int depth, int chain) {
  if (depth >= kMaxNesting || chain > kMaxChain || offset < kMinIfdOffset) return std::nullopt;
  if (offset >= limit_ || --budget_ < 0) return std::nullopt;
  Bytes copy;
  ReadForward(reader_, offset, static_cast<std::size_t>(std::min<std::uint64_t>(kIfdReadBytes, limit_ - offset)), copy);
  if (copy.size() < 2) return std::nullopt;
  const ByteView ifd(copy.data(), copy.size());
  const std::uint32_t count =
      std::min<std::uint32_t>(*order_.U16(ifd, 0), static_cast<std::uint32_t>((copy.size() - 2) / kEntryBytes));
  if (count == 0) return std::nullopt;

  const std::size_t nextAt = 2 + count * kEntryBytes;
  std::uint64_t end = offset + nextAt + (ifd.Has(nextAt, 4) ? 4 : 0);  // the IFD's own end

  std::optional<std::uint32_t> stripOffset, stripCount, tileOffset, tileCount, jpegOffset, jpegLength;
  std::optional<std::uint32_t> imageOffset, imageCount, alphaOffset, alphaCount, rawDataOffset;
  ArrayRef strips, stripCounts, tiles, tileCounts;

  for (std::uint32_t i = 0; i < count; ++i) {
    const auto e = EntryAt(ifd, 2 + i * kEntryBytes, order_);
    if (!e) break;
    const std::uint64_t size = e->bytes();
    if (size > 4) end = std::max(end, e->value + size);

    if (e->count == 1 && size <= 4) {
      const auto v = order_.Inline(ifd, e->field, e->type);
      if (!v) continue;
      bool stop = false;
      switch (e->tag) {
        case kTagStripOffsets:
          stripOffset = v;
          break;
        case kTagStripByteCounts:
          stripCount = v;
          break;
        case kTagTileOffsets:
          tileOffset = v;
          break;
        case kTagTileByteCounts:
          tileCount = v;
          break;
        case kTagJpegOffset:
          jpegOffset = v;
          break;
        case kTagJpegLength:
          jpegLength = v;
          break;
        case kTagImageOffset:
          imageOffset = v;
          break;
        case kTagImageByteCount:
          imageCount = v;
          break;
        case kTagAlphaOffset:
          alphaOffset = v;
          break;
        case kTagAlphaByteCount:
          alphaCount = v;
          break;
        case kTagRawDataOffset:
          rawDataOffset = v;
          break;
        case kTagSubIfds: {
          const auto sub = Walk(*v, depth + 1, 0);
          if (!sub) return std::nullopt;
          end = std::max(end, *sub);
          break;
        }
        case kTagKodakIfd:
        case kTagExifIfd: {
          const auto sub = Walk(*v, depth + 1, 0);
          if (!sub) {
            stop = true;
            break;
          }
          end = std::max(end, *sub);
          break;
        }
        default:
          break;
      }
      if (stop) break;
    } else if (e->count > 1) {
      auto keep = [&](ArrayRef& ref) {
        ref.present = true;
        ref.entry = *e;
        ref.field.assign(copy.begin() + static_cast<std::ptrdiff_t>(e->field),
                         copy.begin() + static_cast<std::ptrdiff_t>(e->field + 4));
      };
      switch (e->tag) {
        case kTagStripOffsets:
          keep(strips);
          break;
        case kTagStripByteCounts:
          keep(stripCounts);
          break;
        case kTagTileOffsets:
          keep(tiles);
          break;
        case kTagTileByteCounts:
          keep(tileCounts);
          break;
        case kTagSubIfds:
        case kTagKodakIfd:
        case kTagExifIfd: {
          if (e->type != kTypeLong && e->type != kTypeIfd) break;
          std::vector<std::uint64_t> subs;
          Entry first = *e;
          if (!ReadValues(reader_, ifd, first, std::min(e->count, kMaxSubIfds), limit_, order_, subs))
            return std::nullopt;
          for (std::uint64_t at : subs) {
            const auto sub = Walk(at, depth + 1, 0);
            if (!sub) return std::nullopt;
            end = std::max(end, *sub);
          }
          break;
        }
        default:
          break;
      }
    }
  }

  auto add = [&end](std::optional<std::uint32_t> at, std::optional<std::uint32_t> n) {
    if (at && n && *n != 0) end = std::max<std::uint64_t>(end, std::uint64_t{*at} + *n);
  };
  add(alphaOffset, alphaCount);
  add(imageOffset, imageCount);
  add(jpegOffset, jpegLength);
  if (stripOffset && *stripOffset != 0xFFFFFFFFu) add(stripOffset, stripCount);
  if (tileOffset && *tileOffset != 0xFFFFFFFFu) add(tileOffset, tileCount);
  // A Panasonic raw marks its strip offset unknown and gives the raw data's
  // start in a tag of its own; the strip byte count still holds its length.
  if (stripOffset && *stripOffset == 0xFFFFFFFFu) add(rawDataOffset, stripCount);
  if (!ArrayEnd(strips, stripCounts, end) || !ArrayEnd(tiles, tileCounts, end)) return std::nullopt;

  if (const auto next = order_.U32(ifd, nextAt); next && *next != 0) {
    if (const auto more = Walk(*next, depth, chain + 1)) end = std::max(end, *more);
  }
  return end;
}

// Finds tag in the IFD at offset of view (only as far as view holds it).
std::optional<Entry> FindInIfd(const ByteView& view, std::uint64_t offset, std::uint16_t tag, const Order& order,
                               std::optional<std::uint32_t>* next = nullptr) {
  if (offset < kMinIfdOffset || offset >= view.size()) return std::nullopt;
  const auto at = static_cast<std::size_t>(offset);
  const auto count = order.U16(view, at);
  if (!count) return std::nullopt;
  if (next) *next = order.U32(view, at + 2 + *count * kEntryBytes);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto e = EntryAt(view, at + 2 + i * kEntryBytes, order);
    if (!e) return std::nullopt;
    if (e->tag == tag) return e;
  }
  return std::nullopt;
}

// The text of an ASCII entry, when view holds it.
ByteView TextOf(const ByteView& view, const Entry& e) {
  const std::size_t n = std::min<std::size_t>(e.count, kMakeModelBytes);
  if (e.count <= 4) return view.Sub(e.field, n);
  return view.Sub(e.value, n);
}

bool LeftToPlainTiff(CRAWSearchController* controller) {
  if (!controller) return false;
  for (const RawSignature& s : controller->GetKeyedSignatures())
    if (s.analyser && s.analyser->GetType() == kTifType) return true;
  return false;
}

// Where NameTiffRaw found the Make tag: nowhere, in an entry whose text lies
// past the bytes at hand, or readable.
enum class MakeState { kNone, kPastView, kRead };

std::optional<int> NameRaw(const ByteView& head, MakeState& make) {
  make = MakeState::kNone;
  Order order;
  if (head.Equals(0, "MM"))
    order.big = true;
  else if (!head.Equals(0, "II"))
    return std::nullopt;
  const auto first = order.U32(head, kFirstIfdOffset);
  if (!first || *first < kMinIfdOffset) return std::nullopt;
  if (!order.big && head.Equals(kCr2Mark, "CR") && head.u8(kCr2Mark + 2) == 2) return kCr2Type;
  if (FindInIfd(head, *first, kTagDngVersion, order)) return kDngType;

  // Make: in the first IFD, its Exif IFD, then the next IFD.
  std::optional<std::uint32_t> next;
  std::uint64_t where = *first;
  std::optional<Entry> entry = FindInIfd(head, where, kTagMake, order, &next);
  if (!entry) {
    if (const auto exif = FindInIfd(head, *first, kTagExifIfd, order)) {
      where = exif->value;
      entry = FindInIfd(head, where, kTagMake, order);
    }
  }
  if (!entry && next && *next != 0) {
    where = *next;
    entry = FindInIfd(head, where, kTagMake, order);
  }
  if (!entry) return std::nullopt;
  const ByteView text = TextOf(head, *entry);
  if (text.empty()) {
    make = MakeState::kPastView;
    return std::nullopt;
  }
  make = MakeState::kRead;
  if (EqualsNoCase(text, 0, "SONY")) {
    const auto model = FindInIfd(head, where, kTagModel, order);
    const bool r1 = model && TextOf(head, *model).Equals(0, "DSC-R1");
    return r1 ? kSr2Type : kArwType;
  }
  if (text.Equals(0, "Canon")) return kDngType;
  if (EqualsNoCase(text, 0, "NIKON")) return kNefType;
  if (EqualsNoCase(text, 0, "PENTAX") || EqualsNoCase(text, 0, "RICOH") || EqualsNoCase(text, 0, "ASAHI"))
    return kPefType;
  return std::nullopt;
}

bool ContainsText(const ByteView& view, const char* text) {
  const std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i + n <= view.size(); ++i)
    if (view.Equals(i, text)) return true;
  return false;
}

bool IsOwnMagic(int type, const ByteView& sector) {
  if (type == kOrfType) return sector.Equals(0, "IIRO") || sector.Equals(0, "IIRS") || sector.Equals(0, "MMOR");
  if (type == kRw2Type) return sector.Equals(0, "IIU") && sector.u8(3) == 0;
  return false;
}

}  // namespace

std::optional<int> TiffFamilyRank(int type) {
  static constexpr int kOrder[] = {kCr2Type, kNefType, kPefType, kArwType, kSr2Type,
                                   kDngType, kOrfType, kRw2Type, kTifType};
  for (int i = 0; i < static_cast<int>(std::size(kOrder)); ++i)
    if (kOrder[i] == type) return i;
  return std::nullopt;
}

std::optional<std::uint64_t> TiffSize(RawByteReader& reader, std::uint64_t offset, bool bigEndian) {
  TiffWalk walk(reader, bigEndian);
  return walk.Walk(offset, 0, 0);
}

std::optional<int> NameTiffRaw(ByteView head, bool& makeFound) {
  MakeState make = MakeState::kNone;
  const auto named = NameRaw(head, make);
  makeFound = make != MakeState::kNone;
  return named;
}

void TiffFiles::Register(RawSignatureList& signatures) {
  const int own = GetType();
  if (own == kOrfType) {
    AddSignature(signatures, {'I', 'I', 'R', 'O'});
    AddSignature(signatures, {'I', 'I', 'R', 'S'});
    AddSignature(signatures, {'M', 'M', 'O', 'R'});
    return;
  }
  if (own == kRw2Type) {
    AddSignature(signatures, {'I', 'I', 'U', 0});
    return;
  }
  AddSignature(signatures, {'I', 'I', '*', 0, 0x10});
  AddSignature(signatures, {'I', 'I', '*', 0});
  // DNG, NEF and PEF files are also written big-endian.
  AddSignature(signatures, {'M', 'M', 0, '*'});
}

bool TiffFiles::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  const int own = GetType();
  if (own == kOrfType || own == kRw2Type) {
    if (!IsOwnMagic(own, sector)) return false;
    const Order order{sector.Equals(0, "MM")};
    const auto first = order.U32(sector, kFirstIfdOffset);
    if (!first || *first < kMinIfdOffset) return false;
    record.type = own;
    return true;
  }
  const bool little = sector.Equals(0, "II*") && sector.u8(3) == 0;
  const bool big = sector.Equals(0, "MM") && sector.u8(2) == 0 && sector.u8(3) == '*';
  if (!little && !big) return false;

  // The CR2 analyser's own header (IFD0 at 16) without the CR2 mark is not
  // named by its maker: it is a CR2 that cannot be told apart.
  const bool cr2Header = little && sector.u8(4) == 0x10;
  const bool unmarkedCr2 =
      own == kCr2Type && cr2Header && !(sector.Equals(kCr2Mark, "CR") && sector.u8(kCr2Mark + 2) == 2);
  MakeState make = MakeState::kNone;
  if (const auto named = unmarkedCr2 ? std::nullopt : NameRaw(sector, make)) {
    record.type = *named;
    return true;
  }
  // The first sector names no raw. With a Make text past it, the type is
  // this analyser's own for now and Analyse names it from more bytes.
  // Otherwise the sector is a plain TIFF's when the plain TIFF analyser is
  // asked after this one; without it, the sector is kept with no type and
  // dropped when the tree is built.
  const Order order{big};
  const auto first = order.U32(sector, kFirstIfdOffset);
  if (make == MakeState::kPastView && first && *first >= kMinIfdOffset) {
    record.type = own;
    return true;
  }
  if (LeftToPlainTiff(controller) || big) return false;
  if (own == kCr2Type) {
    if (!cr2Header) return false;
  } else if (!first || *first < kMinIfdOffset) {
    return false;
  }
  record.type = (make == MakeState::kRead && own >= kDngType && own <= kSr2Type) ? own : 0;
  return true;
}

bool TiffFiles::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  Bytes head;
  ReadForward(reader, 0, kNameBytes, head);
  if (head.size() < 8) return false;
  const ByteView view(head.data(), head.size());
  const Order order{view.Equals(0, "MM")};
  const auto first = order.U32(view, kFirstIfdOffset);
  if (!first) return false;

  const int own = GetType();
  // A CR2 (or the CR2 analyser's header without its mark) keeps its type.
  const bool cr2Header =
      (view.Equals(kCr2Mark, "CR") && view.u8(kCr2Mark + 2) == 2) || (own == kCr2Type && view.u8(4) == 0x10);
  if (own != kOrfType && own != kRw2Type && !cr2Header) {
    // Match may have kept its own number for a Make text past the first
    // sector, or no number: the first 2048 bytes name the file now.
    if (head.size() < kNameBytes) return false;
    MakeState make = MakeState::kNone;
    if (const auto named = NameRaw(view, make)) {
      record.type = *named;
    } else if (make == MakeState::kNone && ContainsText(view, "SONY")) {
      record.type = kArwType;
    } else if (own != kDngType && own != kArwType && own != kSr2Type) {
      record.type = 0;  // a maker none of these raws is written by
    }
  }
  const auto size = TiffSize(reader, *first, order.big);
  if (!size) return false;
  record.size = std::min(*size, MaxRawFileSize());
  return record.size != 0;
}

void FileTIFAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'M', 'M', 0, '*'});
  AddSignature(signatures, {'I', 'I', '*', 0});
}

bool FileTIFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  const bool little = sector.Equals(0, "II*") && sector.u8(3) == 0;
  const bool big = sector.Equals(0, "MM") && sector.u8(2) == 0 && sector.u8(3) == '*';
  if (!little && !big) return false;
  record.type = kTifType;
  return true;
}

bool FileTIFAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, 8);
  if (head.empty()) return false;
  Order order;
  if (head.Equals(0, "MM") && head.u8(2) == 0 && head.u8(3) == '*') {
    order.big = true;
  } else if (!(head.Equals(0, "II*") && head.u8(3) == 0)) {
    return false;
  }
  const std::uint64_t limit = MaxRawFileSize();
  const std::uint32_t ifdOffset = *order.U32(head, kFirstIfdOffset);
  if (ifdOffset > limit) return false;

  Bytes countBytes;
  ReadForward(reader, ifdOffset, 2, countBytes);
  const auto entries = order.U16(ByteView(countBytes.data(), countBytes.size()), 0);
  if (!entries || *entries > kMaxPlainEntries) return false;
  Bytes table;
  const std::size_t tableBytes = *entries * kEntryBytes;
  ReadForward(reader, std::uint64_t{ifdOffset} + 2, tableBytes + 4, table);
  if (table.size() < tableBytes) return false;
  const ByteView ifd(table.data(), table.size());

  // The IFD's own end, and the ends of its values stored out of line: a
  // writer may put the directory after the picture data.
  std::uint64_t end = std::uint64_t{ifdOffset} + 2 + tableBytes + 4;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> counts;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    const auto e = EntryAt(ifd, i * kEntryBytes, order);
    if (!e) return false;
    if (e->bytes() > 4) end = std::max(end, e->value + e->bytes());
    switch (e->tag) {
      // A tiled picture (tags 322 to 325) is stored in tiles instead of
      // strips; its tiles are sized as strips are.
      case kTagStripOffsets:
      case kTagStripByteCounts:
      case kTagTileOffsets:
      case kTagTileByteCounts: {
        auto& out = (e->tag == kTagStripOffsets || e->tag == kTagTileOffsets) ? offsets : counts;
        if (e->count == 1) {
          const auto v =
              e->type == kTypeShort ? std::optional<std::uint32_t>(order.U16(ifd, e->field)) : order.U32(ifd, e->field);
          if (!v) return false;
          out.assign(1, *v);
        } else if (e->count > 1) {
          if (e->count > kMaxPlainStrips) return false;
          if (!ReadValues(reader, ifd, *e, e->count, limit, order, out)) return false;
        }
        break;
      }
      case kTagMake:
      case kTagModel:
        if (e->count > 4) {
          Bytes text;
          ReadForward(reader, e->value, kMakeModelBytes, text);
          if (text.size() < kMakeModelBytes) return false;
        }
        break;
      case kTagBitsPerSample:
        if (e->type == kTypeShort && e->count > 2) {
          Bytes bits;
          ReadForward(reader, e->value, 6, bits);
          if (bits.size() < 6) return false;
        }
        break;
      default:
        break;
    }
  }
  if (counts.empty()) return false;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    total += counts[i];
    if (i < offsets.size()) end = std::max(end, offsets[i] + counts[i]);
  }
  record.size = std::min(std::max(total, end), limit);
  return record.size != 0;
}

}  // namespace tarnwick
