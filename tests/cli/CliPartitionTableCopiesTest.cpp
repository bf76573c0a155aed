// partitions on tables made by sgdisk and sfdisk: a GPT disk read by its
// primary header, by its backup header when the primary or its entries fail
// their CRCs, and by the entry array alone when both headers fail; a GPT
// entry of a type outside the known ones (Linux file system) and the
// logical partitions of a Linux extended partition (0x85) listed after the
// rows that were always there. The Sleuth Kit's mmls agrees on the intact
// tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()});
  return RunCommand(args);
}

void Sh(const std::string& script) {
  const CommandResult r = RunCommand({"sh", "-c", "set -e; " + script});
  ASSERT_EQ(r.exitCode, 0) << script << "\n" << r.out << r.err;
}

// First sectors of the partitions mmls lists (its numbered slots).
std::set<std::uint64_t> MmlsStarts(const fs::path& image) {
  const CommandResult r = RunCommand({"mmls", image.string()});
  EXPECT_EQ(r.exitCode, 0) << "The Sleuth Kit (scripts/setup installs it): " << r.err;
  std::set<std::uint64_t> starts;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    // "004:  000       0000002048   0000043007   0000040960   ..."
    std::string row, slot, start, end, length, description;
    f >> row >> slot >> start >> end >> length;
    std::getline(f, description);
    if (row.empty() || row.back() != ':' || slot == "Meta" || slot.find("---") == 0 ||
        description.find("Extended") != std::string::npos || description.find("Safety") != std::string::npos)
      continue;
    starts.insert(std::stoull(start));
  }
  return starts;
}

std::set<std::uint64_t> OurStarts(const std::string& listing) {
  std::set<std::uint64_t> starts;
  std::istringstream in(listing);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string index, first;
    f >> index >> first;
    starts.insert(std::stoull(first));
  }
  return starts;
}

constexpr std::uint64_t kGptSectors = 131072;
const std::string kGptRows =
    "index\tfirst_sector\tsector_count\tfile_system\tlabel\n"
    "1\t2048\t40960\tFAT16\tONE\n"
    "2\t83968\t20480\tUNKNOWN\t\n"
    "3\t43008\t40960\tFAT16\tLINUXFAT\n";

// Basic data at 2048 (FAT16 "ONE"), Linux file system at 43008 (FAT16
// "LINUXFAT"), basic data at 83968 (unformatted). Made once (sgdisk takes a
// second over an image file), copied into dir for each test.
fs::path MakeGptDisk(const TempDir& dir) {
  static const TempDir made;
  static const bool ok = [] {
    const std::string d = made.path().string();
    const CommandResult r = RunCommand(
        {"sh", "-c",
         "set -e; cd '" + d + "'; truncate -s " + std::to_string(kGptSectors * 512) + " gpt.img; " +
             "sgdisk -o -n 1:2048:+20M -t 1:0700 -n 2:0:+20M -t 2:8300 -n 3:0:+10M -t 3:0700 gpt.img >/dev/null; " +
             "truncate -s 20M one.img; mkfs.fat -F 16 -n ONE one.img >/dev/null; " +
             "truncate -s 20M two.img; mkfs.fat -F 16 -n LINUXFAT two.img >/dev/null; " +
             "dd if=one.img of=gpt.img bs=512 seek=2048 conv=notrunc status=none; " +
             "dd if=two.img of=gpt.img bs=512 seek=43008 conv=notrunc status=none"});
    return r.exitCode == 0;
  }();
  EXPECT_TRUE(ok) << "sgdisk and mkfs.fat made no disk";
  Sh("cp '" + (made / "gpt.img").string() + "' '" + (dir / "gpt.img").string() + "'");
  return dir / "gpt.img";
}

struct Damage {
  const char* name;
  std::string script;  // on $IMG
  const char* line;    // the stderr line; empty for the primary
  const char* key;     // the JSON key's value; null for the primary
};

std::string Zero(std::uint64_t sector) {
  return "dd if=/dev/zero of=\"$IMG\" bs=512 seek=" + std::to_string(sector) + " count=1 conv=notrunc status=none; ";
}
// One byte of a name in the second entry of the primary array: its CRC fails.
const std::string kPrimaryEntryByte =
    "printf 'Z' | dd of=\"$IMG\" bs=1 seek=" + std::to_string(2 * 512 + 128 + 60) + " conv=notrunc status=none; ";

// One process for every case: the disk is made once (see MakeGptDisk).
TEST(GptCopyTest, RowsAndTheCopyRead) {
  const Damage cases[] = {
      {"intact", "", "", nullptr},
      {"primary header gone", Zero(1), "tarnwick-cli: using the backup GPT header", "backup"},
      {"primary entries fail their CRC", kPrimaryEntryByte, "tarnwick-cli: using the backup GPT header", "backup"},
      {"both headers gone", Zero(1) + Zero(kGptSectors - 1),
       "tarnwick-cli: both GPT headers fail their checks: using the 128 entries at sector 2 unchecked", "unchecked"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path image = MakeGptDisk(dir);
    Sh("IMG='" + image.string() + "'; true; " + c.script);
    const CommandResult r = Cli(dir, {"partitions", image.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kGptRows);
    EXPECT_EQ(r.err, std::string(c.line) + (*c.line ? "\n" : ""));

    // --with-copies says it in the JSON rows too; without it the rows keep
    // their five keys.
    const CommandResult copies = Cli(dir, {"partitions", "--json", "--with-copies", image.string()});
    ASSERT_EQ(copies.exitCode, 0) << copies.err;
    const auto rows = nlohmann::json::parse(copies.out);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
      EXPECT_EQ(row.size(), 7u) << row.dump();
      EXPECT_EQ(row["gpt_header"], c.key ? c.key : "primary");
      EXPECT_TRUE(row["backup_boot_sector"].is_null()) << row.dump();
    }
    for (const auto& row : nlohmann::json::parse(Cli(dir, {"partitions", "--json", image.string()}).out))
      EXPECT_EQ(row.size(), 5u) << row.dump();

    const CommandResult scan = Cli(dir, {"scan", "--mode", "deleted", "--partition", "3", "--json", image.string()});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    const auto doc = nlohmann::json::parse(scan.out);
    EXPECT_EQ(doc["root"]["children"][0]["name"], "1 FAT16");
    if (c.key)
      EXPECT_EQ(doc["gpt_header"], c.key);
    else
      EXPECT_FALSE(doc.contains("gpt_header"));
  }
}

// A FAT32 partition of an sgdisk disk whose primary GPT header and the
// partition's own boot sector are both zeroed: the row names both copies,
// as scan's JSON does; a disk without GPT gives gpt_header null, and the
// option wants --json.
TEST(GptCopyTest, WithCopiesNamesTheBackupHeaderAndBootSector) {
  TempDir dir;
  const std::string d = dir.path().string();
  Sh("cd '" + d + "'; truncate -s 64M gpt.img; sgdisk -o -n 1:2048:+40M -t 1:0700 gpt.img >/dev/null; " +
     "truncate -s 40M v.img; mkfs.fat -F 32 -n GPTFAT v.img >/dev/null; " +
     "dd if=v.img of=gpt.img bs=512 seek=2048 conv=notrunc status=none; " +
     "dd if=/dev/zero of=gpt.img bs=512 seek=1 count=1 conv=notrunc status=none; " +
     "dd if=/dev/zero of=gpt.img bs=512 seek=2048 count=1 conv=notrunc status=none");
  const fs::path image = dir / "gpt.img";
  const CommandResult r = Cli(dir, {"partitions", "--json", "--with-copies", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "tarnwick-cli: using the backup GPT header\ntarnwick-cli: partition 1: using the backup boot sector\n");
  const auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["file_system"], "FAT32");
  EXPECT_EQ(rows[0]["label"], "GPTFAT");
  EXPECT_EQ(rows[0]["gpt_header"], "backup");
  EXPECT_EQ(rows[0]["backup_boot_sector"], 2048 + 6);
  const auto scan = nlohmann::json::parse(
      Cli(dir, {"scan", "--mode", "deleted", "--partition", "1", "--json", image.string()}).out);
  EXPECT_EQ(scan["backup_boot_sector"], rows[0]["backup_boot_sector"]);
  EXPECT_EQ(scan["gpt_header"], rows[0]["gpt_header"]);

  const CommandResult volume = Cli(dir, {"partitions", "--json", "--with-copies", (dir / "v.img").string()});
  ASSERT_EQ(volume.exitCode, 0) << volume.err;
  const auto one = nlohmann::json::parse(volume.out);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0]["gpt_header"].is_null());
  EXPECT_TRUE(one[0]["backup_boot_sector"].is_null());
  EXPECT_EQ(Cli(dir, {"partitions", "--with-copies", image.string()}).exitCode, 2);
}

TEST(GptCopyTsk, IntactTableAgreesWithMmls) {
  TempDir dir;
  const fs::path image = MakeGptDisk(dir);
  const CommandResult r = Cli(dir, {"partitions", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(OurStarts(r.out), MmlsStarts(image));
  EXPECT_EQ(OurStarts(r.out).size(), 3u);
}

// A Linux extended partition (0x85) with two logical partitions: the 0x85
// row stays where it was, the logical ones follow every other row.
TEST(LinuxExtendedPartition, LogicalPartitionsComeAfterTheOtherRows) {
  TempDir dir;
  const std::string d = dir.path().string();
  Sh("cd '" + d + "'; truncate -s 64M disk.img; " +
     "printf 'label: dos\\nunit: sectors\\nstart=2048, size=20480, type=6\\nstart=22528, size=100000, type=85\\n"
     "start=24576, size=20480, type=6\\nstart=47104, size=20480, type=83\\n' | sfdisk -q disk.img; " +
     "truncate -s 10M v.img; mkfs.fat -F 16 -n LOGICAL v.img >/dev/null; " +
     "dd if=v.img of=disk.img bs=512 seek=24576 conv=notrunc status=none");
  const fs::path image = dir / "disk.img";
  const CommandResult r = Cli(dir, {"partitions", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "index\tfirst_sector\tsector_count\tfile_system\tlabel\n"
            "1\t2048\t20480\tUNKNOWN\t\n"
            "2\t22528\t100000\tUNKNOWN\t\n"
            "3\t24576\t20480\tFAT16\tLOGICAL\n"
            "4\t47104\t20480\tUNKNOWN\t\n");
  // mmls names the same partitions (the 0x85 container aside).
  std::set<std::uint64_t> ours = OurStarts(r.out);
  ours.erase(22528);
  EXPECT_EQ(ours, MmlsStarts(image));
}

}  // namespace
}  // namespace tarnwick
