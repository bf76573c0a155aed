// Conversions between the engine's UTF-16 text and UTF-8 at the edges
// (terminal, JSON, file names written on Linux).
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);
// Plain ASCII (or Latin-1) bytes widened one to one.
std::u16string Widen(std::string_view text);

}  // namespace tarnwick
