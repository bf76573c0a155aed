#include "cli/ScanRun.h"

#include <algorithm>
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

}  // namespace

void AddModeOption(CLI::App& sub, ModeOption& option) {
  sub.add_option("--mode", option.mode, "media (default), deleted, full or partition")
      ->check(CLI::IsMember({"media", "deleted", "full", "partition"}));
  sub.add_option("--types", option.types, "File types to carve in media mode, as extensions: jpg,png,...");
  sub.add_option("--raw-result-dir", option.rawResultDir, "Folder for raw_result.txt, the list of carved files");
  sub.add_option("--partition", option.partition, "Scan the N-th partition of SOURCE (see the partitions command)")
      ->check(CLI::PositiveNumber);
  sub.add_option("--rescue-map", option.rescueMap,
                 "GNU ddrescue map file of SOURCE: areas it did not rescue read as bad sectors");
}

int RunScan(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run) {
  if (mode.mode != "deleted" && mode.mode != "media") {
    PrintError(ctx, "mode '" + mode.mode + "' is not available in this version (available: media, deleted)");
    return kExitBadInput;
  }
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
  BuildProgress progress(ctx.global);
  if (mode.mode == "media") {
    MediaProgress scanProgress(ctx.global);
    MediaScanOptions options;
    options.rawResultDir = mode.rawResultDir;
    run.result = RunMediaScan(*run.device, options, &scanProgress, &progress);
    scanProgress.Finish();
  } else {
    run.result = RunDeletedScan(*run.device, &progress);
  }
  progress.Finish();
  switch (run.result.status) {
    case FlowStatus::kDone:
      // The listing stands, but the file system could not be read whole.
      if (run.result.unreadableMetadataSectors != 0)
        PrintError(ctx,
                   std::string("unreadable: ")
                       .append(std::to_string(run.result.unreadableMetadataSectors))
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
