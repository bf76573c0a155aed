// info SOURCE: what the device or image is, as key: value lines.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>

#include "cli/Cli.h"
#include "storage/OpenSource.h"

namespace tarnwick::cli {

namespace {

struct InfoRow {
  const char* key;
  std::string value;
};

// Nothing goes to ctx.out until the source has opened, so a failed open gives just the error
// message and kExitBadInput.
int RunInfo(Context& ctx, const std::string& source) {
  OpenedSource opened = OpenSource(source);
  if (!opened.device) {
    PrintError(ctx, opened.message);
    return kExitBadInput;
  }
  // dev refers to the device that opened owns, so opened has to stay in scope until the last read.
  IStorageDev& dev = *opened.device;
  const std::uint64_t sectors = dev.GetSectorCount();

  std::string cylinders, heads, sectorsPerTrack, bus, vendor, product, revision, serial;
  // Only a CDiskDev has geometry and identity; for another kind of device these strings stay
  // empty. When GetGeometry fails, the bus and identity values are still filled in.
  if (auto* disk = dynamic_cast<CDiskDev*>(&dev)) {
    DiskGeometry g;
    if (disk->GetGeometry(g)) {
      cylinders = std::to_string(g.cylinders);
      heads = std::to_string(g.tracksPerCylinder);
      sectorsPerTrack = std::to_string(g.sectorsPerTrack);
    }
    DiskIdentity id;
    disk->QueryIdentity(id);
    bus = std::to_string(disk->GetBusType());
    vendor = id.vendor;
    product = id.product;
    revision = id.revision;
    serial = id.serial;
  }

  const InfoRow rows[] = {
      {"path", source},
      {"kind", std::to_string(dev.GetDeviceKind())},
      {"sectors", std::to_string(sectors)},
      {"bytes", std::to_string(sectors * kSectorSize)},
      {"cylinders", cylinders},
      {"heads", heads},
      {"sectors_per_track", sectorsPerTrack},
      {"bus", bus},
      {"vendor", vendor},
      {"product", product},
      {"revision", revision},
      {"serial", serial},
  };
  // A key without a value is still printed, with a bare colon, so each source that opens gives the
  // same twelve keys in the same order.
  for (const InfoRow& row : rows) {
    *ctx.out << row.key << ':';
    if (!row.value.empty()) *ctx.out << ' ' << row.value;
    *ctx.out << '\n';
  }
  return kExitOk;
}

}  // namespace

Command AddInfoCommand(CLI::App& app) {
  // Parsing fills this string after the function has returned, so it lives on the heap and the
  // callback's copy of the pointer keeps it alive.
  auto source = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("info", "Describe a disk, partition or disk image");
  sub->add_option("SOURCE", *source, "Disk image file or block device")->required();
  return {sub, [source](Context& ctx) { return RunInfo(ctx, *source); }};
}

}  // namespace tarnwick::cli
