#include "cli/ScanRun.h"

#include "cli/Callbacks.h"

namespace tarnwick::cli {

void AddModeOption(CLI::App& sub, ModeOption& option) {
  sub.add_option("--mode", option.mode, "media (default), deleted, full or partition")
      ->check(CLI::IsMember({"media", "deleted", "full", "partition"}));
}

int RunScan(Context& ctx, const std::string& source, const std::string& mode, ScanRun& run) {
  if (mode != "deleted") {
    PrintError(ctx, "mode '" + mode + "' is not available in this version (available: deleted)");
    return kExitBadInput;
  }
  run.source = OpenSource(source);
  if (!run.source.device) {
    PrintError(ctx, run.source.message);
    return kExitBadInput;
  }
  BuildProgress progress(ctx.global);
  run.result = RunDeletedScan(*run.source.device, &progress);
  progress.Finish();
  switch (run.result.status) {
    case FlowStatus::kDone:
      return kExitOk;
    case FlowStatus::kCancelled:
      PrintError(ctx, "cancelled");
      return kExitCancelled;
    case FlowStatus::kUnrecognised:
      PrintError(ctx, "'" + source + "': " + run.result.message);
      return kExitBadInput;
    case FlowStatus::kUnreadable:
    case FlowStatus::kFailed:
      break;
  }
  PrintError(ctx, "'" + source + "': " + run.result.message);
  return kExitBadInput;
}

}  // namespace tarnwick::cli
