// Disks of 4 KiB logical sectors, as the USB enclosures of large disks show
// them (losetup --sector-size 4096): a GPT and an MBR disk partitioned by
// fdisk -b 4096, holding a FAT32 volume made by mkfs.fat -S 4096 and filled
// with mtools, and an NTFS volume made by mkfs.ntfs -s 4096 and filled
// through ntfs-3g. Listed by `devices` and `partitions` where they lie, in
// 512-byte sectors; their deleted files listed and recovered byte for byte.
// The GPT disk is a sparse 300 GiB: counted in 4 KiB sectors it once looked
// eight times larger and was refused as larger than 2 TiB.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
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

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFatFirst = 1 * kMiB / 512;
constexpr std::uint64_t kFatSectors = 300 * kMiB / 512;
constexpr std::uint64_t kNtfsFirst = 301 * kMiB / 512;
constexpr std::uint64_t kNtfsSectors = 32 * kMiB / 512 - 8;  // NTFS leaves its last own sector out

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()});
  return RunCommand(args);
}

void Sh(const std::string& script) {
  const CommandResult r = RunCommand({"sh", "-c", "set -e; " + script});
  ASSERT_EQ(r.exitCode, 0) << script << "\n" << r.out << r.err;
}

std::string Sha256(const fs::path& file) { return RunCommand({"sha256sum", file.string()}).out.substr(0, 64); }

// What went onto the disk: every file's hash, split by what became of it.
struct Content {
  std::multiset<std::string> deleted;
  std::multiset<std::string> live;
};

// The disk image: a FAT32 partition at 1 MiB (300 MiB) and an NTFS one at
// 301 MiB (32 MiB), each with a folder; two files deleted on each, one kept.
fs::path MakeDisk(const TempDir& dir, bool gpt, Content& content) {
  const std::string d = dir.path().string();
  const std::vector<std::pair<std::string, int>> files = {
      {"holiday photo.jpg", 70000}, {"notes.txt", 5000}, {"kept.bin", 20000}};
  for (const auto& [name, size] : files) {
    Sh("head -c " + std::to_string(size) + " /dev/urandom > '" + d + "/" + name + "'");
    (name == "kept.bin" ? content.live : content.deleted).insert(Sha256(dir / name));
  }
  // FAT32: "holiday photo.jpg" and "kept.bin" in a folder, "notes.txt" at the root.
  Sh("cd '" + d + "'; rm -f fat.img; truncate -s 300M fat.img; mkfs.fat -F 32 -S 4096 -s 1 -n F32BIG fat.img >/dev/null; " +
     "mmd -i fat.img ::album; mcopy -i fat.img 'holiday photo.jpg' kept.bin ::album/; mcopy -i fat.img notes.txt ::; " +
     "mdel -i fat.img '::album/holiday photo.jpg' ::notes.txt");
  // NTFS, the same files through ntfs-3g.
  Sh("cd '" + d + "'; rm -f ntfs.img; truncate -s 32M ntfs.img; mkfs.ntfs -q -F -Q -s 4096 -L NTFSBIG ntfs.img " +
     ">/dev/null 2>&1; mkdir -p mnt; ntfs-3g ntfs.img mnt; mkdir mnt/album; " +
     "cp 'holiday photo.jpg' kept.bin mnt/album/; cp notes.txt mnt/; sync; " +
     "rm 'mnt/album/holiday photo.jpg' mnt/notes.txt; umount mnt");
  // The table in 4 KiB sectors.
  const std::string fatStart = std::to_string(1 * kMiB / 4096), ntfsStart = std::to_string(301 * kMiB / 4096);
  const std::string script =
      gpt ? "g\nn\n1\n" + fatStart + "\n+300M\nt\nEBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nn\n2\n" + ntfsStart +
                "\n+32M\nt\n2\nEBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nw\n"
          : "o\nn\np\n1\n" + fatStart + "\n+300M\nt\nc\nn\np\n2\n" + ntfsStart + "\n+32M\nt\n2\n7\nw\n";
  const fs::path disk = dir / "disk.img";
  Sh("cd '" + d + "'; rm -f disk.img; truncate -s " + std::string(gpt ? "300G" : "400M") + " disk.img");
  const CommandResult table = RunCommand({"fdisk", "-b", "4096", disk.string()}, script);
  EXPECT_EQ(table.exitCode, 0) << table.out << table.err;
  Sh("cd '" + d + "'; dd if=fat.img of=disk.img bs=1M seek=1 conv=notrunc,sparse status=none; " +
     "dd if=ntfs.img of=disk.img bs=1M seek=301 conv=notrunc,sparse status=none");
  return disk;
}

// Every node of a scan's JSON tree with its path.
void Walk(const nlohmann::json& node, const std::string& path, std::vector<std::pair<std::string, const nlohmann::json*>>& out) {
  out.emplace_back(path, &node);
  if (node.contains("children"))
    for (const nlohmann::json& child : node["children"]) Walk(child, path + "/" + child["name"].get<std::string>(), out);
}

class CliLogicalSectorTest : public testing::TestWithParam<bool> {};

TEST_P(CliLogicalSectorTest, VolumesOfA4KibSectorDiskAreListedScannedAndRecovered) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for losetup and ntfs-3g";
  const bool gpt = GetParam();
  TempDir dir;
  Content content;
  const fs::path disk = MakeDisk(dir, gpt, content);
  ASSERT_FALSE(HasFailure());
  const std::uint64_t diskBytes = fs::file_size(disk);

  for (const bool kernelPartitions : {false, true}) {
    SCOPED_TRACE(kernelPartitions ? "kernel partitions" : "no kernel partitions");
    test::LoopDevice loop(disk, kernelPartitions, 4096);
    ASSERT_TRUE(loop.ok());
    ASSERT_EQ(RunCommand({"blockdev", "--getss", loop.device()}).out, "4096\n");

    // The disk's true size, usable; its volumes where they lie.
    const CommandResult devices = Cli(dir, {"devices", "--json"});
    ASSERT_EQ(devices.exitCode, 0) << devices.err;
    const nlohmann::json doc = nlohmann::json::parse(devices.out);
    const nlohmann::json* row = nullptr;
    for (const nlohmann::json& x : doc["disks"])
      if (x["device"] == loop.device()) row = &x;
    ASSERT_NE(row, nullptr) << devices.out;
    EXPECT_EQ((*row)["bytes"].get<std::uint64_t>(), diskBytes);
    EXPECT_TRUE((*row)["usable"].get<bool>()) << row->dump();
    std::map<std::uint64_t, nlohmann::json> volumes;
    for (const nlohmann::json& v : doc["volumes"]) {
      const std::string device = v["device"].get<std::string>();
      if (device.rfind(loop.device(), 0) == 0) volumes[v["first_sector"].get<std::uint64_t>()] = v;
    }
    ASSERT_EQ(volumes.size(), 2U) << devices.out;
    EXPECT_EQ(volumes[kFatFirst]["file_system"], "FAT32");
    EXPECT_EQ(volumes[kFatFirst]["label"], "F32BIG");
    EXPECT_EQ(volumes[kFatFirst]["bytes"].get<std::uint64_t>(), kFatSectors * 512);
    EXPECT_EQ(volumes[kNtfsFirst]["file_system"], "NTFS");
    EXPECT_EQ(volumes[kNtfsFirst]["label"], "NTFSBIG");
    EXPECT_EQ(volumes[kNtfsFirst]["bytes"].get<std::uint64_t>(), kNtfsSectors * 512);
    // Partitions the kernel made are named by their own devices.
    const bool kernelMadeThem = kernelPartitions && fs::exists(loop.device() + "p1");
    for (const auto& [first, v] : volumes)
      EXPECT_EQ(v["device"] == loop.device(), !kernelMadeThem) << v.dump();
    if (kernelPartitions) continue;

    const CommandResult table = Cli(dir, {"partitions", loop.device()});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out, "index\tfirst_sector\tsector_count\tfile_system\tlabel\n1\t" + std::to_string(kFatFirst) +
                             "\t" + std::to_string(kFatSectors) + "\tFAT32\tF32BIG\n2\t" + std::to_string(kNtfsFirst) +
                             "\t" + std::to_string(kNtfsSectors) + "\tNTFS\tNTFSBIG\n");

    const struct {
      const char* index;
      const char* node;
      std::uint64_t first;
      std::uint64_t count;
    } parts[] = {{"1", "1 FAT32", kFatFirst, kFatSectors}, {"2", "1 NTFS", kNtfsFirst, kNtfsSectors}};
    for (const auto& p : parts) {
      SCOPED_TRACE(p.node);
      // Listed: two deleted files of the sizes written, their extents in
      // 512-byte sectors of the disk inside their partition.
      const CommandResult scan = Cli(dir, {"scan", "--mode", "deleted", "--json", "--partition", p.index, loop.device()});
      ASSERT_EQ(scan.exitCode, 0) << scan.err;
      std::vector<std::pair<std::string, const nlohmann::json*>> nodes;
      const nlohmann::json result = nlohmann::json::parse(scan.out);
      Walk(result["root"], "", nodes);
      std::multiset<std::uint64_t> sizes;
      for (const auto& [path, node] : nodes) {
        if (!(*node)["size"].is_number() || ((*node)["status"].get<int>() & 1) == 0) continue;
        sizes.insert((*node)["size"].get<std::uint64_t>());
        for (const nlohmann::json& e : (*node)["extents"]) {
          if (!e.contains("sector")) continue;
          const std::uint64_t s = e["sector"].get<std::uint64_t>();
          EXPECT_GE(s, p.first) << path;
          EXPECT_LT(s, p.first + p.count) << path;
        }
      }
      EXPECT_EQ(sizes, (std::multiset<std::uint64_t>{5000, 70000})) << scan.out;

      // Recovered byte for byte; the kept file is not.
      const fs::path dest = dir / (std::string("out") + p.index);
      const CommandResult recovered =
          Cli(dir, {"recover", "--mode", "deleted", "--partition", p.index, loop.device(), dest.string()});
      ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
      EXPECT_NE(recovered.out.find("Recovered 2 files"), std::string::npos) << recovered.out;
      EXPECT_NE(recovered.out.find(", 0 failed"), std::string::npos) << recovered.out;
      std::multiset<std::string> hashes;
      for (const auto& f : fs::recursive_directory_iterator(dest))
        if (f.is_regular_file()) hashes.insert(Sha256(f.path()));
      EXPECT_EQ(hashes, content.deleted);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, CliLogicalSectorTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return std::string(p.param ? "Gpt" : "Mbr"); });

// Volume images whose boot sector says 1024, 2048 or 4096 bytes per sector:
// FAT12, FAT16 and FAT32 made by mkfs.fat -S and filled with mtools (no root
// needed), NTFS made by mkfs.ntfs -s and filled through ntfs-3g (root).
struct VolumeCase {
  const char* name;
  const char* fs;          // "FAT12", "FAT16", "FAT32", "NTFS"
  unsigned sectorBytes;
  unsigned sectorsPerCluster;
  const char* size;        // for truncate
};

class CliLargeSectorVolumeTest : public testing::TestWithParam<VolumeCase> {};

TEST_P(CliLargeSectorVolumeTest, DeletedFilesAreListedAndComeBackByteIdentical) {
  const VolumeCase& v = GetParam();
  const bool ntfs = std::string(v.fs) == "NTFS";
  if (ntfs && !test::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g";
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string ss = std::to_string(v.sectorBytes), spc = std::to_string(v.sectorsPerCluster);
  Content content;
  const std::vector<std::pair<std::string, int>> files = {
      {"holiday photo.jpg", 70000}, {"notes.txt", 5000}, {"kept.bin", 20000}};
  for (const auto& [name, size] : files) {
    Sh("head -c " + std::to_string(size) + " /dev/urandom > '" + d + "/" + name + "'");
    (name == "kept.bin" ? content.live : content.deleted).insert(Sha256(dir / name));
  }
  if (ntfs) {
    Sh("cd '" + d + "'; truncate -s " + v.size + " vol.img; mkfs.ntfs -q -F -Q -s " + ss + " -c " +
       std::to_string(v.sectorBytes * v.sectorsPerCluster) + " vol.img >/dev/null 2>&1; mkdir -p mnt; " +
       "ntfs-3g vol.img mnt; mkdir mnt/album; cp 'holiday photo.jpg' kept.bin mnt/album/; cp notes.txt mnt/; sync; " +
       "rm 'mnt/album/holiday photo.jpg' mnt/notes.txt; umount mnt");
  } else {
    const std::string bits = std::string(v.fs).substr(3);
    Sh("cd '" + d + "'; truncate -s " + v.size + " vol.img; mkfs.fat -F " + bits + " -S " + ss + " -s " + spc +
       " vol.img >/dev/null; mmd -i vol.img ::album; mcopy -i vol.img 'holiday photo.jpg' kept.bin ::album/; " +
       "mcopy -i vol.img notes.txt ::; mdel -i vol.img '::album/holiday photo.jpg' ::notes.txt");
  }
  ASSERT_FALSE(HasFailure());
  const std::string image = (dir / "vol.img").string();
  // The oracle agrees on what the boot sector says.
  const CommandResult fsstat = RunCommand({"fsstat", image});
  ASSERT_EQ(fsstat.exitCode, 0) << fsstat.err;
  EXPECT_NE(fsstat.out.find("Sector Size: " + ss), std::string::npos) << fsstat.out;

  const CommandResult scan = Cli(dir, {"scan", "--mode", "deleted", image});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const std::string node = std::string("1 ") + v.fs;
  EXPECT_EQ(scan.out.rfind("00\t-\t" + node + "\n", 0), 0U) << scan.out;
  std::multiset<std::string> deleted;
  std::istringstream lines(scan.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("01\t", 0) == 0 && line.find("\t-\t") == std::string::npos) deleted.insert(line.substr(3, line.find('\t', 3) - 3));
  EXPECT_EQ(deleted, (std::multiset<std::string>{"5000", "70000"})) << scan.out;

  const fs::path dest = dir / "out";
  const CommandResult recovered = Cli(dir, {"recover", "--mode", "deleted", image, dest.string()});
  ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
  EXPECT_NE(recovered.out.find("Recovered 2 files"), std::string::npos) << recovered.out;
  EXPECT_NE(recovered.out.find(", 0 failed"), std::string::npos) << recovered.out;
  std::multiset<std::string> hashes;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file()) hashes.insert(Sha256(f.path()));
  EXPECT_EQ(hashes, content.deleted);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, CliLargeSectorVolumeTest,
    testing::Values(VolumeCase{"Fat12x1024", "FAT12", 1024, 1, "2M"}, VolumeCase{"Fat12x4096", "FAT12", 4096, 1, "8M"},
                    VolumeCase{"Fat16x2048", "FAT16", 2048, 2, "32M"}, VolumeCase{"Fat16x4096", "FAT16", 4096, 1, "32M"},
                    VolumeCase{"Fat32x2048", "FAT32", 2048, 1, "160M"}, VolumeCase{"Fat32x4096", "FAT32", 4096, 2, "600M"},
                    VolumeCase{"Ntfs1024", "NTFS", 1024, 4, "16M"}, VolumeCase{"Ntfs2048", "NTFS", 2048, 1, "16M"},
                    VolumeCase{"Ntfs4096", "NTFS", 4096, 16, "64M"}),
    [](const testing::TestParamInfo<VolumeCase>& p) { return std::string(p.param.name); });

// The full scan of an NTFS volume made by mkfs.ntfs -s on a loop device of
// that logical sector size (losetup -b) and filled through ntfs-3g: its
// file records are as large as a sector (4096 or 2048 bytes, still protected
// every 512 bytes). Every file The Sleuth Kit lists, the deleted one too,
// comes back by its path, byte for byte as icat reads it.
TEST(CliLargeSectorFullScanTest, NtfsVolumeOfLargeSectorsGivesItsFiles) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for losetup and ntfs-3g";
  for (const unsigned sectorBytes : {4096u, 2048u}) {
    SCOPED_TRACE(sectorBytes);
    TempDir dir;
    const std::string d = dir.path().string();
    const fs::path image = dir / "ntfs.img";
    Sh("truncate -s 64M '" + image.string() + "'");
    // A writable loop device of its own (test::LoopDevice attaches read-only),
    // detached whatever happens.
    Sh("cd '" + d + "'; mkdir -p mnt; L=$(losetup -f --show -b " + std::to_string(sectorBytes) + " ntfs.img); " +
       "trap 'mountpoint -q mnt && umount mnt; losetup -d $L' EXIT; " + "mkfs.ntfs -q -F -Q -s " +
       std::to_string(sectorBytes) + " -L BIGREC $L >/dev/null 2>&1; " + "ntfs-3g $L mnt; mkdir -p mnt/photos/2024; " +
       "for i in 1 2 3 4 5 6; do head -c $((i * 7000)) /dev/urandom > mnt/photos/2024/img_$i.jpg; done; " +
       "head -c 300 /dev/urandom > mnt/small.bin; head -c 50000 /dev/urandom > mnt/photos/gone.bin; sync; " +
       "rm mnt/photos/gone.bin; umount mnt");
    ASSERT_FALSE(HasFailure());
    const CommandResult fsstat = RunCommand({"fsstat", image.string()});
    EXPECT_NE(fsstat.out.find("Sector Size: " + std::to_string(sectorBytes)), std::string::npos) << fsstat.out;
    // What fls lists, by path, with its address for icat.
    std::map<std::string, std::string> theirs;
    for (const test::FlsEntry& e : test::ListWithFls(image))
      if (e.type[0] != 'd' && e.path.rfind("$", 0) != 0) theirs[e.path] = e.address;
    ASSERT_EQ(theirs.size(), 8U);
    ASSERT_TRUE(theirs.count("photos/gone.bin"));

    const fs::path dest = dir / "out";
    const CommandResult r = Cli(dir, {"recover", "--mode", "full", image.string(), dest.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path root = dest / "1 NTFS";
    for (const auto& [path, address] : theirs) {
      const fs::path icat = dir / "icat.bin";
      Sh("icat '" + image.string() + "' " + address + " > '" + icat.string() + "'");
      ASSERT_TRUE(fs::exists(root / path)) << path << "\n" << r.out;
      EXPECT_EQ(Sha256(root / path), Sha256(icat)) << path;
    }
  }
}

}  // namespace
}  // namespace tarnwick
