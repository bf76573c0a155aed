// CarveVerdict: how whole a carved photograph is.
//
// intact: the JPEG decodes to its last block and its end marker, carved as
// one piece; reassembled: the same, from pieces put together after the
// scan; damaged: the decode stops before the last block (the per cent of
// the blocks that decoded is kept). A damaged photograph is never called
// intact. Other types are not checked.
//
// Sequential frames are judged by the JPEG validator; progressive and
// other frames by a full decode with libjpeg-turbo, where any warning of
// corrupt data makes the photograph damaged (its per cent is then that of
// the bytes read before the first warning).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteView.h"

namespace tarnwick {

class CFileNode;
class IStorageDev;

enum class CarveVerdictKind : std::uint8_t { kNotChecked, kIntact, kReassembled, kDamaged };

struct CarveVerdict {
  CarveVerdictKind kind = CarveVerdictKind::kNotChecked;
  unsigned pieces = 1;  // kReassembled: how many pieces
  int percent = 0;      // kDamaged: per cent of the blocks that decode
  friend bool operator==(const CarveVerdict&, const CarveVerdict&) = default;
};

// The verdict of the bytes of one JPEG in `pieces` pieces.
CarveVerdict JudgeJpeg(ByteView bytes, unsigned pieces = 1);

// The verdict of a carved file of the result tree: its runs are read from
// device (the scanned device, absolute sectors). Files that are not carved
// JPEGs, and carved files larger than kMaxJudgedBytes, are not checked.
CarveVerdict JudgeCarvedFile(IStorageDev& device, const CFileNode& node);
inline constexpr std::uint64_t kMaxJudgedBytes = 256u << 20;

// "intact", "reassembled", "damaged", "not checked".
std::string_view VerdictWord(CarveVerdictKind kind);
// The word of a name given to --verdict; nullopt for another word.
std::optional<CarveVerdictKind> VerdictFromWord(std::string_view word);

}  // namespace tarnwick
