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
//
// Where a content check is given and it can judge a file (a photograph
// whose decoder tells where its bytes stop being that picture), the
// one-piece guess must end as the file ends (a cheap look at its last
// cluster: a foreign cluster inside the run shifts the end), and in the
// second step every cluster the file takes must continue its content: a
// cluster that breaks the decode is passed over for the next usable one,
// stepping back over clusters taken earlier when no later one continues
// them (a fault is often seen a little after the cluster that holds it).
// Such files are placed before the files judged by structure alone; a file
// whose content finds no placement within the search's budget is placed by
// structure. The work and memory grow with the files and their
// sizes, not with the volume: a search for the next piece looks at most
// kMaxPassedClusters clusters past what the file needs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "scan/DataRunList.h"

namespace tarnwick {

inline constexpr std::uint64_t kMaxPassedClusters = 1u << 20;

struct DeletedFileToPlace {
  std::uint32_t firstCluster = 0;
  std::uint64_t clusters = 0;  // its size in whole clusters
};

// Judges the content of deleted files while they are placed.
class PlacementContentCheck {
 public:
  virtual ~PlacementContentCheck() = default;
  // Starts file n of the input from its first cluster; false when its
  // content cannot be judged (the file is then placed by structure).
  virtual bool Begin(std::size_t file, std::uint64_t firstCluster) = 0;
  // Whether file n, taken in one piece from firstCluster to lastCluster,
  // ends there as its content ends; true when it is not judged so.
  virtual bool EndFits(std::size_t file, std::uint64_t firstCluster, std::uint64_t lastCluster) = 0;
  // Whether cluster continues the clusters taken so far; it is taken when so.
  virtual bool Append(std::uint64_t cluster) = 0;
  // Gives back the cluster taken last.
  virtual void Drop() = 0;
  // Whether the clusters taken make the whole file.
  virtual bool Whole() = 0;
};

// Most clusters tried at one place of a file, and in all per file (also at
// most twice its clusters and twice the tries of one place), by the search
// a content check guides.
inline constexpr unsigned kMaxTriesPerCluster = 64;
inline constexpr std::uint64_t kMaxContentTries = 1u << 14;

struct ClusterPlacementInput {
  // Cluster numbers run from 2 to 2 + clusterCount - 1.
  std::uint64_t clusterCount = 0;
  // Clusters no deleted file takes although no entry holds them (the
  // allocation table's all-ones entries); may be empty.
  std::function<bool(std::uint32_t)> passedOver;
  std::vector<DeletedFileToPlace> files;
  // First clusters of every other entry (live files, folders of any kind).
  std::vector<std::uint32_t> otherStarts;
  // Clusters that other entries hold (live files' extents, the clusters of
  // folders that were read), as runs of (first cluster - 2, length).
  std::vector<DataRun> held;
  // May be null: structure alone.
  PlacementContentCheck* check = nullptr;
};

struct PlacedFile {
  bool placed = false;
  // Runs as (first cluster - 2, length in clusters), joined where adjacent.
  std::vector<DataRun> runs;
};

// One answer per input file, in the input's order.
std::vector<PlacedFile> PlaceDeletedFiles(const ClusterPlacementInput& input);

}  // namespace tarnwick
