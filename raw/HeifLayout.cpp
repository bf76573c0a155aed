#include "raw/HeifLayout.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace tarnwick {

namespace {

// Box header (big-endian): size (4), type (4); size 1: a 64-bit size
// follows; size 0: the box runs to the end of its parent.
constexpr std::size_t kBoxHeader = 8;
constexpr std::size_t kLargeBoxHeader = 16;
constexpr std::size_t kFullBoxHeader = 4;  // version (1), flags (3)
// Boxes looked at, at most, in any one list (top level, meta, ipco, iref).
constexpr int kMaxBoxes = 4096;

// Reads fields one after another; once a read fails every later one fails.
class Cursor {
 public:
  explicit Cursor(ByteView view, std::size_t at = 0) : view_(view), at_(at) {}
  // A big-endian number of 0 to 8 bytes.
  std::uint64_t Number(std::size_t width) {
    if (!ok_ || width > 8 || !view_.Has(at_, width)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | *view_.u8(at_ + i);
    at_ += width;
    return v;
  }
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

 private:
  ByteView view_;
  std::size_t at_;
  bool ok_ = true;
};

struct Box {
  char type[5] = {};
  ByteView body;
};

bool IsType(const Box& box, std::string_view type) { return std::string_view(box.type, 4) == type; }

// The boxes laid one after another in view, at most kMaxBoxes; false when a
// size does not fit its parent.
bool Boxes(ByteView view, std::vector<Box>& out) {
  out.clear();
  std::size_t at = 0;
  while (at < view.size()) {
    if (out.size() >= static_cast<std::size_t>(kMaxBoxes) || !view.Has(at, kBoxHeader)) return false;
    const std::uint32_t size32 = *view.be32(at);
    std::uint64_t size = size32;
    std::size_t header = kBoxHeader;
    if (size32 == 1) {
      const std::optional<std::uint64_t> large = view.be64(at + kBoxHeader);
      if (!large) return false;
      size = *large;
      header = kLargeBoxHeader;
    } else if (size32 == 0) {
      size = view.size() - at;
    }
    if (size < header || size > view.size() - at) return false;
    Box box;
    for (std::size_t i = 0; i < 4; ++i) box.type[i] = static_cast<char>(*view.u8(at + 4 + i));
    box.body = view.Sub(at + header, static_cast<std::size_t>(size) - header);
    out.push_back(box);
    at += static_cast<std::size_t>(size);
  }
  return true;
}

const Box* Find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& b : boxes)
    if (IsType(b, type)) return &b;
  return nullptr;
}

std::uint32_t FourCc(const char* s) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 8) | static_cast<std::uint8_t>(s[3]);
}

struct Item {
  std::uint32_t type = 0;
  bool located = false;
  int method = 0;  // iloc construction method: 0 the file, 1 the meta's idat
  std::vector<HeifExtent> extents;
  std::vector<std::pair<std::uint32_t, bool>> properties;  // ipco index (1-based), essential
  std::vector<std::uint32_t> tiles;                         // dimg references
  std::vector<std::uint32_t> auxiliaryOf;                   // auxl references
};

using Items = std::map<std::uint32_t, Item>;

bool ReadInfo(ByteView iinf, Items& items) {
  Cursor c(iinf);
  const auto version = c.Number(1);
  c.Number(3);
  const std::uint64_t count = c.Number(version == 0 ? 2 : 4);
  if (!c.ok() || count > kMaxHeifItems) return false;
  std::vector<Box> entries;
  if (!Boxes(iinf.From(c.at()), entries)) return false;
  for (const Box& e : entries) {
    if (!IsType(e, "infe")) continue;
    Cursor f(e.body);
    const auto v = f.Number(1);
    f.Number(3);
    if (v < 2) continue;  // no item type: not a picture of ours
    const auto id = static_cast<std::uint32_t>(f.Number(v == 2 ? 2 : 4));
    f.Number(2);  // protection index
    const auto type = static_cast<std::uint32_t>(f.Number(4));
    if (!f.ok()) return false;
    if (items.size() >= kMaxHeifItems) return false;
    items[id].type = type;
  }
  return true;
}

bool ReadLocations(ByteView iloc, Items& items) {
  Cursor c(iloc);
  const auto version = c.Number(1);
  c.Number(3);
  const auto sizes = c.Number(1);
  const auto more = c.Number(1);
  if (!c.ok() || version > 2) return false;
  const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  const std::size_t indexSize = version >= 1 ? (more & 15) : 0;
  // The sizes ISO/IEC 14496-12 allows for the fields.
  const auto allowed = [](std::size_t n) { return n == 0 || n == 4 || n == 8; };
  if (!allowed(offsetSize) || !allowed(lengthSize) || !allowed(baseSize) || !allowed(indexSize)) return false;
  const std::uint64_t count = c.Number(version < 2 ? 2 : 4);
  if (!c.ok() || count > kMaxHeifItems) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::uint32_t>(c.Number(version < 2 ? 2 : 4));
    const int method = version >= 1 ? static_cast<int>(c.Number(2) & 15) : 0;
    const auto reference = c.Number(2);
    const std::uint64_t base = c.Number(baseSize);
    const std::uint64_t extents = c.Number(2);
    if (!c.ok() || extents > kMaxHeifExtents) return false;
    std::vector<HeifExtent> list;
    bool usable = reference == 0 && (method == 0 || method == 1);
    for (std::uint64_t e = 0; e < extents; ++e) {
      c.Number(indexSize);
      const std::uint64_t offset = c.Number(offsetSize);
      const std::uint64_t length = c.Number(lengthSize);
      if (!c.ok()) return false;
      // An empty length means "to the end": not a layout of ours.
      if (length == 0 || offset > UINT64_MAX - base) usable = false;
      else list.push_back({base + offset, length});
    }
    const auto found = items.find(id);
    if (found == items.end() || !usable) continue;
    found->second.located = true;
    found->second.method = method;
    found->second.extents = std::move(list);
  }
  return true;
}

bool ReadReferences(ByteView iref, Items& items) {
  Cursor c(iref);
  const auto version = c.Number(1);
  c.Number(3);
  if (!c.ok()) return false;
  const std::size_t idSize = version == 0 ? 2 : 4;
  std::vector<Box> refs;
  if (!Boxes(iref.From(c.at()), refs)) return false;
  for (const Box& r : refs) {
    const bool tiles = IsType(r, "dimg"), auxiliary = IsType(r, "auxl");
    if (!tiles && !auxiliary) continue;
    Cursor f(r.body);
    const auto from = static_cast<std::uint32_t>(f.Number(idSize));
    const std::uint64_t count = f.Number(2);
    if (!f.ok()) return false;
    std::vector<std::uint32_t> to;
    for (std::uint64_t i = 0; i < count; ++i) to.push_back(static_cast<std::uint32_t>(f.Number(idSize)));
    if (!f.ok()) return false;
    const auto item = items.find(from);
    if (item == items.end()) continue;
    if (tiles) item->second.tiles.insert(item->second.tiles.end(), to.begin(), to.end());
    else item->second.auxiliaryOf.insert(item->second.auxiliaryOf.end(), to.begin(), to.end());
    if (item->second.tiles.size() > kMaxHeifItems) return false;
  }
  return true;
}

bool ReadAssociations(ByteView ipma, Items& items) {
  Cursor c(ipma);
  const auto version = c.Number(1);
  const auto flags = c.Number(3);
  const std::uint64_t count = c.Number(4);
  if (!c.ok() || count > kMaxHeifItems) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::uint32_t>(c.Number(version < 1 ? 2 : 4));
    const std::uint64_t n = c.Number(1);
    std::vector<std::pair<std::uint32_t, bool>> list;
    for (std::uint64_t a = 0; a < n; ++a) {
      const bool wide = (flags & 1) != 0;
      const std::uint64_t v = c.Number(wide ? 2 : 1);
      const std::uint64_t top = wide ? 0x8000 : 0x80;
      list.emplace_back(static_cast<std::uint32_t>(v & (top - 1)), (v & top) != 0);
    }
    if (!c.ok()) return false;
    const auto item = items.find(id);
    if (item != items.end())
      item->second.properties.insert(item->second.properties.end(), list.begin(), list.end());
  }
  return true;
}

struct Size {
  std::uint32_t width = 0, height = 0;
};

// What a picture item's properties say; false when one of them is not ours.
struct Properties {
  const ByteView* config = nullptr;
  std::optional<Size> size;
  std::vector<HeifTransform> transforms;
  std::optional<ByteView> nclx;
};

// True when an auxiliary item is an alpha plane (by the type names of
// HEVC's own and of the systems one in its auxC); depth maps are not.
bool IsAlpha(const Item& item, const std::vector<Box>& ipco) {
  for (const auto& [index, essential] : item.properties) {
    if (index == 0 || index > ipco.size() || !IsType(ipco[index - 1], "auxC")) continue;
    const ByteView body = ipco[index - 1].body;
    for (const char* name : {"urn:mpeg:hevc:2015:auxid:1", "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"})
      for (std::size_t at = 0; at < body.size(); ++at)
        if (body.Equals(at, name)) return true;
  }
  return false;
}

bool ReadProperties(const Item& item, const std::vector<Box>& ipco, Properties& out) {
  for (const auto& [index, essential] : item.properties) {
    if (index == 0) continue;  // "no property"
    if (index > ipco.size()) return false;
    const Box& p = ipco[index - 1];
    Cursor c(p.body);
    if (IsType(p, "hvcC")) {
      out.config = &p.body;
    } else if (IsType(p, "ispe")) {
      c.Number(4);
      const auto w = static_cast<std::uint32_t>(c.Number(4));
      const auto h = static_cast<std::uint32_t>(c.Number(4));
      if (!c.ok() || w == 0 || h == 0) return false;
      out.size = Size{w, h};
    } else if (IsType(p, "irot")) {
      const int turns = static_cast<int>(c.Number(1) & 3);
      if (!c.ok()) return false;
      if (turns != 0) out.transforms.push_back({HeifTransform::kRotate, turns});
    } else if (IsType(p, "imir")) {
      const int axis = static_cast<int>(c.Number(1) & 1);
      if (!c.ok()) return false;
      out.transforms.push_back({HeifTransform::kMirror, axis});
    } else if (IsType(p, "colr")) {
      if (p.body.Equals(0, "nclx")) out.nclx = p.body.From(4);
    } else if (IsType(p, "pixi")) {
      // Bits per channel: the decoder configuration says them too.
    } else if (essential || IsType(p, "clap") || IsType(p, "lsel") || IsType(p, "a1op")) {
      return false;  // a property this layout does not apply
    }
  }
  return true;
}

// The grid descriptor: version (1), flags (1: bit 0 says 32-bit sizes),
// rows - 1 (1), columns - 1 (1), output width and height.
bool ReadGrid(ByteView bytes, HeifLayout& out) {
  Cursor c(bytes);
  const auto version = c.Number(1);
  const auto flags = c.Number(1);
  out.rows = static_cast<std::uint32_t>(c.Number(1)) + 1;
  out.columns = static_cast<std::uint32_t>(c.Number(1)) + 1;
  const std::size_t width = (flags & 1) != 0 ? 4 : 2;
  out.width = static_cast<std::uint32_t>(c.Number(width));
  out.height = static_cast<std::uint32_t>(c.Number(width));
  return c.ok() && version == 0 && out.width > 0 && out.height > 0;
}

// The bytes of an item whose data lie in one piece (the grid descriptor).
std::optional<ByteView> ItemBytes(const Item& item, ByteView file, ByteView idat) {
  if (!item.located || item.extents.size() != 1) return std::nullopt;
  const ByteView from = item.method == 0 ? file : idat;
  const HeifExtent& e = item.extents[0];
  if (e.offset > SIZE_MAX || e.length > SIZE_MAX || !from.Has(e.offset, e.length)) return std::nullopt;
  return from.Sub(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.length));
}

// Adds an HEVC item as a tile of the layout; false when it is not one.
bool AddTile(const Item& item, const std::vector<Box>& ipco, ByteView file, HeifLayout& out, Size& size) {
  if (item.type != FourCc("hvc1") || !item.located || item.method != 0 || item.extents.empty()) return false;
  for (const HeifExtent& e : item.extents)
    if (e.offset > file.size() || e.length > file.size() - e.offset) return false;
  Properties p;
  if (!ReadProperties(item, ipco, p) || p.config == nullptr || !p.size || !p.transforms.empty()) return false;
  // hvcC: configurationVersion 1 and its 23-byte head at least.
  if (p.config->size() < 23 || *p.config->u8(0) != 1) return false;
  size = *p.size;
  const std::vector<std::uint8_t> config(p.config->data(), p.config->data() + p.config->size());
  std::uint32_t index = 0;
  while (index < out.configs.size() && out.configs[index] != config) ++index;
  if (index == out.configs.size()) out.configs.push_back(config);
  out.tiles.push_back({item.extents, index});
  return true;
}

std::optional<HeifLayout> Layout(ByteView file, const std::vector<Box>& meta) {
  const Box* pitm = Find(meta, "pitm");
  const Box* iinf = Find(meta, "iinf");
  const Box* iloc = Find(meta, "iloc");
  const Box* iprp = Find(meta, "iprp");
  if (pitm == nullptr || iinf == nullptr || iloc == nullptr || iprp == nullptr) return std::nullopt;
  Cursor pc(pitm->body);
  const auto pv = pc.Number(1);
  pc.Number(3);
  const auto primaryId = static_cast<std::uint32_t>(pc.Number(pv == 0 ? 2 : 4));
  if (!pc.ok()) return std::nullopt;

  Items items;
  if (!ReadInfo(iinf->body, items) || !ReadLocations(iloc->body, items)) return std::nullopt;
  if (const Box* iref = Find(meta, "iref"); iref != nullptr && !ReadReferences(iref->body, items))
    return std::nullopt;
  std::vector<Box> properties, ipco;
  if (!Boxes(iprp->body, properties)) return std::nullopt;
  const Box* ipcoBox = Find(properties, "ipco");
  if (ipcoBox == nullptr || !Boxes(ipcoBox->body, ipco)) return std::nullopt;
  for (const Box& b : properties)
    if (IsType(b, "ipma") && !ReadAssociations(b.body, items)) return std::nullopt;

  const auto primary = items.find(primaryId);
  if (primary == items.end()) return std::nullopt;
  Properties shown;
  if (!ReadProperties(primary->second, ipco, shown) || !shown.size) return std::nullopt;
  // An alpha plane of the primary picture: the general decoder blends it.
  for (const auto& [id, item] : items) {
    if (std::find(item.auxiliaryOf.begin(), item.auxiliaryOf.end(), primaryId) == item.auxiliaryOf.end()) continue;
    if (IsAlpha(item, ipco)) return std::nullopt;
  }

  HeifLayout out;
  out.transforms = shown.transforms;
  if (shown.nclx) {
    Cursor n(*shown.nclx);
    n.Number(2);  // colour primaries
    n.Number(2);  // transfer characteristics
    out.matrix = static_cast<int>(n.Number(2));
    out.fullRange = (n.Number(1) & 0x80) != 0;
    out.hasNclx = n.ok();
  }
  Size tile;
  if (primary->second.type == FourCc("hvc1")) {
    if (!AddTile(primary->second, ipco, file, out, tile)) return std::nullopt;
    out.width = tile.width;
    out.height = tile.height;
  } else if (primary->second.type == FourCc("grid")) {
    const Box* idat = Find(meta, "idat");
    const std::optional<ByteView> descriptor = ItemBytes(primary->second, file, idat ? idat->body : ByteView());
    if (!descriptor || !ReadGrid(*descriptor, out)) return std::nullopt;
    if (out.width != shown.size->width || out.height != shown.size->height) return std::nullopt;
    const std::uint64_t cells = static_cast<std::uint64_t>(out.rows) * out.columns;
    if (primary->second.tiles.size() != cells) return std::nullopt;
    for (std::uint32_t id : primary->second.tiles) {
      const auto item = items.find(id);
      Size size;
      if (item == items.end() || !AddTile(item->second, ipco, file, out, size)) return std::nullopt;
      if (tile.width == 0) tile = size;
      else if (size.width != tile.width || size.height != tile.height) return std::nullopt;
    }
    // The tiles cover the output, and no whole tile lies outside it.
    const std::uint64_t coveredW = static_cast<std::uint64_t>(tile.width) * out.columns;
    const std::uint64_t coveredH = static_cast<std::uint64_t>(tile.height) * out.rows;
    if (coveredW < out.width || coveredH < out.height || coveredW - out.width >= tile.width ||
        coveredH - out.height >= tile.height)
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  out.tileWidth = tile.width;
  out.tileHeight = tile.height;
  if (static_cast<std::uint64_t>(out.width) * out.height > kMaxHeifLayoutPixels) return std::nullopt;
  return out;
}

}  // namespace

std::optional<HeifLayout> FindHeifLayout(ByteView file) {
  std::vector<Box> top;
  // In a cut file the boxes before the damage still count (the tiles'
  // data are checked against the file's size).
  Boxes(file, top);
  if (top.empty() || !IsType(top[0], "ftyp")) return std::nullopt;
  const Box* meta = Find(top, "meta");
  if (meta == nullptr || meta->body.size() < kFullBoxHeader) return std::nullopt;
  std::vector<Box> children;
  if (!Boxes(meta->body.From(kFullBoxHeader), children)) return std::nullopt;
  const Box* hdlr = Find(children, "hdlr");
  if (hdlr == nullptr || !hdlr->body.Equals(8, "pict")) return std::nullopt;
  return Layout(file, children);
}

}  // namespace tarnwick
