// A mounted exFAT volume: the checked boot sector, the FAT, the allocation
// bitmap, the up-case table, the label and the directory tree read so far.
// The volume only reads its device.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fat/exfat/ExfatBootSector.h"
#include "fat/exfat/ExfatDirectory.h"

namespace tarnwick {

class IStorageDev;

// Answers of Mount and ReadDirectory.
inline constexpr int kExfatOk = 0;
inline constexpr int kExfatCancelled = -4;  // the caller's poll asked to stop
inline constexpr int kExfatIoError = -5;    // unreadable or not a volume this reader accepts
inline constexpr int kExfatNoMemory = -12;

// Mount options: comma-separated items "name=value" or "name". "umask",
// "dmask" and "fmask" are octal (dmask and fmask default to umask, which
// defaults to the process's file-creation mask); "ro" and "noatime" are
// flags. Unknown items and malformed values are ignored. Nothing in the
// engine depends on these values.
struct ExfatMountOptions {
  std::uint32_t umask = 0;
  std::uint32_t dmask = 0;
  std::uint32_t fmask = 0;
  bool readOnly = false;
  bool noAtime = false;
};
ExfatMountOptions ParseExfatOptions(std::string_view text);

class ExfatVolume {
 public:
  // Asked between the clusters of a directory read; false stops the read.
  using Poll = std::function<bool()>;

  ExfatVolume() = default;
  ExfatVolume(const ExfatVolume&) = delete;
  ExfatVolume& operator=(const ExfatVolume&) = delete;
  ~ExfatVolume() = default;

  // Mounts the volume whose boot sector is at firstSector of device: checks
  // the boot sector and the boot-region checksum, follows the root
  // directory's chain and reads the root (with the allocation bitmap, the
  // up-case table and the label). kExfatOk, kExfatIoError or kExfatNoMemory.
  int Mount(IStorageDev& device, std::uint64_t firstSector, std::string_view options = {});
  // Frees the mount state; the volume can be mounted again.
  void Unmount();
  bool IsMounted() const { return device_ != nullptr; }

  // Reads the entry sets of a directory into its children (replacing any
  // it had). On failure the node is left without children. kExfatOk,
  // kExfatIoError, kExfatNoMemory or kExfatCancelled.
  int ReadDirectory(ExfatNode& node, const Poll& poll = {});

  // Whether ReadDirectory keeps live files as well (off: deleted files and
  // folders only).
  void SetKeepLiveFiles(bool keep) { keepLiveFiles_ = keep; }

  const ExfatBootSector& Boot() const { return boot_; }
  std::uint64_t VolumeLength() const { return boot_.volumeLength; }
  const std::u16string& Label() const { return label_; }
  const ExfatMountOptions& Options() const { return options_; }
  ExfatNode* Root() { return root_.get(); }
  const std::vector<std::uint8_t>& AllocationBitmap() const { return bitmap_; }
  const std::vector<std::uint8_t>& UpcaseTable() const { return upcase_; }
  // The allocation bitmap's bit for a cluster; false without a bitmap or
  // outside it.
  bool IsClusterAllocated(std::uint32_t cluster) const;

  // First 512-byte device sector of the cluster heap (cluster 2).
  std::uint64_t HeapFirstSector() const { return heapFirstSector_; }
  std::uint32_t SectorsPerCluster() const { return boot_.DeviceSectorsPerCluster(); }
  std::uint32_t ClusterSize() const { return boot_.ClusterSize(); }
  // True for the clusters of the heap (2 .. cluster count + 1).
  bool IsHeapCluster(std::uint64_t cluster) const {
    return cluster >= 2 && cluster <= boot_.LastCluster();
  }
  // True when the cluster's first sector lies on the device (any cluster
  // when the device does not know its length).
  bool ClusterStartsOnDevice(std::uint64_t cluster) const;
  // The successor of cluster in the FAT; 0 when the chain ends there: at
  // the end and bad-cluster marks, and at any entry that names no cluster
  // of the heap (the zeroed FAT of a deleted file) or cannot be read.
  std::uint32_t NextCluster(std::uint32_t cluster);
  // The FAT entry of a heap cluster as stored (0: free); nullopt outside
  // the heap or where it cannot be read.
  std::optional<std::uint32_t> FatEntry(std::uint32_t cluster);
  // Walks the chain from first, at most maxClusters clusters, ending early
  // where the chain ends or comes back to a cluster it already took.
  // visit answers false to stop.
  void WalkChain(std::uint32_t first, std::uint64_t maxClusters, const std::function<bool(std::uint32_t)>& visit);

 private:
  int MountChecked(std::uint64_t firstSector);
  bool ReadCluster(std::uint32_t cluster, std::uint8_t* into);
  int ReadTable(const ExfatTableEntry& table, std::vector<std::uint8_t>& into);
  int ReadDirectoryClusters(ExfatNode& node, bool isRoot, const Poll& poll, ExfatDirectoryContent& out);

  IStorageDev* device_ = nullptr;
  std::uint64_t deviceSectors_ = 0;
  std::uint64_t firstSector_ = 0;
  ExfatBootSector boot_;
  std::vector<std::uint8_t> bootSector_;
  std::vector<std::uint8_t> clusterBuffer_;
  std::uint64_t fatFirstSector_ = 0;
  std::uint64_t heapFirstSector_ = 0;
  std::vector<std::uint8_t> bitmap_;
  std::vector<std::uint8_t> upcase_;
  std::u16string label_;
  ExfatMountOptions options_;
  bool keepLiveFiles_ = false;
  std::unique_ptr<ExfatNode> root_;
  // One piece of the FAT, read on demand.
  std::vector<std::uint8_t> fatCache_;
  std::uint64_t fatCacheSector_ = 0;
  bool fatCacheValid_ = false;
  std::bitset<8> fatCacheReadable_;  // which sectors of the cached piece were read
};

// What device enumeration learns from a volume: mounted, then unmounted.
struct ExfatVolumeInfo {
  std::u16string label;
  std::uint64_t volumeLength = 0;  // in the volume's own sectors (boot sector field)
  std::uint64_t sectorCount = 0;   // the same length in 512-byte sectors
};
// True when the volume at firstSector mounts.
bool ProbeExFatVolume(IStorageDev& device, std::uint64_t firstSector, ExfatVolumeInfo& info);

}  // namespace tarnwick
