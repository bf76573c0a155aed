// How scan results are written: the tab-separated listing and the JSON
// document of docs/CLI.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "partition/PartitionTable.h"
#include "raw/CarveVerdict.h"

namespace tarnwick {
class CFileNode;
class IFileProperties;
}  // namespace tarnwick

namespace tarnwick::cli {

// A name for the listing: "\", "/" and control characters as \xHH, the
// rest as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string EscapeListingName(std::u16string_view name);

// FILETIME as "YYYY-MM-DDThh:mm:ss.fffffffZ" (UTC); nullopt for 0.
std::optional<std::string> FormatFileTime(std::uint64_t fileTime);

// How each folder's children are ordered: folders first, then files, each
// group sorted by a column of the file list (FileListColumn), as the
// desktop list sorts it. The default is by name (UTF-16 code units),
// ascending.
struct ListingOrder {
  int column = 0;
  bool descending = false;
};

// Children in output order.
std::vector<const CFileNode*> SortedChildren(const CFileNode& node, const ListingOrder& order = {});

// Nodes a listing is cut down to; null: every node.
using ShownNodes = std::unordered_set<const CFileNode*>;

// One line per node below root, pre-order: STATUS<TAB>SIZE<TAB>PATH.
void WriteListing(std::ostream& out, const CFileNode& root, const ShownNodes* shown = nullptr,
                  const ListingOrder& order = {});

// Calls visit for every node below root, pre-order in listing order, with
// its listing path (EscapeListingName of each name, joined by "/").
void ForEachListed(const CFileNode& root, const ShownNodes* shown, const ListingOrder& order,
                   const std::function<void(const CFileNode& node, const std::string& path)>& visit);

// One extent of a node's data, in absolute SOURCE sectors.
struct NodeExtent {
  enum class Kind { kSectors, kSparse, kResident };
  Kind kind = Kind::kSectors;
  std::uint64_t sector = 0;  // kSectors: first sector; kResident: the sector of the record holding the value
  std::uint64_t count = 0;   // kSectors, kSparse: sectors
  std::int64_t offset = 0;   // kResident: byte offset of the value in its record
};
// The extents of a node (none for a folder or a node without data).
// sourceOffset as for WriteJson.
std::vector<NodeExtent> NodeExtents(const CFileNode& node, std::uint64_t sourceOffset);

// The verdicts of the carved photographs, by node (cli/Verdicts.h).
using VerdictMap = std::unordered_map<const CFileNode*, CarveVerdict>;

// {"source": ..., "mode": ..., "root": NODE}. sourceOffset is the first
// sector of the scanned device on SOURCE, so extents come out in absolute
// SOURCE sectors. A scan that could not read some of the file system's
// metadata adds "unreadable_metadata_sectors": N after "mode"; one that
// read the volume through its backup boot sector adds "backup_boot_sector":
// the copy's SOURCE sector, after that; one of a partition of a GPT disk
// whose primary header failed adds "gpt_header" (GptHeaderKey); one of a
// FAT volume read without its allocation tables adds
// "allocation_tables_unreadable": true.
void WriteJson(std::ostream& out, const std::string& source, const std::string& mode, const CFileNode& root,
               std::uint64_t sourceOffset, const ShownNodes* shown = nullptr, const ListingOrder& order = {},
               std::uint64_t unreadableMetadataSectors = 0,
               std::optional<std::uint64_t> backupBootSector = std::nullopt,
               GptHeaderCopy gptHeader = GptHeaderCopy::kNoGpt, bool withoutFatTables = false,
               const VerdictMap* verdicts = nullptr);
// The stderr line that says a GPT was read by another copy than its
// primary header; null for the primary, and for disks without a GPT.
const char* GptHeaderLine(GptHeaderCopy copy);
// The value of the JSON key "gpt_header" for such a copy ("backup",
// "unchecked"); null where the key is left out.
const char* GptHeaderKey(GptHeaderCopy copy);

}  // namespace tarnwick::cli
