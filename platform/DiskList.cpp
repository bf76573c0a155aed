/*
 * Turns the entries of a sysfs block folder into a sorted list of whole disks. Each entry's name
 * goes through DiskFamilyOf, which drops partitions and unlisted devices; its size text is then
 * parsed into a byte count, and what remains is sorted by family rank and DiskNameLess. An entry
 * that fails a step is skipped, so the caller sees a shorter list rather than an error code. No
 * state is kept between calls.
 */
#include "platform/DiskList.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/ByteView.h"
#include "platform/Sysfs.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Length of the run of characters matching pred from pos.
template <typename Pred>
std::size_t RunLength(std::string_view s, std::size_t pos, Pred pred) {
  std::size_t n = 0;
  while (pos + n < s.size() && pred(s[pos + n])) ++n;
  return n;
}

// prefix, then one run of the given class, then the end of the name.
template <typename Pred>
bool PrefixThenRun(std::string_view name, std::string_view prefix, Pred pred) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  const std::size_t run = RunLength(name, prefix.size(), pred);
  return run > 0 && prefix.size() + run == name.size();
}

// nvme<digits>n<digits> (not nvme0c0n1, the hidden path of a multipath namespace).
bool IsNvmeNamespace(std::string_view name) {
  if (name.substr(0, 4) != "nvme") return false;
  const std::size_t ctrl = RunLength(name, 4, IsDigit);
  // The bounds test must come before name[4 + ctrl]. For nvme0n1, ctrl is 1 and name[5] is 'n', so
  // the prefix below is nvme0n and the rest must be digits; nvme0n1p2 fails there at the p.
  if (ctrl == 0 || 4 + ctrl >= name.size() || name[4 + ctrl] != 'n') return false;
  return PrefixThenRun(name, name.substr(0, 5 + ctrl), IsDigit);
}

}  // namespace

int DiskFamilyOf(const std::string& name) {
  if (PrefixThenRun(name, "sd", IsLower)) return 0;
  if (IsNvmeNamespace(name)) return 1;
  if (PrefixThenRun(name, "mmcblk", IsDigit)) return 2;
  if (PrefixThenRun(name, "vd", IsLower)) return 3;
  if (PrefixThenRun(name, "loop", IsDigit)) return 4;
  return -1;
}

bool DiskNameLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitsA = IsDigit(a[i]);
    const bool digitsB = IsDigit(b[j]);
    const std::size_t runA = RunLength(a, i, [&](char c) { return IsDigit(c) == digitsA; });
    const std::size_t runB = RunLength(b, j, [&](char c) { return IsDigit(c) == digitsB; });
    std::string_view partA(a.data() + i, runA), partB(b.data() + j, runB);
    if (digitsA != digitsB) return digitsA;  // a number sorts before letters
    if (digitsA) {
      // Compare as numbers without converting: drop leading zeros, then the
      // longer run is the larger number.
      while (partA.size() > 1 && partA.front() == '0') partA.remove_prefix(1);
      while (partB.size() > 1 && partB.front() == '0') partB.remove_prefix(1);
    }
    // With zeros gone, loop2 against loop10 compares lengths 1 and 2, so loop2 comes first. The
    // same test on letters puts sdz (3) before sdaa (4).
    if (partA.size() != partB.size()) return partA.size() < partB.size();
    if (partA != partB) return partA < partB;
    i += runA;
    j += runB;
  }
  // At least one name has run out here, and it sorts first if the other has text left. Names that
  // differ only in leading zeros are equivalent: neither is less.
  return a.size() - i < b.size() - j;
}

std::vector<WholeDiskEntry> ListWholeDisksIn(const fs::path& sysBlockDir, const std::string& devDir) {
  struct Found {
    int family;
    WholeDiskEntry entry;
  };
  std::vector<Found> found;
  std::error_code ec;
  // An error opening or advancing the iterator ends the loop, and the entries found until then are
  // still returned.
  for (fs::directory_iterator it(sysBlockDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int family = DiskFamilyOf(name);
    if (family < 0) continue;
    const std::optional<std::string> sizeText = ReadSysfsText(it->path() / "size");
    if (!sizeText || sizeText->empty()) continue;
    // The kernel gives the size in 512-byte units whatever the sector size.
    std::uint64_t units = 0;
    bool valid = true;
    for (char c : *sizeText) {
      const std::optional<std::uint64_t> next =
          IsDigit(c) ? CheckedMul(units, 10) : std::nullopt;
      const std::optional<std::uint64_t> sum =
          next ? CheckedAdd(*next, static_cast<std::uint64_t>(c - '0')) : std::nullopt;
      // A non-digit or a value past 64 bits leaves sum empty, which drops the entry.
      if (!sum) {
        valid = false;
        break;
      }
      units = *sum;
    }
    const std::optional<std::uint64_t> bytes = valid ? CheckedMul(units, 512) : std::nullopt;
    // 8 units give 4096 bytes; 2^55 units would need 2^64 bytes and are dropped as overflow. A
    // loop device with no file attached reports 0 and is left out.
    if (!bytes || *bytes == 0) continue;
    found.push_back({family, {devDir + "/" + name, name, *bytes}});
  }
  std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
    if (x.family != y.family) return x.family < y.family;
    return DiskNameLess(x.entry.sysName, y.entry.sysName);
  });
  std::vector<WholeDiskEntry> disks;
  disks.reserve(found.size());
  for (Found& f : found) disks.push_back(std::move(f.entry));
  return disks;
}

std::vector<WholeDiskEntry> ListWholeDisks() { return ListWholeDisksIn("/sys/block", "/dev"); }

}  // namespace tarnwick::platform
