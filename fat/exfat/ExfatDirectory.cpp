#include "fat/exfat/ExfatDirectory.h"

#include "fat/exfat/ExfatLayout.h"

namespace tarnwick {

using namespace exfat;

ExfatNode::~ExfatNode() {
  std::vector<std::unique_ptr<ExfatNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<ExfatNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

bool ExfatNode::IsDirectory() const { return (attributes & kAttributeDirectory) != 0; }

void ExfatDirectoryParser::Abandon() {
  inSet_ = false;
  keep_ = false;
  streamSeen_ = false;
  remaining_ = 0;
  node_.reset();
}

void ExfatDirectoryParser::Feed(ByteView entry) {
  if (entry.size() < kEntrySize) {
    Abandon();
    return;
  }
  std::uint8_t type = *entry.u8(kEntryType);
  if (settings_.directoryDeleted) type = static_cast<std::uint8_t>(type & ~kInUse);
  if (type == kTypeEndOfDirectory) {
    Abandon();
    return;
  }
  switch (type) {
    case kTypeFile:
    case kTypeFile & ~kInUse:
      FileEntry(entry, (type & kInUse) != 0);
      return;
    case kTypeStreamExtension:
    case kTypeStreamExtension & ~kInUse:
      StreamEntry(entry);
      return;
    case kTypeFileName:
    case kTypeFileName & ~kInUse:
      NameEntry(entry);
      return;
    case kTypeAllocationBitmap:
    case kTypeUpcaseTable:
    case kTypeVolumeLabel:
      Abandon();
      if (settings_.volumeEntries) VolumeEntry(entry, type);
      return;
    default:
      break;
  }
  if (type & kInUse) {
    Abandon();
  } else if (inSet_ && streamSeen_) {
    // A deleted secondary entry of another kind: part of the set, not read.
    Secondary();
  }
}

void ExfatDirectoryParser::FeedEntries(ByteView bytes) {
  for (std::size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize) Feed(bytes.Sub(at, kEntrySize));
}

ExfatDirectoryContent ExfatDirectoryParser::Finish() {
  Abandon();
  ExfatDirectoryContent out = std::move(content_);
  content_ = ExfatDirectoryContent();
  return out;
}

void ExfatDirectoryParser::FileEntry(ByteView entry, bool inUse) {
  Abandon();
  const std::uint8_t secondaries = *entry.u8(kFileSecondaryCount);
  if (secondaries < kMinSecondaryCount) return;
  const std::uint16_t attributes = *entry.le16(kFileAttributes);
  inSet_ = true;
  remaining_ = secondaries;
  keep_ = !inUse || settings_.liveFiles || (attributes & kAttributeDirectory) != 0;
  if (!keep_) return;
  node_ = std::make_unique<ExfatNode>();
  node_->attributes = attributes;
  node_->deleted = !inUse;
  const std::uint32_t created = *entry.le32(kFileCreateTimestamp);
  const std::uint32_t modified = *entry.le32(kFileModifyTimestamp);
  const std::uint32_t accessed = *entry.le32(kFileAccessTimestamp);
  node_->createTime = static_cast<std::uint16_t>(created);
  node_->createDate = static_cast<std::uint16_t>(created >> 16);
  node_->modifyTime = static_cast<std::uint16_t>(modified);
  node_->modifyDate = static_cast<std::uint16_t>(modified >> 16);
  node_->accessTime = static_cast<std::uint16_t>(accessed);
  node_->accessDate = static_cast<std::uint16_t>(accessed >> 16);
}

void ExfatDirectoryParser::StreamEntry(ByteView entry) {
  // Only right after a file entry.
  if (!inSet_ || streamSeen_) {
    Abandon();
    return;
  }
  streamSeen_ = true;
  if (keep_) {
    node_->noFatChain = (*entry.u8(kStreamFlags) & kStreamNoFatChain) != 0;
    node_->firstCluster = *entry.le32(kStreamFirstCluster);
    node_->dataLength = *entry.le64(kStreamDataLength);
    if (node_->IsDirectory() && (settings_.clusterSize == 0 || node_->dataLength % settings_.clusterSize != 0)) {
      Abandon();
      return;
    }
  }
  Secondary();
}

void ExfatDirectoryParser::NameEntry(ByteView entry) {
  // Names follow the stream extension of their set.
  if (!inSet_ || !streamSeen_) {
    Abandon();
    return;
  }
  if (keep_) {
    for (std::size_t i = 0; i < kNameCharactersPerEntry && node_->name.size() < kMaxNameLength; ++i) {
      const char16_t c = static_cast<char16_t>(*entry.le16(kNameCharacters + 2 * i));
      if (c == 0) break;
      node_->name.push_back(c);
    }
  }
  Secondary();
}

void ExfatDirectoryParser::Secondary() {
  if (--remaining_ > 0) return;
  if (keep_ && node_) content_.nodes.push_back(std::move(node_));
  Abandon();
}

void ExfatDirectoryParser::VolumeEntry(ByteView entry, std::uint8_t type) {
  if (type == kTypeVolumeLabel) {
    const std::uint8_t count = *entry.u8(kLabelCharacterCount);
    if (count > kMaxLabelLength) {
      content_.badVolumeEntry = true;
      return;
    }
    std::u16string label;
    for (std::size_t i = 0; i < count; ++i)
      label.push_back(static_cast<char16_t>(*entry.le16(kLabelCharacters + 2 * i)));
    content_.label = std::move(label);
    return;
  }
  ExfatTableEntry table;
  table.flags = *entry.u8(kBitmapFlags);
  table.firstCluster = *entry.le32(kTableFirstCluster);
  table.dataLength = *entry.le64(kTableDataLength);
  if (type == kTypeAllocationBitmap) {
    const std::uint64_t needed = (std::uint64_t{settings_.clusterCount} + 7) / 8;
    if (table.firstCluster == kBadCluster || table.firstCluster == kEndOfChain || table.dataLength < needed) {
      content_.badVolumeEntry = true;
      return;
    }
    content_.bitmaps.push_back(table);
    return;
  }
  if (table.dataLength == 0 || table.dataLength % 2 != 0 || table.dataLength > kMaxUpcaseLength) {
    content_.badVolumeEntry = true;
    return;
  }
  content_.upcase = table;
}

ExfatDirectoryContent ParseExfatDirectory(ByteView bytes, const ExfatDirectoryParser::Settings& settings) {
  ExfatDirectoryParser parser(settings);
  parser.FeedEntries(bytes);
  return parser.Finish();
}

}  // namespace tarnwick
