// exFAT directories: the node kept for one entry set, and the parser that
// turns the 32-byte entries of a directory, in order, into nodes and volume
// entries (allocation bitmap, up-case table, label). The parser takes bytes
// only; the volume feeds it cluster by cluster.
//
// What is kept: a set whose file entry is deleted (any kind), or a live
// directory. Live files are passed over unless the settings ask for them. In a deleted directory every entry
// counts as deleted. An entry of type 0 abandons a set in progress and the
// walk goes on to the end of the directory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteView.h"

namespace tarnwick {

// One kept entry set, and the directory tree of a mount.
struct ExfatNode {
  ExfatNode() = default;
  ExfatNode(const ExfatNode&) = delete;
  ExfatNode& operator=(const ExfatNode&) = delete;
  // Frees the subtree without recursing, however deep it is.
  ~ExfatNode();

  std::uint32_t firstCluster = 0;
  std::uint64_t dataLength = 0;
  std::uint16_t attributes = 0;
  // DOS halves of the exFAT timestamps.
  std::uint16_t createDate = 0, createTime = 0;
  std::uint16_t modifyDate = 0, modifyTime = 0;
  std::uint16_t accessDate = 0, accessTime = 0;
  bool contentsRead = false;
  bool noFatChain = false;
  bool deleted = false;
  std::u16string name;

  ExfatNode* parent = nullptr;
  // In directory order.
  std::vector<std::unique_ptr<ExfatNode>> children;

  bool IsDirectory() const;
};

// Location of the allocation bitmap or the up-case table.
struct ExfatTableEntry {
  std::uint8_t flags = 0;
  std::uint32_t firstCluster = 0;
  std::uint64_t dataLength = 0;
};

struct ExfatDirectoryContent {
  std::vector<std::unique_ptr<ExfatNode>> nodes;
  // Only read in the root directory.
  std::vector<ExfatTableEntry> bitmaps;
  std::optional<ExfatTableEntry> upcase;
  std::optional<std::u16string> label;
  // A bitmap, up-case or label entry broke its rules; the volume is not
  // mounted then.
  bool badVolumeEntry = false;
};

class ExfatDirectoryParser {
 public:
  struct Settings {
    std::uint32_t clusterSize = 0;   // a directory's length must be a multiple of it
    std::uint32_t clusterCount = 0;  // the bitmap must hold a bit per cluster
    bool directoryDeleted = false;   // every entry counts as deleted
    bool volumeEntries = false;      // the root: bitmap, up-case and label are read
    bool liveFiles = false;          // live files are kept too (a lost volume's every entry)
  };

  explicit ExfatDirectoryParser(const Settings& settings) : settings_(settings) {}

  // One 32-byte entry (a shorter view abandons the set in progress).
  void Feed(ByteView entry);
  // Every whole 32-byte entry of bytes, in order.
  void FeedEntries(ByteView bytes);
  // Ends the walk (a set still in progress is abandoned) and hands over
  // what was found.
  ExfatDirectoryContent Finish();

 private:
  void Abandon();
  void FileEntry(ByteView entry, bool inUse);
  void StreamEntry(ByteView entry);
  void NameEntry(ByteView entry);
  void VolumeEntry(ByteView entry, std::uint8_t type);
  void Secondary();

  Settings settings_;
  ExfatDirectoryContent content_;
  // The set in progress.
  bool inSet_ = false;
  bool keep_ = false;
  bool streamSeen_ = false;
  unsigned remaining_ = 0;
  std::unique_ptr<ExfatNode> node_;
};

// Convenience: every entry of bytes through one parser.
ExfatDirectoryContent ParseExfatDirectory(ByteView bytes, const ExfatDirectoryParser::Settings& settings);

}  // namespace tarnwick
