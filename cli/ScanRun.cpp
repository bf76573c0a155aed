#include "cli/ScanRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cli/Callbacks.h"
#include "core/Text.h"
#include "flows/MediaFlow.h"
#include "raw/FileTypeRegistry.h"
#include "recovery/IntelligentSearch.h"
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

std::string KnownExtensions() {
  std::string known;
  for (const FileTypeEntry& e : FileTypeRegistry()) {
    if (!known.empty()) known += ",";
    for (char16_t c : e.extension) known += static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
  }
  return known;
}

// The types to carve: the photo edition's, or those --types names.
bool SetCarvedTypes(Context& ctx, const std::string& list) {
  std::vector<int> types;
  if (list.empty()) {
    types = PhotoEditionTypes();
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
  const std::size_t count = CPartitionTableAnalyze::AnalyzePartitionTable(*run.source.device, run.partitions);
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
  sub.add_option("--types", option.types, "File types to carve in media mode, as extensions: jpg,png,...");
  sub.add_option("--raw-result-dir", option.rawResultDir, "Folder for raw_result.txt, the list of carved files");
  sub.add_option("--partition", option.partition, "Scan the N-th partition of SOURCE (see the partitions command)")
      ->check(CLI::PositiveNumber);
  sub.add_option("--rescue-map", option.rescueMap,
                 "GNU ddrescue map file of SOURCE: areas it did not rescue read as bad sectors");
  sub.add_flag("--resume", option.resume,
               "Go on from the checkpoint of an interrupted media scan or recovery instead of starting again");
  sub.add_option("--checkpoint-interval", option.checkpointSeconds,
                 "Seconds between two checkpoints of a media scan or recovery (default 5; 0: after every block "
                 "and file)")
      ->option_text("SECONDS")
      ->check(CLI::Range(0.0, 86400.0));
}

int RunScan(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run,
            const CheckpointRequest* checkpoint) {
  if (mode.mode != "deleted" && mode.mode != "media") {
    PrintError(ctx, "mode '" + mode.mode + "' is not available in this version (available: media, deleted)");
    return kExitBadInput;
  }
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
  // one the source holds. The media scan carves the whole source unless a
  // partition is asked for.
  run.device = run.source.device.get();
  if (mode.mode == "deleted" || mode.partition != 0) {
    const int code = ChoosePartition(ctx, source, mode.partition, run);
    if (code != kExitOk) return code;
  }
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
  switch (run.result.status) {
    case FlowStatus::kDone:
      return kExitOk;
    case FlowStatus::kCancelled:
      PrintError(ctx, "cancelled");
      if (run.checkpoint) ReportKeptCheckpoint(ctx, *run.checkpoint);
      return kExitCancelled;
    case FlowStatus::kUnrecognised:
    case FlowStatus::kUnreadable:
    case FlowStatus::kFailed:
      break;
  }
  PrintError(ctx, "'" + source + "': " + run.result.message);
  return kExitBadInput;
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
