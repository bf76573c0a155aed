// devices [--json]: the disks of this machine and the volumes on them, as
// the first page of the desktop program lists them.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/Cli.h"
#include "cli/ResultOutput.h"
#include "core/Text.h"
#include "partition/DeviceList.h"
#include "partition/PartitionTable.h"

namespace tarnwick::cli {

namespace {

// Text columns stay one line each: backslashes and control characters
// (tabs, newlines) become \xHH.
std::string Field(const std::string& text) {
  // Escaping the backslash as \x5C keeps a literal "\x09" in a name distinct from an escaped tab.
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters; the cast lets UTF-8 text through unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A volume without a device is listed with 0 bytes.
std::uint64_t VolumeBytes(const DeviceListEntry& v) { return v.device ? v.device->GetSectorCount() * kSectorSize : 0; }

std::string VolumeInfo(const DeviceListEntry& v) {
  if (v.floppy) return "floppy drive";
  return v.description;
}

// Fills both lists before writing anything, disks first because EnumerateVolumes takes them as
// input. Empty lists are no error: the output then has two empty arrays or just the header row,
// and the exit code is still kExitOk.
int RunDevices(Context& ctx, bool json) {
  DiskList disks;
  VolumeList volumes;
  EnumerateDisks(disks);
  EnumerateVolumes(disks, volumes);
  if (json) {
    nlohmann::ordered_json doc;
    // Set explicitly so that the key is present, as an empty array, when there are no disks.
    doc["disks"] = nlohmann::ordered_json::array();
    for (const DiskListEntry& d : disks) {
      // The braces become a JSON object because each inner pair starts with a string; ordered_json
      // keeps the keys in the order written here.
      doc["disks"].push_back({{"device", d.devicePath},
                              {"bytes", d.lengthBytes},
                              {"info", d.description},
                              {"file_system", ""},
                              {"mount_point", d.mountPoint},
                              {"usable", d.usable},
                              {"problem", d.problem},
                              {"usb", d.usb}});
    }
    doc["volumes"] = nlohmann::ordered_json::array();
    for (const DeviceListEntry& v : volumes) {
      // A partitionIndex of 0 means the volume has no partition number to show: it becomes null
      // here and an empty column in the text output.
      doc["volumes"].push_back(
          {{"device", v.devicePath},
           {"partition", v.partitionIndex == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.partitionIndex)},
           {"first_sector", v.firstSector},
           {"bytes", VolumeBytes(v)},
           {"info", VolumeInfo(v)},
           {"file_system", CPartitionTableAnalyze::GetFileSystemName(v.type)},
           {"mount_point", v.mountPoint},
           {"label", ToUtf8(v.label)},
           {"dynamic", v.kind == kListDynamic},
           {"floppy", v.floppy},
           {"usb", v.usb}});
    }
    *ctx.out << doc.dump(2) << '\n';
  } else {
    *ctx.out << "list\tdevice\tpartition\tbytes\tfile_system\tlabel\tmount_point\tinfo\n";
    // Disk rows leave partition, file_system and label empty but still write their tabs, so each
    // row has the header's eight columns.
    for (const DiskListEntry& d : disks) {
      std::string info = d.description;
      // The problem follows the description, as in "Card reader; not usable: no medium"; the
      // separator is left out when the description is empty.
      if (!d.usable) info += (info.empty() ? "" : "; ") + std::string("not usable: ") + d.problem;
      *ctx.out << "disk\t" << Field(d.devicePath) << "\t\t" << d.lengthBytes << "\t\t\t" << Field(d.mountPoint) << '\t'
               << Field(info) << '\n';
    }
    for (const DeviceListEntry& v : volumes) {
      *ctx.out << "volume\t" << Field(v.devicePath) << '\t'
               << (v.partitionIndex == 0 ? std::string() : std::to_string(v.partitionIndex)) << '\t' << VolumeBytes(v)
               << '\t' << CPartitionTableAnalyze::GetFileSystemName(v.type) << '\t' << EscapeListingName(v.label) << '\t'
               << Field(v.mountPoint) << '\t' << Field(VolumeInfo(v)) << '\n';
    }
  }
  ctx.out->flush();
  return kExitOk;
}

}  // namespace

Command AddDevicesCommand(CLI::App& app) {
  // CLI11 writes the flag during parsing, after this function has returned, so the bool lives on
  // the heap. The lambda's copy of the pointer keeps it alive, which means the returned Command
  // must be kept until parsing is done. The value is read only when the command runs.
  auto json = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand("devices", "List the disks and volumes of this machine");
  sub->add_flag("--json", *json, "Write the lists as JSON");
  return {sub, [json](Context& ctx) { return RunDevices(ctx, *json); }};
}

}  // namespace tarnwick::cli
