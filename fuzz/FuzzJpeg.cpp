// The jpeg_validator target: the JPEG validator's header parse and decode
// over the input, then a resume from the first eight kept MCU rows over the bytes that
// follow it, and the joint score of every row.
#include <limits>

#include "fuzz/FuzzTargets.h"
#include "raw/JpegValidator.h"

namespace tarnwick::fuzz {

void FuzzJpegValidator(const std::uint8_t* data, std::size_t size) {
  const ByteView file(data, size);
  const auto validator = JpegValidator::Parse(file);
  if (!validator) return;
  JpegValidator::Rows rows;
  const JpegValidation v = validator->ValidateRows(file, rows);
  if (v.length > size || v.blocksDecoded > v.blocksTotal) __builtin_trap();
  (void)v.PercentDecoded();
  if (!validator->SingleScan()) return;
  for (std::size_t i = 0; i < rows.starts.size() && i < 8; ++i) {
    JpegDecodeState state = rows.starts[i];
    if (state.offset > size) __builtin_trap();
    const ByteView tail = file.From(static_cast<std::size_t>(state.offset));
    validator->Resume(state, tail, rows.starts[i].offset, std::numeric_limits<std::uint64_t>::max());
    (void)JpegValidator::JointScore(rows.dc, validator->McusPerRow(), i);
  }
}

}  // namespace tarnwick::fuzz
