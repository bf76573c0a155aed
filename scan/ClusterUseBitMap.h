// Cluster-use bitmap: one bit per cluster of a partition, set for every
// cluster that a file of a rebuilt tree occupies. Carved files are added to
// the tree only where IsClusterUsed answers false.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick {

class CFileNode;
class IDataRunList;

class IIsClusterUsed {
 public:
  IIsClusterUsed() = default;
  IIsClusterUsed(const IIsClusterUsed&) = default;
  IIsClusterUsed& operator=(const IIsClusterUsed&) = default;
  virtual ~IIsClusterUsed() = default;
  // True when the cluster holding the absolute sector is in use, or when the
  // sector lies outside the partition.
  virtual bool IsClusterUsed(std::uint64_t sector) const = 0;
};

// Packed bits, 64 clusters per word, cluster c at bit c % 64 of word c / 64.
using ClusterBits = std::vector<std::uint64_t>;

class CClusterUseBitMap : public IIsClusterUsed {
 public:
  // The bits stay the caller's and must outlive the map. Clusters beyond
  // what the vector holds count as outside the partition.
  CClusterUseBitMap(ClusterBits& bits, std::uint64_t firstSector, std::uint32_t sectorsPerCluster,
                    std::int64_t clusterCount);

  bool IsClusterUsed(std::uint64_t sector) const override;

  // Sets the bit of cluster; negative clusters (sparse runs) and clusters
  // beyond the partition are ignored.
  void MarkCluster(std::int64_t cluster);
  // Marks the cluster of an absolute sector, and the next one as well with
  // 1-sector clusters (a file record spans two sectors). Sectors before the
  // partition are ignored.
  void MarkSectorCluster(std::uint64_t sector);
  // Marks what an extent list of a file of size bytes occupies: for a
  // resident list the cluster of its file record; otherwise the clusters of
  // the runs, in order, until they hold size bytes.
  void MarkRuns(const IDataRunList& runs, std::int64_t size);

  bool IsMarked(std::int64_t cluster) const;
  std::uint64_t GetFirstSector() const { return firstSector_; }
  std::uint32_t GetSectorsPerCluster() const { return sectorsPerCluster_; }
  std::int64_t GetClusterCount() const { return clusterCount_; }

 private:
  ClusterBits* bits_;
  std::uint64_t firstSector_;
  std::uint32_t sectorsPerCluster_;
  std::int64_t clusterCount_;
};

// Sizes bits to clusterCount zero bits and marks every cluster used by the
// tree under root (a file-system node: its location gives the partition's
// first sector and cluster size). Null when root is null, has no usable
// location, or the bits cannot be allocated. bits must outlive the map.
std::unique_ptr<CClusterUseBitMap> BuildClusterUseBitMap(CFileNode* root, ClusterBits& bits,
                                                         std::int64_t clusterCount);

}  // namespace tarnwick
