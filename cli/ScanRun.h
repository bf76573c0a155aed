// What scan and recover share: opening SOURCE and running the scan of the
// chosen mode, with progress and Ctrl-C.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "flows/DeletedFlow.h"
#include "flows/FullFlow.h"
#include "partition/LostPartitionSearch.h"
#include "partition/PartitionTable.h"
#include "recovery/Checkpoint.h"
#include "storage/OpenSource.h"

namespace tarnwick::cli {

// The options that choose and tune the scan, shared by scan and recover.
struct ModeOption {
  std::string mode = "media";
  std::string types;             // --types jpg,png,...: the file types to carve
  std::string rawResultDir;      // --raw-result-dir DIR: write raw_result.txt there
  int partition = 0;             // --partition N: the N-th row of `partitions SOURCE`; 0 when not given
  std::string rescueMap;         // --rescue-map FILE: the imaging tool's map of what it could not read
  int candidate = 0;             // --candidate N: the N-th row of the full scan's candidate table; 0 when not given
  int lost = 0;                  // --lost N: the N-th lost partition of the partition mode; 0 when not given
  bool withFileSystems = false;  // --with-file-systems: media mode reads the file systems it finds again
  bool listCandidates = false;   // --candidates (scan only): the candidate table instead of a tree
  bool resume = false;           // --resume: go on from the checkpoint of an interrupted run
  double checkpointSeconds = 5;  // --checkpoint-interval SECONDS
};
void AddModeOption(CLI::App& sub, ModeOption& option);

// What a scan ends in besides a tree: the table the user picks from.
enum class ScanListing {
  kNone,            // run.result.root holds the tree
  kCandidates,      // the full scan's candidate table (run.fullScan)
  kLostPartitions,  // the lost partitions found (run.lost)
};

// Where a media scan keeps its checkpoint, and what else decides the result
// (recover's selection), so that a checkpoint of another run is refused.
struct CheckpointRequest {
  std::string path;
  std::string destination;  // recover: DEST, whose files the checkpoint lists
  std::string settings;     // appended to the mode and types
};

struct ScanRun {
  OpenedSource source;
  PartitionEntryList partitions;              // the source's partition rows, when asked for
  GptHeaderCopy gptHeader = GptHeaderCopy::kNoGpt;  // the GPT header those rows were read by
  IStorageDev* device = nullptr;              // what was scanned: the source or one of its partitions
  std::uint64_t sourceOffset = 0;             // first sector of device on the source
  std::unique_ptr<FullScanSession> fullScan;  // full mode, and partition mode's fallback
  LostPartitionList lost;                     // partition mode: the finds
  ScanListing listing = ScanListing::kNone;
  FlowResult result;
  std::unique_ptr<CCheckpointFile> checkpoint;  // when asked for, in media mode
};

// Opens source and scans it. Returns kExitOk with run.result.root set (or,
// when tables is true, possibly with run.listing naming the table to print
// instead), or the exit code to end with (the message already printed).
// Without tables, a scan that ends in a table the user must pick from is a
// usage error whose message lists the rows.
// With a checkpoint request (media mode), the scan keeps its checkpoint in
// request->path and, with --resume, goes on from it; a checkpoint that is
// missing, damaged or of another run is refused (kExitBadInput). A scan
// that is cancelled keeps its checkpoint and says how to go on.
int RunScan(Context& ctx, const std::string& source, const ModeOption& mode, ScanRun& run, bool tables = false,
            const CheckpointRequest* checkpoint = nullptr);

// The full scan's candidate table: the rows of the full-scan partition list
// with every found partition shown (at most 60), the suggested ones checked.
struct CandidateTableRow {
  std::size_t candidate = 0;  // index into the session's candidates
  bool checked = false;
};
std::vector<CandidateTableRow> CandidateTable(const FullScanSession& session);
// Writes the table as text (a header, then one tab-separated line per row)
// or as the JSON document {"source", "mode", "candidates"}.
void WriteCandidateTable(std::ostream& out, const FullScanSession& session, const std::string& source,
                         const std::string& mode, bool json);
// Writes the lost partitions as text (a header, then one tab-separated line
// per find) or as a JSON array.
void WriteLostPartitions(std::ostream& out, const LostPartitionList& lost, bool json);

// After a cancel: where the checkpoint is and how to go on (or that it
// could not be written).
void ReportKeptCheckpoint(const Context& ctx, const CCheckpointFile& checkpoint);

// Size of SOURCE in bytes: the file's size for an image, else what the
// opened device holds.
std::uint64_t SourceBytes(const std::string& source, ScanRun& run);

}  // namespace tarnwick::cli
