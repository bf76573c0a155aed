// FileJPGAnalyser: recognises the first sector of a JPEG photograph (type 32)
// and finds where it ends.
//
// Match accepts a sector beginning FF D8 FF E0 or FF D8 FF E1 whose bytes 6
// to 9 read "JFIF" or "Exif" (any letter case), and any sector beginning
// FF D8 FF DB. Analyse walks the segments up to the start of scan and then
// looks for the end marker FF D9, at most width x height x 3 bytes further.
// Baseline (SOF0), extended (SOF1) and progressive (SOF2) frames are read
// alike; a file with any other frame (lossless, arithmetic coding) is
// accepted but not sized. Segments are stepped over by their lengths, so an
// Exif thumbnail inside APP1 does not end the photograph.
#pragma once

#include <cstdint>

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kJpegType = 32;

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  FileJPGAnalyser() : IRawFileAnalyser(kJpegType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// How far from the file's start the segment walk may go before it has met
// the scan header. Segments are at most 64 KiB, and no camera writes more
// than a few hundred KiB of them; the bound keeps a damaged header over a
// zero-filled area from walking to the end of the device two bytes a step.
inline constexpr std::uint64_t kJpegHeaderWalkLimit = 16u << 20;

}  // namespace tarnwick
