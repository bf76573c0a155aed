// partitions --lost end to end on a disk partitioned by sfdisk and formatted
// by mkfs.fat and mkfs.ntfs whose table was wiped (and a variant whose table
// still holds one of its partitions); see
// tests/fixtures/partition/make-lost-fixtures.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

const fs::path kFixtures = fs::path(TARNWICK_FIXTURES_DIR) / "partition";
const std::string kHeader = "first_sector\tsector_count\tfile_system\tlabel\n";

fs::path UnpackWiped(const TempDir& dir) {
  const fs::path image = dir / "lost-wiped.img";
  const CommandResult r = RunCommand(
      {"sh", "-c", "xz -dc '" + (kFixtures / "lost-wiped.img.xz").string() + "' > '" + image.string() + "'"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return image;
}

// Sector 0 of the image replaced by the one-entry table.
void RestoreOneEntryTable(const fs::path& image) {
  const std::string mbr = test::ReadFile(kFixtures / "lost-one.mbr");
  ASSERT_EQ(mbr.size(), 512u);
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  f.write(mbr.data(), static_cast<std::streamsize>(mbr.size()));
}

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

struct Row {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::string fs;
  std::string label;
  bool inTableOfOne = false;
};

std::vector<Row> Manifest() {
  std::istringstream in(test::ReadFile(kFixtures / "lost.manifest"));
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    Row r;
    std::string table;
    f >> r.first >> r.count >> r.fs >> r.label >> table;
    r.inTableOfOne = table == "yes";
    rows.push_back(r);
  }
  return rows;
}

std::string TextOf(const std::vector<Row>& rows) {
  std::string text = kHeader;
  for (const Row& r : rows)
    text += std::to_string(r.first) + "\t" + std::to_string(r.count) + "\t" + r.fs + "\t" + r.label + "\n";
  return text;
}

void ExpectJson(const std::string& out, const std::vector<Row>& rows) {
  const nlohmann::json doc = nlohmann::json::parse(out);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.size(), 1u) << doc.dump();
  ASSERT_TRUE(doc.contains("lost"));
  const nlohmann::json& lost = doc.at("lost");
  ASSERT_TRUE(lost.is_array());
  ASSERT_EQ(lost.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::json& o = lost[i];
    EXPECT_EQ(o.size(), 4u) << o.dump();
    EXPECT_EQ(o.at("first_sector").get<std::uint64_t>(), rows[i].first);
    EXPECT_EQ(o.at("sector_count").get<std::uint64_t>(), rows[i].count);
    EXPECT_EQ(o.at("file_system").get<std::string>(), rows[i].fs);
    EXPECT_EQ(o.at("label").get<std::string>(), rows[i].label);
  }
}

TEST(LostPartitionsCommandTest, AWipedTableGivesEveryVolume) {
  TempDir dir;
  const fs::path image = UnpackWiped(dir);
  const std::vector<Row> rows = Manifest();
  ASSERT_EQ(rows.size(), 3u);

  // The table lists nothing any more.
  const CommandResult table = Cli(dir, {"partitions", image.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out, "index\tfirst_sector\tsector_count\tfile_system\tlabel\n");

  const CommandResult text = Cli(dir, {"partitions", "--lost", image.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, TextOf(rows));
  EXPECT_EQ(text.err, "");

  const CommandResult json = Cli(dir, {"partitions", "--json", "--lost", image.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ExpectJson(json.out, rows);
}

TEST(LostPartitionsCommandTest, APartitionStillInTheTableIsNotLost) {
  TempDir dir;
  const fs::path image = UnpackWiped(dir);
  RestoreOneEntryTable(image);
  std::vector<Row> lost, kept;
  for (const Row& r : Manifest()) (r.inTableOfOne ? kept : lost).push_back(r);
  ASSERT_EQ(lost.size(), 2u);
  ASSERT_EQ(kept.size(), 1u);

  const CommandResult table = Cli(dir, {"partitions", image.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out, "index\tfirst_sector\tsector_count\tfile_system\tlabel\n1\t" + std::to_string(kept[0].first) +
                           "\t" + std::to_string(kept[0].count) + "\t" + kept[0].fs + "\t" + kept[0].label + "\n");

  const CommandResult text = Cli(dir, {"partitions", "--lost", image.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, TextOf(lost));
  const CommandResult json = Cli(dir, {"partitions", "--lost", "--json", image.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ExpectJson(json.out, lost);
}

TEST(LostPartitionsCommandTest, NothingFoundAndBadSources) {
  TempDir dir;
  test::WriteFile(dir / "zeros.img", std::string(40000 * 512, '\0'));
  const CommandResult zeros = Cli(dir, {"partitions", "--lost", (dir / "zeros.img").string()});
  EXPECT_EQ(zeros.exitCode, 0) << zeros.err;
  EXPECT_EQ(zeros.out, kHeader);
  const CommandResult zerosJson = Cli(dir, {"partitions", "--lost", "--json", (dir / "zeros.img").string()});
  EXPECT_EQ(zerosJson.exitCode, 0) << zerosJson.err;
  EXPECT_EQ(nlohmann::json::parse(zerosJson.out), nlohmann::json::parse(R"({"lost": []})"));

  const CommandResult missing = Cli(dir, {"partitions", "--lost", (dir / "nope.img").string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("nope.img"), std::string::npos) << missing.err;
  const CommandResult folder = Cli(dir, {"partitions", "--lost", dir.path().string()});
  EXPECT_EQ(folder.exitCode, 2);
}

TEST(LostPartitionsCommandTest, CtrlCStopsTheSearchWithExit130) {
  TempDir dir;
  const fs::path image = UnpackWiped(dir);
  // In process, with the cancel flag up before the search starts: nothing
  // is searched, the (empty) list is still written.
  std::vector<std::string> args = {"tarnwick-cli", "--quiet", "--log",  (dir / "log").string(),
                                   "partitions",   "--lost",  "--json", image.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  cli::RequestCancel();
  const int rc = cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);
  cli::ResetCancel();
  EXPECT_EQ(rc, 130) << err.str();
  EXPECT_EQ(nlohmann::json::parse(out.str()), nlohmann::json::parse(R"({"lost": []})"));
  // Without the flag the same run finds the three volumes.
  std::ostringstream out2, err2;
  EXPECT_EQ(cli::Run(static_cast<int>(argv.size()), argv.data(), out2, err2), 0) << err2.str();
  EXPECT_EQ(nlohmann::json::parse(out2.str()).at("lost").size(), 3u);
}

void Sh(const std::string& script) {
  const CommandResult r = RunCommand({"sh", "-c", "set -e; " + script});
  ASSERT_EQ(r.exitCode, 0) << script << "\n" << r.out << r.err;
}

std::string ZeroSector(const fs::path& image, std::uint64_t sector) {
  return "dd if=/dev/zero of='" + image.string() + "' bs=512 seek=" + std::to_string(sector) +
         " count=1 conv=notrunc status=none; ";
}

// The FAT32 and NTFS volumes of the wiped disk with their own boot sectors
// Finds 1 and 2 of the damaged disk, read through their backup boot
// sectors, list as those of the intact disk do.
void ExpectFirstTwoFindsListedAlike(const TempDir& dir, const fs::path& intact, const fs::path& damaged) {
  for (const char* n : {"1", "2"}) {
    const CommandResult want = Cli(dir, {"scan", "--mode", "partition", "--lost", n, intact.string()});
    const CommandResult got = Cli(dir, {"scan", "--mode", "partition", "--lost", n, damaged.string()});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, want.out) << n;
    EXPECT_EQ(got.err, "tarnwick-cli: using the backup boot sector\n") << n;
  }
}

// zeroed: the FAT32 copy lies 6 sectors after the candidate 63, the NTFS
// copy (the partition's last sector) on the cylinder boundary 112455. Both
// are found through their copies, the NTFS one with the copy in its length,
// and built as the intact ones are.
TEST(LostPartitionsCommandTest, VolumesWhoseBootSectorIsGoneAreFoundByTheirBackups) {
  TempDir dir;
  const fs::path intact = UnpackWiped(dir), damaged = dir / "damaged.img";
  Sh("cp '" + intact.string() + "' '" + damaged.string() + "'; " + ZeroSector(damaged, 63) +
     ZeroSector(damaged, 80325));
  std::vector<Row> rows = Manifest();
  ASSERT_EQ(rows.size(), 3u);
  rows[1].count += 1;  // the NTFS volume with its copy

  const CommandResult text = Cli(dir, {"partitions", "--lost", damaged.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, TextOf(rows));
  EXPECT_EQ(text.err,
            "tarnwick-cli: partition at sector 63: using the backup boot sector\n"
            "tarnwick-cli: partition at sector 80325: using the backup boot sector\n");
  const CommandResult json = Cli(dir, {"partitions", "--json", "--lost", damaged.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ExpectJson(json.out, rows);

  ExpectFirstTwoFindsListedAlike(dir, intact, damaged);
}

// A disk of 1 MiB-aligned partitions, as today's tools make them, with an
// exFAT volume (mkfs.exfat) at 2048 and an NTFS one (mkfs.ntfs, a file put
// in with ntfscp) whose partition ends on the boundary 67584: its copy lies
// in the sector before that boundary. Found with the table wiped, and again
// with their own boot sectors zeroed; The Sleuth Kit lists the NTFS file.
TEST(LostPartitionsCommandTest, ExfatAndNtfsOnMiBBoundariesAreFoundWithOrWithoutTheirBootSectors) {
  TempDir dir;
  const fs::path disk = dir / "disk.img", damaged = dir / "damaged.img";
  const std::string d = dir.path().string();
  Sh("cd '" + d + "'; truncate -s " + std::to_string(69632 * 512) + " disk.img; " +
     "printf 'label: dos\\nunit: sectors\\nstart=2048, size=32768, type=7\\nstart=34816, size=32768, type=7\\n' | "
     "sfdisk -q disk.img; truncate -s 16M ex.img; mkfs.exfat -L LOSTEX ex.img >/dev/null; " +
     "truncate -s 16M nt.img; mkfs.ntfs -F -Q -q -p 34816 -L LOSTNT nt.img >/dev/null 2>&1; " +
     "printf 'a photo, once' > photo.jpg; ntfscp -f nt.img photo.jpg photo.jpg >/dev/null 2>&1; " +
     "dd if=ex.img of=disk.img bs=512 seek=2048 conv=notrunc status=none; " +
     "dd if=nt.img of=disk.img bs=512 seek=34816 conv=notrunc status=none; " + ZeroSector(disk, 0) +
     "cp disk.img damaged.img; " + ZeroSector(damaged, 2048) + ZeroSector(damaged, 34816));
  const CommandResult fls = RunCommand({"fls", "-o", "34816", disk.string()});
  ASSERT_EQ(fls.exitCode, 0) << "The Sleuth Kit (scripts/setup installs it): " << fls.err;
  EXPECT_NE(fls.out.find("\tphoto.jpg\n"), std::string::npos) << fls.out;

  const CommandResult intact = Cli(dir, {"partitions", "--lost", disk.string()});
  ASSERT_EQ(intact.exitCode, 0) << intact.err;
  EXPECT_EQ(intact.out, kHeader + "2048\t32768\texFAT\tLOSTEX\n34816\t32767\tNTFS\tLOSTNT\n");
  EXPECT_EQ(intact.err, "");
  const CommandResult text = Cli(dir, {"partitions", "--lost", damaged.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, kHeader + "2048\t32768\texFAT\tLOSTEX\n34816\t32768\tNTFS\tLOSTNT\n");
  EXPECT_EQ(text.err,
            "tarnwick-cli: partition at sector 2048: using the backup boot sector\n"
            "tarnwick-cli: partition at sector 34816: using the backup boot sector\n");

  const CommandResult want = Cli(dir, {"scan", "--mode", "partition", "--lost", "2", disk.string()});
  EXPECT_NE(want.out.find("00\t13\t1 NTFS/photo.jpg\n"), std::string::npos) << want.out;
  const CommandResult got = Cli(dir, {"scan", "--mode", "partition", "--lost", "2", "--json", damaged.string()});
  ASSERT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(nlohmann::json::parse(got.out)["backup_boot_sector"], 34816 + 32767);
  EXPECT_EQ(Cli(dir, {"scan", "--mode", "partition", "--lost", "2", damaged.string()}).out, want.out);
  const CommandResult exfat = Cli(dir, {"scan", "--mode", "partition", "--lost", "1", damaged.string()});
  EXPECT_EQ(exfat.exitCode, 0) << exfat.err;
  EXPECT_EQ(exfat.out, Cli(dir, {"scan", "--mode", "partition", "--lost", "1", disk.string()}).out);
}

// An NTFS volume of 4 KiB sectors (mkfs.ntfs -s 4096) at 2048 whose
// partition ends on the boundary 34816: its copy fills the last 4 KiB before
// that boundary, and it is found through it when its own boot sector is gone.
TEST(LostPartitionsCommandTest, AnNtfsVolumeOf4KiBSectorsIsFoundByItsBackup) {
  TempDir dir;
  const fs::path disk = dir / "disk.img", damaged = dir / "damaged.img";
  Sh("cd '" + dir.path().string() + "'; truncate -s 40M disk.img; truncate -s 16M nt.img; " +
     "mkfs.ntfs -F -Q -q -s 4096 -L NTFS4K nt.img >/dev/null 2>&1; " +
     "printf 'a photo, once' > photo.jpg; ntfscp -f nt.img photo.jpg photo.jpg >/dev/null 2>&1; " +
     "dd if=nt.img of=disk.img bs=512 seek=2048 conv=notrunc status=none; cp disk.img damaged.img; " +
     "dd if=/dev/zero of=damaged.img bs=512 seek=2048 count=8 conv=notrunc status=none");
  const CommandResult intact = Cli(dir, {"partitions", "--lost", disk.string()});
  ASSERT_EQ(intact.exitCode, 0) << intact.err;
  EXPECT_EQ(intact.out, kHeader + "2048\t32760\tNTFS\tNTFS4K\n");
  const CommandResult text = Cli(dir, {"partitions", "--lost", damaged.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, kHeader + "2048\t32768\tNTFS\tNTFS4K\n");
  EXPECT_EQ(text.err, "tarnwick-cli: partition at sector 2048: using the backup boot sector\n");
  const CommandResult want = Cli(dir, {"scan", "--mode", "partition", "--lost", "1", disk.string()});
  EXPECT_NE(want.out.find("00\t13\t1 NTFS/photo.jpg\n"), std::string::npos) << want.out;
  EXPECT_EQ(Cli(dir, {"scan", "--mode", "partition", "--lost", "1", damaged.string()}).out, want.out);
}

// Volumes of 4 KiB sectors, as disks behind USB bridges show them: a FAT32
// (mkfs.fat -S 4096) at 2048 and an exFAT made by mkfs.exfat on a loop
// device of 4 KiB sectors, at 616448, their first 4 KiB zeroed. Their copies
// lie 6 and 12 volume sectors in (sectors 48 and 96 of 512 bytes). Found
// through them in the image and on a loop device of 4 KiB sectors over it,
// and listed as the intact volumes are; The Sleuth Kit lists the FAT32 file.
TEST(LostPartitionsCommandTest, VolumesOf4KiBSectorsAreFoundByTheirBackups) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root (a loop device of 4 KiB sectors)";
  TempDir dir;
  const fs::path disk = dir / "disk.img", damaged = dir / "damaged.img";
  Sh("cd '" + dir.path().string() + "'; head -c 70000 /dev/urandom > photo.jpg; truncate -s 300M fat.img; " +
     "mkfs.fat -F 32 -S 4096 -s 1 -n FAT4K fat.img >/dev/null; mcopy -i fat.img photo.jpg ::; " +
     "truncate -s 64M ex.img; L=$(losetup --find --show --sector-size 4096 ex.img); " +
     "trap 'losetup --detach $L' EXIT; mkfs.exfat -L EX4K $L >/dev/null; " +
     "truncate -s " + std::to_string((616448 + 131072 + 2048) * 512) + " disk.img; " +
     "dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc,sparse status=none; " +
     "dd if=ex.img of=disk.img bs=512 seek=616448 conv=notrunc,sparse status=none; rm fat.img ex.img; " +
     "cp --sparse=always disk.img damaged.img; " +
     "dd if=/dev/zero of=damaged.img bs=512 seek=2048 count=8 conv=notrunc status=none; " +
     "dd if=/dev/zero of=damaged.img bs=512 seek=616448 count=8 conv=notrunc status=none");
  const CommandResult fls = RunCommand({"fls", "-o", "2048", disk.string()});
  EXPECT_NE(fls.out.find("\tphoto.jpg\n"), std::string::npos) << fls.out << fls.err;
  const std::string rows = kHeader + "2048\t614400\tFAT32\tFAT4K\n616448\t131072\texFAT\tEX4K\n";
  const CommandResult intact = Cli(dir, {"partitions", "--lost", disk.string()});
  ASSERT_EQ(intact.exitCode, 0) << intact.err;
  EXPECT_EQ(intact.out, rows);
  EXPECT_EQ(intact.err, "");
  const std::string backups =
      "tarnwick-cli: partition at sector 2048: using the backup boot sector\n"
      "tarnwick-cli: partition at sector 616448: using the backup boot sector\n";
  const CommandResult text = Cli(dir, {"partitions", "--lost", damaged.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, rows);
  EXPECT_EQ(text.err, backups);
  test::LoopDevice loop(damaged, false, 4096);
  ASSERT_TRUE(loop.ok());
  const CommandResult onLoop = Cli(dir, {"partitions", "--lost", loop.device()});
  ASSERT_EQ(onLoop.exitCode, 0) << onLoop.err;
  EXPECT_EQ(onLoop.out, rows);
  EXPECT_EQ(onLoop.err, backups);

  ExpectFirstTwoFindsListedAlike(dir, disk, damaged);
  // --with-copies names each copy (sectors 48 and 96 of 512 bytes in), as
  // the scan of that find does; the intact volumes' rows say null.
  const auto found =
      nlohmann::json::parse(Cli(dir, {"partitions", "--lost", "--json", "--with-copies", damaged.string()}).out);
  ASSERT_EQ(found["lost"].size(), 2u);
  EXPECT_EQ(found["lost"][0]["backup_boot_sector"], 2048 + 48);
  EXPECT_EQ(found["lost"][1]["backup_boot_sector"], 616448 + 96);
  for (const char* n : {"1", "2"})
    EXPECT_EQ(nlohmann::json::parse(
                  Cli(dir, {"scan", "--mode", "partition", "--lost", n, "--json", damaged.string()}).out)["backup_boot_sector"],
              found["lost"][std::stoi(n) - 1]["backup_boot_sector"]);
  const auto own = nlohmann::json::parse(Cli(dir, {"partitions", "--lost", "--json", "--with-copies", disk.string()}).out);
  ASSERT_EQ(own["lost"].size(), 2u);
  for (const auto& row : own["lost"]) EXPECT_TRUE(row["backup_boot_sector"].is_null()) << row.dump();
  EXPECT_NE(Cli(dir, {"scan", "--mode", "partition", "--lost", "1", damaged.string()}).out.find("\t70000\t1 FAT32/photo.jpg\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwick
