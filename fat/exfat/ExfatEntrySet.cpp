#include "fat/exfat/ExfatEntrySet.h"

#include "fat/exfat/ExfatLayout.h"

namespace tarnwick {

using namespace exfat;

namespace {

constexpr std::size_t kFileSetChecksum = 2;        // 2
constexpr std::size_t kStreamNameLength = 3;       // 1
constexpr std::size_t kStreamValidDataLength = 8;  // 8
constexpr std::uint8_t kMaxSecondaryCount = 18;
constexpr unsigned kRootEntrySearch = 4;

bool ZeroBytes(ByteView entry, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (entry.u8(i).value_or(1) != 0) return false;
  return true;
}

}  // namespace

bool ExfatEntrySet::IsDirectory() const { return (attributes & kAttributeDirectory) != 0; }

std::uint16_t ExfatEntrySetChecksum(ByteView bytes, std::size_t count, bool restoreInUse) {
  if (count == 0 || count > kMaxSecondaryCount + 1 || !bytes.Has(0, count * kEntrySize)) return 0;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < count * kEntrySize; ++i) {
    if (i == kFileSetChecksum || i == kFileSetChecksum + 1) continue;
    std::uint8_t b = *bytes.u8(i);
    if (restoreInUse && i % kEntrySize == kEntryType) b = static_cast<std::uint8_t>(b | kInUse);
    sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

std::optional<ExfatEntrySet> ParseExfatEntrySet(ByteView bytes) {
  const auto type = bytes.u8(kEntryType);
  if (!type || (*type | kInUse) != kTypeFile) return std::nullopt;
  const bool inUse = (*type & kInUse) != 0;
  const std::uint8_t count = bytes.u8(kFileSecondaryCount).value_or(0);
  if (count < kMinSecondaryCount || count > kMaxSecondaryCount) return std::nullopt;
  const std::size_t total = (std::size_t{count} + 1) * kEntrySize;
  if (!bytes.Has(0, total)) return std::nullopt;
  const ByteView stream = bytes.Sub(kEntrySize, kEntrySize);
  if (*stream.u8(kEntryType) != (inUse ? kTypeStreamExtension : (kTypeStreamExtension & ~kInUse))) return std::nullopt;
  const unsigned nameLength = *stream.u8(kStreamNameLength);
  const unsigned nameEntries =
      static_cast<unsigned>((nameLength + kNameCharactersPerEntry - 1) / kNameCharactersPerEntry);
  if (nameLength == 0 || nameEntries + 1 > count) return std::nullopt;
  // Every secondary entry shares the in-use state of the file entry.
  for (unsigned i = 1; i <= count; ++i) {
    const std::uint8_t t = *bytes.u8(i * kEntrySize);
    if (((t & kInUse) != 0) != inUse || (t & ~kInUse) == 0) return std::nullopt;
  }
  for (unsigned i = 0; i < nameEntries; ++i) {
    const std::uint8_t t = *bytes.u8((2 + i) * kEntrySize);
    if (t != (inUse ? kTypeFileName : (kTypeFileName & ~kInUse))) return std::nullopt;
  }
  if (ExfatEntrySetChecksum(bytes, std::size_t{count} + 1, !inUse) != *bytes.le16(kFileSetChecksum))
    return std::nullopt;

  ExfatEntrySet set;
  set.secondaryCount = count;
  set.deleted = !inUse;
  set.attributes = *bytes.le16(kFileAttributes);
  set.createTimestamp = *bytes.le32(kFileCreateTimestamp);
  set.modifyTimestamp = *bytes.le32(kFileModifyTimestamp);
  set.accessTimestamp = *bytes.le32(kFileAccessTimestamp);
  set.noFatChain = (*stream.u8(kStreamFlags) & kStreamNoFatChain) != 0;
  set.firstCluster = *stream.le32(kStreamFirstCluster);
  set.validDataLength = *stream.le64(kStreamValidDataLength);
  set.dataLength = *stream.le64(kStreamDataLength);
  set.name.reserve(nameLength);
  for (unsigned i = 0; i < nameLength; ++i) {
    const std::size_t entry = (2 + i / kNameCharactersPerEntry) * kEntrySize;
    set.name.push_back(static_cast<char16_t>(*bytes.le16(entry + kNameCharacters + 2 * (i % kNameCharactersPerEntry))));
  }
  return set;
}

std::optional<ExfatRootEntries> ParseExfatRootEntries(ByteView bytes) {
  ExfatRootEntries root;
  bool bitmap = false, upcase = false;
  unsigned first = kRootEntrySearch;
  for (unsigned i = 0; i < kRootEntrySearch; ++i) {
    const ByteView entry = bytes.Sub(i * kEntrySize, kEntrySize);
    if (entry.empty()) break;
    const std::uint8_t type = *entry.u8(kEntryType);
    if (type == kTypeAllocationBitmap && !bitmap) {
      // Only the first bitmap (TexFAT keeps a second).
      if ((*entry.u8(kBitmapFlags) & 0xFE) != 0 || !ZeroBytes(entry, 2, kTableFirstCluster)) return std::nullopt;
      root.bitmapCluster = *entry.le32(kTableFirstCluster);
      root.bitmapLength = *entry.le64(kTableDataLength);
      if (root.bitmapCluster < kFirstDataCluster || root.bitmapCluster >= kBadCluster || root.bitmapLength == 0 ||
          root.bitmapLength > (std::uint64_t{0xFFFFFFF5} + 7) / 8)
        return std::nullopt;
      bitmap = true;
    } else if (type == kTypeUpcaseTable && !upcase) {
      if (!ZeroBytes(entry, 1, 4) || !ZeroBytes(entry, 8, kTableFirstCluster)) return std::nullopt;
      root.upcaseCluster = *entry.le32(kTableFirstCluster);
      root.upcaseLength = *entry.le64(kTableDataLength);
      if (root.upcaseCluster < kFirstDataCluster || root.upcaseCluster >= kBadCluster || root.upcaseLength == 0 ||
          root.upcaseLength % 2 != 0 || root.upcaseLength > kMaxUpcaseLength)
        return std::nullopt;
      upcase = true;
    } else if (type == kTypeVolumeLabel) {
      const unsigned length = *entry.u8(kLabelCharacterCount);
      if (length > kMaxLabelLength) return std::nullopt;
      root.label.clear();
      for (unsigned c = 0; c < length && c < 11; ++c)
        root.label.push_back(static_cast<char16_t>(*entry.le16(kLabelCharacters + 2 * c)));
    } else {
      continue;
    }
    if (first == kRootEntrySearch) first = i;
  }
  if (!bitmap || !upcase) return std::nullopt;
  root.firstEntry = first;
  return root;
}

bool IsExfatFatStart(ByteView bytes) { return bytes.le32(0) == 0xFFFFFFF8U && bytes.le32(4) == 0xFFFFFFFFU; }

}  // namespace tarnwick
