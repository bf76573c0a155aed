#include "cli/ScanRun.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cli/Callbacks.h"
#include "core/Text.h"
#include "flows/MediaFlow.h"
#include "raw/FileTypeRegistry.h"
#include "recovery/IntelligentSearch.h"
#include "scan/ScanOptions.h"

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

}  // namespace

void AddModeOption(CLI::App& sub, ModeOption& option) {
  sub.add_option("--mode", option.mode, "media (default), deleted, full or partition")
      ->check(CLI::IsMember({"media", "deleted", "full", "partition"}));
  sub.add_option("--types", option.types, "File types to carve in media mode, as extensions: jpg,png,...");
  sub.add_option("--raw-result-dir", option.rawResultDir, "Folder for raw_result.txt, the list of carved files");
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
  BuildProgress progress(ctx.global);
  if (mode.mode == "media") {
    MediaProgress scanProgress(ctx.global);
    MediaScanOptions options;
    options.rawResultDir = mode.rawResultDir;
    run.result = RunMediaScan(*run.source.device, options, &scanProgress, &progress);
    scanProgress.Finish();
  } else {
    run.result = RunDeletedScan(*run.source.device, &progress);
  }
  progress.Finish();
  switch (run.result.status) {
    case FlowStatus::kDone:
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

}  // namespace tarnwick::cli
