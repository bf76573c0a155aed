// Where deleted files whose cluster chains were cleared on deletion lie.
// A file system that allocates forward writes two files that grow at the
// same time in turns, so a deleted file need not be contiguous from its
// first cluster. The placement works from what survives: which clusters
// are free, where every file begins, and the clusters still held.
//
// First, every deleted file whose clusters from its first one on are free,
// held by nothing and begin no other file is placed there in one piece.
// Then each remaining file, in the order of its first cluster, takes its
// first cluster and the next clusters that are free, begin no other file
// and are held by no file (placed ones included). A file that cannot be
// completed that way is left out of the answer (the caller keeps its
// contiguous guess).
#pragma once

#include <cstdint>
#include <vector>

#include "scan/DataRunList.h"

namespace tarnwick {

struct DeletedFileToPlace {
  std::uint32_t firstCluster = 0;
  std::uint64_t clusters = 0;  // its size in whole clusters
};

struct ClusterPlacementInput {
  // Cluster numbers run from 2 to 2 + free.size() - 1; free[i] tells
  // whether cluster 2 + i is free in the allocation table.
  std::vector<bool> free;
  std::vector<DeletedFileToPlace> files;
  // First clusters of every other entry (live files, folders of any kind).
  std::vector<std::uint32_t> otherStarts;
  // Clusters held although free in the table (the clusters of deleted
  // folders that were read).
  std::vector<std::uint32_t> held;
};

struct PlacedFile {
  bool placed = false;
  // Runs as (first cluster - 2, length in clusters), joined where adjacent.
  std::vector<DataRun> runs;
};

// One answer per input file, in the input's order.
std::vector<PlacedFile> PlaceDeletedFiles(const ClusterPlacementInput& input);

}  // namespace tarnwick
