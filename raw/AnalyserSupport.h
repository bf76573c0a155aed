// What the analysers of every family share: the bound of their forward
// searches, reads of more than one window's worth of bytes, and the search
// for an end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/ByteView.h"

namespace tarnwick {

class CRawFileInfo;
class IStorageDev;
class RawByteReader;

// The size given to a file whose end an analyser cannot find, and the bound
// of every forward search: the scan option "Maximal file size" (0 when the
// option is negative).
std::uint64_t MaxRawFileSize();

// Copies up to count bytes from offset into out (resized to what was read):
// fewer when the file's stretch becomes unreadable or the device ends. Reads
// across window boundaries; count is bounded by the caller.
void ReadForward(RawByteReader& reader, std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out);

// Walks byte offsets O = 0, 1, 2 ... from the file's start. When O reaches
// the limit (limit, else the maximal size) the size is O and the search
// succeeds; when the marker's bytes at O cannot be read the search fails;
// where they equal the marker the size is O + marker length and the search
// succeeds. The record's size is set on success.
bool FindEndMarker(CRawFileInfo& record, IStorageDev& device, std::span<const std::uint8_t> marker,
                   std::optional<std::uint64_t> limit = std::nullopt);
bool FindEndMarker(CRawFileInfo& record, IStorageDev& device, const char* asciiMarker,
                   std::optional<std::uint64_t> limit = std::nullopt);
// The same, letters of the marker matching in either case.
bool FindEndMarkerAnyCase(CRawFileInfo& record, IStorageDev& device, const char* asciiMarker,
                          std::optional<std::uint64_t> limit = std::nullopt);

// Whether the bytes at offset equal ascii, letters compared without regard
// to case.
bool EqualsNoCase(const ByteView& view, std::size_t offset, const char* ascii);

}  // namespace tarnwick
