// recover [--mode MODE] [criteria] SOURCE DEST: copies every file a scan
// finds, or those that match the search criteria, into DEST.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cli/Callbacks.h"
#include "cli/Cli.h"
#include "cli/DfxmlReport.h"
#include "cli/ResultOutput.h"
#include "cli/ScanRun.h"
#include "cli/SearchOptions.h"
#include "cli/Verdicts.h"
#include "core/Text.h"
#include "platform/SameStorage.h"
#include "recovery/ByteSizeText.h"
#include "recovery/Checkpoint.h"
#include "recovery/OutputNames.h"
#include "recovery/RecoveryWriter.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick::cli {

namespace {

struct RecoverOptions {
  ModeOption mode;
  SearchOptions search;
  VerdictOption verdict;
  std::string source;
  std::string dest;
  std::string report;  // --report FILE
};

// Where a recovered file lies inside DEST.
std::string PathInDest(const std::string& dest, const std::string& path) {
  const std::filesystem::path relative = std::filesystem::path(path).lexically_relative(dest);
  const std::string text = relative.string();
  if (text.empty() || text == "." || text.rfind("..", 0) == 0) return path;
  return text;
}

// The search options that choose the files recovered, as a checkpoint
// keeps them: the recovery's walk depends on them.
std::string SelectionSettings(const SearchOptions& search) {
  if (!search.Given()) return {};
  std::string text = ";name=" + search.name + ";extensions=" + search.extensions;
  for (const std::string& date : search.dates) text += ";date=" + date;
  text += ";smaller=" + search.smallerThan + ";bigger=" + search.biggerThan;
  text += search.caseSensitive ? ";case" : "";
  text += search.includeEncrypted ? ";encrypted" : "";
  return text;
}

int RunRecoverCommand(Context& ctx, const RecoverOptions& options) {
  SearchCriteria criteria;
  const bool filtered = options.search.Given();
  if (filtered && !MakeSearchCriteria(ctx, options.search, criteria)) return kExitBadInput;
  VerdictOption verdict = options.verdict;
  if (!ParseVerdictOption(ctx, verdict)) return kExitBadInput;
  std::string how;
  if (platform::DestinationOnSource(options.source, options.dest, &how)) {
    PrintError(ctx, "destination '" + options.dest + "' " + how +
                        ": recovering onto the source could overwrite the lost files; choose a folder on another drive");
    return kExitBadInput;
  }
  std::ofstream report;
  if (!options.report.empty() && !OpenReport(ctx, options.source, options.report, report)) return kExitBadInput;
  ScanRun run;
  // The media scan and the recovery after it keep their checkpoint in DEST.
  CheckpointRequest checkpoint;
  checkpoint.path = JoinPath(options.dest, kCheckpointFileName);
  checkpoint.destination = options.dest;
  checkpoint.settings = SelectionSettings(options.search);
  const bool checkpointed = options.mode.mode == "media" || options.mode.resume;
  const int code = RunScan(ctx, options.source, options.mode, run, false, checkpointed ? &checkpoint : nullptr);
  if (code != kExitOk) return code;

  std::error_code ec;
  std::filesystem::create_directories(options.dest, ec);
  if (ec || !std::filesystem::is_directory(options.dest, ec)) {
    PrintError(ctx, "cannot create the destination folder '" + options.dest + "': " +
                        (ec ? ec.message() : std::string("not a folder")));
    return kExitBadInput;
  }

  CFileSystemNode& root = *run.result.root;
  VerdictMap verdicts;
  if (verdict.Given() && run.device != nullptr) {
    // Only the carved photographs of the verdicts asked for (and the search's
    // files among them) are selected.
    verdicts = JudgeCarvedFiles(*run.device, root);
    std::vector<CFileNode*> found;
    if (filtered) found = RunSearch(root, criteria).files;
    ApplyCheckState(&root, false, kCheckNone);
    for (CFileNode* file : KeepVerdicts(filtered, found, FilesWithVerdict(root, verdicts, verdict.kinds)))
      ApplyCheckState(file, false, kCheckSelected);
  } else if (filtered) {
    // Only the files found are selected, as the search dialog's auto-select
    // does, so the folders above them are partly selected and the
    // statistics count exactly those files.
    ApplyCheckState(&root, false, kCheckNone);
    criteria.autoSelect = true;
    RunSearch(root, criteria);
  } else {
    ApplyCheckState(&root, false, kCheckSelected);
  }
  SelectionStats stats;
  root.GetSelectionStats(stats);

  RecoverProgress progress(ctx.global, static_cast<std::uint64_t>(std::max<std::int64_t>(stats.selectedSize, 0)));
  RecoveryContext recovery;
  recovery.callback = &progress;
  recovery.device = run.device;
  recovery.digests = !options.report.empty();
  recovery.journal = run.checkpoint.get();
  bool cancelled = false;
  for (const CFileNode* fs : SortedChildren(root)) {
    // A file system with nothing selected gets no folder.
    if (fs->properties == nullptr || fs->properties->GetCheckState() == kCheckNone) continue;
    std::string created;
    int treeResult = kRecoverDone;
    if (!RecoverFileSystemNode(recovery, options.dest, *fs, created, &treeResult)) {
      PrintError(ctx, "cannot recover into '" + options.dest + "'");
      recovery.report.failures.push_back({fs->properties ? std::u16string(fs->properties->GetNameView()) : u"",
                                          options.dest, "the folder could not be created"});
    }
    if (treeResult == kRecoverCancelled || CancelRequested()) {
      cancelled = true;
      break;
    }
  }
  progress.Finish();
  if (run.checkpoint) {
    if (cancelled) {
      run.checkpoint->Flush();
      ReportKeptCheckpoint(ctx, *run.checkpoint);
    } else {
      run.checkpoint->Remove();
    }
  }

  for (const RenamedName& r : recovery.report.renamed)
    PrintError(ctx, "renamed: " + EscapeListingName(r.original) + " -> " + r.path);
  for (const RecoveryFailure& f : recovery.report.failures)
    PrintError(ctx, "failed: " + (f.outputPath.empty() ? EscapeListingName(f.name) : f.outputPath) + ": " + f.reason);
  for (const DamagedFile& d : recovery.report.damaged)
    PrintError(ctx, "damaged: " + d.outputPath + ": " + std::to_string(d.unreadableSectors) + " sectors unreadable");
  *ctx.out << "Recovered " << progress.FilesDone() << " files (" << ToUtf8(FormatByteSize(progress.BytesDone()))
           << ") into " << options.dest << ", " << recovery.report.failures.size() << " failed\n";
  ctx.out->flush();
  bool reportWritten = true;
  if (!options.report.empty()) {
    std::vector<ReportFile> files;
    files.reserve(recovery.report.written.size());
    for (const WrittenFile& w : recovery.report.written)
      files.push_back({w.node, PathInDest(options.dest, w.outputPath), w.bytes, w.sha256, {}});
    AddVerdicts(files, verdicts);
    const ReportHeader header{ctx.commandLine, options.source, SourceBytes(options.source, run), run.sourceOffset};
    reportWritten = FinishReport(ctx, options.report, report, MakeDfxml(header, files));
  }
  if (cancelled) {
    PrintError(ctx, "cancelled");
    return kExitCancelled;
  }
  if (!reportWritten) return kExitBadInput;
  return recovery.report.failures.empty() ? kExitOk : kExitSomeFailed;
}

}  // namespace

Command AddRecoverCommand(CLI::App& app) {
  auto options = std::make_shared<RecoverOptions>();
  CLI::App* sub = app.add_subcommand("recover", "Recover the files a scan finds into a folder");
  AddModeOption(*sub, options->mode);
  AddSearchOptions(*sub, options->search);
  AddVerdictOption(*sub, options->verdict);
  sub->add_option("--report", options->report,
                  "Also write what was recovered, with each file's SHA-256, as a DFXML document into FILE")
      ->option_text("FILE");
  sub->add_option("SOURCE", options->source, "Disk image file or block device")->required();
  sub->add_option("DEST", options->dest, "Folder to recover into (on another drive)")->required();
  return {sub, [options](Context& ctx) { return RunRecoverCommand(ctx, *options); }};
}

}  // namespace tarnwick::cli
