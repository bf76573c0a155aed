#include "cli/ScanRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "cli/Callbacks.h"
#include "cli/ResultOutput.h"
#include "core/Text.h"
#include "flows/FullFlow.h"
#include "flows/MediaFlow.h"
#include "flows/PartitionFlow.h"
#include "raw/FileTypeRegistry.h"
#include "recovery/IntelligentSearch.h"
#include "results/FullScanPartitionList.h"
#include "scan/ScanOptions.h"
#include "storage/RescueMap.h"
#include "storage/StorageDev.h"

namespace tarnwick::cli {

namespace {

// Progress of the media scan: the bar over the device's bytes, with the
// files found so far in its label; Ctrl-C answered as a cancel.
class MediaProgress : public IMediaScanObserver {
 public:
  explicit MediaProgress(const GlobalOptions& options) : progress_(options, "Scanning", 0, true) {}
  void OnProgress(const FullScanProgress& p) override {
    progress_.SetTotal(p.sectorCount * kSectorSize);
    char label[64];
    std::snprintf(label, sizeof label, "Scanning, %lld files",
                  static_cast<long long>(p.counters.Get(kCounterTotalFilesFound)));
    progress_.SetLabel(label);
    progress_.Update(p.sectorsDone * kSectorSize);
  }
  bool IsCancelled() override { return CancelRequested(); }
  void Finish() { progress_.Finish(); }

 private:
  Progress progress_;
};

// Progress of the full scan: the bar over the device's bytes, with the
// counters of the scan (partition tables, FAT folders, exFAT entry sets,
// NTFS file records, files found) in its label; Ctrl-C answered as a cancel.
class FullScanBar : public IMediaScanObserver {
 public:
  explicit FullScanBar(const GlobalOptions& options) : progress_(options, "Full scan", 0, true) {}
  void OnProgress(const FullScanProgress& p) override {
    progress_.SetTotal(p.sectorCount * kSectorSize);
    char label[160];
    std::snprintf(label, sizeof label, "%lld tables %lld FAT %lld exFAT %lld NTFS %lld files",
                  static_cast<long long>(p.counters.Get(kCounterPartitionTables)),
                  static_cast<long long>(p.counters.Get(kCounterFatFolders)),
                  static_cast<long long>(p.counters.Get(kCounterExfatEntrySets)),
                  static_cast<long long>(p.counters.Get(kCounterNtfsFileRecords)),
                  static_cast<long long>(p.counters.Get(kCounterTotalFilesFound)));
    progress_.SetLabel(label);
    progress_.Update(p.sectorsDone * kSectorSize);
  }
  bool IsCancelled() override { return CancelRequested(); }
  void Finish() { progress_.Finish(); }

 private:
  Progress progress_;
};

std::string KnownExtensions() {
  std::string known;
  for (const FileTypeEntry& e : FileTypeRegistry()) {
    if (!known.empty()) known += ",";
    for (char16_t c : e.extension) known += static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
  }
  return known;
}

// Every type of the registry (the six categories).
std::vector<int> EveryType() {
  std::vector<int> types;
  for (const FileTypeEntry& e : FileTypeRegistry()) types.push_back(e.type);
  return types;
}

// The types to carve: those --types names, else the photo edition's
// (media mode) or every category (full and partition modes).
bool SetCarvedTypes(Context& ctx, const std::string& list, bool photoTypes = true) {
  std::vector<int> types;
  if (list.empty()) {
    types = photoTypes ? PhotoEditionTypes() : EveryType();
  } else {
    std::istringstream in(list);
    std::string ext;
    while (std::getline(in, ext, ',')) {
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      const FileTypeEntry* e = FindFileTypeByExtension(FromUtf8(ext));
      if (e == nullptr) {
        PrintError(ctx, "unknown file type '" + ext + "' in --types (known: " + KnownExtensions() + ")");
        return false;
      }
      if (std::find(types.begin(), types.end(), e->type) == types.end()) types.push_back(e->type);
    }
  }
  GetScanOptions().rawFileTypes = types;
  return true;
}

std::string DescribeRows(const PartitionEntryList& rows) {
  std::string text;
  int index = 0;
  for (const std::unique_ptr<PartitionEntry>& e : rows) {
    text += index == 0 ? "" : "; ";
    text += std::to_string(++index) + ": sector " + std::to_string(e->firstSector) + ", " +
            std::to_string(e->sectorCount) + " sectors, " + CPartitionTableAnalyze::GetFileSystemName(e->type);
    if (!e->label.empty()) text += " \"" + ToUtf8(e->label) + "\"";
  }
  return text;
}

// Picks the partition to scan: the N-th row of the source's partition list,
// or its only row when no N was given.
int ChoosePartition(Context& ctx, const std::string& source, int wanted, ScanRun& run) {
  PartitionTableReport report;
  const std::size_t count = CPartitionTableAnalyze::AnalyzePartitionTable(*run.source.device, run.partitions, report);
  run.gptHeader = report.gptHeader;
  if (const char* line = GptHeaderLine(report.gptHeader)) PrintError(ctx, line);
  if (count == 0) {
    PrintError(ctx, "'" + source + "': The file system cannot be recognized.");
    return kExitBadInput;
  }
  if (wanted == 0 && count > 1) {
    PrintError(ctx, "'" + source + "' holds " + std::to_string(count) +
                        " partitions; choose one with --partition N: " + DescribeRows(run.partitions));
    return kExitBadInput;
  }
  const std::size_t index = wanted == 0 ? 1 : static_cast<std::size_t>(wanted);
  if (index > count) {
    PrintError(ctx, "'" + source + "' has no partition " + std::to_string(index) +
                        "; its partitions: " + DescribeRows(run.partitions));
    return kExitBadInput;
  }
  auto it = run.partitions.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index - 1));
  run.device = (*it)->device.get();
  run.sourceOffset = (*it)->firstSector;
  return kExitOk;
}

// The settings that decide what a media scan finds, as a checkpoint keeps
// them: a checkpoint made with others is refused.
std::string ScanSettings(const ModeOption& mode, const CheckpointRequest& request) {
  std::string text = "mode=" + mode.mode + ";types=";
  bool first = true;
  for (int type : GetScanOptions().rawFileTypes) {
    if (!first) text += ",";
    first = false;
    text += std::to_string(type);
  }
  text += ";partition=" + std::to_string(mode.partition);
  if (!mode.rescueMap.empty()) text += ";rescue-map=" + mode.rescueMap;
  text += request.settings;
  return text;
}

// Opens the checkpoint of a media scan: reads it back with --resume, else
// makes sure none of an interrupted run is there to be lost.
int OpenCheckpoint(Context& ctx, const std::string& source, const ModeOption& mode, const CheckpointRequest& request,
                   ScanRun& run, ScanResumeState& resumeState, bool& resuming) {
  CheckpointIdentity identity;
  if (!IdentifySource(*run.device, ScanSettings(mode, request), identity)) {
    // Without an identity a checkpoint could be taken for another source's:
    // the run goes on without one.
    PrintError(ctx, "'" + source + "': none of its first sectors can be read, so no checkpoint can name it" +
                        (mode.resume ? "" : ": the run keeps none"));
    return mode.resume ? kExitBadInput : kExitOk;
  }
  const auto interval = std::chrono::milliseconds(static_cast<std::int64_t>(mode.checkpointSeconds * 1000));
  run.checkpoint = std::make_unique<CCheckpointFile>(request.path, identity, interval);
  Checkpoint saved;
  std::string error;
  const CheckpointLoad load = LoadCheckpoint(request.path, saved, error);
  if (!mode.resume) {
    if (load != CheckpointLoad::kMissing) {
      PrintError(ctx, "'" + request.path +
                          "' holds the checkpoint of an interrupted run: add --resume to go on with it, or remove "
                          "the file to start again");
      return kExitBadInput;
    }
  } else {
    if (load == CheckpointLoad::kMissing) {
      PrintError(ctx, "--resume: there is no checkpoint to go on from ('" + request.path + "' does not exist)");
      return kExitBadInput;
    }
    if (load == CheckpointLoad::kDamaged) {
      PrintError(ctx, "--resume: " + error);
      return kExitBadInput;
    }
    const std::string mismatch = CompareIdentity(saved.identity, identity);
    if (!mismatch.empty()) {
      PrintError(ctx, "--resume: checkpoint '" + request.path + "' does not belong to '" + source + "': " + mismatch);
      return kExitBadInput;
    }
    run.checkpoint->Resume(std::move(saved));
    resuming = run.checkpoint->GetScanState(resumeState);
  }
  if (!request.destination.empty()) run.checkpoint->SetDestination(request.destination);
  return kExitOk;
}

}  // namespace

void ReportKeptCheckpoint(const Context& ctx, const CCheckpointFile& checkpoint) {
  const std::string error = checkpoint.WriteError();
  if (!error.empty()) {
    PrintError(ctx, "the checkpoint could not be written (" + error + "): the run cannot be resumed");
    return;
  }
  PrintError(ctx, "checkpoint kept in '" + checkpoint.GetPath() +
                      "': run the same command with --resume to go on from where it stopped");
}

void AddModeOption(CLI::App& sub, ModeOption& option) {
  sub.add_option("--mode", option.mode, "media (default), deleted, full or partition")
      ->check(CLI::IsMember({"media", "deleted", "full", "partition"}));
  sub.add_option("--types", option.types,
                 "File types to carve, as extensions: jpg,png,... (default: the photo types in media mode, every type "
                 "in full and partition modes)");
  sub.add_option("--raw-result-dir", option.rawResultDir, "Folder for raw_result.txt, the list of carved files");
  sub.add_option("--partition", option.partition, "Scan the N-th partition of SOURCE (see the partitions command)")
      ->check(CLI::PositiveNumber);
  sub.add_option("--rescue-map", option.rescueMap,
                 "GNU ddrescue map file of SOURCE: areas it did not rescue read as bad sectors");
  sub.add_option("--candidate", option.candidate,
                 "Full and partition modes: build row N of the full scan's candidate table (see scan --candidates) "
                 "instead of the suggested partitions")
      ->check(CLI::PositiveNumber);
  sub.add_option("--lost", option.lost, "Partition mode: build the N-th lost partition found")
      ->check(CLI::PositiveNumber);
  sub.add_flag("--with-file-systems", option.withFileSystems,
               "Media mode: also read the file systems found again, so photos whose folders survive keep their "
               "names and folders");
  sub.add_flag("--resume", option.resume,
               "Go on from the checkpoint of an interrupted media scan or recovery instead of starting again");
  sub.add_option("--checkpoint-interval", option.checkpointSeconds,
                 "Seconds between two checkpoints of a media scan or recovery (default 5; 0: after every block "
                 "and file)")
      ->option_text("SECONDS")
      ->check(CLI::Range(0.0, 86400.0));
}

namespace {

std::string DescribeLost(const LostPartitionList& lost) {
  std::string text;
  int index = 0;
  for (const LostPartitionRecord& r : lost) {
    text += index == 0 ? "" : "; ";
    text += std::to_string(++index) + ": sector " + std::to_string(r.firstSector) + ", " +
            std::to_string(r.sectorCount) + " sectors, " + CPartitionTableAnalyze::GetFileSystemName(r.type);
    if (!r.label.empty()) text += " \"" + ToUtf8(r.label) + "\"";
  }
  return text;
}

std::string DescribeCandidates(const FullScanSession& session) {
  std::string text;
  int index = 0;
  for (const CandidateTableRow& row : CandidateTable(session)) {
    const ScoredCandidate& c = session.Candidates()[row.candidate];
    text += index == 0 ? "" : "; ";
    ++index;
    text += std::to_string(index) + ": " + ToUtf8(FullScanPartitionText(*c.partition, c.score, index, 0)) +
            " at sector " + std::to_string(FullScanPartitionStart(*c.partition)) + ", " +
            std::to_string(c.partition->sectorCount) + " sectors, " + std::to_string(SuggestedPercent(c.score)) + "%";
    if (row.checked) text += ", suggested";
  }
  return text;
}

int EndOfFlow(Context& ctx, const std::string& source, const FlowResult& result) {
  switch (result.status) {
    case FlowStatus::kDone:
      // The volume's boot sector failed its test; its backup was read.
      if (result.usedBackupBootSector) PrintError(ctx, "using the backup boot sector");
      if (result.withoutFatTables)
        PrintError(ctx,
                   "both allocation tables are unreadable: every file is taken as consecutive clusters from "
                   "its first one");
      // The listing stands, but the file system could not be read whole.
      if (result.unreadableMetadataSectors != 0)
        PrintError(ctx, std::string("unreadable: ")
                            .append(std::to_string(result.unreadableMetadataSectors))
                            .append(" sectors of file-system metadata could not be read; the listing may be incomplete"));
      return kExitOk;
    case FlowStatus::kCancelled:
      PrintError(ctx, "cancelled");
      return kExitCancelled;
    case FlowStatus::kUnrecognised:
    case FlowStatus::kUnreadable:
    case FlowStatus::kFailed:
      break;
  }
  PrintError(ctx, "'" + source + "': " + result.message);
  return kExitBadInput;
}

// The full scan of run.device into run.fullScan.
int RunFullScanSession(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run) {
  run.fullScan = std::make_unique<FullScanSession>(*run.device);
  FullScanBar bar(ctx.global);
  FullScanOptions options;
  options.rawResultDir = mode.rawResultDir;
  FlowResult scanned;
  scanned.status = run.fullScan->Run(options, &bar, &scanned.message);
  bar.Finish();
  return EndOfFlow(ctx, source, scanned);
}

// After a full scan: the candidate table, candidate N, or the suggested
// candidates (the carved files alone when none is suggested).
int BuildFromFullScan(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run, bool tables,
                      bool pickRequired) {
  FullScanSession& session = *run.fullScan;
  BuildProgress progress(ctx.global);
  if (mode.candidate != 0) {
    const std::vector<CandidateTableRow> rows = CandidateTable(session);
    if (static_cast<std::size_t>(mode.candidate) > rows.size()) {
      PrintError(ctx, "'" + source + "': the full scan found no partition " + std::to_string(mode.candidate) +
                          (rows.empty() ? std::string(" (it found none)")
                                        : "; its partitions: " + DescribeCandidates(session)));
      return kExitBadInput;
    }
    run.result = session.BuildCandidates({rows[static_cast<std::size_t>(mode.candidate) - 1].candidate}, &progress);
  } else if (tables && (mode.listCandidates || pickRequired)) {
    run.listing = ScanListing::kCandidates;
    return kExitOk;
  } else if (pickRequired) {
    PrintError(ctx, "'" + source + "': no lost partition was found; the full scan found " +
                        std::to_string(CandidateTable(session).size()) + " partitions: choose one with --candidate N" +
                        (CandidateTable(session).empty() ? std::string() : ": " + DescribeCandidates(session)));
    return kExitBadInput;
  } else {
    const std::vector<std::size_t> suggested = SuggestedCandidates(session.Candidates());
    run.result =
        suggested.empty() ? session.BuildRawFilesOnly(&progress) : session.BuildCandidates(suggested, &progress);
  }
  progress.Finish();
  return EndOfFlow(ctx, source, run.result);
}

int RunPartitionMode(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run, bool tables) {
  if (mode.listCandidates || mode.candidate != 0) {
    // The full scan asked for directly, as the lost-partition page's "Full
    // scan" button runs it: to find more partitions than the quick search.
    const int code = RunFullScanSession(ctx, source, mode, run);
    if (code != kExitOk) return code;
    return BuildFromFullScan(ctx, source, mode, run, tables, true);
  }
  LostSearchProgress search(ctx.global);
  bool cancelled = false;
  run.lost = RunLostPartitionSearch(*run.device, search, &cancelled);
  search.Finish();
  if (cancelled) {
    PrintError(ctx, "cancelled");
    return kExitCancelled;
  }
  if (run.lost.empty()) {
    if (mode.lost != 0) {
      PrintError(ctx, "'" + source + "': no lost partition was found, so there is no lost partition " +
                          std::to_string(mode.lost) + " (the full scan's partitions are chosen with --candidate N)");
      return kExitBadInput;
    }
    // Nothing found on the cylinder boundaries: the full scan's
    // partitions, from which the user picks.
    const int code = RunFullScanSession(ctx, source, mode, run);
    if (code != kExitOk) return code;
    return BuildFromFullScan(ctx, source, mode, run, tables, true);
  }
  if (mode.lost == 0) {
    if (tables) {
      run.listing = ScanListing::kLostPartitions;
      return kExitOk;
    }
    PrintError(ctx, "'" + source + "' holds " + std::to_string(run.lost.size()) +
                        " lost partitions; choose one with --lost N: " + DescribeLost(run.lost));
    return kExitBadInput;
  }
  if (static_cast<std::size_t>(mode.lost) > run.lost.size()) {
    PrintError(ctx, "'" + source + "' has no lost partition " + std::to_string(mode.lost) +
                        "; its lost partitions: " + DescribeLost(run.lost));
    return kExitBadInput;
  }
  auto it = run.lost.begin();
  std::advance(it, mode.lost - 1);
  BuildProgress progress(ctx.global);
  run.result = BuildLostPartition(*run.device, *it, &progress);
  progress.Finish();
  return EndOfFlow(ctx, source, run.result);
}

// Options that belong to other modes.
bool CheckModeOptions(Context& ctx, const ModeOption& mode) {
  auto refuse = [&](const std::string& option, const std::string& modes) {
    PrintError(ctx, option + " is only for " + modes);
    return false;
  };
  const bool fullOrPartition = mode.mode == "full" || mode.mode == "partition";
  if (mode.listCandidates && !fullOrPartition) return refuse("--candidates", "--mode full and --mode partition");
  if (mode.candidate != 0 && !fullOrPartition) return refuse("--candidate", "--mode full and --mode partition");
  if (mode.listCandidates && mode.candidate != 0) {
    PrintError(ctx, "--candidates and --candidate cannot be given together");
    return false;
  }
  if (mode.lost != 0 && mode.mode != "partition") return refuse("--lost", "--mode partition");
  if (mode.lost != 0 && (mode.listCandidates || mode.candidate != 0)) {
    PrintError(ctx, "--lost and --candidate (or --candidates) cannot be given together");
    return false;
  }
  if (mode.withFileSystems && mode.mode != "media") return refuse("--with-file-systems", "--mode media");
  if (mode.partition != 0 && mode.mode == "partition")
    return refuse("--partition",
                  "--mode deleted, --mode media and --mode full (partition mode searches the whole SOURCE)");
  return true;
}

}  // namespace

int RunScan(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run, bool tables,
            const CheckpointRequest* checkpoint) {
  if (!CheckModeOptions(ctx, mode)) return kExitBadInput;
  if (mode.mode != "media" && (mode.resume || checkpoint != nullptr)) {
    PrintError(ctx, "only the media scan keeps checkpoints: --resume and --checkpoint need --mode media");
    return kExitBadInput;
  }
  if (mode.resume && (checkpoint == nullptr || checkpoint->path.empty())) {
    PrintError(ctx, "--resume needs the checkpoint to go on from: give it with --checkpoint FILE");
    return kExitBadInput;
  }
  if (checkpoint != nullptr && checkpoint->path.empty()) checkpoint = nullptr;
  if (mode.mode == "media" && !SetCarvedTypes(ctx, mode.types)) return kExitBadInput;
  if ((mode.mode == "full" || mode.mode == "partition") && !SetCarvedTypes(ctx, mode.types, false))
    return kExitBadInput;
  run.source = OpenSource(source);
  if (!run.source.device) {
    PrintError(ctx, run.source.message);
    return kExitBadInput;
  }
  if (!mode.rescueMap.empty()) {
    RescueMap map;
    std::string error;
    if (!LoadRescueMap(mode.rescueMap, map, error)) {
      PrintError(ctx, error);
      return kExitBadInput;
    }
    run.source.device = std::make_unique<CRescueMapDev>(std::move(run.source.device), std::move(map));
  }
  // Deleted recovery reads one volume: the partition asked for, or the only
  // one the source holds. The media and full scans read the whole source
  // unless a partition is asked for; partition recovery searches the whole
  // source.
  run.device = run.source.device.get();
  if (mode.mode == "deleted" || mode.partition != 0) {
    const int code = ChoosePartition(ctx, source, mode.partition, run);
    if (code != kExitOk) return code;
  }
  if (mode.mode == "full") {
    const int code = RunFullScanSession(ctx, source, mode, run);
    if (code != kExitOk) return code;
    return BuildFromFullScan(ctx, source, mode, run, tables, false);
  }
  if (mode.mode == "partition") return RunPartitionMode(ctx, source, mode, run, tables);
  ScanResumeState resumeState;
  bool resuming = false;
  if (checkpoint != nullptr) {
    const int code = OpenCheckpoint(ctx, source, mode, *checkpoint, run, resumeState, resuming);
    if (code != kExitOk) return code;
  }
  BuildProgress progress(ctx.global);
  if (mode.mode == "media") {
    MediaProgress scanProgress(ctx.global);
    MediaScanOptions options;
    options.rawResultDir = mode.rawResultDir;
    if (mode.withFileSystems) {
      options.withFileSystems = true;
      // A whole disk: the volumes of its table; another device: the file
      // system at its first sector.
      if (run.device->GetDeviceKind() == kDevKindDisk) {
        PartitionEntryList rows;
        CPartitionTableAnalyze::AnalyzePartitionTable(*run.device, rows);
        for (const std::unique_ptr<PartitionEntry>& e : rows)
          options.volumes.push_back({e->type, e->firstSector, e->sectorCount});
      } else {
        FileSystemProbe probe;
        if (CPartitionTableAnalyze::DetectFileSystem(*run.device, 0, probe)) options.deviceFileSystem = probe.type;
      }
    }
    if (run.checkpoint) {
      options.checkpoint = run.checkpoint.get();
      options.checkpointInterval = std::chrono::milliseconds(static_cast<std::int64_t>(mode.checkpointSeconds * 1000));
      if (resuming) options.resume = &resumeState;
    }
    run.result = RunMediaScan(*run.device, options, &scanProgress, &progress);
    scanProgress.Finish();
  } else {
    run.result = RunDeletedScan(*run.device, &progress);
  }
  progress.Finish();
  if (run.result.status == FlowStatus::kCancelled && run.checkpoint) {
    PrintError(ctx, "cancelled");
    ReportKeptCheckpoint(ctx, *run.checkpoint);
    return kExitCancelled;
  }
  return EndOfFlow(ctx, source, run.result);
}

std::vector<CandidateTableRow> CandidateTable(const FullScanSession& session) {
  FullScanPartitionListModel list(session.Candidates());
  list.SetShowMore(true);
  std::vector<CandidateTableRow> rows;
  for (const FullScanPartitionRow& r : list.Rows()) rows.push_back({r.candidate, r.checked});
  return rows;
}

namespace {

// The options cell: the engine's "\tFAT1\tFAT2" as its items.
std::vector<std::string> OptionItems(const std::u16string& text) {
  std::vector<std::string> items;
  std::istringstream in(ToUtf8(text));
  for (std::string item; std::getline(in, item, '\t');)
    if (!item.empty()) items.push_back(item);
  return items;
}

}  // namespace

void WriteCandidateTable(std::ostream& out, const FullScanSession& session, const std::string& source,
                         const std::string& mode, bool json) {
  const std::vector<CandidateTableRow> rows = CandidateTable(session);
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int index = 0;
    for (const CandidateTableRow& row : rows) {
      const ScoredCandidate& c = session.Candidates()[row.candidate];
      const CSearchedPartitionInfo& p = *c.partition;
      ++index;
      list.push_back({{"index", index},
                      {"partition", ToUtf8(FullScanPartitionText(p, c.score, index, kPartitionColumnName))},
                      {"file_system", ToUtf8(FullScanFileSystemName(p.fileSystemType))},
                      {"label", ToUtf8(FullScanPartitionText(p, c.score, index, kPartitionColumnLabel))},
                      {"start_lba", FullScanPartitionStart(p)},
                      {"sector_count", p.sectorCount},
                      {"size", p.sectorCount * 512},
                      {"suggested", SuggestedPercent(c.score)},
                      {"options", OptionItems(FullScanPartitionText(p, c.score, index, kPartitionColumnOptions))},
                      {"files_match", p.rawFileMatches},
                      {"folders_match", p.indexMatches},
                      {"checked", row.checked}});
    }
    nlohmann::ordered_json doc = {{"source", source}, {"mode", mode}, {"candidates", list}};
    out << doc.dump(2) << '\n';
    return;
  }
  out << "index\tpartition\tlabel\tstart_lba\tsize\tsuggested\toptions\tfiles_match\tfolders_match\tchecked\n";
  int index = 0;
  for (const CandidateTableRow& row : rows) {
    const ScoredCandidate& c = session.Candidates()[row.candidate];
    const CSearchedPartitionInfo& p = *c.partition;
    ++index;
    std::string options;
    for (const std::string& item : OptionItems(FullScanPartitionText(p, c.score, index, kPartitionColumnOptions)))
      options += (options.empty() ? "" : ",") + item;
    out << index << '\t' << ToUtf8(FullScanPartitionText(p, c.score, index, kPartitionColumnName)) << '\t'
        << EscapeListingName(FullScanPartitionText(p, c.score, index, kPartitionColumnLabel)) << '\t'
        << FullScanPartitionStart(p) << '\t' << p.sectorCount * 512 << '\t'
        << ToUtf8(FullScanPartitionText(p, c.score, index, kPartitionColumnSuggested)) << '\t' << options << '\t'
        << p.rawFileMatches << '\t' << p.indexMatches << '\t' << (row.checked ? "yes" : "no") << '\n';
  }
}

void WriteLostPartitions(std::ostream& out, const LostPartitionList& lost, bool json) {
  if (json) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    int index = 0;
    for (const LostPartitionRecord& r : lost) {
      rows.push_back({{"index", ++index},
                      {"first_sector", r.firstSector},
                      {"sector_count", r.sectorCount},
                      {"file_system", CPartitionTableAnalyze::GetFileSystemName(r.type)},
                      {"label", ToUtf8(r.label)},
                      {"capacity", r.sectorCount * 512}});
    }
    out << rows.dump(2) << '\n';
    return;
  }
  out << "index\tfirst_sector\tsector_count\tfile_system\tlabel\tcapacity\n";
  int index = 0;
  for (const LostPartitionRecord& r : lost) {
    out << ++index << '\t' << r.firstSector << '\t' << r.sectorCount << '\t'
        << CPartitionTableAnalyze::GetFileSystemName(r.type) << '\t' << EscapeListingName(r.label) << '\t'
        << r.sectorCount * 512 << '\n';
  }
}

std::uint64_t SourceBytes(const std::string& source, ScanRun& run) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(source, ec)) {
    const std::uintmax_t bytes = std::filesystem::file_size(source, ec);
    if (!ec) return bytes;
  }
  return run.source.device ? run.source.device->GetSectorCount() * kSectorSize : 0;
}

}  // namespace tarnwick::cli
