// FileAnalyser_mrw: Minolta's MRW camera raws (type 94).
//
// The file is a chain of blocks, each a 4-byte name (a zero byte and three
// letters) and a big-endian 32-bit length of what follows. The first block,
// "\0MRM", holds the others ("\0PRD", "\0TTW", "\0WBG", "\0RIF", "\0PAD");
// the image data begins right after it, at 8 + its length, and runs to the
// end of the file. The PRD block describes the image: firmware version (8),
// then big-endian 16-bit sensor height and width (at 8 and 10 of its data),
// image height and width (12, 14), and the bits of one stored pixel (16;
// 12 when packed, 16 when not).
//
// Match accepts a sector that begins "\0MRM" and whose first inner block has
// a zero byte and three capital letters for its name. Analyse walks the
// inner blocks to PRD; the image data is sensor width x sensor height x bits
// / 8 bytes (the whole stored frame, which is larger than the image; rounded
// up to a byte), so the size is 8 + MRM length + that. It fails when the MRM
// block is longer than 1 MiB, when a block runs past it or no PRD block is
// found, when a dimension or the bits are 0 (or the bits above 16), or when
// the file's last byte cannot be read. A file reaching past the maximal size
// is cut there.
#pragma once

#include <cstdint>

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kMrwType = 94;
// The longest MRM block taken for real (cameras write about 2.5 KiB).
inline constexpr std::uint64_t kMrwMaxHeaderBytes = 1u << 20;

class FileAnalyser_mrw : public IRawFileAnalyser {
 public:
  FileAnalyser_mrw() : IRawFileAnalyser(kMrwType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick
