/*
 * Turns the text of a rescue map into sorted, disjoint byte ranges and lets them decide which
 * sector reads may reach the device. Loading bounds the file size, reads the whole text and hands
 * it to the parser, which checks each line before it builds the ranges. The range lookup is a
 * binary search, so it depends on the order and the joining that the parser establishes. The
 * device converts sectors to bytes, asks the lookup, and passes on only reads that are covered in
 * full.
 */
#include "storage/RescueMap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/ByteView.h"

namespace tarnwick {

namespace {

constexpr std::uint64_t kMaxMapFileBytes = 64u << 20;

// Splits a line into its blank-separated fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // Trailing blanks leave i equal to start, so no empty field is stored and a caller may read
    // fields[0][0] once it knows the list is not empty.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A number in hexadecimal with "0x" or in decimal; false on anything else
// or on overflow.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  unsigned base = 10;
  // A bare "0x" is too short to count as a prefix, so it is read as decimal and fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Both steps are checked, so a value past 64 bits fails instead of wrapping. For "0x1F", value
    // goes 0, 1, then 1 * 16 + 15 = 31.
    const auto shifted = CheckedMul(value, base);
    const auto next = shifted ? CheckedAdd(*shifted, digit) : std::nullopt;
    if (!next) return false;
    value = *next;
  }
  return true;
}

bool IsStatus(std::string_view s) { return s.size() == 1 && std::strchr("?*/-+", s[0]) != nullptr; }

}  // namespace

bool RescueMap::IsRescued(std::uint64_t first, std::uint64_t length) const {
  if (length == 0) return true;
  const auto end = CheckedAdd(first, length);
  if (!end) return false;
  // The last range that starts at or before first.
  auto it = std::upper_bound(rescued.begin(), rescued.end(), first,
                             [](std::uint64_t value, const auto& range) { return value < range.first; });
  if (it == rescued.begin()) return false;
  --it;
  // One range has to hold the whole span. With [0, 1024) and [2048, 4096), a query for 512 + 1024
  // ends at 1536, past 1024, and fails.
  return *end <= it->second;
}

bool ParseRescueMap(std::string_view text, RescueMap& map, std::string& error) {
  // Areas are gathered separately and stored only after every line has passed, so a failed parse
  // leaves the map empty.
  map.rescued.clear();
  bool statusSeen = false;
  std::size_t lineNumber = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++lineNumber;
    const auto fields = Fields(line);
    if (fields.empty() || fields[0][0] == '#') continue;
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    // Position alone tells the status line apart, since with its optional third field it can look
    // just like an area line.
    if (!statusSeen) {
      // The status line: where the imaging tool stood and what it did.
      if (fields.size() < 2 || fields.size() > 3 || !ParseNumber(fields[0], pos) || fields[1].size() != 1) {
        error = "line " + std::to_string(lineNumber) + ": expected the status line \"POS STATUS [PASS]\"";
        return false;
      }
      statusSeen = true;
      continue;
    }
    if (fields.size() != 3 || !ParseNumber(fields[0], pos) || !ParseNumber(fields[1], size) || !IsStatus(fields[2])) {
      error = "line " + std::to_string(lineNumber) + ": expected \"POS SIZE STATUS\" with STATUS one of ?*/-+";
      return false;
    }
    if (!CheckedAdd(pos, size)) {
      error = "line " + std::to_string(lineNumber) + ": the area runs past the largest offset";
      return false;
    }
    if (fields[2][0] == '+' && size > 0) areas.emplace_back(pos, pos + size);
  }
  if (!statusSeen) {
    error = "no status line: not a rescue map";
    return false;
  }
  std::sort(areas.begin(), areas.end());
  for (const auto& area : areas) {
    // Sorting lets each area be compared with the last range only. [0, 512) and [512, 1024) join
    // into [0, 1024); the max keeps a long range from shrinking when a shorter area lies inside
    // it.
    if (!map.rescued.empty() && area.first <= map.rescued.back().second) {
      map.rescued.back().second = std::max(map.rescued.back().second, area.second);
    } else {
      map.rescued.push_back(area);
    }
  }
  return true;
}

bool LoadRescueMap(const std::filesystem::path& path, RescueMap& map, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot open rescue map '" + path.string() + "': " + ec.message();
    return false;
  }
  if (size > kMaxMapFileBytes) {
    error = "the rescue map '" + path.string() + "' is larger than 64 MiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open rescue map '" + path.string() + "': " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (!ParseRescueMap(text.str(), map, why)) {
    error = "'" + path.string() + "' is not a rescue map: " + why;
    return false;
  }
  return true;
}

bool CRescueMapDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  const auto first = CheckedMul(firstSector, kSectorSize);
  const auto length = CheckedMul(count, kSectorSize);
  // The request succeeds or fails as a whole: sectors 3 and 4 are bytes 1536 to 2560, so a range
  // ending at 2048 refuses both.
  if (!first || !length || !map_.IsRescued(*first, *length)) return false;
  return inner_->ReadSectors(buffer, firstSector, count);
}

}  // namespace tarnwick
