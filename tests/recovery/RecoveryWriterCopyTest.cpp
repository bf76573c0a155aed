// Copying files out: plain extents, unreadable sectors, resident data,
// cancellation, times and attributes, the walk of a tree, memory recovery,
// a full destination and the thread runners.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <thread>

#include "core/Text.h"
#include "recovery/RecoveryWriter.h"
#include "RecoveryWriterTestSupport.h"

namespace tarnwick {
namespace {

using test::DeviceBytes;
using test::FakeRecordReader;
using test::FileSize;
using test::Listing;
using test::MemoryDev;
using test::ReadFile;
using test::RecordingCallback;
using test::Runs;
using test::TempDir;
using test::TestTree;
using test::WriteFile;

// A context over dev, with the test's record reader.
RecoveryContext ContextFor(MemoryDev& dev, IFileRecoverCallback* callback = nullptr,
                           IRecordValueReader* reader = nullptr) {
  RecoveryContext context;
  context.device = &dev;
  context.callback = callback;
  static FakeRecordReader none;
  context.recordReader = reader ? reader : &none;
  return context;
}

// Makes the output file as the tree walk would, and recovers node into it.
int Recover(RecoveryContext& context, const CFileNode& node, const std::filesystem::path& path) {
  EXPECT_EQ(platform::CreateNewFile(path.string()), 0);
  return RecoverFile(context, node, path.string());
}

TEST(RecoveryCopy, PlainFilesComeOutAtTheirSize) {
  // Partition at sector 100, clusters of 8 sectors.
  MemoryDev dev(400);
  test::FillPattern(dev);
  TestTree tree(100, 8);
  struct Case {
    const char16_t* name;
    std::int64_t size;
    std::vector<DataRun> runs;
    std::string expected;
  } cases[] = {
      {u"empty-no-extents", 0, {}, ""},
      {u"thousand", 1000, {{3, 1}}, DeviceBytes(dev, 100 + 24, 1000)},
      // Two runs, the second one cut at the size.
      {u"two-runs", 4096 + 100, {{2, 1}, {10, 1}}, DeviceBytes(dev, 116, 4096) + DeviceBytes(dev, 180, 100)},
      // Runs that end before the size leave the file short.
      {u"short", 9000, {{1, 1}}, DeviceBytes(dev, 108, 4096)},
      // A sparse run is zeros; nothing is read for it.
      {u"sparse", 4096 * 2, {{kSparseRunStart, 1}, {4, 1}}, std::string(4096, '\0') + DeviceBytes(dev, 132, 4096)},
      // Runs of length 0 or less are skipped.
      {u"odd-runs", 512, {{5, 0}, {6, -3}, {7, 1}}, DeviceBytes(dev, 156, 512)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    TempDir dir;
    std::unique_ptr<IDataRunList> runs;
    if (!c.runs.empty() || c.size != 0) {
      runs = std::make_unique<CNoneResidentNTFSDataRunList>();
      for (const DataRun& r : c.runs) runs->AddRun(r.start, r.length);
    }
    CFileNode* file = tree.AddFile(tree.Root(), c.name, c.size, std::move(runs));
    RecordingCallback callback;
    RecoveryContext context = ContextFor(dev, &callback);
    ASSERT_EQ(Recover(context, *file, dir / "out"), kRecoverDone);
    EXPECT_EQ(ReadFile(dir / "out"), c.expected);
    EXPECT_EQ(callback.bytesDone, c.expected.size());
    EXPECT_EQ(callback.filesDone, 1);
    EXPECT_EQ(callback.currentFiles, std::vector<std::u16string>{c.name});
    EXPECT_EQ(callback.subtracted, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(context.report.failures.empty());
    EXPECT_EQ(context.firstSector, 100u);
    EXPECT_EQ(context.sectorsPerCluster, 8u);
  }
}

TEST(RecoveryCopy, UnreadableSectorsBecomeZerosAndNothingElse) {
  MemoryDev dev(600);
  test::FillPattern(dev);
  dev.FailSector(10);
  dev.FailSector(300);
  TestTree tree(0, 1);
  // 400 sectors in one run: three 128-sector chunks and a short one.
  CFileNode* file = tree.AddFile(tree.Root(), u"bad.bin", 400 * 512, Runs({{0, 400}}));
  TempDir dir;
  RecoveryContext context = ContextFor(dev);
  ASSERT_EQ(Recover(context, *file, dir / "out"), kRecoverDone);
  std::string expected = DeviceBytes(dev, 0, 400 * 512);
  std::fill_n(expected.begin() + 10 * 512, 512, '\0');
  std::fill_n(expected.begin() + 300 * 512, 512, '\0');
  EXPECT_EQ(ReadFile(dir / "out"), expected);
  // The file is done, and named as damaged with its two lost sectors.
  EXPECT_TRUE(context.report.failures.empty());
  ASSERT_EQ(context.report.damaged.size(), 1u);
  EXPECT_EQ(context.report.damaged[0].name, u"bad.bin");
  EXPECT_EQ(context.report.damaged[0].outputPath, (dir / "out").string());
  EXPECT_EQ(context.report.damaged[0].unreadableSectors, 2u);

  // A device that fails every read gives a file of zeros of the full size.
  dev.SetShortReads(true);
  TempDir dir2;
  ASSERT_EQ(Recover(context, *file, dir2 / "out"), kRecoverDone);
  EXPECT_EQ(ReadFile(dir2 / "out"), std::string(400 * 512, '\0'));
  ASSERT_EQ(context.report.damaged.size(), 2u);
  EXPECT_EQ(context.report.damaged[1].unreadableSectors, 400u);
}

// A file that goes on past the end of the source (a boot sector that claims
// more than the device holds, an image of part of a card) is written up to
// the source's end and fails with the reason; it is never padded with
// zeros and called done.
TEST(RecoveryCopy, DataPastTheEndOfTheSourceFailsTheFile) {
  MemoryDev dev(64);  // clusters of 4 sectors from sector 8: clusters 0..13
  test::FillPattern(dev);
  TestTree tree(8, 4);
  struct Case {
    const char16_t* name;
    std::int64_t size;
    std::unique_ptr<IDataRunList> runs;
    std::uint64_t written;  // bytes that lie on the device
  };
  Case cases[] = {
      {u"far", 2048, Runs({{1000, 1}}), 0},
      {u"huge", 2048, Runs({{INT64_MAX / 2, 1}}), 0},
      {u"cut", 16 * 512, Runs({{12, 4}}), 8 * 512},          // sectors 56..71 of 64
      {u"short runs", 40 * 512, Runs({{0, 2}, {12, 2}}), 16 * 512},  // the runs stop at the end
      {u"sparse then past", 12 * 512, Runs({{-1, 1}, {20, 2}}), 4 * 512},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    CFileNode* file = tree.AddFile(tree.Root(), c.name, c.size, std::move(c.runs));
    TempDir dir;
    RecoveryContext context = ContextFor(dev);
    ASSERT_EQ(Recover(context, *file, dir / "out"), kRecoverFailed);
    ASSERT_EQ(context.report.failures.size(), 1u);
    const std::string& reason = context.report.failures[0].reason;
    EXPECT_NE(reason.find("past the end of the source"), std::string::npos) << reason;
    EXPECT_NE(reason.find(std::to_string(c.size - static_cast<std::int64_t>(c.written)) + " of its " +
                          std::to_string(c.size) + " bytes"),
              std::string::npos)
        << reason;
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), c.written);
  }
  // What lies on the device is the device's bytes.
  TempDir dir;
  RecoveryContext context = ContextFor(dev);
  CFileNode* cut = tree.AddFile(tree.Root(), u"cut again", 16 * 512, Runs({{12, 4}}));
  ASSERT_EQ(Recover(context, *cut, dir / "out"), kRecoverFailed);
  EXPECT_EQ(ReadFile(dir / "out"), DeviceBytes(dev, 56, 8 * 512));
  // A file whose runs end before its size, inside the device, stays short
  // and done, as before.
  CFileNode* inside = tree.AddFile(tree.Root(), u"inside", 40 * 512, Runs({{0, 2}}));
  ASSERT_EQ(Recover(context, *inside, dir / "inside"), kRecoverDone);
  EXPECT_EQ(std::filesystem::file_size(dir / "inside"), 8u * 512);
}

TEST(RecoveryCopy, ResidentDataIsWrittenWhole) {
  MemoryDev dev(16);
  TestTree tree;
  auto runs = std::make_unique<CResidentNTFSDataRunList>(5, 0x98);
  CFileNode* file = tree.AddFile(tree.Root(), u"small.txt", 11, std::move(runs));
  FakeRecordReader reader;
  reader.hasResident = true;
  const std::string text = "hello world";
  reader.resident.assign(text.begin(), text.end());
  RecordingCallback callback;
  TempDir dir;
  RecoveryContext context = ContextFor(dev, &callback, &reader);
  ASSERT_EQ(Recover(context, *file, dir / "out"), kRecoverDone);
  EXPECT_EQ(ReadFile(dir / "out"), text);
  EXPECT_EQ(callback.bytesDone, 11u);

  // A record that cannot be read fails the file, which is reported.
  reader.hasResident = false;
  TempDir dir2;
  RecoveryContext failing = ContextFor(dev, nullptr, &reader);
  EXPECT_EQ(Recover(failing, *file, dir2 / "out"), kRecoverFailed);
  ASSERT_EQ(failing.report.failures.size(), 1u);
  EXPECT_EQ(failing.report.failures[0].name, u"small.txt");
  EXPECT_EQ(failing.report.failures[0].outputPath, (dir2 / "out").string());
  EXPECT_FALSE(failing.report.failures[0].reason.empty());
}

TEST(RecoveryCopy, FilesThatCannotBeRecoveredFail) {
  MemoryDev dev(16);
  TestTree tree(0, 1);
  CFileNode* folder = tree.AddFolder(tree.Root(), u"dir");
  struct Case {
    const char* what;
    CFileNode* node;
  } cases[] = {
      {"size without extents", tree.AddFile(tree.Root(), u"noextents", 10, nullptr)},
      {"unknown size", tree.AddFile(tree.Root(), u"unknown", -1, Runs({{0, 1}}))},
      {"a folder", folder},
      {"compressed, clusters above 4 KiB", nullptr},
  };
  TestTree bigClusters(0, 16);
  cases[3].node = bigClusters.AddFile(bigClusters.Root(), u"c", 10, Runs({{0, 1}}), kAttrCompressed);
  const auto orphanProps = std::make_unique<test::WriterTestProperties>(u"orphan", 0, 0);
  CFileNode orphan(orphanProps.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RecoveryContext context = ContextFor(dev);
    EXPECT_EQ(Recover(context, *c.node, dir / "out"), kRecoverFailed);
    EXPECT_EQ(context.report.failures.size(), 1u);
  }
  // A node outside any file system.
  TempDir dir;
  RecoveryContext context = ContextFor(dev);
  EXPECT_EQ(Recover(context, orphan, dir / "out"), kRecoverFailed);
}

TEST(RecoveryCopy, NeverWritesIntoAFileItDidNotMake) {
  MemoryDev dev(16);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  CFileNode* file = tree.AddFile(tree.Root(), u"f", 512, Runs({{0, 1}}));
  TempDir dir;
  WriteFile(dir / "existing", "precious");
  RecoveryContext context = ContextFor(dev);
  EXPECT_EQ(RecoverFile(context, *file, (dir / "existing").string()), kRecoverFailed);
  EXPECT_EQ(ReadFile(dir / "existing"), "precious");
  // Nor does it create one.
  EXPECT_EQ(RecoverFile(context, *file, (dir / "absent").string()), kRecoverFailed);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  // Nor follow a link put in the file's place.
  std::filesystem::create_symlink(dir / "existing", dir / "link");
  EXPECT_EQ(RecoverFile(context, *file, (dir / "link").string()), kRecoverFailed);
  EXPECT_EQ(ReadFile(dir / "existing"), "precious");
  EXPECT_EQ(context.report.failures.size(), 3u);
}

TEST(RecoveryCopy, CancelDuringALargeCopyKeepsThePartialFile) {
  MemoryDev dev(2048);
  test::FillPattern(dev);
  TestTree tree(0, 8);
  CFileNode* file = tree.AddFile(tree.Root(), u"large.bin", 2048 * 512, Runs({{0, 256}}));
  RecordingCallback callback;
  callback.cancelAfterByteCalls = 3;
  TempDir dir;
  RecoveryContext context = ContextFor(dev, &callback);
  EXPECT_EQ(Recover(context, *file, dir / "out"), kRecoverCancelled);
  EXPECT_EQ(ReadFile(dir / "out"), DeviceBytes(dev, 0, 3 * 65536));
  EXPECT_EQ(callback.filesDone, 0);
  EXPECT_TRUE(context.report.failures.empty());

  // Cancelling at the file's name stops before anything is written.
  callback = RecordingCallback();
  callback.cancelOnFile = u"large.bin";
  TempDir dir2;
  EXPECT_EQ(Recover(context, *file, dir2 / "out"), kRecoverCancelled);
  EXPECT_EQ(FileSize(dir2 / "out"), 0u);
}

// Given an owner (a run as root for another user), every folder and file
// the walk makes is theirs, read-only ones too; the destination itself and
// what was there before are left as they were. Without one, they are the
// running user's.
TEST(RecoveryCopy, AnOwnerGetsEveryFolderAndFileTheWalkMakes) {
  if (!test::IsRoot()) GTEST_SKIP() << "giving files away needs root";
  MemoryDev dev(64);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  CFileNode* dcim = tree.AddFolder(tree.Root(), u"DCIM");
  CFileNode* canon = tree.AddFolder(dcim, u"100CANON");
  tree.AddFile(canon, u"IMG_0001.JPG", 1500, Runs({{4, 3}}));
  tree.AddFile(canon, u"IMG_0002.JPG", 700, Runs({{10, 2}}), kAttrReadOnly);
  tree.AddFile(tree.Root(), u"notes.txt", 100, Runs({{20, 1}}));
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "owner given" : "no owner");
    TempDir dir;
    WriteFile(dir / "already-there.txt", "x");
    RecoveryContext context = ContextFor(dev);
    if (given) context.owner = platform::FileOwner{65534, 65534};
    std::string created;
    ASSERT_TRUE(RecoverFileSystemNode(context, dir.path().string(), *tree.Root(), created));
    const uid_t expected = given ? 65534 : 0;
    int files = 0;
    int folders = 1;
    struct stat st {};
    ASSERT_EQ(lstat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, expected);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(created)) {
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, expected) << entry.path();
      EXPECT_EQ(st.st_gid, expected) << entry.path();
      (entry.is_directory() ? folders : files) += 1;
    }
    EXPECT_EQ(files, 3);
    EXPECT_EQ(folders, 3);
    ASSERT_EQ(lstat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(lstat((dir / "already-there.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
}

TEST(RecoveryCopy, TimesAreSetAndReadOnlyComesAfterThem) {
  MemoryDev dev(16);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  const FileTime written = test::ToFileTime(1'600'000'000, 123'456'700);
  const FileTime accessed = test::ToFileTime(1'650'000'000, 987'654'300);
  // Before 1970: a negative Unix time.
  const FileTime old = test::ToFileTime(-100'000'000, 500);
  struct Case {
    const char16_t* name;
    std::uint16_t attributes;
    int fields;
    FileTime write, access;
    bool readOnly;
  } cases[] = {
      {u"plain", kAttrArchive, kFieldsFileSystemFile, written, accessed, false},
      {u"readonly", kAttrReadOnly | kAttrHidden | kAttrSystem, kFieldsFileSystemFile, written, accessed, true},
      {u"old", 0, kFieldsFileSystemFile, old, old, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    CFileNode* file = tree.AddFile(tree.Root(), c.name, 100, Runs({{0, 1}}), c.attributes);
    auto& props = TestTree::Props(file);
    props.SetAvailableFields(c.fields);
    props.SetWriteTime(c.write);
    props.SetAccessTime(c.access);
    props.SetCreationTime(test::ToFileTime(1'000'000'000, 0));
    TempDir dir;
    RecoveryContext context = ContextFor(dev);
    ASSERT_EQ(Recover(context, *file, dir / "out"), kRecoverDone);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(test::ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), c.write);
    EXPECT_EQ(test::ToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec), c.access);
    EXPECT_EQ((st.st_mode & 0222) == 0, c.readOnly);
    EXPECT_EQ(ReadFile(dir / "out"), DeviceBytes(dev, 0, 100));
  }

  // Times whose field is not available, or 0 (not known), are left alone.
  CFileNode* file = tree.AddFile(tree.Root(), u"carved", 10, Runs({{0, 1}}));
  auto& props = TestTree::Props(file);
  props.SetAvailableFields(kFieldsCarvedFile);
  props.SetWriteTime(written);
  props.SetAccessTime(0);
  TempDir dir;
  RecoveryContext context = ContextFor(dev);
  const auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
  ASSERT_EQ(Recover(context, *file, dir / "out"), kRecoverDone);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
}

TEST(RecoveryTree, WalksTheSelectionAndRecreatesFolders) {
  MemoryDev dev(64);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  CFileSystemNode* root = tree.Root();
  CFileNode* photos = tree.AddFolder(root, u"Photos");
  tree.AddFile(photos, u"a.jpg", 600, Runs({{1, 2}}));
  tree.AddFile(photos, u"skip.jpg", 600, Runs({{1, 2}}), 0, kCheckNone);
  CFileNode* trip = tree.AddFolder(photos, u"trip/2020");
  tree.AddFile(trip, u"b.jpg", 512, Runs({{4, 1}}));
  CFileNode* unchecked = tree.AddFolder(root, u"Unchecked", kCheckNone);
  tree.AddFile(unchecked, u"c.jpg", 512, Runs({{4, 1}}));
  tree.AddFile(root, u"top.txt", 10, Runs({{6, 1}}));
  tree.AddFile(root, u"broken.txt", 10, nullptr);  // fails; the walk goes on
  tree.AddFile(root, u"last.txt", 3, Runs({{7, 1}}));

  TempDir dir;
  WriteFile(dir / "1 NTFS", "a file in the way of the folder");
  RecordingCallback callback;
  RecoveryContext context = ContextFor(dev, &callback);
  std::string created;
  int result = -1;
  ASSERT_TRUE(RecoverFileSystemNode(context, dir.path().string(), *root, created, &result));
  EXPECT_EQ(result, kRecoverDone);
  const std::filesystem::path out = dir / "1 NTFS_000";
  EXPECT_EQ(created, out.string());
  EXPECT_EQ(Listing(out), (std::vector<std::string>{"Photos", "broken.txt", "last.txt", "top.txt"}));
  EXPECT_EQ(Listing(out / "Photos"), (std::vector<std::string>{"a.jpg", "trip_2020"}));
  EXPECT_EQ(ReadFile(out / "Photos" / "a.jpg"), DeviceBytes(dev, 1, 600));
  EXPECT_EQ(ReadFile(out / "Photos" / "trip_2020" / "b.jpg"), DeviceBytes(dev, 4, 512));
  EXPECT_EQ(ReadFile(out / "last.txt"), DeviceBytes(dev, 7, 3));
  // The failed file stays (empty) and is listed.
  ASSERT_EQ(context.report.failures.size(), 1u);
  EXPECT_EQ(context.report.failures[0].name, u"broken.txt");
  EXPECT_EQ(context.report.failures[0].outputPath, (out / "broken.txt").string());
  ASSERT_EQ(context.report.renamed.size(), 1u);
  EXPECT_EQ(context.report.renamed[0].original, u"trip/2020");
  EXPECT_EQ(callback.filesDone, 4);
}

TEST(RecoveryTree, FilesOfAFolderThatCannotBeMadeLandInTheRoot) {
  MemoryDev dev(16);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  CFileNode* a = tree.AddFolder(tree.Root(), u"a");
  CFileNode* b = tree.AddFolder(a, u"b");
  tree.AddFile(b, u"deep.bin", 5, Runs({{1, 1}}));
  tree.AddFile(a, u"mid.bin", 5, Runs({{2, 1}}));
  TempDir dir;
  const std::string root = dir.path().string() + "/";
  // Folder "a" cannot be made: its parent is not a folder.
  WriteFile(dir / "blocker", "x");
  const std::string folder = (dir / "blocker").string();
  RecoveryContext context = ContextFor(dev);
  EXPECT_EQ(RecoverTree(context, root, *tree.Root(), &folder), kRecoverDone);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"blocker", "deep.bin", "mid.bin"}));
  EXPECT_EQ(ReadFile(dir / "deep.bin"), DeviceBytes(dev, 1, 5));
  // No folder at all: the same.
  TempDir dir2;
  EXPECT_EQ(RecoverTree(context, dir2.path().string() + "/", *tree.Root(), nullptr), kRecoverDone);
  EXPECT_EQ(Listing(dir2.path()), (std::vector<std::string>{"deep.bin", "mid.bin"}));
}

TEST(RecoveryTree, CancelStopsTheWholeWalk) {
  MemoryDev dev(16);
  TestTree tree(0, 1);
  // Children are listed newest first: "third" is recovered first.
  tree.AddFile(tree.Root(), u"first", 5, Runs({{1, 1}}));
  tree.AddFile(tree.Root(), u"second", 5, Runs({{1, 1}}));
  tree.AddFile(tree.Root(), u"third", 5, Runs({{1, 1}}));
  RecordingCallback callback;
  callback.cancelOnFile = u"second";
  TempDir dir;
  const std::string root = dir.path().string();
  RecoveryContext context = ContextFor(dev, &callback);
  EXPECT_EQ(RecoverTree(context, root, *tree.Root(), &root), kRecoverCancelled);
  EXPECT_EQ(callback.currentFiles, (std::vector<std::u16string>{u"third", u"second"}));
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"second", "third"}));
}

TEST(RecoveryTree, FailuresAreLogged) {
  TempDir logDir;
  std::vector<std::string> debug;
  ResetLogForTesting();
  ASSERT_TRUE(InitLog((logDir / "writer.log").c_str(), 0, kLogSinkFile));
  SetLogDebugOutput([&](std::string_view text) { debug.emplace_back(text); });

  MemoryDev dev(16);
  TestTree tree(0, 1);
  tree.AddFile(tree.Root(), u"broken.txt", 10, nullptr);
  tree.AddFile(tree.Root(), u"taken", 10, Runs({{1, 1}}));
  TempDir dir;
  WriteFile(dir / "taken", "old");
  for (int i = 0; i <= kMaxNumberedName; ++i) WriteFile(dir / ("taken" + NumberSuffix(i)), "old");
  const std::string root = dir.path().string();
  RecoveryContext context = ContextFor(dev);
  EXPECT_EQ(RecoverTree(context, root, *tree.Root(), &root), kRecoverDone);
  ASSERT_EQ(context.report.failures.size(), 2u);
  EXPECT_EQ(context.report.failures[0].name, u"taken");
  EXPECT_EQ(context.report.failures[0].reason, "every numbered name is taken");
  EXPECT_EQ(ReadFile(logDir / "writer.log"), "recover file fail, :taken\r\nrecover file fail, :broken.txt\r\n");
  EXPECT_EQ(debug, std::vector<std::string>{"Error code:17"});

  SetLogDebugOutput({});
  ResetLogForTesting();
  DisableLog();
}

TEST(RecoveryTree, NumberedFilesWhenTheTreeHoldsTheSameNameTwice) {
  MemoryDev dev(16);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  tree.AddFile(tree.Root(), u"a.jpg", 5, Runs({{1, 1}}));
  tree.AddFile(tree.Root(), u"a.jpg", 5, Runs({{2, 1}}));
  TempDir dir;
  WriteFile(dir / "a.jpg", "old");
  const std::string root = dir.path().string();
  RecoveryContext context = ContextFor(dev);
  EXPECT_EQ(RecoverTree(context, root, *tree.Root(), &root), kRecoverDone);
  EXPECT_EQ(ReadFile(dir / "a.jpg"), "old");
  EXPECT_EQ(ReadFile(dir / "a_000.jpg"), DeviceBytes(dev, 2, 5));
  EXPECT_EQ(ReadFile(dir / "a_001.jpg"), DeviceBytes(dev, 1, 5));
}

TEST(RecoveryMemory, ExactlyTheFileSizeWithinItsCapacity) {
  MemoryDev dev(64);
  test::FillPattern(dev);
  TestTree tree(0, 2);
  CFileNode* plain = tree.AddFile(tree.Root(), u"plain", 1500, Runs({{1, 2}}));
  CFileNode* shortFile = tree.AddFile(tree.Root(), u"short", 3000, Runs({{1, 1}}));
  CFileNode* folder = tree.AddFolder(tree.Root(), u"folder");
  auto resident = std::make_unique<CResidentNTFSDataRunList>(3, 0x40);
  CFileNode* res = tree.AddFile(tree.Root(), u"res", 4, std::move(resident));
  FakeRecordReader reader;
  reader.hasResident = true;
  reader.resident = {1, 2, 3, 4, 5, 6};  // longer than the file's size
  RecoveryContext context = ContextFor(dev, nullptr, &reader);

  std::vector<std::uint8_t> out;
  ASSERT_TRUE(RecoverFileToMemory(context, *plain, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), DeviceBytes(dev, 2, 1500));
  // The buffer holds what the extents give, not what the size claims.
  ASSERT_TRUE(RecoverFileToMemory(context, *shortFile, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), DeviceBytes(dev, 2, 1024));
  CFileNode* claims = tree.AddFile(tree.Root(), u"claims 4 GiB", 0xFFFFFFFF, Runs({{1, 2}}));
  ASSERT_TRUE(RecoverFileToMemory(context, *claims, out));
  EXPECT_EQ(out.size(), 2048u);
  CFileNode* large = tree.AddFile(tree.Root(), u"large", 1 << 30, Runs({{0, 1 << 20}}));
  EXPECT_FALSE(RecoverFileToMemory(context, *large, out)) << "above the limit";
  EXPECT_FALSE(RecoverFileToMemory(context, *folder, out));
  // A write past the buffer's capacity fails the recovery.
  EXPECT_FALSE(RecoverFileToMemory(context, *res, out));
  reader.resident = {1, 2, 3, 4};
  ASSERT_TRUE(RecoverFileToMemory(context, *res, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// A tmpfs of 64 KiB fills up in the middle of a file: that file fails with
// the reason, and the walk goes on to the next (which fails too).
TEST(RecoveryTree, AFullDestinationFailsTheFileClearly) {
  if (!test::IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path().string()};
  MemoryDev dev(1024);
  test::FillPattern(dev);
  TestTree tree(0, 8);
  tree.AddFile(tree.Root(), u"second.bin", 256 * 1024, Runs({{0, 64}}));
  tree.AddFile(tree.Root(), u"first.bin", 256 * 1024, Runs({{0, 64}}));
  const std::string root = dir.path().string();
  RecoveryContext context = ContextFor(dev);
  EXPECT_EQ(RecoverTree(context, root, *tree.Root(), &root), kRecoverDone);
  ASSERT_EQ(context.report.failures.size(), 2u);
  EXPECT_EQ(context.report.failures[0].name, u"first.bin");
  EXPECT_NE(context.report.failures[0].reason.find("No space left on device"), std::string::npos)
      << context.report.failures[0].reason;
  EXPECT_EQ(context.report.failures[1].name, u"second.bin");
}

TEST(RecoveryRunners, TreeRecoveryOnAWorkerThread) {
  MemoryDev dev(16);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  tree.AddFile(tree.Root(), u"x/y", 7, Runs({{1, 1}}));
  tree.AddFile(tree.Root(), u"gone", 7, nullptr);
  TempDir dir;
  RecordingCallback callback;
  RecoveryReport report;
  std::string created;
  EXPECT_EQ(RunTreeRecovery(&callback, dev, *tree.Root(), dir.path().string(), created, &report), kRecoverDone);
  EXPECT_EQ(created, (dir / "1 NTFS").string());
  EXPECT_EQ(ReadFile(dir / "1 NTFS" / "x_y"), DeviceBytes(dev, 1, 7));
  ASSERT_EQ(report.renamed.size(), 1u);
  EXPECT_EQ(report.renamed[0].saved, "x_y");
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].name, u"gone");

  callback.cancelOnFile = u"x/y";
  TempDir dir2;
  EXPECT_EQ(RunTreeRecovery(&callback, dev, *tree.Root(), dir2.path().string(), created), kRecoverCancelled);
  EXPECT_EQ(RunTreeRecovery(&callback, dev, *tree.Root(), (dir2 / "missing").string(), created), kRecoverFailed);
  // An unselected file-system node recovers nothing.
  tree.Root()->properties->SetCheckState(kCheckNone);
  EXPECT_EQ(RunTreeRecovery(nullptr, dev, *tree.Root(), dir2.path().string(), created), kRecoverFailed);
}

// Every name the file system's folder could take is taken: its files go to
// the destination itself, and that is the folder reported, not a path that
// was never made.
TEST(RecoveryRunners, FolderThatCannotBeMadeIsNotReportedAsMade) {
  MemoryDev dev(16);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  tree.AddFile(tree.Root(), u"kept.bin", 7, Runs({{1, 1}}));
  TempDir dir;
  WriteFile(dir / "1 NTFS", "");
  for (int i = 0; i <= kMaxNumberedName; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "1 NTFS_%03d", i);
    WriteFile(dir / name, "");
  }
  RecoveryReport report;
  std::string created;
  EXPECT_EQ(RunTreeRecovery(nullptr, dev, *tree.Root(), dir.path().string(), created, &report), kRecoverDone);
  EXPECT_TRUE(std::filesystem::is_directory(created)) << created;
  EXPECT_EQ(std::filesystem::path(created), dir.path());
  EXPECT_EQ(ReadFile(dir / "kept.bin"), DeviceBytes(dev, 1, 7));
}

TEST(RecoveryRunners, SaveAsCreatesTheFileButNeverReplacesOne) {
  MemoryDev dev(16);
  test::FillPattern(dev);
  TestTree tree(0, 1);
  CFileNode* file = tree.AddFile(tree.Root(), u"one", 700, Runs({{2, 2}}));
  TempDir dir;
  EXPECT_TRUE(RunFileRecovery(nullptr, dev, *file, (dir / "saved").string()));
  EXPECT_EQ(ReadFile(dir / "saved"), DeviceBytes(dev, 2, 700));
  // The file is there now: a second run refuses it.
  RecoveryReport report;
  EXPECT_FALSE(RunFileRecovery(nullptr, dev, *file, (dir / "saved").string(), &report));
  EXPECT_EQ(ReadFile(dir / "saved"), DeviceBytes(dev, 2, 700));
  ASSERT_EQ(report.failures.size(), 1u);
  // An empty file that is already there is used.
  WriteFile(dir / "empty", "");
  EXPECT_TRUE(RunFileRecovery(nullptr, dev, *file, (dir / "empty").string()));
  EXPECT_EQ(FileSize(dir / "empty"), 700u);
}

// Two recoveries of one node never run at the same time.
TEST(RecoveryRunners, OneNodeIsRecoveredByOneThreadAtATime) {
  class SlowCallback : public RecordingCallback {
   public:
    int SetCurrentFile(std::u16string_view) override {
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      --inside;
      return 0;
    }
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
  };
  MemoryDev dev(16);
  TestTree tree(0, 1);
  CFileNode* file = tree.AddFile(tree.Root(), u"shared", 10, Runs({{1, 1}}));
  TempDir dir;
  SlowCallback callback;
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      if (RunFileRecovery(&callback, dev, *file, (dir / ("out" + std::to_string(i))).string())) ++succeeded;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 4);
  EXPECT_EQ(callback.most.load(), 1);
}

}  // namespace
}  // namespace tarnwick
