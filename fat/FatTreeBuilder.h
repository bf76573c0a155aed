// The FAT directory-tree builder: turns one FAT12/16/32 volume into a result
// tree. It accepts a boot sector (at the start, or the FAT32 backup at
// start + 6), loads the FAT pair, reads the root directory and then every
// directory reachable from it, breadth first, and makes one node per entry,
// deleted entries included. Existing files get the extents of their FAT
// chain; deleted files, whose chains are gone, are assumed to lie in
// consecutive clusters.
//
// BuildFatTree is the whole build. FATTreeBuilder is its machinery, kept
// public for the full scan, which reads found directories into trees of
// its own (lost-directory mode).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ByteView.h"
#include "fat/FatDirEntry.h"
#include "fat/FatFileProperties.h"
#include "fat/FatTable.h"
#include "scan/ClusterUseBitMap.h"
#include "scan/FileNode.h"
#include "scan/SearchedPartitionInfo.h"

namespace tarnwick {

class IStorageDev;
class IDIRBuildCallback;
class FATBootSector;
struct ScanOptions;

// What a build lists.
struct FatTreeOptions {
  // The file-system node is named "<fileSystemNumber> FAT32" (or FAT12,
  // FAT16): the partition's position, counted from 1.
  int fileSystemNumber = 1;
  // Off: existing files of existing folders are left out (their folders and
  // everything deleted are still listed).
  bool listExistingFiles = true;
  // File types (registry numbers) by the extension of a file's name: when
  // includeTypes is given only files of those types are listed, files of
  // the excludeTypes never are. Folders are not filtered.
  std::optional<std::vector<int>> includeTypes;
  std::optional<std::vector<int>> excludeTypes;
  // Where the contents of deleted files are read to judge their placement
  // (past a device that counts the metadata it could not read); null: the
  // device the tree is built from.
  IStorageDev* contentDevice = nullptr;
};

// Evidence flags of a partition description that BuildFatTree reads
// (CFATSearchedPartitionInfo::evidence): 0x001 / 0x002 a FAT12/16 boot
// sector at the start, 0x004 a FAT32 one, 0x008 the FAT32 backup at start +
// 6, 0x080 use the first FAT copy, 0x200 use the second one.
//
// The description of an existing volume starting at partitionStart: boot
// flags 0x003 (FAT12/16) or 0x00C (FAT32), plus 0x0C0 when the scan option
// useFirstFat is on and 0x300 when useSecondFat is on.
CFATSearchedPartitionInfo MakeFatPartitionInfo(std::uint64_t partitionStart, int fatType, const ScanOptions& options);

// Builds the tree of the FAT volume that partition describes (its
// originalFirstSector is the partition start; its evidence flags say where
// a boot sector may be and which FAT copies may be used). Blocking: run it
// on a worker thread. The result is a CFileSystemNode "<n> FAT32" (or
// FAT12 / FAT16) holding the root directory's content, located at the
// volume's data start with its cluster size, labelled with the root
// directory's label entry. Null when no acceptable boot sector is found, or
// when the callback asked to cancel (-1 from any of its calls; everything
// the build made is freed then). callback may be null.
TreePtr BuildFatTree(IStorageDev& device, const CFATSearchedPartitionInfo& partition, const FatTreeOptions& options,
                     IDIRBuildCallback* callback);

// What a build had to do without.
struct FatBuildReport {
  // Neither FAT copy could be used (unreadable, or failing its tests) though
  // the build was to use them: folders were read as consecutive clusters
  // up to their end mark, and every file is taken as consecutive clusters
  // from its first one.
  bool withoutFatTables = false;
};
// The same, filling report. A boot sector whose FAT copies both fail the
// FAT-header test is then taken as well (BuildFatTree alone refuses it),
// and the volume is read without its tables.
TreePtr BuildFatTree(IStorageDev& device, const CFATSearchedPartitionInfo& partition, const FatTreeOptions& options,
                     IDIRBuildCallback* callback, FatBuildReport* report);

// Boot-sector acceptance: the sector (at partitionStart, or its backup) is
// FAT, its total sectors cover the FATs, and the first sector of the first
// or of the second FAT copy passes the FAT-header test.
bool AcceptFatBootSector(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot);

// Where a FAT volume's parts lie, in absolute sectors.
struct FatVolumeLayout {
  int fatType = 7;
  std::uint64_t partitionStart = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint64_t rootStart = 0;     // FAT12/16: the fixed root directory
  std::uint32_t rootSectors = 0;   // FAT12/16
  std::uint32_t rootCluster = 0;   // FAT32
  std::uint64_t dataStart = 0;     // sector of cluster 2
  std::uint64_t totalSectors = 0;  // of the whole volume, from the boot sector
  std::uint32_t fatSectors = 0;    // one FAT copy
  std::uint32_t reservedSectors = 0;
};
// False when the boot sector is not FAT.
bool ComputeFatLayout(std::uint64_t partitionStart, const FATBootSector& boot, FatVolumeLayout& layout);

class FATTreeBuilder {
 public:
  // Build states.
  static constexpr int kRunning = 0;
  static constexpr int kCancelled = 2;
  // Longest long name kept, in characters; a longer one gives way to the
  // 8.3 name.
  static constexpr std::size_t kMaxLongName = 520;
  // Directories are read in pieces of up to this many sectors.
  static constexpr std::uint32_t kPieceSectors = 128;
  // An unfinished long-name sequence of up to this many bytes is carried
  // into the next piece.
  static constexpr std::size_t kMaxCarriedBytes = 1024;
  // Most entries a folder holds (the format's limit); a folder read
  // without tables ends there.
  static constexpr std::size_t kMaxFolderEntries = 65536;
  // Lost folder parts read as the possible continuation of one folder.
  static constexpr int kMaxMovedTries = 8;
  // A folder holds at most kMaxFolderEntries entries of 32 bytes.
  static constexpr std::uint64_t kMaxDirectoryBytes = kMaxFolderEntries * 32;

  FATTreeBuilder(IStorageDev& device, IDIRBuildCallback* callback);
  FATTreeBuilder(const FATTreeBuilder&) = delete;
  FATTreeBuilder& operator=(const FATTreeBuilder&) = delete;
  ~FATTreeBuilder();

  // What is listed (see FatTreeOptions) and how strictly entries are tested.
  void SetListing(const FatTreeOptions& options);
  void SetEntryChecks(const FatEntryChecks& checks) { checks_ = checks; }

  // Takes the volume's layout and its FAT pair (null: no FAT copy, every
  // cluster answers 0), and sizes the cluster-use
  // bitmap: (partition start + total sectors - data start) / cluster size +
  // 3 clusters, where the volume's end is cut at the device's end (a boot
  // sector may claim any size, and an image may hold only the first part
  // of a card). With rootEnabled off the root directory is not read.
  void Setup(const FatVolumeLayout& layout, std::unique_ptr<CTwoFATTable> fat, bool rootEnabled);
  // Without FAT copies: a folder goes on over the clusters that follow its
  // first one until an entry marks its end (a first byte 0), a cluster
  // begins with an entry that fails the relaxed test or with a "." entry
  // (another folder), or it holds 65536 entries.
  void SetConsecutiveFolders(bool on) { consecutiveFolders_ = on; }
  // The file-system node of the tree: "<number> FAT12/FAT16/FAT32", the
  // directory attribute, first cluster 0, no parent cluster, located at
  // the data start with the cluster size. The builder labels it when it
  // meets a label entry. The caller owns it.
  FileSystemTreePtr MakeRootNode(int number);
  // The node that label entries label, and that the walk starts from.
  void SetRootNode(CFileSystemNode* root) { root_ = root; }

  // Reads the root directory into the root node and then every directory
  // queued meanwhile, breadth first. Ends early when cancelled.
  void WalkTree();
  // Reads the directories queued so far (and those they queue), breadth
  // first, without the root. Ends early when cancelled.
  void WalkQueue();
  // Clusters that begin a folder part without "." and ".." entries, found
  // by the full scan, ascending: where folders whose chain is gone may go
  // on (see ReadDirectory).
  void SetLostParts(std::vector<std::uint32_t> clusters) { lostParts_ = std::move(clusters); }
  // Reads the single cluster into parent in lost-directory mode, unless it
  // was read already or lies outside the volume. True when it was read.
  bool ReadLostCluster(std::uint32_t cluster, CFileNode* parent);
  // The cluster was read as part of a directory.
  bool WasRead(std::uint32_t cluster) const { return visited_.count(cluster) != 0; }
  // Reads the directory whose chain starts at firstCluster into parent. In
  // root mode a directory that begins with "." / ".." is not read; in
  // subdirectory mode one that does not begin with them is not read. Where
  // the chain ends in a free FAT entry (a deleted folder, or a formatted
  // volume whose FAT was cleared) and the last cluster read is full of
  // entries, the clusters after it are read on while each continues the
  // folder (ContinuesFolder) and is free in the FAT; where the next cluster
  // does not, a lost part (SetLostParts) may (MovedContinuation).
  enum class ReadMode { kRoot, kSubdirectory };
  void ReadDirectory(std::uint32_t firstCluster, CFileNode* parent, ReadMode mode);
  // Makes nodes under parent from the entries of buffer. In lost-directory
  // mode parsing stops at the first entry that fails the relaxed test or
  // lies beyond the volume, and labels are not taken. Answers -1 when the
  // directory is to be abandoned (a third dot entry), else the offset at
  // which an unfinished long-name sequence begins, or the buffer's length.
  std::int64_t ParseEntries(ByteView buffer, CFileNode* parent, bool lostDirectory);
  // Removes deleted directories without children, and of two neighbouring
  // small files that are the same file listed twice, the one nearer the
  // head of the list.
  void TidyUp(CFileNode* root);

  // Places again the deleted files of the tree under root whose clusters
  // from the first one on are not all free (see DeletedFilePlacement.h):
  // two files that grew at the same time lie in turns. Needs the FAT pair.
  void PlaceDeletedFiles(CFileNode* root);

  // Drops the FAT pair (the walk is over).
  void ReleaseFatTable() { fat_.reset(); }

  int GetState() const { return state_; }
  bool IsCancelled() const { return state_ == kCancelled; }
  // First cluster -> node of the directory entry that owns it.
  std::map<std::uint32_t, CFileNode*>& DirectoryMap() { return directoryMap_; }
  // Clusters covered by the extent lists made so far (null before Setup).
  const CClusterUseBitMap* ClusterUse() const { return clusterUse_.get(); }
  const FatVolumeLayout& Layout() const { return layout_; }

 private:
  class Progress;
  friend TreePtr BuildFatTree(IStorageDev& device, const CFATSearchedPartitionInfo& partition,
                              const FatTreeOptions& options, IDIRBuildCallback* callback, FatBuildReport* report);

  // The highest first cluster the entries name (until an end entry).
  std::uint32_t HighestNamedCluster(ByteView entries) const;
  // Where a folder whose chain is gone goes on when the cluster after its
  // last one does not continue it: a folder grows once the entries that
  // fill it are written, so the part that follows lies beyond both the
  // folder's last cluster and every cluster its entries name so far. The
  // first of the lost parts (SetLostParts) beyond them that is free in the
  // FAT, continues the folder (ContinuesFolder) and, when a long name was
  // left open (its entries open), begins with its next piece or with the
  // 8.3 entry whose checksum it carries; at most kMaxMovedTries of them are
  // read.
  std::optional<std::uint32_t> MovedContinuation(std::uint32_t last, std::uint32_t highestNamed,
                                                 std::uint32_t folderCluster, ReadMode mode, ByteView open);
  // Some entry of entries marks the end of a folder (first byte 0).
  static bool HasEndEntry(ByteView entries);
  // Whether the cluster's bytes go on with the folder whose first cluster
  // is folderCluster: entries from its first one without a gap (after an
  // end entry only end entries), no "." or ".." entry (which begins another
  // folder), and every live subfolder it lists names this folder in its
  // ".." entry (0 for the root's subfolders).
  bool ContinuesFolder(ByteView cluster, std::uint32_t folderCluster, ReadMode mode);
  // The cluster can be read: a data cluster inside the volume.
  bool IsVolumeCluster(std::uint64_t cluster) const;
  void MakeNode(ByteView buffer, std::size_t from, std::size_t shortEntry, CFileNode* parent,
                std::uint32_t parentCluster, bool lostDirectory);
  // Settles two directory entries that own the same first cluster; false
  // when the new node is dropped.
  bool PlaceDirectory(TreePtr& node, CFileNode* parent, std::uint32_t cluster, bool lostDirectory);
  bool PassesTypeLists(std::u16string_view name) const;
  std::unique_ptr<CFATDataRunList> DeletedFileRuns(std::uint32_t firstCluster, std::int64_t size) const;
  std::unique_ptr<CFATDataRunList> ExistingFileRuns(std::uint32_t firstCluster, std::int64_t size) const;
  void MarkClusters(const IDataRunList& runs);
  bool Poll();
  void Cancel() { state_ = kCancelled; }

  IStorageDev& device_;
  IStorageDev* contentDevice_ = nullptr;
  std::unique_ptr<Progress> progress_;
  FatEntryChecks checks_;
  bool listExistingFiles_ = true;
  std::optional<std::vector<int>> includeTypes_;
  std::optional<std::vector<int>> excludeTypes_;

  FatVolumeLayout layout_;
  std::uint64_t clusterCount_ = 0;  // clusters of the data area that lie on the device
  bool rootEnabled_ = true;
  bool consecutiveFolders_ = false;
  std::unique_ptr<CTwoFATTable> fat_;
  int state_ = kRunning;
  CFileSystemNode* root_ = nullptr;
  std::map<std::uint32_t, CFileNode*> directoryMap_;
  std::unordered_set<std::uint32_t> visited_;
  std::vector<std::uint32_t> lostParts_;
  std::deque<CFileNode*> queue_;
  ClusterBits clusterBits_;
  std::unique_ptr<CClusterUseBitMap> clusterUse_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tarnwick
