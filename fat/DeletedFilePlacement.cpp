#include "fat/DeletedFilePlacement.h"

#include <algorithm>
#include <numeric>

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

}  // namespace

std::vector<PlacedFile> PlaceDeletedFiles(const ClusterPlacementInput& input) {
  const std::uint64_t count = input.free.size();
  std::vector<PlacedFile> placed(input.files.size());
  // What no file may take: clusters that begin an entry, or are held.
  std::vector<bool> starts(count, false), taken(count, false);
  const auto index = [&](std::uint64_t cluster) -> std::int64_t {
    return cluster >= kFirstCluster && cluster - kFirstCluster < count ? static_cast<std::int64_t>(cluster - kFirstCluster)
                                                                        : -1;
  };
  for (const DeletedFileToPlace& f : input.files)
    if (const auto i = index(f.firstCluster); i >= 0) starts[i] = true;
  for (const std::uint32_t c : input.otherStarts)
    if (const auto i = index(c); i >= 0) starts[i] = true;
  for (const std::uint32_t c : input.held)
    if (const auto i = index(c); i >= 0) taken[i] = true;
  const auto usable = [&](std::int64_t i) { return input.free[i] && !taken[i]; };

  std::vector<std::size_t> order(input.files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return input.files[a].firstCluster < input.files[b].firstCluster; });

  // A file begins where two entries begin: the cluster is ambiguous, so
  // neither is placed.
  std::vector<int> sharing(count, 0);
  for (const DeletedFileToPlace& f : input.files)
    if (const auto i = index(f.firstCluster); i >= 0) ++sharing[i];
  for (const std::uint32_t c : input.otherStarts)
    if (const auto i = index(c); i >= 0) ++sharing[i];

  // In one piece where the clusters from the first one on are free.
  for (const std::size_t n : order) {
    const DeletedFileToPlace& f = input.files[n];
    const auto first = index(f.firstCluster);
    if (first < 0 || f.clusters == 0 || sharing[first] != 1 || !usable(first)) continue;
    if (f.clusters > count - static_cast<std::uint64_t>(first)) continue;
    bool fits = true;
    for (std::uint64_t k = 1; k < f.clusters && fits; ++k) {
      const auto i = static_cast<std::int64_t>(first + k);
      fits = usable(i) && !starts[i];
    }
    if (!fits) continue;
    for (std::uint64_t k = 0; k < f.clusters; ++k) {
      taken[first + k] = true;
      AddCluster(placed[n].runs, f.firstCluster + k);
    }
    placed[n].placed = true;
  }

  // The rest from their first cluster, over the next clusters that are
  // free, held by nothing and begin nothing.
  for (const std::size_t n : order) {
    if (placed[n].placed) continue;
    const DeletedFileToPlace& f = input.files[n];
    const auto first = index(f.firstCluster);
    if (first < 0 || f.clusters == 0 || sharing[first] != 1 || !usable(first)) continue;
    std::vector<std::int64_t> mine{first};
    for (std::int64_t i = first + 1; i < static_cast<std::int64_t>(count) && mine.size() < f.clusters; ++i)
      if (usable(i) && !starts[i]) mine.push_back(i);
    if (mine.size() < f.clusters) continue;
    for (const std::int64_t i : mine) {
      taken[i] = true;
      AddCluster(placed[n].runs, static_cast<std::uint64_t>(i) + kFirstCluster);
    }
    placed[n].placed = true;
  }
  return placed;
}

}  // namespace tarnwick
