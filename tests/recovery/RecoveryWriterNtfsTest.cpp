// End to end on a real volume: the NTFS scanner builds the tree of an image
// written by ntfs-3g (tests/fixtures/recovery/make-ntfs-recovery.sh), and the writer
// recovers the selected files with the NTFS record readers: resident data,
// a compressed file, times, the read-only attribute, a deleted file and a
// deleted sparse file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/Text.h"
#include "recovery/RecoveryWriter.h"
#include "RecoveryWriterTestSupport.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
#include "storage/StorageDev.h"

namespace tarnwick {
namespace {

using test::ReadFile;
using test::TempDir;

std::string Formula(std::size_t n, unsigned mul, unsigned add) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * mul + add) & 0xFF);
  return s;
}

CFileNode* Child(CFileNode* parent, std::u16string_view name) {
  for (CFileNode* c = parent->firstChild; c; c = c->nextSibling)
    if (c->properties && c->properties->GetNameView() == name) return c;
  return nullptr;
}

TEST(RecoveryNtfs, RecoversTheSelectedFilesOfAVolume) {
  TempDir dir;
  const test::CommandResult image =
      test::RunCommand({"xz", "-dc", std::string(TARNWICK_FIXTURES_DIR) + "/recovery/ntfs-recovery.img.xz"});
  ASSERT_EQ(image.exitCode, 0) << image.err;
  test::WriteFile(dir / "volume.img", image.out);
  CDiskDev device((dir / "volume.img").string());
  ASSERT_TRUE(device.IsOpen());
  TreePtr tree = BuildNtfsTree(device, 0, 1, nullptr);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->IsFileSystemNode());

  CFileNode* root = tree.get();
  const char16_t* selected[] = {u"small.txt", u"photos", u"readonly.txt", u"c", u"gone.bin", u"holes.bin"};
  for (const char16_t* name : selected) {
    CFileNode* node = Child(root, name);
    ASSERT_NE(node, nullptr) << ToUtf8(name);
    ASSERT_TRUE(ApplyCheckState(node, false, kCheckSelected));
  }
  ASSERT_EQ(Child(root, u"gone.bin")->properties->GetStatus() & kStatusDeleted, kStatusDeleted);
  ASSERT_TRUE(Child(Child(root, u"c"), u"packed.bin")->properties->GetAttributes() & kAttrCompressed);

  std::filesystem::create_directory(dir / "out");
  RecoveryContext context;
  context.device = &device;
  std::string created;
  int result = -1;
  ASSERT_TRUE(RecoverFileSystemNode(context, (dir / "out").string(), *tree, created, &result));
  EXPECT_EQ(result, kRecoverDone);
  EXPECT_TRUE(context.report.failures.empty()) << context.report.failures[0].reason;
  const std::filesystem::path out = created;
  EXPECT_EQ(out, dir / "out" / "1 NTFS");

  // Times first: reading a file may move its access time.
  struct stat st {};
  ASSERT_EQ(::stat((out / "photos" / "a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  EXPECT_EQ(st.st_atim.tv_sec, 1641092645);
  EXPECT_EQ(st.st_atim.tv_nsec, 500000000);
  ASSERT_EQ(::stat((out / "readonly.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(::stat((out / "small.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);

  EXPECT_EQ(ReadFile(out / "small.txt"), "hello, resident data");
  EXPECT_EQ(ReadFile(out / "photos" / "a.jpg"), Formula(20000, 31, 7));
  EXPECT_EQ(ReadFile(out / "readonly.txt"), "do not touch");
  std::string packed;
  for (int i = 0; i < 4000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "compressible line %04d\n", i);
    packed += line;
  }
  packed += std::string(40000, '\0') + Formula(9000, 7, 3);
  EXPECT_TRUE(ReadFile(out / "c" / "packed.bin") == packed);
  EXPECT_EQ(ReadFile(out / "gone.bin"), Formula(30000, 13, 1));
  // The holes of a deleted sparse file come back as zeros.
  const auto& holeRuns = Child(root, u"holes.bin")->properties->GetDataRunList()->Runs();
  EXPECT_TRUE(std::any_of(holeRuns.begin(), holeRuns.end(), [](const DataRun& r) { return r.start == kSparseRunStart; }));
  std::string holes = Formula(8192, 5, 9) + std::string(512 * 1024 - 8192, '\0') + Formula(4096, 11, 2);
  holes.resize(1 << 20, '\0');
  EXPECT_TRUE(ReadFile(out / "holes.bin") == holes);

  // The same bytes come back into memory.
  std::vector<std::uint8_t> memory;
  ASSERT_TRUE(RecoverFileToMemory(context, *Child(Child(root, u"c"), u"packed.bin"), memory));
  EXPECT_TRUE(std::string(memory.begin(), memory.end()) == packed);
  ASSERT_TRUE(RecoverFileToMemory(context, *Child(root, u"small.txt"), memory));
  EXPECT_EQ(std::string(memory.begin(), memory.end()), "hello, resident data");
}

}  // namespace
}  // namespace tarnwick
