// Images that claim more than they hold: a boot sector whose volume size is
// larger than the device, and images cut short as an imaging tool that
// stopped early leaves them. Nothing is allocated or written for what is not
// there, and a file that goes on past the end is written up to the end and
// reported as failed, never as done.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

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

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The peak resident memory of a command, in KiB, from GNU time.
std::uint64_t PeakKiB(const CommandResult& timed) {
  const std::size_t at = timed.err.rfind("peak ");
  return at == std::string::npos ? UINT64_MAX : std::stoull(timed.err.substr(at + 5));
}

// A 4 MiB piece of a 64 MiB FAT32 volume (mkfs.fat, one sector per cluster)
// whose boot sector says 0xFFFFFFFF sectors, holding a deleted entry whose
// size says 0xFFFFFFFF bytes.
TEST(CliDamagedImageTest, FatBootSectorClaimingMoreThanTheDevice) {
  TempDir dir;
  const fs::path image = dir / "piece.img";
  const fs::path photo = dir / "photo.jpg";
  test::WriteFile(photo, std::string(100000, 'p'));
  const std::string img = image.string();
  const CommandResult made = RunCommand(
      {"sh", "-c",
       "truncate -s 64M '" + img + "' && mkfs.fat -F 32 -s 1 -n PIECE '" + img + "' >/dev/null && mcopy -i '" + img +
           "' '" + photo.string() + "' ::/PHOTO.JPG && mdel -i '" + img + "' ::/PHOTO.JPG"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::string bytes = test::ReadFile(image);
  const std::size_t entry = bytes.find("\xE5HOTO   JPG");
  ASSERT_NE(entry, std::string::npos);
  PutLe32(bytes, entry + 28, 0xFFFFFFFF);  // file size
  PutLe32(bytes, 32, 0xFFFFFFFF);          // total sectors of the volume
  bytes.resize(4 << 20);
  test::WriteFile(image, bytes);

  // The scan lists the file and allocates nothing for the claimed size (the
  // cluster-use bitmap of 0xFFFFFFFF clusters alone would be 512 MiB).
  const CommandResult scan = RunCommand({"/usr/bin/time", "-f", "peak %M", TARNWICK_CLI_PATH, "--quiet", "--log",
                                         (dir / "log").string(), "scan", "--mode", "deleted", img});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_NE(scan.out.find("01\t4294967295\t1 FAT32/#HOTO.JPG\n"), std::string::npos) << scan.out;
  EXPECT_LT(PeakKiB(scan), 256u * 1024) << scan.err;

  // The recovery writes what lies on the image and reports the file failed.
  const fs::path dest = dir / "out";
  const CommandResult r = Cli(dir, {"recover", "--mode", "deleted", img, dest.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Recovered 0 files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("#HOTO.JPG: the source ends inside the file"), std::string::npos) << r.err;
  const fs::path out = dest / "1 FAT32" / "#HOTO.JPG";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_LE(fs::file_size(out), std::uint64_t{4} << 20);
  EXPECT_EQ(test::ReadFile(out).substr(0, 100000), std::string(100000, 'p'));
}

// The first extent of the node at path (names from the root down), or -1.
std::int64_t FirstSector(const nlohmann::json& node, const std::vector<std::string>& path, std::size_t depth = 0) {
  if (depth == path.size()) {
    const auto& extents = node.at("extents");
    return extents.empty() || !extents[0].contains("sector") ? -1 : extents[0].at("sector").get<std::int64_t>();
  }
  for (const auto& child : node.at("children"))
    if (child.at("name") == path[depth]) return FirstSector(child, path, depth + 1);
  return -1;
}

struct CutCase {
  const char* fixture;  // under tests/fixtures
  std::vector<std::string> path;  // of a deleted file, from the file-system node down
};

// An image cut 4 KiB into a deleted file: the file comes back up to the cut
// and is reported failed with the reason; the run exits 1.
TEST(CliDamagedImageTest, ImagesCutShortOnEveryFileSystem) {
  const CutCase cases[] = {
      {"fat/fat32.img.xz", {"1 FAT32", "#hotos", "#mg_0001.jpg"}},
      {"exfat/deleted.img.xz", {"1 exFAT", "photos", "img_0002.jpg"}},
      {"ntfs/deleted.img.xz", {"1 NTFS", "LostFiles", "#Dir1", "orphan.dat"}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempDir dir;
    const fs::path image = dir / "whole.img";
    const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / c.fixture;
    ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + image.string() + "'"}).exitCode, 0);
    const CommandResult scan = Cli(dir, {"scan", "--mode", "deleted", "--json", image.string()});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    const nlohmann::json doc = nlohmann::json::parse(scan.out);
    const std::int64_t first = FirstSector(doc.at("root").at("children").at(0), {c.path.begin() + 1, c.path.end()});
    ASSERT_GT(first, 0);

    const CommandResult whole = Cli(dir, {"recover", "--mode", "deleted", image.string(), (dir / "whole").string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    fs::path relative;
    for (const std::string& name : c.path) relative /= name;
    const std::string reference = test::ReadFile(dir / "whole" / relative);
    ASSERT_GT(reference.size(), 4096u);

    const fs::path cut = dir / "cut.img";
    fs::copy_file(image, cut);
    fs::resize_file(cut, static_cast<std::uint64_t>(first) * 512 + 4096);
    const CommandResult r = Cli(dir, {"recover", "--mode", "deleted", cut.string(), (dir / "cut").string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string failure = relative.string() + ": the source ends inside the file: " +
                                std::to_string(reference.size() - 4096) + " of its " +
                                std::to_string(reference.size()) + " bytes lie past the end of the source";
    EXPECT_NE(r.err.find(failure), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFile(dir / "cut" / relative), reference.substr(0, 4096));
    // Every file that failed is reported; none past the cut is called done.
    EXPECT_EQ(r.out.find(", 0 failed"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tarnwick
