#include "storage/ReadFaultCounter.h"

#include <algorithm>
#include <limits>

namespace tarnwick {

bool CReadFaultCounterDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  const bool ok = inner_.ReadSectors(buffer, firstSector, count);
  if (count == 0) return ok;
  // A read that runs past the end of the sector numbers is cut there: only
  // real sector numbers are kept.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - firstSector;
  const std::uint64_t end = firstSector + std::min(count, room);
  if (end > firstSector) Mark(firstSector, end, !ok);
  return ok;
}

void CReadFaultCounterDev::Mark(std::uint64_t first, std::uint64_t end, bool unreadable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!unreadable && runs_.empty()) return;
  // Take out every run that overlaps or touches [first, end), keeping the
  // parts that lie outside it, then put the union back when unreadable.
  std::uint64_t mergedFirst = first;
  std::uint64_t mergedEnd = end;
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin()) {
    auto before = std::prev(it);
    if (before->second >= first) it = before;
  }
  while (it != runs_.end() && it->first <= end) {
    const std::uint64_t runFirst = it->first;
    const std::uint64_t runEnd = it->second;
    sectors_ -= runEnd - runFirst;
    it = runs_.erase(it);
    if (unreadable) {
      mergedFirst = std::min(mergedFirst, runFirst);
      mergedEnd = std::max(mergedEnd, runEnd);
      continue;
    }
    // Read now: only what lies outside [first, end) stays unreadable.
    if (runFirst < first) {
      runs_.emplace(runFirst, first);
      sectors_ += first - runFirst;
    }
    if (runEnd > end) {
      it = runs_.emplace(end, runEnd).first;
      sectors_ += runEnd - end;
      ++it;
    }
  }
  if (unreadable) {
    runs_.emplace(mergedFirst, mergedEnd);
    sectors_ += mergedEnd - mergedFirst;
  }
}

std::uint64_t CReadFaultCounterDev::UnreadableSectors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sectors_;
}

std::size_t CReadFaultCounterDev::UnreadableRuns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_.size();
}

}  // namespace tarnwick
