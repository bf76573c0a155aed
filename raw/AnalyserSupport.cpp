#include "raw/AnalyserSupport.h"

#include <algorithm>
#include <cstring>

#include "raw/RawByteReader.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanOptions.h"

namespace tarnwick {

std::uint64_t MaxRawFileSize() {
  const std::int64_t max = GetScanOptions().maxRawFileSize;
  return max > 0 ? static_cast<std::uint64_t>(max) : 0;
}

void ReadForward(RawByteReader& reader, std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(count);
  while (out.size() < count) {
    const auto at = CheckedAdd(offset, out.size());
    if (!at) break;
    const ByteView view = reader.At(*at, 1);
    if (view.empty()) break;
    const std::size_t take = std::min(view.size(), count - out.size());
    out.insert(out.end(), view.data(), view.data() + take);
  }
}

bool FindEndMarker(CRawFileInfo& record, IStorageDev& device, std::span<const std::uint8_t> marker,
                   std::optional<std::uint64_t> limit) {
  const std::uint64_t bound = limit ? *limit : MaxRawFileSize();
  if (marker.empty()) return false;
  RawByteReader reader(device, record.startSector);
  std::uint64_t o = 0;
  while (o < bound) {
    // The view reaches at least to the window's end; positions whose marker
    // lies wholly inside it are tested here, the rest after a reload.
    const ByteView view = reader.At(o, marker.size());
    if (view.empty()) return false;
    std::size_t span = view.size() - marker.size() + 1;
    if (bound - o < span) span = static_cast<std::size_t>(bound - o);
    const std::uint8_t* bytes = view.data();
    std::size_t j = 0;
    while (j < span) {
      const void* hit = std::memchr(bytes + j, marker[0], span - j);
      if (!hit) break;
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
      if (std::memcmp(bytes + j, marker.data(), marker.size()) == 0) {
        record.size = o + j + marker.size();
        return true;
      }
      ++j;
    }
    o += span;
  }
  record.size = o;
  return true;
}

bool FindEndMarker(CRawFileInfo& record, IStorageDev& device, const char* asciiMarker,
                   std::optional<std::uint64_t> limit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(asciiMarker);
  return FindEndMarker(record, device, std::span<const std::uint8_t>(bytes, std::strlen(asciiMarker)), limit);
}

bool EqualsNoCase(const ByteView& view, std::size_t offset, const char* ascii) {
  const std::size_t n = std::strlen(ascii);
  if (!view.Has(offset, n)) return false;
  auto lower = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < n; ++i)
    if (lower(*view.u8(offset + i)) != lower(static_cast<std::uint8_t>(ascii[i]))) return false;
  return true;
}

}  // namespace tarnwick
