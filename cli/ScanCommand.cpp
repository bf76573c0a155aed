// scan [--mode MODE] [--json] [criteria] SOURCE: lists what a scan finds,
// or with search criteria the files that match and the folders above them.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/Cli.h"
#include "cli/ResultOutput.h"
#include "cli/ScanRun.h"
#include "cli/SearchOptions.h"

namespace tarnwick::cli {

namespace {

struct ScanOptions {
  ModeOption mode;
  bool json = false;
  SearchOptions search;
  std::string source;
};

int RunScanCommand(Context& ctx, const ScanOptions& options) {
  SearchCriteria criteria;
  const bool filtered = options.search.Given();
  if (filtered && !MakeSearchCriteria(ctx, options.search, criteria)) return kExitBadInput;
  ScanRun run;
  const int code = RunScan(ctx, options.source, options.mode, run);
  if (code != kExitOk) return code;
  ShownNodes shown;
  if (filtered) shown = NodesLeadingTo(RunSearch(*run.result.root, criteria).files);
  const ShownNodes* only = filtered ? &shown : nullptr;
  if (options.json)
    WriteJson(*ctx.out, options.source, options.mode.mode, *run.result.root, run.sourceOffset, only);
  else
    WriteListing(*ctx.out, *run.result.root, only);
  ctx.out->flush();
  return CancelRequested() ? kExitCancelled : kExitOk;
}

}  // namespace

Command AddScanCommand(CLI::App& app) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* sub = app.add_subcommand("scan", "List the files a scan finds");
  AddModeOption(*sub, options->mode);
  sub->add_flag("--json", options->json, "Write the result tree as JSON");
  AddSearchOptions(*sub, options->search);
  sub->add_option("SOURCE", options->source, "Disk image file or block device")->required();
  return {sub, [options](Context& ctx) { return RunScanCommand(ctx, *options); }};
}

}  // namespace tarnwick::cli
