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

namespace {

std::uint8_t LowerAscii(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c - 'A' + 'a') : c; }
std::uint8_t UpperAscii(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c; }

bool SameBytes(const std::uint8_t* a, std::span<const std::uint8_t> marker, bool anyCase) {
  if (!anyCase) return std::memcmp(a, marker.data(), marker.size()) == 0;
  for (std::size_t i = 0; i < marker.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(marker[i])) return false;
  return true;
}

bool FindMarker(CRawFileInfo& record, IStorageDev& device, std::span<const std::uint8_t> marker,
                std::optional<std::uint64_t> limit, bool anyCase) {
  const std::uint64_t bound = limit ? *limit : MaxRawFileSize();
  if (marker.empty()) return false;
  // With letters of any case the first byte is looked for in both cases.
  const std::uint8_t first = anyCase ? LowerAscii(marker[0]) : marker[0];
  const std::uint8_t other = anyCase ? UpperAscii(marker[0]) : marker[0];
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
      const void* hit = std::memchr(bytes + j, first, span - j);
      if (other != first) {
        const void* hit2 = std::memchr(bytes + j, other, span - j);
        if (!hit || (hit2 && hit2 < hit)) hit = hit2;
      }
      if (!hit) break;
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
      if (SameBytes(bytes + j, marker, anyCase)) {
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

std::span<const std::uint8_t> AsciiBytes(const char* ascii) {
  return {reinterpret_cast<const std::uint8_t*>(ascii), std::strlen(ascii)};
}

}  // namespace

bool FindEndMarker(CRawFileInfo& record, IStorageDev& device, std::span<const std::uint8_t> marker,
                   std::optional<std::uint64_t> limit) {
  return FindMarker(record, device, marker, limit, false);
}

bool FindEndMarker(CRawFileInfo& record, IStorageDev& device, const char* asciiMarker,
                   std::optional<std::uint64_t> limit) {
  return FindMarker(record, device, AsciiBytes(asciiMarker), limit, false);
}

bool FindEndMarkerAnyCase(CRawFileInfo& record, IStorageDev& device, const char* asciiMarker,
                          std::optional<std::uint64_t> limit) {
  return FindMarker(record, device, AsciiBytes(asciiMarker), limit, true);
}

bool EqualsNoCase(const ByteView& view, std::size_t offset, const char* ascii) {
  const std::size_t n = std::strlen(ascii);
  if (!view.Has(offset, n)) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (LowerAscii(*view.u8(offset + i)) != LowerAscii(static_cast<std::uint8_t>(ascii[i]))) return false;
  return true;
}

}  // namespace tarnwick
