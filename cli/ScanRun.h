// What scan and recover share: opening SOURCE and running the scan of the
// chosen mode, with progress and Ctrl-C.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "flows/DeletedFlow.h"
#include "partition/PartitionTable.h"
#include "storage/OpenSource.h"

namespace tarnwick::cli {

// The options that choose and tune the scan, shared by scan and recover.
struct ModeOption {
  std::string mode = "media";
  std::string types;         // --types jpg,png,...: the file types to carve
  std::string rawResultDir;  // --raw-result-dir DIR: write raw_result.txt there
  int partition = 0;         // --partition N: the N-th row of `partitions SOURCE`; 0 when not given
  std::string rescueMap;     // --rescue-map FILE: the imaging tool's map of what it could not read
};
void AddModeOption(CLI::App& sub, ModeOption& option);

struct ScanRun {
  OpenedSource source;
  PartitionEntryList partitions;  // the source's partition rows, when asked for
  IStorageDev* device = nullptr;  // what was scanned: the source or one of its partitions
  std::uint64_t sourceOffset = 0; // first sector of device on the source
  FlowResult result;
};

// Opens source and scans it. Returns kExitOk with run.result.root set, or
// the exit code to end with (the message already printed).
int RunScan(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run);

// Size of SOURCE in bytes: the file's size for an image, else what the
// opened device holds.
std::uint64_t SourceBytes(const std::string& source, ScanRun& run);

}  // namespace tarnwick::cli
