// partitions [--json] SOURCE: the partitions the source's own tables
// describe, numbered as --partition takes them.
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/Cli.h"
#include "cli/ResultOutput.h"
#include "core/Text.h"
#include "partition/PartitionTable.h"
#include "storage/OpenSource.h"

namespace tarnwick::cli {

namespace {

struct PartitionsOptions {
  bool json = false;
  std::string source;
};

int RunPartitions(Context& ctx, const PartitionsOptions& options) {
  OpenedSource opened = OpenSource(options.source);
  if (!opened.device) {
    PrintError(ctx, opened.message);
    return kExitBadInput;
  }
  PartitionEntryList entries;
  CPartitionTableAnalyze::AnalyzePartitionTable(*opened.device, entries);
  if (options.json) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    int index = 0;
    for (const std::unique_ptr<PartitionEntry>& e : entries) {
      rows.push_back({{"index", ++index},
                      {"first_sector", e->firstSector},
                      {"sector_count", e->sectorCount},
                      {"file_system", CPartitionTableAnalyze::GetFileSystemName(e->type)},
                      {"label", ToUtf8(e->label)}});
    }
    *ctx.out << rows.dump(2) << '\n';
  } else {
    *ctx.out << "index\tfirst_sector\tsector_count\tfile_system\tlabel\n";
    int index = 0;
    for (const std::unique_ptr<PartitionEntry>& e : entries) {
      *ctx.out << ++index << '\t' << e->firstSector << '\t' << e->sectorCount << '\t'
               << CPartitionTableAnalyze::GetFileSystemName(e->type) << '\t' << EscapeListingName(e->label) << '\n';
    }
  }
  ctx.out->flush();
  return kExitOk;
}

}  // namespace

Command AddPartitionsCommand(CLI::App& app) {
  auto options = std::make_shared<PartitionsOptions>();
  CLI::App* sub = app.add_subcommand("partitions", "List the partitions of a disk or disk image");
  sub->add_flag("--json", options->json, "Write the list as JSON");
  sub->add_option("SOURCE", options->source, "Disk image file or block device")->required();
  return {sub, [options](Context& ctx) { return RunPartitions(ctx, *options); }};
}

}  // namespace tarnwick::cli
