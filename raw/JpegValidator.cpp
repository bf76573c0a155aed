#include "raw/JpegValidator.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tarnwick {

namespace {

constexpr std::uint8_t kPrefix = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSof0 = 0xC0;
constexpr std::uint8_t kSof1 = 0xC1;
constexpr std::uint8_t kSof2 = 0xC2;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kJpg = 0xC8;
constexpr std::uint8_t kDac = 0xCC;
constexpr std::uint8_t kRst0 = 0xD0;
constexpr std::uint8_t kRst7 = 0xD7;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDnl = 0xDC;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kTem = 0x01;
constexpr unsigned kMaxComponents = 4;
constexpr int kMaxBlocksPerMcu = 10;
constexpr int kFastBits = 9;
constexpr int kMaxDcSize = 11;  // 8-bit samples
constexpr int kMaxAcSize = 10;
constexpr int kBlockCoefficients = 64;
// Headers longer than this before the first scan are not a photograph's.
constexpr std::uint64_t kHeaderLimit = 16u << 20;

bool IsFrameMarker(std::uint8_t m) { return m >= kSof0 && m <= 0xCF && m != kDht && m != kJpg && m != kDac; }

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Builds a canonical Huffman table from its 16 counts and values; false
// when the counts overflow the code space.
bool BuildHuffman(ByteView counts, ByteView values, JpegValidator::Huffman& t) {
  t = {};
  int code = 0;
  int k = 0;
  t.maxCode[17] = std::numeric_limits<std::int32_t>::max();
  for (int len = 1; len <= 16; ++len) {
    const int n = *counts.u8(static_cast<std::size_t>(len - 1));
    t.valOffset[static_cast<std::size_t>(len)] = k - code;
    for (int i = 0; i < n; ++i, ++code, ++k) {
      if (code >= (1 << len)) return false;
      const std::uint8_t symbol = *values.u8(static_cast<std::size_t>(k));
      t.values[static_cast<std::size_t>(k)] = symbol;
      if (len <= kFastBits) {
        const int shift = kFastBits - len;
        for (int j = 0; j < (1 << shift); ++j)
          t.fast[static_cast<std::size_t>((code << shift) | j)] = static_cast<std::uint16_t>((len << 8) | symbol);
      }
    }
    t.maxCode[static_cast<std::size_t>(len)] = n ? code - 1 : -1;
    code <<= 1;
  }
  t.defined = true;
  return true;
}

enum class ScanEnd { Done, Stopped, Truncated, Corrupt };

// The bit reader and block decoder over one view of the stream.
class EntropyReader {
 public:
  EntropyReader(ByteView data, std::uint64_t dataOffset, const JpegDecodeState& s)
      : data_(data), base_(dataOffset), pos_(s.offset), bits_(s.bits), count_(s.bitCount) {}

  // Offset of the first byte not wholly consumed.
  std::uint64_t Consumed() const {
    const int real = std::max(0, count_ - pad_);
    return pos_ > static_cast<std::uint64_t>(real / 8) ? pos_ - static_cast<std::uint64_t>(real / 8) : 0;
  }
  bool Overrun() const { return count_ < pad_; }
  bool Exhausted() const { return exhausted_; }

  void Save(JpegDecodeState& s) const {
    s.offset = pos_;
    const int real = count_ - pad_;
    s.bitCount = real;
    s.bits = real > 0 ? bits_ & (~std::uint64_t{0} << (64 - real)) : 0;
  }

  void Fill() {
    while (count_ <= 56) {
      if (marker_ || exhausted_) {
        count_ += 8;
        pad_ += 8;
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(pos_ - base_);
      const auto b = data_.u8(at);
      if (!b) {
        exhausted_ = true;
        continue;
      }
      std::uint8_t value = *b;
      if (value == kPrefix) {
        const auto next = data_.u8(at + 1);
        if (!next) {
          exhausted_ = true;
          continue;
        }
        if (*next != 0) {
          marker_ = true;
          continue;
        }
        pos_ += 2;
      } else {
        ++pos_;
      }
      bits_ |= std::uint64_t{value} << (56 - count_);
      count_ += 8;
    }
  }

  std::uint32_t Take(int n) {
    if (n == 0) return 0;
    if (count_ < n) Fill();
    const auto v = static_cast<std::uint32_t>(bits_ >> (64 - n));
    bits_ <<= n;
    count_ -= n;
    return v;
  }

  int Decode(const JpegValidator::Huffman& t) {
    if (count_ < 16) Fill();
    const std::uint16_t fast = t.fast[static_cast<std::size_t>(bits_ >> (64 - kFastBits))];
    if (fast) {
      const int len = fast >> 8;
      bits_ <<= len;
      count_ -= len;
      return fast & 0xFF;
    }
    for (int len = kFastBits + 1; len <= 16; ++len) {
      const auto code = static_cast<std::int32_t>(bits_ >> (64 - len));
      if (code <= t.maxCode[static_cast<std::size_t>(len)]) {
        bits_ <<= len;
        count_ -= len;
        return t.values[static_cast<std::size_t>(code + t.valOffset[static_cast<std::size_t>(len)])];
      }
    }
    return -1;
  }

  // One block; false on a code or coefficient count that cannot be.
  bool Block(const JpegValidator::Huffman& dc, const JpegValidator::Huffman& ac, int& predictor) {
    const int s = Decode(dc);
    if (s < 0 || s > kMaxDcSize) return false;
    if (s) {
      const auto raw = static_cast<int>(Take(s));
      predictor += raw < (1 << (s - 1)) ? raw - (1 << s) + 1 : raw;
    }
    for (int k = 1; k < kBlockCoefficients;) {
      const int rs = Decode(ac);
      if (rs < 0) return false;
      const int run = rs >> 4;
      const int size = rs & 15;
      if (size == 0) {
        if (run != 15) break;
        k += 16;
        if (k > kBlockCoefficients) return false;
        continue;
      }
      k += run;
      if (k >= kBlockCoefficients || size > kMaxAcSize) return false;
      Take(size);
      ++k;
    }
    return !Overrun();
  }

  // Byte alignment before a marker: the bits left must be fewer than 8 and
  // all ones, and a marker must follow. Answers the marker byte, or -1 when
  // the data ran out, or -2 when more data or bad padding is there.
  int AlignToMarker() {
    Fill();
    const int real = count_ - pad_;
    if (real >= 8) return -2;
    if (real > 0 && (bits_ >> (64 - real)) != (std::uint64_t{1} << real) - 1) return -2;
    if (!marker_) return -1;
    // Fill bytes may come before the marker byte.
    std::size_t at = static_cast<std::size_t>(pos_ - base_);
    while (data_.u8(at + 1) == kPrefix) ++at;
    const auto m = data_.u8(at + 1);
    if (!m) return -1;
    pos_ = base_ + at;
    return *m;
  }

  // Steps over the marker at the current position and starts afresh.
  void PassMarker() {
    pos_ += 2;
    bits_ = 0;
    count_ = 0;
    pad_ = 0;
    marker_ = false;
  }
  std::uint64_t Position() const { return pos_; }

 private:
  ByteView data_;
  std::uint64_t base_;
  std::uint64_t pos_;
  std::uint64_t bits_;
  int count_;
  int pad_ = 0;
  bool marker_ = false;
  bool exhausted_ = false;
};

struct ScanOutcome {
  ScanEnd end = ScanEnd::Done;
  std::uint64_t consumed = 0;  // where the failure was seen
  std::uint64_t goodLength = 0;
  std::uint64_t blocks = 0;
};

// Decodes MCUs of scan from state until the scan's last MCU (then aligned
// at the following marker, state.offset on its FF), stop, or a failure.
// lastWhole, when given, gets the state at the start of the last MCU begun.
ScanOutcome DecodeScan(const JpegValidator::Scan& scan, ByteView data, std::uint64_t dataOffset,
                       JpegDecodeState& state, const JpegStop& stop, JpegValidator::Rows* rows,
                       JpegDecodeState* lastWhole = nullptr) {
  ScanOutcome out;
  EntropyReader reader(data, dataOffset, state);
  const std::uint64_t total = scan.mcusX * scan.mcusY;
  out.goodLength = state.offset;
  while (state.mcu < total) {
    if (state.mcu >= stop.mcu &&
        (stop.offset == 0 || (stop.consumed ? reader.Consumed() : reader.Position()) >= stop.offset)) {
      out.consumed = reader.Consumed();
      reader.Save(state);
      out.end = ScanEnd::Stopped;
      return out;
    }
    if (lastWhole != nullptr) {
      *lastWhole = state;
      reader.Save(*lastWhole);
    }
    if (state.mcu % scan.mcusX == 0) {
      out.goodLength = reader.Consumed();
      if (rows) {
        reader.Save(state);
        rows->starts.push_back(state);
      }
    }
    if (scan.restartInterval && state.mcu > 0 && state.mcu % scan.restartInterval == 0 &&
        state.restartsSeen < state.mcu / scan.restartInterval) {
      const int m = reader.AlignToMarker();
      if (m == -1) return out.end = ScanEnd::Truncated, out.consumed = reader.Consumed(), out;
      if (m != kRst0 + static_cast<int>(state.restartsSeen & 7)) {
        out.end = ScanEnd::Corrupt;
        out.consumed = reader.Consumed();
        return out;
      }
      reader.PassMarker();
      ++state.restartsSeen;
      state.dc = {};
    }
    for (std::size_t c = 0; c < scan.components.size(); ++c) {
      const auto& comp = scan.components[c];
      const int blocks = comp.h * comp.v;
      for (int b = 0; b < blocks; ++b) {
        if (!reader.Block(scan.dc[static_cast<std::size_t>(comp.dcTable)], scan.ac[static_cast<std::size_t>(comp.acTable)],
                          state.dc[c])) {
          out.end = reader.Exhausted() ? ScanEnd::Truncated : ScanEnd::Corrupt;
          out.consumed = reader.Consumed();
          return out;
        }
        if (rows && c == 0 && b == 0)
          rows->dc.push_back(static_cast<std::int16_t>(std::clamp(state.dc[0], -32768, 32767)));
        ++out.blocks;
      }
    }
    ++state.mcu;
  }
  // The state after the scan's last MCU, also when its marker is not there yet.
  reader.Save(state);
  const int m = reader.AlignToMarker();
  out.consumed = reader.Consumed();
  out.goodLength = out.consumed;
  if (m == -1) return out.end = ScanEnd::Truncated, out;
  if (m < 0) return out.end = ScanEnd::Corrupt, out;
  reader.Save(state);
  state.offset = reader.Position();
  out.end = ScanEnd::Done;
  return out;
}

}  // namespace

int JpegValidation::PercentDecoded() const {
  if (end == JpegDecodeEnd::Complete) return 100;
  if (blocksTotal == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(99, blocksDecoded * 100 / blocksTotal));
}

// Parses segments from pos up to and including a scan header. Frame headers
// are taken on the first call only.
bool JpegValidator::ParseScanHeaders(ByteView file, std::uint64_t& pos, Scan& scan, bool first) {
  bool frameSeen = !first;
  while (pos < kHeaderLimit) {
    const std::size_t at = static_cast<std::size_t>(pos);
    if (file.u8(at) != kPrefix) return false;
    const auto m = file.u8(at + 1);
    if (!m) return false;
    if (*m == kPrefix) {
      ++pos;
      continue;
    }
    if (*m == kTem || (*m >= kRst0 && *m <= kRst7)) {
      pos += 2;
      continue;
    }
    if (*m == kSoi || *m == kEoi) return false;
    const auto len = file.be16(at + 2);
    if (!len || *len < 2) return false;
    const ByteView body = file.Sub(at + 4, *len - 2u);
    if (body.size() != *len - 2u) return false;
    if (IsFrameMarker(*m)) {
      if (!first || frameSeen) return false;
      frameSeen = true;
      if (*m == kSof2) progressive_ = true;
      if (*m != kSof0 && *m != kSof1) return true;  // parsed, not decoded
      const auto precision = body.u8(0);
      const auto height = body.be16(1);
      const auto width = body.be16(3);
      const auto n = body.u8(5);
      if (!precision || !height || !width || !n || *n == 0 || *n > kMaxComponents) return false;
      if (*precision != 8 || *height == 0 || *width == 0) return true;  // 12-bit or DNL: not decoded
      width_ = *width;
      height_ = *height;
      frame_.clear();
      for (unsigned i = 0; i < *n; ++i) {
        const auto id = body.u8(6 + 3 * i);
        const auto hv = body.u8(7 + 3 * i);
        if (!id || !hv) return false;
        FrameComponent c{*id, *hv >> 4, *hv & 15};
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
        frame_.push_back(c);
        hMax_ = std::max(hMax_, c.h);
        vMax_ = std::max(vMax_, c.v);
      }
      mcusX_ = CeilDiv(static_cast<std::uint64_t>(width_), 8u * static_cast<unsigned>(hMax_));
      mcusY_ = CeilDiv(static_cast<std::uint64_t>(height_), 8u * static_cast<unsigned>(vMax_));
      blocksTotal_ = 0;
      for (const auto& c : frame_) blocksTotal_ += mcusX_ * mcusY_ * static_cast<unsigned>(c.h * c.v);
    } else if (*m == kDht) {
      std::size_t p = 0;
      while (p < body.size()) {
        const auto tcth = body.u8(p);
        const ByteView counts = body.Sub(p + 1, 16);
        if (!tcth || counts.empty()) return false;
        std::size_t sum = 0;
        for (std::size_t i = 0; i < 16; ++i) sum += *counts.u8(i);
        const ByteView values = body.Sub(p + 17, sum);
        if (sum > 256 || values.size() != sum) return false;
        const int tc = *tcth >> 4;
        const int th = *tcth & 15;
        if (tc > 1 || th > 3) return false;
        auto& table = (tc == 0 ? scan.dc : scan.ac)[static_cast<std::size_t>(th)];
        if (!BuildHuffman(counts, values, table)) return false;
        p += 17 + sum;
      }
    } else if (*m == kDri) {
      const auto ri = body.be16(0);
      if (!ri) return false;
      scan.restartInterval = *ri;
    } else if (*m == kDnl) {
      return false;
    } else if (*m == kSos) {
      if (!frameSeen || frame_.empty()) return first && frameSeen;  // a frame that is not decoded
      const auto ns = body.u8(0);
      if (!ns || *ns == 0 || *ns > frame_.size() || !body.Has(1, 2u * *ns + 3)) return false;
      scan.components.clear();
      scan.blocksPerMcu = 0;
      for (unsigned i = 0; i < *ns; ++i) {
        const int id = *body.u8(1 + 2 * i);
        const int tables = *body.u8(2 + 2 * i);
        const auto fc = std::find_if(frame_.begin(), frame_.end(), [id](const FrameComponent& c) { return c.id == id; });
        if (fc == frame_.end()) return false;
        ScanComponent sc;
        sc.dcTable = tables >> 4;
        sc.acTable = tables & 15;
        if (sc.dcTable > 3 || sc.acTable > 3 || !scan.dc[static_cast<std::size_t>(sc.dcTable)].defined ||
            !scan.ac[static_cast<std::size_t>(sc.acTable)].defined)
          return false;
        if (*ns > 1) {
          sc.h = fc->h;
          sc.v = fc->v;
        } else {
          const std::uint64_t w = CeilDiv(static_cast<std::uint64_t>(width_) * static_cast<unsigned>(fc->h), static_cast<unsigned>(hMax_));
          const std::uint64_t h = CeilDiv(static_cast<std::uint64_t>(height_) * static_cast<unsigned>(fc->v), static_cast<unsigned>(vMax_));
          scan.mcusX = CeilDiv(w, 8);
          scan.mcusY = CeilDiv(h, 8);
        }
        scan.blocksPerMcu += sc.h * sc.v;
        scan.components.push_back(sc);
      }
      if (scan.blocksPerMcu > kMaxBlocksPerMcu) return false;
      if (*ns > 1) {
        scan.mcusX = mcusX_;
        scan.mcusY = mcusY_;
      }
      const auto ss = body.u8(1 + 2u * *ns);
      const auto se = body.u8(2 + 2u * *ns);
      const auto ahal = body.u8(3 + 2u * *ns);
      if (*ss != 0 || *se != 63 || *ahal != 0) return false;
      pos += 2 + *len;
      scan.dataOffset = pos;
      return true;
    }
    pos += 2 + *len;
  }
  return false;
}

std::optional<JpegValidator> JpegValidator::Parse(ByteView file, std::uint64_t start) {
  if (start > file.size() || file.u8(static_cast<std::size_t>(start)) != kPrefix ||
      file.u8(static_cast<std::size_t>(start + 1)) != kSoi)
    return std::nullopt;
  JpegValidator v;
  std::uint64_t pos = start + 2;
  if (!v.ParseScanHeaders(file, pos, v.first_, true)) return std::nullopt;
  v.decodable_ = !v.frame_.empty() && !v.first_.components.empty();
  v.restartInterval_ = v.first_.restartInterval;
  return v;
}

JpegDecodeState JpegValidator::FirstState() const {
  JpegDecodeState s;
  s.offset = first_.dataOffset;
  return s;
}

std::uint64_t JpegValidator::Resume(JpegDecodeState& state, ByteView data, std::uint64_t dataOffset,
                                    std::uint64_t stopAtMcu, JpegDecodeEnd* end) const {
  JpegStop stop;
  stop.mcu = stopAtMcu;
  return Resume(state, data, dataOffset, stop, end);
}

std::uint64_t JpegValidator::Resume(JpegDecodeState& state, ByteView data, std::uint64_t dataOffset,
                                    const JpegStop& stop, JpegDecodeEnd* end) const {
  if (end) *end = JpegDecodeEnd::NotChecked;
  if (!decodable_ || state.offset < dataOffset) return 0;
  const std::uint64_t before = state.mcu;
  JpegDecodeState work = state;
  JpegDecodeState whole = state;
  const ScanOutcome out = DecodeScan(first_, data, dataOffset, work, stop, nullptr, &whole);
  if (end)
    *end = out.end == ScanEnd::Done      ? JpegDecodeEnd::Complete
           : out.end == ScanEnd::Corrupt ? JpegDecodeEnd::Corrupt
                                         : JpegDecodeEnd::Truncated;
  if (out.end == ScanEnd::Done || out.end == ScanEnd::Stopped || work.mcu >= first_.mcusX * first_.mcusY) {
    // Decoded to the stop or the scan's end; when every MCU decoded but its
    // marker is not there yet, the state is the one after the last MCU.
    state = work;
  } else {
    // The state of the last MCU that decoded whole.
    state = whole;
  }
  return state.mcu - before;
}

JpegValidation JpegValidator::Validate(ByteView file) const {
  Rows none;
  return ValidateRows(file, none);
}

JpegValidation JpegValidator::ValidateRows(ByteView file, Rows& rows) const {
  return ValidateFrom(file, rows, FirstState(), 0, {});
}

JpegValidation JpegValidator::ContinueRows(ByteView file, Rows& rows, std::uint64_t fromRow, const JpegStop& stop) const {
  if (!decodable_ || fromRow >= rows.starts.size()) {
    rows = {};
    return ValidateFrom(file, rows, FirstState(), 0, stop);
  }
  const JpegDecodeState from = rows.starts[fromRow];
  rows.starts.resize(static_cast<std::size_t>(fromRow));
  const std::uint64_t mcusBefore = fromRow * first_.mcusX;
  if (rows.dc.size() > mcusBefore) rows.dc.resize(static_cast<std::size_t>(mcusBefore));
  return ValidateFrom(file, rows, from, mcusBefore * static_cast<unsigned>(first_.blocksPerMcu), stop);
}

JpegValidation JpegValidator::ValidateFrom(ByteView file, Rows& rows, JpegDecodeState state, std::uint64_t blocksBefore,
                                           const JpegStop& stop) const {
  JpegValidation result;
  result.progressive = progressive_;
  if (!decodable_) return result;
  result.blocksTotal = blocksTotal_;
  result.blocksDecoded = blocksBefore;
  Scan scan = first_;
  unsigned covered = 0;
  bool firstScan = true;
  for (;;) {
    const ScanOutcome out = DecodeScan(scan, file, 0, state, firstScan ? stop : JpegStop{}, firstScan ? &rows : nullptr);
    result.blocksDecoded += out.blocks;
    result.goodLength = out.goodLength;
    if (out.end == ScanEnd::Stopped) {
      result.end = JpegDecodeEnd::Truncated;
      result.stopped = true;
      result.length = out.consumed;
      return result;
    }
    if (out.end != ScanEnd::Done) {
      result.end = out.end == ScanEnd::Truncated ? JpegDecodeEnd::Truncated : JpegDecodeEnd::Corrupt;
      result.length = out.consumed;
      return result;
    }
    covered += static_cast<unsigned>(scan.components.size());
    firstScan = false;
    std::uint64_t pos = state.offset;
    const auto m = file.u8(static_cast<std::size_t>(pos + 1));
    if (m == kEoi) {
      result.length = pos + 2;
      result.end = covered >= frame_.size() ? JpegDecodeEnd::Complete : JpegDecodeEnd::Corrupt;
      if (result.end == JpegDecodeEnd::Complete) result.blocksDecoded = result.blocksTotal;
      return result;
    }
    const unsigned ri = scan.restartInterval;
    scan.components.clear();
    // Later scans read the frame only; the copy keeps this validator as parsed.
    JpegValidator copy = *this;
    scan.restartInterval = ri;
    if (!copy.ParseScanHeaders(file, pos, scan, false) || covered >= 64) {
      result.end = JpegDecodeEnd::Corrupt;
      result.length = state.offset;
      return result;
    }
    state = JpegDecodeState{};
    state.offset = scan.dataOffset;
  }
}

double JpegValidator::JointScore(const std::vector<std::int16_t>& dc, std::uint64_t mcusPerRow, std::uint64_t row) {
  if (mcusPerRow == 0 || row == 0) return 0;
  const std::uint64_t rowsKept = dc.size() / mcusPerRow;
  if (row >= rowsKept) return 0;
  auto step = [&](std::uint64_t r) {
    double sum = 0;
    for (std::uint64_t x = 0; x < mcusPerRow; ++x)
      sum += std::abs(static_cast<int>(dc[r * mcusPerRow + x]) - static_cast<int>(dc[(r - 1) * mcusPerRow + x]));
    return sum / static_cast<double>(mcusPerRow);
  };
  double inside = 0;
  int counted = 0;
  for (std::uint64_t r = row > 8 ? row - 8 : 1; r < row; ++r, ++counted) inside += step(r);
  const double usual = counted ? inside / counted : 0;
  return step(row) / (usual + 8.0);
}

JpegValidation ValidateJpeg(ByteView file) {
  const auto v = JpegValidator::Parse(file);
  if (!v) return {};
  return v->Validate(file);
}

}  // namespace tarnwick
