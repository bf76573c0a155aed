// JpegValidator: tells how far a stream of bytes is still one JPEG.
//
// The headers up to the first scan are parsed (frame, Huffman tables,
// restart interval, scan header); then the entropy-coded data is decoded
// block by block with the file's own Huffman tables, without inverse DCT:
// every code must exist in its table, every block must hold at most 64
// coefficients of sane sizes, restart markers must come after each restart
// interval in sequence (RST0 .. RST7), the padding before a marker must be
// one bits, and the scans must hold exactly the number of MCUs the frame
// makes before the end marker. The first position where one of these fails
// is where the bytes stop being this JPEG.
//
// Sequential Huffman frames (SOF0, SOF1) with 8-bit samples are decoded,
// with any number of scans. Progressive, lossless and arithmetic-coded
// frames are reported as not checked.
//
// The decoder state at the start of every MCU row is kept (a few dozen
// bytes each), so a caller trying continuations of a cut stream can resume
// from the last row before a joint instead of decoding the file again; the
// DC value of the first block of each MCU is kept for the image-level check
// of a joint (JointScore).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/ByteView.h"

namespace tarnwick {

// How the decode of a stream ended.
enum class JpegDecodeEnd {
  Complete,     // every MCU decoded, then the end marker
  Truncated,    // the bytes ran out first
  Corrupt,      // a code, a coefficient count, a marker or the MCU count failed
  NotChecked,   // a frame kind that is not decoded (progressive, lossless, arithmetic)
};

// The decoder state between two MCUs, at an absolute offset of the stream.
struct JpegDecodeState {
  std::uint64_t offset = 0;       // next byte to fetch
  std::uint64_t bits = 0;         // fetched bits not consumed yet, top-aligned
  int bitCount = 0;
  std::array<int, 4> dc{};        // DC predictors of the scan's components
  std::uint64_t mcu = 0;          // MCUs of the current scan decoded
  unsigned restartsSeen = 0;      // restart markers passed in the current scan
};

struct JpegValidation {
  JpegDecodeEnd end = JpegDecodeEnd::NotChecked;
  // Complete: one past the end marker. Otherwise the offset of the first
  // byte that was not consumed as good data (where the decode failed).
  std::uint64_t length = 0;
  // Offset of the start of the last MCU row that decoded whole: the data up
  // to here is certainly this JPEG.
  std::uint64_t goodLength = 0;
  std::uint64_t blocksDecoded = 0;
  std::uint64_t blocksTotal = 0;
  bool progressive = false;
  // The decode stopped where it was asked to (JpegStop), before any fault.
  bool stopped = false;
  // Per cent of the blocks decoded (100 only when Complete).
  int PercentDecoded() const;
};

// Where a decode of the first scan may stop early: at the first MCU boundary
// where at least mcu MCUs are decoded and the stream has been read up to
// offset (the bytes fetched, or with consumed the bytes wholly used).
struct JpegStop {
  std::uint64_t mcu = UINT64_MAX;
  std::uint64_t offset = 0;
  bool consumed = false;
};

// The parsed headers of one JPEG and a decoder over its first scan.
class JpegValidator {
 public:
  // Parses the headers of file (starting at its start of image, at byte
  // start: what lies before it is not this JPEG's, and every offset still
  // counts from file's first byte); nullopt when they are not a JPEG at
  // all. A frame kind that is not decoded gives a validator whose Validate
  // answers NotChecked.
  static std::optional<JpegValidator> Parse(ByteView file, std::uint64_t start = 0);

  // Decodes the whole stream from the first scan.
  JpegValidation Validate(ByteView file) const;

  // Decodes the first scan from state over data, whose first byte is at
  // absolute offset dataOffset (at most state.offset), up to the end of the
  // scan, the end of data, or a failure. Answers the number of MCUs of the
  // scan that decoded whole from state and leaves state after the last of
  // them. Only single-scan files are resumed this way. With end, also tells
  // how the decode stopped: Complete (the scan's last MCU, then a marker),
  // Truncated (the data ran out, or stopAtMcu was reached) or Corrupt.
  std::uint64_t Resume(JpegDecodeState& state, ByteView data, std::uint64_t dataOffset,
                       std::uint64_t stopAtMcu, JpegDecodeEnd* end = nullptr) const;
  // The same, stopping at stop.
  std::uint64_t Resume(JpegDecodeState& state, ByteView data, std::uint64_t dataOffset, const JpegStop& stop,
                       JpegDecodeEnd* end = nullptr) const;

  bool Decodable() const { return decodable_; }
  bool SingleScan() const { return singleScan_; }
  std::uint64_t McusPerRow() const { return mcusX_; }
  std::uint64_t Mcus() const { return mcusX_ * mcusY_; }
  // The state before the first MCU of the first scan.
  JpegDecodeState FirstState() const;
  // After Validate: nothing. After ValidateRows: the state at the start of
  // every MCU row reached and the DC value of each MCU's first block.
  struct Rows {
    std::vector<JpegDecodeState> starts;
    std::vector<std::int16_t> dc;
  };
  // Validate, keeping the rows.
  JpegValidation ValidateRows(ByteView file, Rows& rows) const;
  // ValidateRows again from the kept start of row fromRow of rows (of a
  // decode of the same bytes before that row's start): the rows from there
  // on are decoded again from file, and the result is the one ValidateRows
  // would give, or stops at stop (within the first scan).
  JpegValidation ContinueRows(ByteView file, Rows& rows, std::uint64_t fromRow, const JpegStop& stop = {}) const;

  // How badly MCU row `row` (its DC values in rowDc) continues the row above
  // (aboveDc): the mean absolute DC step across the joint divided by the
  // mean step inside the rows above (previousSteps). Large means the rows do
  // not belong to one picture.
  static double JointScore(const std::vector<std::int16_t>& dc, std::uint64_t mcusPerRow, std::uint64_t row);

  struct Huffman {
    std::array<std::uint16_t, 512> fast{};   // 9-bit lookahead: (length << 8) | symbol, 0 = longer
    std::array<std::int32_t, 18> maxCode{};  // largest code of each length, -1 when none
    std::array<std::int32_t, 17> valOffset{};
    std::array<std::uint8_t, 256> values{};
    bool defined = false;
  };
  struct ScanComponent {
    int h = 1, v = 1;          // blocks per MCU (1 x 1 in a non-interleaved scan)
    int dcTable = 0, acTable = 0;
  };
  struct Scan {
    std::vector<ScanComponent> components;
    std::uint64_t mcusX = 0, mcusY = 0;
    int blocksPerMcu = 0;
    std::array<Huffman, 4> dc, ac;
    unsigned restartInterval = 0;
    std::uint64_t dataOffset = 0;  // first byte of the entropy-coded data
  };

 private:
  bool ParseScanHeaders(ByteView file, std::uint64_t& pos, Scan& scan, bool first);
  JpegValidation ValidateFrom(ByteView file, Rows& rows, JpegDecodeState state, std::uint64_t blocksBefore,
                              const JpegStop& stop) const;

  bool decodable_ = false;
  bool progressive_ = false;
  bool singleScan_ = true;
  int width_ = 0, height_ = 0;
  struct FrameComponent {
    int id = 0, h = 1, v = 1;
  };
  std::vector<FrameComponent> frame_;
  int hMax_ = 1, vMax_ = 1;
  std::uint64_t mcusX_ = 0, mcusY_ = 0;
  std::uint64_t blocksTotal_ = 0;
  Scan first_;
  std::array<Huffman, 4> dcTables_, acTables_;
  unsigned restartInterval_ = 0;
};

// Shorthand: Parse then Validate; NotChecked with length 0 when the headers
// are not a JPEG.
JpegValidation ValidateJpeg(ByteView file);

}  // namespace tarnwick
