#include "scan/FileProperties.h"

namespace tarnwick {

std::size_t CutLength(std::u16string_view text, std::size_t maxLength) {
  if (text.size() <= maxLength) return text.size();
  std::size_t n = maxLength;
  // Keep a pair whole: drop a high surrogate whose low half would be cut off.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return n;
}

CMyFileProperties::CMyFileProperties(std::u16string_view name, std::uint16_t attributes)
    : CFilePropertiesBase(attributes, 0) {
  SetName(name);
}

}  // namespace tarnwick
