// partitions [--json] SOURCE: the partitions the source's own tables
// describe, numbered as --partition takes them.
// partitions --lost [--json] SOURCE: the partitions whose boot sectors the
// lost-partition search finds on cylinder boundaries and that the tables no
// longer hold. --with-copies adds to the JSON rows which copies were read.
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cli/Callbacks.h"
#include "cli/Cli.h"
#include "cli/ResultOutput.h"
#include "core/Text.h"
#include "partition/LostPartitionSearch.h"
#include "partition/PartitionTable.h"
#include "storage/OpenSource.h"

namespace tarnwick::cli {

namespace {

struct PartitionsOptions {
  bool json = false;
  bool lost = false;
  bool withCopies = false;
  std::string source;
};

// --with-copies: the disk sector of the backup boot sector a row was read
// by, null when its own boot sector was read.
nlohmann::ordered_json BackupSectorValue(bool fromBackup, std::uint64_t sector) {
  return fromBackup ? nlohmann::ordered_json(sector) : nlohmann::ordered_json(nullptr);
}

// --with-copies: the GPT header a table row was read by, null when the disk
// has no GPT.
nlohmann::ordered_json GptHeaderValue(GptHeaderCopy copy) {
  if (copy == GptHeaderCopy::kPrimary) return "primary";
  if (const char* key = GptHeaderKey(copy)) return key;
  return nullptr;
}

int RunLostPartitions(Context& ctx, const PartitionsOptions& options, IStorageDev& source) {
  // A disk (or image) searches its own geometry's cylinders too; an image
  // has the 255 x 63 stand-in. Other sources only the conventional ones.
  DiskGeometry geometry;
  if (auto* disk = dynamic_cast<CDiskDev*>(&source); disk == nullptr || !disk->GetGeometry(geometry))
    geometry = DiskGeometry{};
  LostPartitionSearcher searcher;
  LostSearchProgress progress(ctx.global);
  LostPartitionList lost;
  SearchLostPartitions(source, geometry, searcher, progress, lost);
  progress.Finish();

  if (options.json) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const LostPartitionRecord& r : lost) {
      rows.push_back({{"first_sector", r.firstSector},
                      {"sector_count", r.sectorCount},
                      {"file_system", CPartitionTableAnalyze::GetFileSystemName(r.type)},
                      {"label", ToUtf8(r.label)}});
      if (options.withCopies) rows.back()["backup_boot_sector"] = BackupSectorValue(r.fromBackup, r.backupSector);
    }
    nlohmann::ordered_json doc = {{"lost", rows}};
    *ctx.out << doc.dump(2) << '\n';
  } else {
    *ctx.out << "first_sector\tsector_count\tfile_system\tlabel\n";
    for (const LostPartitionRecord& r : lost) {
      *ctx.out << r.firstSector << '\t' << r.sectorCount << '\t' << CPartitionTableAnalyze::GetFileSystemName(r.type)
               << '\t' << EscapeListingName(r.label) << '\n';
    }
  }
  ctx.out->flush();
  for (const LostPartitionRecord& r : lost)
    if (r.fromBackup)
      PrintError(ctx, "partition at sector " + std::to_string(r.firstSector) + ": using the backup boot sector");
  return CancelRequested() ? kExitCancelled : kExitOk;
}

int RunPartitions(Context& ctx, const PartitionsOptions& options) {
  OpenedSource opened = OpenSource(options.source);
  if (!opened.device) {
    PrintError(ctx, opened.message);
    return kExitBadInput;
  }
  if (options.lost) return RunLostPartitions(ctx, options, *opened.device);
  PartitionEntryList entries;
  PartitionTableReport report;
  CPartitionTableAnalyze::AnalyzePartitionTable(*opened.device, entries, report);
  if (options.json) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    int index = 0;
    for (const std::unique_ptr<PartitionEntry>& e : entries) {
      rows.push_back({{"index", ++index},
                      {"first_sector", e->firstSector},
                      {"sector_count", e->sectorCount},
                      {"file_system", CPartitionTableAnalyze::GetFileSystemName(e->type)},
                      {"label", ToUtf8(e->label)}});
      if (options.withCopies) {
        rows.back()["backup_boot_sector"] = BackupSectorValue(e->fromBackup, e->backupSector);
        rows.back()["gpt_header"] = GptHeaderValue(report.gptHeader);
      }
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
  if (const char* line = GptHeaderLine(report.gptHeader)) PrintError(ctx, line);
  int index = 0;
  for (const std::unique_ptr<PartitionEntry>& e : entries) {
    ++index;
    if (e->fromBackup) PrintError(ctx, "partition " + std::to_string(index) + ": using the backup boot sector");
  }
  return kExitOk;
}

}  // namespace

Command AddPartitionsCommand(CLI::App& app) {
  auto options = std::make_shared<PartitionsOptions>();
  CLI::App* sub = app.add_subcommand("partitions", "List the partitions of a disk or disk image");
  sub->add_flag(
      "--lost", options->lost,
      "List the partitions that are no longer in the table, found by their boot sectors (FAT, NTFS, exFAT) on "
      "cylinder boundaries");
  CLI::Option* json = sub->add_flag("--json", options->json, "Write the list as JSON");
  sub->add_flag("--with-copies", options->withCopies,
                "With --json: say for each row which copy of its boot sector and of the GPT header was read")
      ->needs(json);
  sub->add_option("SOURCE", options->source, "Disk image file or block device")->required();
  return {sub, [options](Context& ctx) { return RunPartitions(ctx, *options); }};
}

}  // namespace tarnwick::cli
