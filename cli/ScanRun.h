// What scan and recover share: opening SOURCE and running the scan of the
// chosen mode, with progress and Ctrl-C.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "flows/DeletedFlow.h"
#include "storage/OpenSource.h"

namespace tarnwick::cli {

// --mode as given on the command line.
struct ModeOption {
  std::string mode = "media";
};
void AddModeOption(CLI::App& sub, ModeOption& option);

struct ScanRun {
  OpenedSource source;
  FlowResult result;
};

// Opens source and scans it. Returns kExitOk with run.result.root set, or
// the exit code to end with (the message already printed).
int RunScan(Context& ctx, const std::string& source, const std::string& mode, ScanRun& run);

}  // namespace tarnwick::cli
