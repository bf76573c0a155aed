// FileAnalyser_mts: MPEG transport streams (type 95, ".mts"), as camcorders
// write them (AVCHD: 192-byte packets, a 4-byte time code before each 0x47
// sync byte) and as plain 188-byte streams.
//
// Match is cheap: the sync byte at three fixed strides inside the sector
// (0, 188, 376 or 4, 196, 388), and a first packet that starts a table of
// the program-specific or service information (payload start set, PID below
// 0x20: the PAT, SDT ...), as a clip's first packet does. A sector inside the
// last stream this analyser sized is not a new clip and is not accepted.
//
// Analyse follows the packets while their sync bytes stand at the stride;
// the length is the run of valid packets, bounded by the device. Two clips
// written back to back are two files: a new clip begins where a break in the
// continuity counters (or, in a stream whose time codes run forward, a time
// code that goes back) is followed within a few packets by a PAT.
#pragma once

#include <cstdint>

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kMtsType = 95;

class FileAnalyser_mts : public IRawFileAnalyser {
 public:
  FileAnalyser_mts() : IRawFileAnalyser(kMtsType) {}
  // Registering begins a search: the last stream sized is forgotten.
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;

 private:
  // Device byte offsets of the last stream sized: [begin, end).
  std::uint64_t lastBegin_ = 0;
  std::uint64_t lastEnd_ = 0;
};

}  // namespace tarnwick
