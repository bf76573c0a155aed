// The verdicts of the carved photographs for scan and recover: computed when
// --verdict or --json is given, written into the JSON document and the
// DFXML report, and the --verdict filter.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/Cli.h"
#include "cli/DfxmlReport.h"
#include "cli/ResultOutput.h"
#include "raw/CarveVerdict.h"

namespace tarnwick {
class CFileNode;
class IStorageDev;
}  // namespace tarnwick

namespace tarnwick::cli {


struct VerdictOption {
  std::string text;               // --verdict intact,reassembled,damaged
  CLI::Option* option = nullptr;
  std::vector<CarveVerdictKind> kinds;
  bool Given() const { return option != nullptr && option->count() > 0; }
};
void AddVerdictOption(CLI::App& sub, VerdictOption& option);
// False, with the message printed, for a word that is no verdict.
bool ParseVerdictOption(const Context& ctx, VerdictOption& option);

// The verdict of every carved file below root (every file, so that the
// types that are not checked say so).
VerdictMap JudgeCarvedFiles(IStorageDev& device, const CFileNode& root);

// The files of root whose verdict is one of kinds.
std::vector<CFileNode*> FilesWithVerdict(CFileNode& root, const VerdictMap& verdicts,
                                         const std::vector<CarveVerdictKind>& kinds);

// The files of both lists when searched is true (a search ran), else the
// files of withVerdict.
std::vector<CFileNode*> KeepVerdicts(bool searched, const std::vector<CFileNode*>& found,
                                     const std::vector<CFileNode*>& withVerdict);

// Gives each report file of a carved photograph its verdict word.
void AddVerdicts(std::vector<ReportFile>& files, const VerdictMap& verdicts);

// {"state": WORD} with "pieces" for a reassembled file and
// "decoded_percent" for a damaged one.
nlohmann::ordered_json VerdictJson(const CarveVerdict& verdict);

}  // namespace tarnwick::cli
