// partitions, devices and --partition end to end on disk images partitioned
// by sfdisk and sgdisk and formatted by the real mkfs tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

// Runs the command-line tool as a child process on disk images unpacked into a temporary directory
// and checks its exit code and output. The expected partition rows come from manifests beside the
// images; recovery is checked by comparing a run on a partition with a run on the same volume
// stored alone. Two device tests attach images to loop devices, which needs root, and feed the
// names the tool lists back to it as sources. A loop device has to stay attached until the last
// command that names it.
const fs::path kFixtures = fs::path(TARNWICK_FIXTURES_DIR);

fs::path Unpack(const TempDir& dir, const std::string& fixture) {
  // The directory part goes too: "partition/mbr.img.xz" is unpacked to "mbr.img" directly under
  // dir. Fixtures used together in one test therefore need different file names.
  const fs::path image = dir / fs::path(fixture).stem().string();  // drops ".xz"
  const CommandResult r = RunCommand(
      {"sh", "-c", "xz -dc '" + (kFixtures / fixture).string() + "' > '" + image.string() + "'"});
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed unpack is recorded
  // here and the caller still gets the path.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return image;
}

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  // The global options stand before the subcommand, so args has to begin with the command name.
  // Runs within one test share the log path, which lies in the temporary directory.
  std::vector<std::string> argv = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// One partition as the tool is expected to print it: index counts from 1, first and count are in
// sectors, and label is empty when there is none.
struct Row {
  int index;
  std::uint64_t first;
  std::uint64_t count;
  std::string fs;
  std::string label;
};

// Listed rows of a fixture manifest: index (0-based; "-" for a partition
// that is not listed), first, count, table count, file system, label ("-"
// for none), description.
std::vector<Row> ManifestRows(const std::string& manifest) {
  std::ifstream in(kFixtures / manifest);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string index, first, count, tableCount;
    Row r{};
    f >> index >> first >> count >> tableCount >> r.fs >> r.label;
    if (index == "-") continue;
    r.index = std::stoi(index) + 1;
    r.first = std::stoull(first);
    r.count = std::stoull(count);
    if (r.label == "-") r.label.clear();
    rows.push_back(r);
  }
  // In the order of their numbers (a GPT entry of an unknown type is listed
  // after the known ones).
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
  return rows;
}

// The parameter is the base name of a fixture: "gpt" stands for partition/gpt.img.xz and
// partition/gpt.manifest, so a new fixture needs both files and an entry in the list of values
// below.
class PartitionsCommandTest : public testing::TestWithParam<const char*> {};

TEST_P(PartitionsCommandTest, TextAndJsonGiveEveryEntryOfTheManifest) {
  TempDir dir;
  const std::string name = GetParam();
  const fs::path image = Unpack(dir, "partition/" + name + ".img.xz");
  const std::vector<Row> rows = ManifestRows("partition/" + name + ".manifest");
  // Without this check an empty manifest would be satisfied by a bare header line and an empty
  // JSON array.
  ASSERT_FALSE(rows.empty());

  // The whole output is compared as one string, so the order of rows, the tabs and the last
  // newline count as well. A partition without a label still ends in a tab before the newline.
  std::string expected = "index\tfirst_sector\tsector_count\tfile_system\tlabel\n";
  for (const Row& r : rows)
    expected += std::to_string(r.index) + "\t" + std::to_string(r.first) + "\t" + std::to_string(r.count) + "\t" +
                r.fs + "\t" + r.label + "\n";
  const CommandResult text = Cli(dir, {"partitions", image.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, expected);

  const CommandResult json = Cli(dir, {"partitions", "--json", image.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_TRUE(doc.is_array());
  // This has to be an ASSERT: the loop indexes doc by the manifest's row count, and indexing a
  // const array past its end is undefined.
  ASSERT_EQ(doc.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::json& o = doc[i];
    // The count of five and the five at() calls, which throw on a missing key, together fix the
    // exact set of keys: an added key fails here, a renamed one below.
    EXPECT_EQ(o.size(), 5u) << o.dump();
    EXPECT_EQ(o.at("index").get<int>(), rows[i].index);
    EXPECT_EQ(o.at("first_sector").get<std::uint64_t>(), rows[i].first);
    EXPECT_EQ(o.at("sector_count").get<std::uint64_t>(), rows[i].count);
    EXPECT_EQ(o.at("file_system").get<std::string>(), rows[i].fs);
    EXPECT_EQ(o.at("label").get<std::string>(), rows[i].label);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PartitionsCommandTest, testing::Values("mbr", "mbr-loop", "gpt", "usb-fat32"));

TEST(PartitionsCommandErrorsTest, MissingSourceAndEmptyImage) {
  TempDir dir;
  const CommandResult missing = Cli(dir, {"partitions", (dir / "nope.img").string()});
  // Exit code 2 is expected here as for the other refused sources and choices in these tests; an
  // image on which nothing is found ends with 0.
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("nope.img"), std::string::npos) << missing.err;
  // Zeros: no table, no file system, nothing listed, and that is no error.
  test::WriteFile(dir / "zeros.img", std::string(64 * 512, '\0'));
  // The image is 64 sectors of 512 bytes, 32768 bytes in total.
  const CommandResult zeros = Cli(dir, {"partitions", (dir / "zeros.img").string()});
  EXPECT_EQ(zeros.exitCode, 0) << zeros.err;
  EXPECT_EQ(zeros.out, "index\tfirst_sector\tsector_count\tfile_system\tlabel\n");
}

// sha256 of every file below root, by relative path.
std::map<std::string, std::string> HashTree(const fs::path& root) {
  // Keys are relative paths in sorted order, so two trees under different roots compare equal
  // whatever order the directories are read in. Directories themselves are not entered.
  std::map<std::string, std::string> hashes;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    // sha256sum prints 64 hex digits followed by the path. The path differs between the trees, so
    // it is cut off.
    hashes[fs::relative(f.path(), root).string()] = RunCommand({"sha256sum", f.path().string()}).out.substr(0, 64);
  }
  return hashes;
}

// Partition 1 of mbr.img is the FAT12 deleted-files volume byte for byte:
// through --partition, the scan and the recovery equal those of the volume.
TEST(PartitionOptionTest, DeletedRecoveryInsideADiskImageEqualsThatOfTheVolume) {
  TempDir dir;
  const fs::path disk = Unpack(dir, "partition/mbr.img.xz");
  const fs::path volume = Unpack(dir, "fat/fat12.img.xz");

  const CommandResult inDisk = Cli(dir, {"scan", "--mode", "deleted", "--partition", "1", disk.string()});
  const CommandResult alone = Cli(dir, {"scan", "--mode", "deleted", volume.string()});
  ASSERT_EQ(inDisk.exitCode, 0) << inDisk.err;
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  // Two empty listings would also be equal; the tab shows that the volume's listing has at least
  // one row.
  EXPECT_NE(alone.out.find("\t"), std::string::npos);
  EXPECT_EQ(inDisk.out, alone.out);

  // JSON sectors stay absolute on the disk image.
  const nlohmann::json a =
      nlohmann::json::parse(Cli(dir, {"scan", "--mode", "deleted", "--json", "--partition", "1", disk.string()}).out);
  const nlohmann::json b = nlohmann::json::parse(Cli(dir, {"scan", "--mode", "deleted", "--json", volume.string()}).out);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sectors;  // (in disk, in volume)
  // Walks both trees in step and collects the sectors of matching extents. It is a std::function
  // because the lambda has to call itself by name. Nodes need both "extents" and "children", since
  // operator[] on a const json object requires the key to exist.
  std::function<void(const nlohmann::json&, const nlohmann::json&)> walk = [&](const nlohmann::json& x,
                                                                              const nlohmann::json& y) {
    for (std::size_t i = 0; i < x["extents"].size() && i < y["extents"].size(); ++i)
      if (x["extents"][i].contains("sector"))
        sectors.push_back({x["extents"][i]["sector"].get<std::uint64_t>(), y["extents"][i]["sector"].get<std::uint64_t>()});
    for (std::size_t i = 0; i < x["children"].size() && i < y["children"].size(); ++i) walk(x["children"][i], y["children"][i]);
  };
  walk(a["root"], b["root"]);
  // With no pairs collected the loop below would pass without checking anything.
  ASSERT_FALSE(sectors.empty());
  // Partition 1 begins at sector 2048, so data at sector 100 of the volume has to be reported at
  // sector 2148 of the disk.
  for (const auto& [inDiskSector, inVolumeSector] : sectors) EXPECT_EQ(inDiskSector, inVolumeSector + 2048);

  const CommandResult r1 =
      Cli(dir, {"recover", "--mode", "deleted", "--partition", "1", disk.string(), (dir / "from-disk").string()});
  const CommandResult r2 = Cli(dir, {"recover", "--mode", "deleted", volume.string(), (dir / "from-volume").string()});
  ASSERT_EQ(r1.exitCode, 0) << r1.err;
  ASSERT_EQ(r2.exitCode, 0) << r2.err;
  const auto recovered = HashTree(dir / "from-disk");
  EXPECT_FALSE(recovered.empty());
  EXPECT_EQ(recovered, HashTree(dir / "from-volume"));
}

TEST(PartitionOptionTest, ChoosingAPartition) {
  TempDir dir;
  const fs::path disk = Unpack(dir, "partition/mbr.img.xz");
  const fs::path usb = Unpack(dir, "partition/usb-fat32.img.xz");
  // A command line with its expected exit code and a piece of text that standard error has to
  // contain; an empty inErr leaves standard error unchecked.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string inErr;
  };
  // Numbers 7 and 0 lie just outside the six rows on either side. Number 6 is a listed row, so it
  // passes the choice of a partition and fails later, when its file system is looked for.
  const std::vector<Case> cases = {
      // Several partitions and none chosen: the message lists them.
      {{"scan", "--mode", "deleted", disk.string()}, 2,
       "holds 6 partitions; choose one with --partition N: 1: sector 2048, 8192 sectors, FAT12 \"TARNWICK\"; 2: sector 10240"},
      {{"scan", "--mode", "deleted", "--partition", "7", disk.string()}, 2, "has no partition 7; its partitions: 1: "},
      {{"scan", "--mode", "deleted", "--partition", "0", disk.string()}, 2, "--partition"},
      {{"scan", "--mode", "deleted", "--partition", "6", disk.string()}, 2, "The file system cannot be recognized."},
      {{"scan", "--mode", "deleted", "--partition", "5", disk.string()}, 0, ""},  // exFAT, nothing deleted
      {{"scan", "--mode", "deleted", "--partition", "4", disk.string()}, 0, ""},  // FAT16, logical
      {{"scan", "--mode", "deleted", "--partition", "2", disk.string()}, 0, ""},  // NTFS without any file
      {{"scan", "--mode", "deleted", usb.string()}, 0, ""},                       // the only row
      {{"scan", "--mode", "media", "--partition", "3", disk.string()}, 0, ""},
  };
  // A freshly made NTFS volume holds nothing deleted: an empty listing.
  EXPECT_EQ(Cli(dir, {"scan", "--mode", "deleted", "--partition", "2", disk.string()}).out, "");
  for (const Case& c : cases) {
    const CommandResult r = Cli(dir, c.args);
    // The source comes last in args, so the element before it tells the cases apart: the partition
    // number, as "7", or the mode when no partition is given.
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[c.args.size() - 2] << " " << r.err;
    if (!c.inErr.empty()) {
      EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
  }
}

TEST(DevicesCommandTest, ListsTheHeaderAndValidJson) {
  TempDir dir;
  const CommandResult text = Cli(dir, {"devices"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Just the first line is compared, because the rows after it depend on the machine that runs the
  // test.
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            "list\tdevice\tpartition\tbytes\tfile_system\tlabel\tmount_point\tinfo");
  const CommandResult json = Cli(dir, {"devices", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_TRUE(doc.at("disks").is_array());
  EXPECT_TRUE(doc.at("volumes").is_array());
}

// The volume row of a partition starting at first on the disk named disk:
// named by the disk with its row, or by a block device of the disk.
const nlohmann::json* FindVolume(const nlohmann::json& volumes, const std::string& disk, std::uint64_t first) {
  for (const nlohmann::json& v : volumes) {
    const std::string device = v.at("device").get<std::string>();
    // rfind with position 0 tests for a prefix, so both "/dev/loop7" and "/dev/loop7p1" match the
    // disk "/dev/loop7", and the first sector picks the partition. The result points into volumes
    // and is valid as long as that json lives.
    if (device.rfind(disk, 0) == 0 && v.at("first_sector").get<std::uint64_t>() == first) return &v;
  }
  return nullptr;
}

// A disk image on a loop device is listed as a disk, its partitions as
// volumes that the scan accepts as they are named.
TEST(DevicesCommandTest, ListsALoopDeviceAndItsPartitions) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for losetup";
  TempDir dir;
  const fs::path disk = Unpack(dir, "partition/mbr.img.xz");
  const std::vector<Row> rows = ManifestRows("partition/mbr.manifest");
  // The loop device is local to the loop body, so the image is detached after the first pass and
  // attached again for the second.
  for (bool kernelPartitions : {false, true}) {
    test::LoopDevice loop(disk, kernelPartitions);
    ASSERT_TRUE(loop.ok());
    const CommandResult r = Cli(dir, {"devices", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    // d points into doc, which has to outlive it.
    const nlohmann::json* d = nullptr;
    for (const nlohmann::json& x : doc["disks"])
      if (x["device"] == loop.device()) d = &x;
    ASSERT_NE(d, nullptr) << r.out;
    // 122880 sectors of 512 bytes are 62914560 bytes, or 60 MiB.
    EXPECT_EQ((*d)["bytes"].get<std::uint64_t>(), 122880u * 512);
    EXPECT_TRUE((*d)["usable"].get<bool>());
    EXPECT_NE((*d)["info"].get<std::string>().find("mbr.img"), std::string::npos) << d->dump();
    // Asking for kernel partitions does not guarantee that device nodes appear, so the presence of
    // the first one decides which naming is expected below.
    const bool kernelMadeThem = kernelPartitions && fs::exists(loop.device() + "p1");
    for (const Row& row : rows) {
      const nlohmann::json* v = FindVolume(doc["volumes"], loop.device(), row.first);
      ASSERT_NE(v, nullptr) << row.first << "\n" << r.out;
      // A partition the kernel made is named by its own device; without
      // them, by the disk and the row.
      if (kernelMadeThem) {
        EXPECT_NE((*v)["device"], loop.device());
        EXPECT_TRUE((*v)["partition"].is_null());
      } else {
        EXPECT_EQ((*v)["device"], loop.device());
        EXPECT_EQ((*v)["partition"], row.index);
      }
      EXPECT_EQ((*v)["file_system"], row.fs);
      EXPECT_EQ((*v)["label"], row.label);
      EXPECT_EQ((*v)["bytes"].get<std::uint64_t>(), row.count * 512);
    }
    // The first volume, named as listed, scans like the image's partition 1.
    std::vector<std::string> args = {"scan", "--mode", "deleted"};
    // The source has to stay the last argument. A partition with its own device is the volume
    // itself and takes no --partition.
    if (!kernelMadeThem) args.insert(args.end(), {"--partition", "1", loop.device()});
    else args.push_back(loop.device() + "p1");
    const CommandResult scanned = Cli(dir, args);
    EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    EXPECT_NE(scanned.out.find("1 FAT12"), std::string::npos) << scanned.out;
  }
}

// Three dynamic disks on loop devices: their five volumes are listed, named
// so that SOURCE opens them, and each disk has no partition of its own.
TEST(DevicesCommandTest, ListsDynamicVolumesAndOpensThemByName) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for losetup";
  TempDir dir;
  // The vector keeps the three disks attached together until the test ends; the devices, info and
  // partitions commands below look for them.
  std::vector<std::unique_ptr<test::LoopDevice>> loops;
  for (const char* disk : {"ldm-disk1", "ldm-disk2", "ldm-disk3"}) {
    loops.push_back(std::make_unique<test::LoopDevice>(Unpack(dir, std::string("ldm/") + disk + ".img.xz")));
    ASSERT_TRUE(loops.back()->ok());
  }
  const CommandResult r = Cli(dir, {"devices", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  // Sizes are in sectors, while the tool lists bytes, hence the division by 512 below.
  const std::map<std::string, std::uint64_t> expected = {
      {"Simple", 1000}, {"Spanned", 1300}, {"Striped", 1200}, {"Mirror", 800}, {"Raid5", 960}};
  std::map<std::string, std::uint64_t> listed;
  for (const nlohmann::json& v : doc["volumes"]) {
    const std::string device = v["device"].get<std::string>();
    // Skips volumes of the machine that do not belong to the fixtures' disk group, which would
    // otherwise spoil the comparison of the maps.
    if (device.rfind("ldm:TarnwickDg0/", 0) != 0) continue;
    EXPECT_TRUE(v["dynamic"].get<bool>());
    EXPECT_NE(v["info"].get<std::string>().find("loop: "), std::string::npos) << v.dump();
    // The prefix "ldm:TarnwickDg0/" is 16 characters long, so "ldm:TarnwickDg0/Raid5" leaves
    // "Raid5".
    listed[device.substr(16)] = v["bytes"].get<std::uint64_t>() / 512;
  }
  // Comparing whole maps catches a missing volume, a surplus one and a wrong size in one step.
  EXPECT_EQ(listed, expected) << r.out;

  const CommandResult info = Cli(dir, {"info", "ldm:TarnwickDg0/Raid5"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("kind: 5\nsectors: 960\n"), std::string::npos) << info.out;
  const CommandResult missing = Cli(dir, {"info", "ldm:TarnwickDg0/Nothing"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("no dynamic-disk volume"), std::string::npos) << missing.err;
  const CommandResult table = Cli(dir, {"partitions", loops[0]->device()});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out, "index\tfirst_sector\tsector_count\tfile_system\tlabel\n");
}

}  // namespace
}  // namespace tarnwick
