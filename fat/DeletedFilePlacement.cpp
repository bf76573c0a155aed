#include "fat/DeletedFilePlacement.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

namespace tarnwick {

namespace {

constexpr std::uint64_t kFirstCluster = 2;

void AddCluster(std::vector<DataRun>& runs, std::uint64_t cluster) {
  const auto at = static_cast<std::int64_t>(cluster - kFirstCluster);
  if (!runs.empty() && runs.back().start + runs.back().length == at) {
    ++runs.back().length;
    return;
  }
  runs.push_back(DataRun{at, 1});
}

// Clusters held, as disjoint intervals [first, end) by their first cluster.
class HeldClusters {
 public:
  void Add(std::uint64_t first, std::uint64_t end) {
    if (end <= first) return;
    // Joined with every interval it touches or overlaps.
    auto it = intervals_.upper_bound(first);
    if (it != intervals_.begin() && std::prev(it)->second >= first) --it;
    while (it != intervals_.end() && it->first <= end) {
      first = std::min(first, it->first);
      end = std::max(end, it->second);
      it = intervals_.erase(it);
    }
    intervals_.emplace(first, end);
  }
  // The end of the interval holding cluster, or 0 when none holds it.
  std::uint64_t EndHolding(std::uint64_t cluster) const {
    auto it = intervals_.upper_bound(cluster);
    if (it == intervals_.begin()) return 0;
    --it;
    return cluster < it->second ? it->second : 0;
  }
  // Some cluster of [first, end) is held.
  bool Meets(std::uint64_t first, std::uint64_t end) const {
    if (EndHolding(first) != 0) return true;
    const auto it = intervals_.upper_bound(first);
    return it != intervals_.end() && it->first < end;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> intervals_;
};

}  // namespace

std::vector<PlacedFile> PlaceDeletedFiles(const ClusterPlacementInput& input) {
  const std::uint64_t end = kFirstCluster + input.clusterCount;
  std::vector<PlacedFile> placed(input.files.size());
  const auto inside = [&](std::uint64_t c) { return c >= kFirstCluster && c < end; };
  const auto passedOver = [&](std::uint64_t c) {
    return input.passedOver && input.passedOver(static_cast<std::uint32_t>(c));
  };

  // How many entries begin at each cluster.
  std::map<std::uint64_t, int> starts;
  for (const DeletedFileToPlace& f : input.files) ++starts[f.firstCluster];
  for (const std::uint32_t c : input.otherStarts) ++starts[c];
  const auto isStart = [&](std::uint64_t c) { return starts.count(c) != 0; };
  HeldClusters held;
  for (const DataRun& r : input.held)
    if (r.start >= 0 && r.length > 0)
      held.Add(static_cast<std::uint64_t>(r.start) + kFirstCluster,
               static_cast<std::uint64_t>(r.start) + kFirstCluster + static_cast<std::uint64_t>(r.length));

  std::vector<std::size_t> order(input.files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return input.files[a].firstCluster < input.files[b].firstCluster; });
  // A file can be placed from its first cluster only when no other entry
  // begins there and nothing holds it.
  const auto placeable = [&](const DeletedFileToPlace& f) {
    return inside(f.firstCluster) && f.clusters > 0 && starts[f.firstCluster] == 1 &&
           held.EndHolding(f.firstCluster) == 0 && !passedOver(f.firstCluster);
  };

  // The first usable cluster at or after c that begins nothing and is held
  // by nothing; end when there is none within the bound of passed clusters.
  const auto nextUsable = [&](std::uint64_t c, std::uint64_t& passed) {
    while (c < end && passed <= kMaxPassedClusters) {
      if (const std::uint64_t over = held.EndHolding(c); over != 0) {
        passed += over - c;
        c = over;
        continue;
      }
      if (!isStart(c) && !passedOver(c)) return c;
      ++passed;
      ++c;
    }
    return end;
  };
  const auto take = [&](std::size_t n, std::vector<DataRun> runs) {
    for (const DataRun& r : runs)
      held.Add(static_cast<std::uint64_t>(r.start) + kFirstCluster,
               static_cast<std::uint64_t>(r.start + r.length) + kFirstCluster);
    placed[n].runs = std::move(runs);
    placed[n].placed = true;
  };
  PlacementContentCheck* const check = input.check;

  // In one piece where the clusters from the first one on are usable (and
  // end as the file's content ends, where it can be judged).
  for (const std::size_t n : order) {
    const DeletedFileToPlace& f = input.files[n];
    if (!placeable(f) || f.clusters > end - f.firstCluster) continue;
    const std::uint64_t last = f.firstCluster + f.clusters;
    if (held.Meets(f.firstCluster, last)) continue;
    const auto next = starts.upper_bound(f.firstCluster);
    if (next != starts.end() && next->first < last) continue;
    bool fits = true;
    for (std::uint64_t c = f.firstCluster + 1; c < last && fits; ++c) fits = !passedOver(c);
    if (!fits) continue;
    if (check && !check->EndFits(n, f.firstCluster, last - 1)) continue;
    take(n, {DataRun{static_cast<std::int64_t>(f.firstCluster - kFirstCluster), static_cast<std::int64_t>(f.clusters)}});
  }

  // The rest whose content can be judged: from their first cluster, over
  // the next usable clusters that continue it, stepping back where none
  // does.
  const auto search = [&](std::size_t n) {
    const DeletedFileToPlace& f = input.files[n];
    std::vector<std::uint64_t> taken{f.firstCluster};
    std::vector<unsigned> triesAt;  // tries made at the place of each cluster taken after the first
    std::uint64_t passed = 0, tries = 0;
    // The search costs at most a few decodes of the file's own size.
    const std::uint64_t budget = std::min<std::uint64_t>(kMaxContentTries, 2 * f.clusters + 2 * kMaxTriesPerCluster);
    unsigned here = 0;
    std::uint64_t from = f.firstCluster + 1;  // where the next candidate is sought
    // Gives back the cluster taken last and goes on after it; false when
    // only the first is left.
    const auto stepBack = [&] {
      if (taken.size() < 2) return false;
      const std::uint64_t last = taken.back();
      taken.pop_back();
      check->Drop();
      here = triesAt.back();
      triesAt.pop_back();
      from = last + 1;
      return true;
    };
    for (;;) {
      if (taken.size() == f.clusters) {
        if (check->Whole()) break;
        if (!stepBack()) return false;
        continue;
      }
      if (tries >= budget) return false;
      const std::uint64_t c = here < kMaxTriesPerCluster ? nextUsable(from, passed) : end;
      if (c >= end) {
        if (!stepBack()) return false;
        continue;
      }
      ++tries;
      ++here;
      if (check->Append(c)) {
        taken.push_back(c);
        triesAt.push_back(here);
        here = 0;
      }
      from = c + 1;
    }
    std::vector<DataRun> runs;
    for (const std::uint64_t t : taken) AddCluster(runs, t);
    take(n, std::move(runs));
    return true;
  };
  if (check)
    for (const std::size_t n : order) {
      const DeletedFileToPlace& f = input.files[n];
      if (!placed[n].placed && placeable(f) && check->Begin(n, f.firstCluster)) search(n);
    }

  // The others by structure alone: from their first cluster, over the next
  // usable clusters.
  for (const std::size_t n : order) {
    if (placed[n].placed) continue;
    const DeletedFileToPlace& f = input.files[n];
    if (!placeable(f)) continue;
    std::vector<DataRun> runs;
    AddCluster(runs, f.firstCluster);
    std::uint64_t have = 1, passed = 0;
    for (std::uint64_t c = f.firstCluster; have < f.clusters; ++have) {
      c = nextUsable(c + 1, passed);
      if (c >= end) break;
      AddCluster(runs, c);
    }
    if (have < f.clusters) continue;
    take(n, std::move(runs));
  }
  return placed;
}

}  // namespace tarnwick
