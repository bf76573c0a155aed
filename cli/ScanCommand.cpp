// scan [--mode MODE] [--json] [--sort COLUMN [--descending]] [criteria]
// SOURCE: lists what a scan finds, or with search criteria the files that
// match and the folders above them, each folder's listing ordered as the
// file list of the desktop program orders it.
#include <CLI/CLI.hpp>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/Cli.h"
#include "cli/DfxmlReport.h"
#include "cli/ResultOutput.h"
#include "cli/ScanRun.h"
#include "cli/SearchOptions.h"
#include "cli/Verdicts.h"
#include "results/FileListModel.h"

namespace tarnwick::cli {

namespace {

struct ScanOptions {
  ModeOption mode;
  bool json = false;
  int sortColumn = kFileColumnName;
  bool descending = false;
  SearchOptions search;
  VerdictOption verdict;
  std::string source;
  std::string report;      // --report FILE
  std::string checkpoint;  // --checkpoint FILE
};

// The columns of the file list, and the status byte.
constexpr std::pair<std::string_view, int> kSortColumns[] = {
    {"name", kFileColumnName},         {"size", kFileColumnSize},       {"type", kFileColumnType},
    {"modified", kFileColumnModified}, {"created", kFileColumnCreated}, {"accessed", kFileColumnAccessed},
    {"count", kFileColumnCount},       {"status", kFileColumnStatus},   {"taken", kFileColumnTaken}};

int RunScanCommand(Context& ctx, const ScanOptions& options) {
  SearchCriteria criteria;
  const bool filtered = options.search.Given();
  if (filtered && !MakeSearchCriteria(ctx, options.search, criteria)) return kExitBadInput;
  VerdictOption verdict = options.verdict;
  if (!ParseVerdictOption(ctx, verdict)) return kExitBadInput;
  std::ofstream report;
  if (!options.report.empty() && !OpenReport(ctx, options.source, options.report, report)) return kExitBadInput;
  ScanRun run;
  CheckpointRequest checkpoint;
  checkpoint.path = options.checkpoint;
  const int code = RunScan(ctx, options.source, options.mode, run, true,
                           options.checkpoint.empty() && !options.mode.resume ? nullptr : &checkpoint);
  if (code != kExitOk) return code;
  if (run.listing != ScanListing::kNone) {
    // A table to pick from instead of a tree: the full scan's candidates
    // or the lost partitions.
    if (run.listing == ScanListing::kCandidates)
      WriteCandidateTable(*ctx.out, *run.fullScan, options.source, options.mode.mode, options.json);
    else
      WriteLostPartitions(*ctx.out, run.lost, options.json);
    ctx.out->flush();
    if (!options.report.empty()) {
      const ReportHeader header{ctx.commandLine, options.source, SourceBytes(options.source, run), 0};
      if (!FinishReport(ctx, options.report, report, MakeDfxml(header, {})))
        return CancelRequested() ? kExitCancelled : kExitBadInput;
    }
    return CancelRequested() ? kExitCancelled : kExitOk;
  }
  VerdictMap verdicts;
  const bool judged = (options.json || verdict.Given()) && run.device != nullptr;
  if (judged) verdicts = JudgeCarvedFiles(*run.device, *run.result.root);
  ShownNodes shown;
  if (filtered || verdict.Given()) {
    std::vector<CFileNode*> files;
    if (filtered) files = RunSearch(*run.result.root, criteria).files;
    if (verdict.Given()) files = KeepVerdicts(filtered, files, FilesWithVerdict(*run.result.root, verdicts, verdict.kinds));
    shown = NodesLeadingTo(files);
  }
  const ShownNodes* only = filtered || verdict.Given() ? &shown : nullptr;
  const ListingOrder order{options.sortColumn, options.descending};
  if (options.json)
    WriteJson(*ctx.out, options.source, options.mode.mode, *run.result.root, run.sourceOffset, only, order,
              run.result.unreadableMetadataSectors,
              run.result.usedBackupBootSector
                  ? std::optional<std::uint64_t>(run.sourceOffset + run.result.backupBootSector)
                  : std::nullopt,
              run.gptHeader, run.result.withoutFatTables, judged ? &verdicts : nullptr);
  else
    WriteListing(*ctx.out, *run.result.root, only, order);
  ctx.out->flush();
  // The scan is done and listed: its checkpoint has served.
  if (run.checkpoint) run.checkpoint->Remove();
  if (!options.report.empty()) {
    std::vector<ReportFile> files = ListedFiles(*run.result.root, only, order);
    if (judged) AddVerdicts(files, verdicts);
    const ReportHeader header{ctx.commandLine, options.source, SourceBytes(options.source, run), run.sourceOffset};
    if (!FinishReport(ctx, options.report, report, MakeDfxml(header, files)))
      return CancelRequested() ? kExitCancelled : kExitBadInput;
  }
  return CancelRequested() ? kExitCancelled : kExitOk;
}

}  // namespace

Command AddScanCommand(CLI::App& app) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* sub = app.add_subcommand("scan", "List the files a scan finds");
  AddModeOption(*sub, options->mode);
  sub->add_flag("--json", options->json, "Write the result tree as JSON");
  sub->add_flag("--candidates", options->mode.listCandidates,
                "Full and partition modes: list the partitions the full scan found (the candidate table) instead "
                "of building the suggested ones");
  sub->add_option("--sort", options->sortColumn,
                  "Order each folder's listing by COLUMN: name, size, type, modified, created, accessed, count, "
                  "status or taken (folders first)")
      ->option_text("COLUMN")
      ->transform(CLI::Validator(
          [](std::string& value) -> std::string {
            for (const auto& [name, column] : kSortColumns) {
              if (value != name) continue;
              value = std::to_string(column);
              return {};
            }
            return "unknown column '" + value + "' (name, size, type, modified, created, accessed, count, status, taken)";
          },
          "COLUMN"));
  sub->add_flag("--descending", options->descending, "Sort in the other direction (with --sort or by name)");
  sub->add_option("--report", options->report, "Also write what was found as a DFXML document into FILE")
      ->option_text("FILE");
  sub->add_option("--checkpoint", options->checkpoint,
                  "Keep the media scan's checkpoint in FILE (removed when the scan ends normally); with --resume, "
                  "go on from it")
      ->option_text("FILE");
  AddSearchOptions(*sub, options->search);
  AddVerdictOption(*sub, options->verdict);
  sub->add_option("SOURCE", options->source, "Disk image file or block device")->required();
  return {sub, [options](Context& ctx) { return RunScanCommand(ctx, *options); }};
}

}  // namespace tarnwick::cli
