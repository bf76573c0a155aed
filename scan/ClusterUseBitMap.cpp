/*
 * Records which clusters of a partition the files of a rebuilt tree occupy, so that a sector can
 * be tested for use. BuildClusterUseBitMap sizes the caller's bit vector, then walks the tree and
 * hands each node's extent list and file record sector to the marking methods. MarkRuns works in
 * clusters and MarkSectorCluster in absolute sectors, and both end in MarkCluster, which sets the
 * bit. The map keeps only a pointer to the vector, so the vector must not shrink while the map is
 * in use. Outside the partition marks are dropped, while IsClusterUsed answers true.
 */
#include "scan/ClusterUseBitMap.h"

#include <algorithm>
#include <deque>
#include <new>

#include "scan/DataRunList.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick {

CClusterUseBitMap::CClusterUseBitMap(ClusterBits& bits, std::uint64_t firstSector, std::uint32_t sectorsPerCluster,
                                     std::int64_t clusterCount)
    : bits_(&bits), firstSector_(firstSector), sectorsPerCluster_(sectorsPerCluster) {
  const std::uint64_t capacity = static_cast<std::uint64_t>(bits.size()) * 64;
  std::int64_t count = clusterCount < 0 ? 0 : clusterCount;
  // The count is cut to what the vector can hold, so that a test against clusterCount_ alone keeps
  // later indexes inside it: 2 words with a count of 200 give 128 clusters.
  if (static_cast<std::uint64_t>(count) > capacity) count = static_cast<std::int64_t>(capacity);
  clusterCount_ = count;
}

bool CClusterUseBitMap::IsMarked(std::int64_t cluster) const {
  if (cluster < 0 || cluster >= clusterCount_) return false;
  const auto c = static_cast<std::uint64_t>(cluster);
  return ((*bits_)[c / 64] >> (c % 64)) & 1U;
}

bool CClusterUseBitMap::IsClusterUsed(std::uint64_t sector) const {
  if (sector < firstSector_ || sectorsPerCluster_ == 0) return true;
  // With a first sector of 2048 and 8 sectors per cluster, sector 2070 gives 22 / 8, which is
  // cluster 2.
  const std::uint64_t c = (sector - firstSector_) / sectorsPerCluster_;
  if (c >= static_cast<std::uint64_t>(clusterCount_)) return true;
  return IsMarked(static_cast<std::int64_t>(c));
}

void CClusterUseBitMap::MarkCluster(std::int64_t cluster) {
  if (cluster < 0 || cluster >= clusterCount_) return;
  const auto c = static_cast<std::uint64_t>(cluster);
  (*bits_)[c / 64] |= std::uint64_t{1} << (c % 64);
}

void CClusterUseBitMap::MarkSectorCluster(std::uint64_t sector) {
  if (sector < firstSector_ || sectorsPerCluster_ == 0) return;
  const std::uint64_t c = (sector - firstSector_) / sectorsPerCluster_;
  if (c >= static_cast<std::uint64_t>(clusterCount_)) return;
  MarkCluster(static_cast<std::int64_t>(c));
  if (sectorsPerCluster_ == 1) MarkCluster(static_cast<std::int64_t>(c) + 1);
}

void CClusterUseBitMap::MarkRuns(const IDataRunList& runs, std::int64_t size) {
  const std::vector<DataRun>& list = runs.Runs();
  // A resident run starts at a sector, not a cluster, so it must not reach the cluster loop below.
  if (runs.IsResident() || runs.GetResidentOffset() != 0) {
    if (!list.empty() && list.front().start >= 0) MarkSectorCluster(static_cast<std::uint64_t>(list.front().start));
    return;
  }
  if (sectorsPerCluster_ == 0) return;
  const std::int64_t clusterBytes = static_cast<std::int64_t>(sectorsPerCluster_) * 512;
  // Bytes covered so far. Every cluster walked counts, the first one
  // always; the walk stops once the clusters hold the whole size. Sparse runs
  // mark nothing but their clusters still count toward the size.
  std::int64_t covered = 0;
  bool first = true;
  for (const DataRun& run : list) {
    if (run.length <= 0) continue;
    const std::int64_t remaining = size - covered;
    std::int64_t needed = 1;
    // Rounds up without adding to remaining first, which could overflow for a huge size. With
    // 4096-byte clusters and 10000 bytes, runs of 2 and 5 clusters mark both clusters of the
    // first; 1808 bytes remain, so 1 of the second.
    if (remaining > 0) needed = remaining / clusterBytes + (remaining % clusterBytes != 0 ? 1 : 0);
    if (remaining <= 0 && !first) return;
    first = false;
    const std::int64_t walked = std::min(run.length, needed);
    if (run.start >= 0 && run.start < clusterCount_) {
      // Only the part inside the partition can hold bits.
      const std::int64_t end = std::min(clusterCount_ - run.start, walked);
      for (std::int64_t i = 0; i < end; ++i) MarkCluster(run.start + i);
    }
    if (walked >= needed) return;  // the size is reached
    // Here walked is below needed, so the product stays under remaining and covered cannot pass
    // size.
    covered += walked * clusterBytes;
  }
}

std::unique_ptr<CClusterUseBitMap> BuildClusterUseBitMap(CFileNode* root, ClusterBits& bits,
                                                         std::int64_t clusterCount) {
  if (!root) return nullptr;
  std::uint64_t firstSector = 0;
  int sectorsPerCluster = 0;
  if (!root->GetPartitionLocation(firstSector, sectorsPerCluster) || sectorsPerCluster <= 0) return nullptr;
  const std::uint64_t count = clusterCount < 0 ? 0 : static_cast<std::uint64_t>(clusterCount);
  try {
    bits.assign(count / 64 + (count % 64 != 0 ? 1 : 0), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
  auto map = std::make_unique<CClusterUseBitMap>(bits, firstSector, static_cast<std::uint32_t>(sectorsPerCluster),
                                                 static_cast<std::int64_t>(count));

  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* node = queue.front();
    queue.pop_front();
    for (CFileNode* c = node->firstChild; c; c = c->nextSibling) queue.push_back(c);
    const IFileProperties* p = node->properties;
    if (!p) continue;
    if (const IDataRunList* runs = p->GetDataRunList()) map->MarkRuns(*runs, p->GetSize());
    std::uint64_t recordSector = 0;
    // The file record takes up disk space of its own, wherever the file's data lies.
    if (p->GetRecordSector(recordSector)) map->MarkSectorCluster(recordSector);
  }
  return map;
}

}  // namespace tarnwick
