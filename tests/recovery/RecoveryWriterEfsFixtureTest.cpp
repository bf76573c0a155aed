// Encrypted files on a real NTFS volume: an image made by mkfs.ntfs and
// ntfs-3g whose records were then made encrypted by hand, with a $EFS
// stream laid out as published (tests/fixtures/ntfs/make-efs-fixture.py).
// The scanner must report the files as encrypted and return their $EFS
// value; the writer must save each as its dump, byte for byte, with the raw
// encrypted stream beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/Text.h"
#include "platform/FileOutput.h"
#include "recovery/EfsRaw.h"
#include "recovery/RecoveryWriter.h"
#include "RecoveryWriterTestSupport.h"
#include "scan/ntfs/NtfsData.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
#include "storage/StorageDev.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RecordingCallback;
using test::RunCommand;
using test::TempDir;

using Bytes = std::vector<std::uint8_t>;

const fs::path kFixtures = fs::path(TARNWICK_FIXTURES_DIR) / "ntfs";

struct EfsFixtureFile {
  std::string state, name, sha256;
  std::uint64_t size = 0;
  std::int64_t record = 0;
  std::string efs;  // the $EFS value
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<EfsFixtureFile> ReadEfsManifest() {
  std::vector<EfsFixtureFile> files;
  std::ifstream in(kFixtures / "encrypted.manifest");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    EfsFixtureFile f;
    std::string size, record, efs;
    std::getline(fields, f.state, '\t');
    std::getline(fields, f.name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, record, '\t');
    std::getline(fields, f.sha256, '\t');
    std::getline(fields, efs);
    f.size = std::stoull(size);
    f.record = std::stoll(record);
    f.efs = FromHex(efs);
    files.push_back(f);
  }
  return files;
}

// What the generator stored for a file: its plain bytes (i * mul + add),
// padded with zeros to 512-byte blocks, XOR-ed with the fixture's key.
std::string StoredBytes(const std::string& name) {
  const struct {
    const char* name;
    std::size_t size;
    unsigned mul, add;
  } kContent[] = {{"secret.bin", 5000, 31, 7}, {"secret2.bin", 3000, 13, 1}};
  static constexpr std::string_view kKey = "tarnwick-efs-key";
  for (const auto& c : kContent) {
    if (name != c.name) continue;
    std::string out((c.size + 511) / 512 * 512, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
      const unsigned plain = i < c.size ? (i * c.mul + c.add) & 0xFF : 0;
      out[i] = static_cast<char>(plain ^ static_cast<unsigned char>(kKey[i % kKey.size()]));
    }
    return out;
  }
  ADD_FAILURE() << "no content for " << name;
  return {};
}

std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string U16(std::string_view ascii) {
  std::string s;
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}
std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// The 66-byte header of a dump, written out field by field.
std::string DumpHeader(std::size_t metadataLength) {
  return Le32(256) + U16("ROBS") + Zeros(8) + Le32(30) + U16("NTFS") + Zeros(12) + Le32(2) +
         std::string{'\x10', '\x19'} + Le32(static_cast<std::uint32_t>(metadataLength + 16)) + U16("GURE") + Le32(0);
}

// The raw stream of a file whose data fits one block.
std::string RawStream(const EfsFixtureFile& f, const std::string& stored) {
  const auto blockBytes = static_cast<std::uint32_t>(stored.size());
  const auto plain = static_cast<std::uint32_t>(f.size);
  const std::string stream = Le32(42) + U16("NTFS") + Zeros(12) + Le32(14) + U16("::$DATA");
  std::string block = Le32(blockBytes + 512) + U16("GURE") + Zeros(4) + Zeros(8) /* offset of block 0 */ +
                      Le32(496) + Le32(plain) + Le32(plain) + Le32(0x10100000) + Le32(0x1010B) + Le32(blockBytes);
  block += Zeros(512 - block.size());
  return DumpHeader(f.efs.size()) + f.efs + stream + block + stored;
}

std::string Sha256(const fs::path& dir, const std::string& bytes) {
  test::WriteFile(dir / "sha-input.bin", bytes);
  const test::CommandResult r = RunCommand({"sha256sum", (dir / "sha-input.bin").string()});
  fs::remove(dir / "sha-input.bin");
  return r.out.substr(0, 64);
}

CFileNode* Child(CFileNode* parent, std::string_view name) {
  for (CFileNode* c = parent->firstChild; c; c = c->nextSibling)
    if (c->properties && ToUtf8(c->properties->GetName()) == name) return c;
  return nullptr;
}

class EfsFixture : public testing::Test {
 protected:
  void SetUp() override {
    const test::CommandResult image = RunCommand({"xz", "-dc", (kFixtures / "encrypted.img.xz").string()});
    ASSERT_EQ(image.exitCode, 0) << image.err;
    test::WriteFile(dir_ / "encrypted.img", image.out);
    device_ = std::make_unique<CDiskDev>((dir_ / "encrypted.img").string());
    ASSERT_TRUE(device_->IsOpen());
    tree_ = BuildNtfsTree(*device_, 0, 1, nullptr);
    ASSERT_TRUE(tree_);
    files_ = ReadEfsManifest();
    ASSERT_EQ(files_.size(), 2u);
  }

  TempDir dir_;
  std::unique_ptr<CDiskDev> device_;
  TreePtr tree_;
  std::vector<EfsFixtureFile> files_;
};

TEST_F(EfsFixture, ScannerReportsEncryptedFilesAndTheirMetadata) {
  for (const EfsFixtureFile& f : files_) {
    SCOPED_TRACE(f.name);
    CFileNode* node = Child(tree_.get(), f.name);
    ASSERT_NE(node, nullptr);
    const IFileProperties& props = *node->properties;
    EXPECT_EQ(props.GetStatus() & kStatusDeleted, f.state == "deleted" ? kStatusDeleted : 0);
    EXPECT_EQ(props.GetSize(), static_cast<std::int64_t>(f.size));
    EXPECT_EQ(props.GetAttributes() & kAttrEncrypted, kAttrEncrypted);
    EXPECT_EQ(props.GetAttributes() & kAttrCompressed, 0);

    Bytes efs;
    ASSERT_TRUE(NtfsRecordValueReader().ReadEfsStream(*node, *device_, efs, kMaxEfsMetadataBytes));
    EXPECT_EQ(std::string(efs.begin(), efs.end()), f.efs);
    // A value larger than the room given is refused, not cut.
    EXPECT_FALSE(ReadEfsStream(*node, *device_, efs, f.efs.size() - 1));
    // The data is not resident: there is no resident value to read.
    EXPECT_FALSE(ReadResidentData(*node, *device_, efs, kMaxResidentBytes));
  }
}

TEST_F(EfsFixture, RecoverTreeSavesDumpsAndRawStreams) {
  for (const EfsFixtureFile& f : files_)
    ASSERT_TRUE(ApplyCheckState(Child(tree_.get(), f.name), false, kCheckSelected));
  RecordingCallback callback;
  RecoveryContext context;
  context.device = device_.get();
  context.callback = &callback;
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  ASSERT_EQ(RecoverTree(context, out.string(), *tree_, nullptr), kRecoverDone);
  EXPECT_TRUE(context.report.failures.empty()) << context.report.failures[0].reason;
  EXPECT_EQ(test::Listing(out),
            (std::vector<std::string>{"secret.bin", "secret.bin.EFS", "secret2.bin", "secret2.bin.EFS"}));
  EXPECT_EQ(callback.filesDone, 2);

  std::uint64_t rounded = 0;
  for (const EfsFixtureFile& f : files_) {
    SCOPED_TRACE(f.name);
    const std::string stored = StoredBytes(f.name);
    rounded += stored.size();
    const std::string dump = ReadFile(out / f.name);
    ASSERT_EQ(dump.size(), kEfsDumpHeaderSize + f.efs.size() + stored.size());
    EXPECT_EQ(dump.substr(0, kEfsDumpHeaderSize), DumpHeader(f.efs.size()));
    EXPECT_TRUE(dump.substr(kEfsDumpHeaderSize, f.efs.size()) == f.efs);
    const std::string data = dump.substr(kEfsDumpHeaderSize + f.efs.size());
    EXPECT_TRUE(data == stored);
    EXPECT_EQ(Sha256(dir_.path(), data), f.sha256);
    EXPECT_TRUE(ReadFile(out / (f.name + ".EFS")) == RawStream(f, stored));
  }
  // The padding of the last blocks is counted and then taken back.
  EXPECT_EQ(callback.bytesDone, rounded);
  std::uint64_t subtracted = 0;
  for (std::uint32_t s : callback.subtracted) subtracted += s;
  EXPECT_EQ(callback.subtracted.size(), 2u);
  EXPECT_EQ(rounded - subtracted, files_[0].size + files_[1].size);
}

// RecoverFile on its own gives the same dump.
TEST_F(EfsFixture, RecoverFileOfTheDeletedFile) {
  const EfsFixtureFile& f = files_[1];
  ASSERT_EQ(f.state, "deleted");
  RecoveryContext context;
  context.device = device_.get();
  const std::string path = (dir_ / "gone.bin").string();
  ASSERT_EQ(platform::CreateNewFile(path), 0);
  ASSERT_EQ(RecoverFile(context, *Child(tree_.get(), f.name), path), kRecoverDone);
  EXPECT_TRUE(ReadFile(path) == DumpHeader(f.efs.size()) + f.efs + StoredBytes(f.name));
  EXPECT_TRUE(ReadFile(dir_ / "gone.bin.EFS") == RawStream(f, StoredBytes(f.name)));
}

}  // namespace
}  // namespace tarnwick
