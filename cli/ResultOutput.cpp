#include "cli/ResultOutput.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Verdicts.h"
#include "core/ByteView.h"
#include "core/Text.h"
#include "results/FileListModel.h"
#include "results/ListModel.h"
#include "scan/DataRunList.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick::cli {

namespace {

bool IsFolder(const CFileNode& node) { return node.properties != nullptr && node.properties->IsDirectory(); }

std::u16string_view NameOf(const CFileNode& node) {
  return node.properties ? node.properties->GetNameView() : std::u16string_view();
}


void VisitSubtree(const CFileNode& node, const std::string& path, const ShownNodes* shown, const ListingOrder& order,
                  const std::function<void(const CFileNode&, const std::string&)>& visit) {
  for (const CFileNode* child : SortedChildren(node, order)) {
    if (shown != nullptr && shown->count(child) == 0) continue;
    const std::string childPath =
        path.empty() ? EscapeListingName(NameOf(*child)) : path + "/" + EscapeListingName(NameOf(*child));
    visit(*child, childPath);
    VisitSubtree(*child, childPath, shown, order, visit);
  }
}

nlohmann::ordered_json TimeJson(const IFileProperties& p, int field, void (IFileProperties::*get)(FileTime&) const) {
  if ((p.GetAvailableFields() & field) == 0) return nullptr;
  FileTime t = 0;
  (p.*get)(t);
  const auto text = FormatFileTime(t);
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json ExtentsJson(const CFileNode& node, std::uint64_t sourceOffset) {
  nlohmann::ordered_json extents = nlohmann::ordered_json::array();
  for (const NodeExtent& e : NodeExtents(node, sourceOffset)) {
    switch (e.kind) {
      case NodeExtent::Kind::kResident:
        extents.push_back({{"resident", true}, {"sector", e.sector}, {"offset", e.offset}});
        break;
      case NodeExtent::Kind::kSparse:
        extents.push_back({{"sparse", true}, {"count", e.count}});
        break;
      case NodeExtent::Kind::kSectors:
        extents.push_back({{"sector", e.sector}, {"count", e.count}});
        break;
    }
  }
  return extents;
}

nlohmann::ordered_json NodeJson(const CFileNode& node, std::uint64_t sourceOffset, const ShownNodes* shown,
                                const ListingOrder& order, const VerdictMap* verdicts) {
  nlohmann::ordered_json j;
  const IFileProperties* p = node.properties;
  j["name"] = ToUtf8(NameOf(node));
  j["status"] = p ? p->GetStatus() : 0;
  j["attributes"] = p ? p->GetAttributes() : 0;
  if (p && !p->IsDirectory() && p->GetSize() >= 0)
    j["size"] = p->GetSize();
  else
    j["size"] = nullptr;
  j["created"] = p ? TimeJson(*p, kFieldCreationTime, &IFileProperties::GetCreationTime) : nullptr;
  j["modified"] = p ? TimeJson(*p, kFieldWriteTime, &IFileProperties::GetWriteTime) : nullptr;
  j["accessed"] = p ? TimeJson(*p, kFieldAccessTime, &IFileProperties::GetAccessTime) : nullptr;
  // When a photo was taken; absent when not known.
  if (const auto taken = p ? FormatFileTime(p->GetTakenTime()) : std::nullopt) j["taken"] = *taken;
  j["extents"] = ExtentsJson(node, sourceOffset);
  // Carved files have a verdict (those not checked say so); a file of a
  // file system only when it was put together from pieces.
  if (verdicts != nullptr && p != nullptr && !p->IsDirectory()) {
    if (const auto it = verdicts->find(&node); it != verdicts->end()) j["verdict"] = VerdictJson(it->second);
  }
  nlohmann::ordered_json children = nlohmann::ordered_json::array();
  for (const CFileNode* child : SortedChildren(node, order))
    if (shown == nullptr || shown->count(child) != 0)
      children.push_back(NodeJson(*child, sourceOffset, shown, order, verdicts));
  j["children"] = std::move(children);
  return j;
}

}  // namespace

std::string EscapeListingName(std::u16string_view name) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool end = i == name.size();
    const char16_t c = end ? 0 : name[i];
    if (!end && !(c == u'\\' || c == u'/' || c < 0x20 || (c >= 0x7F && c <= 0x9F))) continue;
    out += ToUtf8(name.substr(start, i - start));
    if (!end) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    }
    start = i + 1;
  }
  return out;
}

std::optional<std::string> FormatFileTime(std::uint64_t fileTime) {
  if (fileTime == 0) return std::nullopt;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const auto seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
  const auto fraction = static_cast<unsigned long long>(fileTime % kTicksPerSecond);
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%07lluZ", static_cast<long long>(year), month,
                day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60), fraction);
  return std::string(buf);
}

std::vector<const CFileNode*> SortedChildren(const CFileNode& node, const ListingOrder& order) {
  static const auto typeInfo = std::make_shared<const CPlainFileTypeInfo>();
  const FileListModel model(node, typeInfo);
  std::vector<const CFileNode*> children;
  children.reserve(static_cast<std::size_t>(model.GetRowCount()));
  for (int row : SortRows(model, FileListSortOrder(order.column, order.descending))) children.push_back(model.Node(row));
  return children;
}

void ForEachListed(const CFileNode& root, const ShownNodes* shown, const ListingOrder& order,
                   const std::function<void(const CFileNode& node, const std::string& path)>& visit) {
  VisitSubtree(root, {}, shown, order, visit);
}

std::vector<NodeExtent> NodeExtents(const CFileNode& node, std::uint64_t sourceOffset) {
  std::vector<NodeExtent> extents;
  const IFileProperties* p = node.properties;
  const IDataRunList* runs = p ? p->GetDataRunList() : nullptr;
  if (runs == nullptr) return extents;
  std::uint64_t firstSector = 0;
  int spc = 0;
  node.GetPartitionLocation(firstSector, spc);
  if (spc <= 0) spc = 1;
  const auto spcU = static_cast<std::uint64_t>(spc);
  for (const DataRun& run : runs->Runs()) {
    NodeExtent e;
    // Cluster numbers and lengths come from the disk: a run of negative
    // length holds nothing (the writer skips it too), and an extent whose
    // sector numbers do not fit in 64 bits lies on no source and ends the
    // list.
    if (!runs->IsResident() && run.length < 0) continue;
    std::optional<std::uint64_t> sector, count;
    if (runs->IsResident()) {
      e.kind = NodeExtent::Kind::kResident;
      sector = CheckedAdd(sourceOffset, static_cast<std::uint64_t>(run.start));
      count = 0;
      e.offset = runs->GetResidentOffset();
    } else if (run.start < 0) {
      e.kind = NodeExtent::Kind::kSparse;
      sector = 0;
      count = CheckedMul(static_cast<std::uint64_t>(run.length), spcU);
    } else {
      const auto cluster = CheckedMul(static_cast<std::uint64_t>(run.start), spcU);
      const auto base = CheckedAdd(sourceOffset, firstSector);
      sector = cluster && base ? CheckedAdd(*base, *cluster) : std::nullopt;
      count = CheckedMul(static_cast<std::uint64_t>(run.length), spcU);
    }
    if (!sector || !count) break;
    e.sector = *sector;
    e.count = *count;
    extents.push_back(e);
  }
  return extents;
}

void WriteListing(std::ostream& out, const CFileNode& root, const ShownNodes* shown, const ListingOrder& order) {
  ForEachListed(root, shown, order, [&](const CFileNode& node, const std::string& path) {
    const IFileProperties* p = node.properties;
    char status[8];
    std::snprintf(status, sizeof status, "%02x", p ? p->GetStatus() : 0);
    std::string size = "-";
    if (!IsFolder(node)) size = (p && p->GetSize() >= 0) ? std::to_string(p->GetSize()) : "?";
    out << status << '\t' << size << '\t' << path << '\n';
  });
}

const char* GptHeaderLine(GptHeaderCopy copy) {
  switch (copy) {
    case GptHeaderCopy::kBackup:
      return "using the backup GPT header";
    case GptHeaderCopy::kUnchecked:
      return "both GPT headers fail their checks: using the 128 entries at sector 2 unchecked";
    default:
      return nullptr;
  }
}

const char* GptHeaderKey(GptHeaderCopy copy) {
  switch (copy) {
    case GptHeaderCopy::kBackup:
      return "backup";
    case GptHeaderCopy::kUnchecked:
      return "unchecked";
    default:
      return nullptr;
  }
}

void WriteJson(std::ostream& out, const std::string& source, const std::string& mode, const CFileNode& root,
               std::uint64_t sourceOffset, const ShownNodes* shown, const ListingOrder& order,
               std::uint64_t unreadableMetadataSectors, std::optional<std::uint64_t> backupBootSector,
               GptHeaderCopy gptHeader, bool withoutFatTables, const VerdictMap* verdicts) {
  nlohmann::ordered_json doc;
  doc["source"] = source;
  doc["mode"] = mode;
  if (unreadableMetadataSectors != 0) doc["unreadable_metadata_sectors"] = unreadableMetadataSectors;
  if (backupBootSector) doc["backup_boot_sector"] = *backupBootSector;
  if (const char* copy = GptHeaderKey(gptHeader)) doc["gpt_header"] = copy;
  if (withoutFatTables) doc["allocation_tables_unreadable"] = true;
  doc["root"] = NodeJson(root, sourceOffset, shown, order, verdicts);
  out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace tarnwick::cli
