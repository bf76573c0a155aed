// recover in deleted mode on a volume with NTFS-encrypted files (made by
// tests/fixtures/ntfs/make-efs-fixture.py): the deleted encrypted file comes
// back as its dump, with the raw encrypted stream "<name>.EFS" beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

const fs::path kFixtures = fs::path(TARNWICK_FIXTURES_DIR) / "ntfs";

// The manifest line of the deleted file: size, sha256 of its stored data
// and its $EFS value.
struct DeletedEncrypted {
  std::string name, sha256, efs;
  std::uint64_t size = 0;
};

DeletedEncrypted ReadDeletedEntry() {
  std::ifstream in(kFixtures / "encrypted.manifest");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string state, size, record, hex;
    DeletedEncrypted d;
    std::getline(fields, state, '\t');
    if (state != "deleted") continue;
    std::getline(fields, d.name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, record, '\t');
    std::getline(fields, d.sha256, '\t');
    std::getline(fields, hex);
    d.size = std::stoull(size);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      d.efs.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return d;
  }
  return {};
}

std::string Sha256(const fs::path& file) { return RunCommand({"sha256sum", file.string()}).out.substr(0, 64); }

std::uint32_t Le32At(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
  return v;
}

class CliEfsTest : public testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "encrypted.img";
    ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + (kFixtures / "encrypted.img.xz").string() + "' > '" +
                                          image_.string() + "'"})
                  .exitCode,
              0);
    file_ = ReadDeletedEntry();
    ASSERT_EQ(file_.name, "secret2.bin");
  }
  CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {TARNWICK_CLI_PATH, "--log", (dir_ / "log.txt").string()});
    return RunCommand(args);
  }

  TempDir dir_;
  fs::path image_;
  DeletedEncrypted file_;
};

TEST_F(CliEfsTest, DeletedEncryptedFileComesBackWithItsRawStream) {
  // The listing shows it deleted and encrypted (0x40) but not compressed.
  const CommandResult scan = Cli({"scan", "--mode", "deleted", "--json", image_.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const auto doc = nlohmann::json::parse(scan.out);
  const auto& files = doc["root"]["children"][0]["children"];
  ASSERT_EQ(files.size(), 1u) << scan.out;
  EXPECT_EQ(files[0]["name"], file_.name);
  EXPECT_EQ(files[0]["status"], 1);
  EXPECT_EQ(files[0]["size"], file_.size);
  EXPECT_EQ(files[0]["attributes"].get<int>() & 0x840, 0x40);

  const fs::path dest = dir_ / "out";
  const CommandResult r = Cli({"--quiet", "recover", "--mode", "deleted", image_.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Recovered 1 files (", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(", 0 failed\n"), std::string::npos) << r.out;

  const fs::path root = dest / "1 NTFS";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"secret2.bin", "secret2.bin.EFS"}));

  // The dump: 66-byte header announcing the metadata, the metadata, then the
  // stored data in whole 512-byte blocks.
  const std::string dump = test::ReadFile(root / file_.name);
  const std::size_t dataAt = 66 + file_.efs.size();
  const std::uint64_t rounded = (file_.size + 511) / 512 * 512;
  ASSERT_EQ(dump.size(), dataAt + rounded);
  EXPECT_EQ(dump.substr(4, 8), std::string("R\0O\0B\0S\0", 8));
  EXPECT_EQ(Le32At(dump, 50), file_.efs.size() + 16);
  EXPECT_TRUE(dump.substr(66, file_.efs.size()) == file_.efs);
  test::WriteFile(dir_ / "data.bin", dump.substr(dataAt));
  EXPECT_EQ(Sha256(dir_ / "data.bin"), file_.sha256);

  // The raw stream: the same header and metadata, the "::$DATA" stream
  // header, one block header and the same data.
  const std::string raw = test::ReadFile(root / (file_.name + ".EFS"));
  ASSERT_EQ(raw.size(), dataAt + 42 + 512 + rounded);
  EXPECT_TRUE(raw.substr(0, dataAt) == dump.substr(0, dataAt));
  EXPECT_EQ(raw.substr(dataAt + 28, 14), std::string(":\0:\0$\0D\0A\0T\0A\0", 14));
  EXPECT_EQ(Le32At(raw, dataAt + 42), rounded + 512);
  EXPECT_EQ(Le32At(raw, dataAt + 42 + 28), file_.size);
  EXPECT_TRUE(raw.substr(dataAt + 42 + 512) == dump.substr(dataAt));
}

}  // namespace
}  // namespace tarnwick
