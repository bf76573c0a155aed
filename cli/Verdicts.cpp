#include "cli/Verdicts.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "results/CarveVerdicts.h"
#include "raw/RawTree.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick::cli {

void AddVerdictOption(CLI::App& sub, VerdictOption& o) {
  o.option = sub.add_option("--verdict", o.text,
                            "Only carved photographs of these verdicts: intact, reassembled, damaged (comma-separated)")
                 ->option_text("LIST")
                 ->group("Search criteria");
}

bool ParseVerdictOption(const Context& ctx, VerdictOption& o) {
  o.kinds.clear();
  if (!o.Given()) return true;
  std::size_t start = 0;
  while (start <= o.text.size()) {
    const std::size_t comma = std::min(o.text.find(',', start), o.text.size());
    const std::string word = o.text.substr(start, comma - start);
    const auto kind = VerdictFromWord(word);
    if (!kind) {
      PrintError(ctx, "--verdict: '" + word + "' is not a verdict (intact, reassembled, damaged)");
      return false;
    }
    o.kinds.push_back(*kind);
    start = comma + 1;
  }
  return true;
}

namespace {

void ForEachFile(CFileNode& node, const std::function<void(CFileNode&)>& visit) {
  for (CFileNode* child = node.firstChild; child != nullptr; child = child->nextSibling) {
    if (child->properties != nullptr && !child->properties->IsDirectory()) visit(*child);
    ForEachFile(*child, visit);
  }
}

}  // namespace

VerdictMap JudgeCarvedFiles(IStorageDev& device, const CFileNode& root) {
  VerdictMap verdicts;
  ForEachFile(const_cast<CFileNode&>(root), [&](CFileNode& file) {
    if (dynamic_cast<const CRAWFileProperties*>(file.properties) != nullptr) {
      verdicts.emplace(&file, JudgeCarvedFile(device, file));
      return;
    }
    // A file of a file system put together from pieces is reassembled.
    if (auto put = VerdictOfPutTogetherFile(file)) verdicts.emplace(&file, *put);
  });
  return verdicts;
}

std::vector<CFileNode*> FilesWithVerdict(CFileNode& root, const VerdictMap& verdicts,
                                         const std::vector<CarveVerdictKind>& kinds) {
  std::vector<CFileNode*> files;
  ForEachFile(root, [&](CFileNode& file) {
    const auto it = verdicts.find(&file);
    if (it != verdicts.end() && std::find(kinds.begin(), kinds.end(), it->second.kind) != kinds.end())
      files.push_back(&file);
  });
  return files;
}

std::vector<CFileNode*> KeepVerdicts(bool searched, const std::vector<CFileNode*>& found,
                                     const std::vector<CFileNode*>& withVerdict) {
  if (!searched) return withVerdict;
  const std::unordered_set<CFileNode*> inSearch(found.begin(), found.end());
  std::vector<CFileNode*> both;
  for (CFileNode* f : withVerdict)
    if (inSearch.count(f) != 0) both.push_back(f);
  return both;
}

void AddVerdicts(std::vector<ReportFile>& files, const VerdictMap& verdicts) {
  for (ReportFile& f : files) {
    const auto it = verdicts.find(f.node);
    if (it != verdicts.end() && it->second.kind != CarveVerdictKind::kNotChecked)
      f.verdict = std::string(VerdictWord(it->second.kind));
  }
}

nlohmann::ordered_json VerdictJson(const CarveVerdict& verdict) {
  nlohmann::ordered_json j;
  j["state"] = std::string(VerdictWord(verdict.kind));
  if (verdict.kind == CarveVerdictKind::kReassembled) j["pieces"] = verdict.pieces;
  if (verdict.kind == CarveVerdictKind::kDamaged) j["decoded_percent"] = verdict.percent;
  return j;
}

}  // namespace tarnwick::cli
