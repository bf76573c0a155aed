// scan [--mode MODE] [--json] SOURCE: lists what a scan finds.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/Cli.h"
#include "cli/ResultOutput.h"
#include "cli/ScanRun.h"

namespace tarnwick::cli {

namespace {

struct ScanOptions {
  ModeOption mode;
  bool json = false;
  std::string source;
};

int RunScanCommand(Context& ctx, const ScanOptions& options) {
  ScanRun run;
  const int code = RunScan(ctx, options.source, options.mode, run);
  if (code != kExitOk) return code;
  if (options.json)
    WriteJson(*ctx.out, options.source, options.mode.mode, *run.result.root, run.sourceOffset);
  else
    WriteListing(*ctx.out, *run.result.root);
  ctx.out->flush();
  return CancelRequested() ? kExitCancelled : kExitOk;
}

}  // namespace

Command AddScanCommand(CLI::App& app) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* sub = app.add_subcommand("scan", "List the files a scan finds");
  AddModeOption(*sub, options->mode);
  sub->add_flag("--json", options->json, "Write the result tree as JSON");
  sub->add_option("SOURCE", options->source, "Disk image file or block device")->required();
  return {sub, [options](Context& ctx) { return RunScanCommand(ctx, *options); }};
}

}  // namespace tarnwick::cli
