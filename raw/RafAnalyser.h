// FileAnalyser_raf: Fujifilm's RAF camera raws (type 89).
//
// The file begins with a fixed header (big-endian numbers):
//   0    "FUJIFILMCCD-RAW " (16)   16  format version (4)    20  camera id (8)
//   28   camera name (32)          60  directory version (4), 20 bytes more
//   84   JPEG preview offset (4)   88  JPEG preview length (4)
//   92   CFA header offset (4)     96  CFA header length (4)
//   100  CFA offset (4)            104 CFA length (4)
// The pieces may come in any order; the file ends where the last one ends.
// Cameras with two sensors per photosite (the SuperCCD SR models) store a
// second CFA header and CFA after the first ones, described at 120 (offset),
// 124 (length), 128 (offset) and 132 (length); this pair counts when both
// lengths are non-zero and each piece begins at or after the end of its first
// counterpart, so the zeros or other values other cameras keep there do not
// move the end.
//
// Match accepts the sector that begins with the 16-byte magic. Analyse takes
// the largest offset + length of the pieces as the size; it fails when no
// piece has a length, when a piece begins inside the header, or when the
// last byte of the file cannot be read (it lies past the device or in an
// unreadable stretch). A file reaching past the maximal size is cut there.
#pragma once

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kRafType = 89;

class FileAnalyser_raf : public IRawFileAnalyser {
 public:
  FileAnalyser_raf() : IRawFileAnalyser(kRafType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick
