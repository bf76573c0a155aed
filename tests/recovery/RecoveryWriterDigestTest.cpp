// The SHA-256 of what the writer writes: the sink hashes the bytes as they
// pass, and the report lists each file written whole with its digest,
// compared here with sha256sum of the file on disk.
#include <gtest/gtest.h>

#include "RecoveryWriterTestSupport.h"
#include "core/Text.h"
#include "recovery/OutputFile.h"
#include "recovery/RecoveryWriter.h"

namespace tarnwick {
namespace {

using test::MemoryDev;
using test::ReadFile;
using test::Runs;
using test::TempDir;
using test::TestTree;

std::string Sha256Sum(const std::filesystem::path& file) {
  const test::CommandResult r = test::RunCommand({"sha256sum", file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, 64);
}

TEST(OutputFileDigest, KnownValuesWhateverTheWritesAre) {
  // FIPS 180-2 examples: "abc", the empty message, and 56 bytes that need
  // a second block for the padding.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const struct {
    std::string data;
    std::size_t piece;  // bytes per write
    const char* sha256;
  } cases[] = {
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {twoBlocks, 7, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    OutputFile sink = OutputFile::InMemory(1024);
    sink.EnableDigest();
    for (std::size_t at = 0; at < c.data.size(); at += c.piece)
      ASSERT_EQ(sink.Write(c.data.data() + at, std::min(c.piece, c.data.size() - at)), 0);
    EXPECT_EQ(sink.FinishDigest(), c.sha256) << c.data << " in pieces of " << c.piece;
  }
}

TEST(OutputFileDigest, RefusedBytesAreNotHashedAndNoDigestUnlessAsked) {
  OutputFile sink = OutputFile::InMemory(3);
  sink.EnableDigest();
  ASSERT_EQ(sink.Write("abc", 3), 0);
  EXPECT_NE(sink.Write("d", 1), 0);  // past the capacity: refused
  EXPECT_EQ(sink.FinishDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sink.FinishDigest(), "");  // ended

  OutputFile plain = OutputFile::InMemory(3);
  ASSERT_EQ(plain.Write("abc", 3), 0);
  EXPECT_EQ(plain.FinishDigest(), "");
}

TEST(RecoveryDigest, WrittenFilesAreListedWithTheDigestOfTheirBytes) {
  MemoryDev dev(64);  // clusters of 4 sectors from sector 8: clusters 0..13
  test::FillPattern(dev);
  TestTree tree(8, 4);
  CFileNode* two = tree.AddFile(tree.Root(), u"two-runs", 2048 + 700, Runs({{2, 1}, {5, 1}}));
  CFileNode* sparse = tree.AddFile(tree.Root(), u"sparse", 4096, Runs({{kSparseRunStart, 1}, {7, 1}}));
  CFileNode* past = tree.AddFile(tree.Root(), u"past-the-end", 16 * 512, Runs({{12, 4}}));
  for (const bool digests : {true, false}) {
    SCOPED_TRACE(digests ? "digests" : "no digests");
    TempDir dir;
    RecoveryContext context;
    context.device = &dev;
    test::FakeRecordReader none;
    context.recordReader = &none;
    context.digests = digests;
    for (CFileNode* node : {two, sparse, past}) {
      const std::filesystem::path path = dir / ToUtf8(node->properties->GetNameView());
      ASSERT_EQ(platform::CreateNewFile(path.string()), 0);
      RecoverFile(context, *node, path.string());
    }
    // The file that runs past the device failed and is not listed.
    ASSERT_EQ(context.report.failures.size(), 1u);
    ASSERT_EQ(context.report.written.size(), 2u);
    const CFileNode* nodes[] = {two, sparse};
    for (std::size_t i = 0; i < 2; ++i) {
      const WrittenFile& w = context.report.written[i];
      EXPECT_EQ(w.node, nodes[i]);
      EXPECT_EQ(w.outputPath, (dir / ToUtf8(nodes[i]->properties->GetNameView())).string());
      EXPECT_EQ(w.bytes, ReadFile(w.outputPath).size());
      EXPECT_EQ(w.sha256, digests ? Sha256Sum(w.outputPath) : std::string()) << w.outputPath;
    }
    EXPECT_EQ(context.report.written[0].bytes, 2048u + 700);
  }
}

}  // namespace
}  // namespace tarnwick
