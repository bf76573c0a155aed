// Encrypted files: the dump header, the raw-format headers byte by byte,
// and what RecoverFile leaves on disk (the dump, and the raw stream kept
// beside it as "<name>.EFS").
#include <gtest/gtest.h>

#include "recovery/EfsRaw.h"
#include "recovery/RecoveryWriter.h"
#include "RecoveryWriterTestSupport.h"

namespace tarnwick {
namespace {

using test::DeviceBytes;
using test::FakeRecordReader;
using test::Listing;
using test::MemoryDev;
using test::ReadFile;
using test::RecordingCallback;
using test::Runs;
using test::TempDir;
using test::TestTree;
using test::WriteFile;

using Bytes = std::vector<std::uint8_t>;

// Built from iterators, so zero bytes inside the data are kept and headers full of zeros can be
// joined and compared as strings.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
template <std::size_t N>
std::string Str(const std::array<std::uint8_t, N>& b) {
  return std::string(b.begin(), b.end());
}

// The text as UTF-16LE bytes.
Bytes U16(std::string_view ascii) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(static_cast<std::uint8_t>(c));
    // The high byte is fixed at zero, which is right only for ASCII text.
    b.push_back(0);
  }
  return b;
}
// Least significant byte first, and each cast keeps the low 8 bits: 256 becomes 00 01 00 00.
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(EfsRaw, DumpHeaderLayout) {
  const Bytes expected = Cat({
      Le32(256),             // 0
      U16("ROBS"),           // 4
      Zeros(8),              // 12
      Le32(30),              // 20
      U16("NTFS"),           // 24
      Zeros(12),             // 32..43
      Le32(2),               // 44
      {0x10, 0x19},          // 48: 0x1910
      Le32(100 + 16),        // 50: metadata length + 16
      U16("GURE"),           // 54
      Le32(0),               // 62
  });
  // The fields above add up to 66 bytes: 4 + 8 + 8 + 4 + 8 + 12 + 4 + 2 + 4 + 8 + 4.
  ASSERT_EQ(expected.size(), kEfsDumpHeaderSize);
  const auto header = MakeEfsDumpHeader(100);
  EXPECT_EQ(Str(header), Str(expected));

  // The reader undoes the addition: the field at 50 holds 116, and 116 - 16 gives back 100.
  EXPECT_EQ(EfsDumpMetadataLength(ByteView(header.data(), header.size())), 100u);
  auto bad = header;
  // Offset 4 holds the 'R' of "ROBS"; one wrong byte in that tag is enough to refuse the header.
  bad[4] = 'X';
  EXPECT_EQ(EfsDumpMetadataLength(ByteView(bad.data(), bad.size())), std::nullopt);
  // One byte over the limit: the writer still makes such a header, and only the reader refuses it.
  const auto tooLong = MakeEfsDumpHeader(static_cast<std::uint32_t>(kMaxEfsMetadataBytes + 1));
  EXPECT_EQ(EfsDumpMetadataLength(ByteView(tooLong.data(), tooLong.size())), std::nullopt);
  auto shortField = header;
  // The length 116 fits in the field's low byte, so this makes the whole field 15. That is less
  // than the 16 included in every length, and taking 16 from it would go below zero.
  shortField[efs_dump::kSegmentLengthOffset] = 15;
  EXPECT_EQ(EfsDumpMetadataLength(ByteView(shortField.data(), shortField.size())), std::nullopt);
  // A view of 60 bytes ends before the 66-byte header does, so it must be refused even though the
  // bytes it does hold are good.
  EXPECT_EQ(EfsDumpMetadataLength(ByteView(header.data(), 60)), std::nullopt);
}

TEST(EfsRaw, StreamAndBlockHeaderLayout) {
  // The first field is the size of this header itself: 4 + 8 + 12 + 4 + 14 = 42. The 14 counts the
  // bytes of the name, 7 characters of 2 bytes each.
  const Bytes stream = Cat({Le32(42), U16("NTFS"), Zeros(12), Le32(14), U16("::$DATA")});
  ASSERT_EQ(stream.size(), kEfsDataStreamHeaderSize);
  EXPECT_EQ(Str(MakeEfsDataStreamHeader()), Str(stream));

  // Block 1 of 65,536 bytes, all within the file.
  const Bytes block1 = Cat({
      Le32(65536 + 512),  // 0: block bytes + 512
      U16("GURE"),        // 4
      Zeros(4),           // 12
      {0, 0, 1, 0},       // 16: offset 65,536 (block number 1 in the 16 bits at 18)
      Zeros(4),           // 20
      Le32(496),          // 24
      Le32(65536),        // 28: plain length
      Le32(65536),        // 32: plain length
      Le32(0x10100000),   // 36
      Le32(0x1010B),      // 40
      Le32(65536),        // 44: block bytes
      Zeros(512 - 48),
  });
  // The named fields fill 48 bytes and zeros fill the rest of the 512.
  ASSERT_EQ(block1.size(), kEfsBlockHeaderSize);
  // The arguments are the block number, the bytes stored in the block, and how many of those
  // belong to the file.
  EXPECT_EQ(Str(MakeEfsDataBlockHeader(1, 65536, 65536)), Str(block1));

  // The last block of a file: shorter, with fewer plain bytes.
  const auto last = MakeEfsDataBlockHeader(0, 1024, 1000);
  const ByteView v(last.data(), last.size());
  // 1536: the length at the front covers the 512-byte header as well as the stored bytes.
  EXPECT_EQ(v.le32(0), 1024u + 512u);
  EXPECT_EQ(v.le16(efs_block::kBlockNumberOffset), 0u);
  // Both plain lengths stop at the end of the file, 1000, while the block length stays at the
  // stored 1024.
  EXPECT_EQ(v.le32(efs_block::kStreamBytesOffset), 1000u);
  EXPECT_EQ(v.le32(efs_block::kValidBytesOffset), 1000u);
  EXPECT_EQ(v.le32(efs_block::kBlockBytesOffset), 1024u);

  // Past 65,535 blocks the offset goes on in the following bytes.
  const auto far = MakeEfsDataBlockHeader(70000, 65536, 65536);
  // 70000 is 0x11170, too large for the 16 bits at 18. The offset is 0x111700000, so those bits
  // hold 0x1170 and the leading 1 falls in the byte at 20. Reading all 64 bits shows that nothing
  // was lost.
  EXPECT_EQ(ByteView(far.data(), far.size()).le64(efs_block::kFileOffsetOffset), 70000ull * 65536);
}

// An encrypted file of `size` bytes stored from cluster 10 (clusters of one
// sector), with 100 bytes of EFS metadata.
struct EncryptedSetup {
  // Enough sectors for the largest file used here: 200000 bytes take 391 clusters, sectors 10 to
  // 400.
  MemoryDev dev{600};
  // The volume starts at sector 0 with one sector per cluster, so cluster 10 is also sector 10;
  // the tests rely on this when they read the expected data from the device.
  TestTree tree{0, 1};
  FakeRecordReader reader;
  CFileNode* file = nullptr;
  std::uint64_t size;

  explicit EncryptedSetup(std::uint64_t fileSize) : size(fileSize) {
    test::FillPattern(dev);
    // Rounded up to whole clusters: 1000 bytes take 2, 70000 take 137.
    const auto clusters = static_cast<std::int64_t>((size + 511) / 512);
    file = tree.AddFile(tree.Root(), u"secret.doc", static_cast<std::int64_t>(size), Runs({{10, clusters}}),
                        kAttrEncrypted | kAttrArchive);
    reader.hasEfs = true;
    // The values run from 0xA0 and wrap past 0xFF, so the byte at index 96 is zero and metadata
    // handled as a C string would be cut there.
    for (int i = 0; i < 100; ++i) reader.efs.push_back(static_cast<std::uint8_t>(0xA0 + i));
  }
  std::string Metadata() const { return Str(reader.efs); }
};

TEST(EfsRecovery, DumpAndRawStreamBesideIt) {
  // A size inside a sector, one that ends on a sector boundary, and one that needs a second 64 KiB
  // block.
  for (const std::uint64_t size : {std::uint64_t{1000}, std::uint64_t{1024}, std::uint64_t{70000}}) {
    SCOPED_TRACE(size);
    EncryptedSetup s(size);
    // 1000 becomes 1024, 1024 stays as it is, and 70000 becomes 70144.
    const std::uint64_t rounded = (size + 511) / 512 * 512;
    RecordingCallback callback;
    RecoveryContext context;
    context.device = &s.dev;
    context.callback = &callback;
    context.recordReader = &s.reader;
    TempDir dir;
    const std::string root = dir.path().string();
    ASSERT_EQ(RecoverTree(context, root, *s.tree.Root(), &root), kRecoverDone);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"secret.doc", "secret.doc.EFS"}));

    // The dump: header, metadata, the encrypted data in whole 512-byte blocks.
    const std::string data = DeviceBytes(s.dev, 10, static_cast<std::size_t>(rounded));
    EXPECT_EQ(ReadFile(dir / "secret.doc"), Str(MakeEfsDumpHeader(100)) + s.Metadata() + data);

    // The raw format: header and metadata, stream header, 64 KiB blocks.
    std::string raw = Str(MakeEfsDumpHeader(100)) + s.Metadata() + Str(MakeEfsDataStreamHeader());
    std::uint64_t remaining = size;
    for (std::uint64_t at = 0, block = 0; at < rounded; at += kEfsBlockBytes, ++block) {
      const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(kEfsBlockBytes, rounded - at));
      // For 70000 the first block has 65536 bytes, all plain; the second has 4608 stored bytes, of
      // which 4464 are plain.
      const auto plain = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, bytes));
      remaining -= plain;
      raw += Str(MakeEfsDataBlockHeader(block, bytes, plain)) + data.substr(at, bytes);
    }
    EXPECT_TRUE(ReadFile(dir / "secret.doc.EFS") == raw);
    // Progress counts the rounded size, and the padding is taken back in one call: 24, 0 and 144
    // for the three sizes. The call is made even when there is nothing to take back.
    EXPECT_EQ(callback.subtracted, std::vector<std::uint32_t>{static_cast<std::uint32_t>(rounded - size)});
    EXPECT_EQ(callback.bytesDone, rounded);
    EXPECT_EQ(callback.filesDone, 1);
    if (size == 70000) {
      // Two raw blocks must give at least two chances to cancel; the exact number is left open.
      EXPECT_GE(callback.polls, 2);
    }
  }
}

TEST(EfsRecovery, TheRawStreamNeverReplacesAFile) {
  EncryptedSetup s(600);
  TempDir dir;
  WriteFile(dir / "secret.doc.EFS", "someone else's");
  RecoveryContext context;
  context.device = &s.dev;
  context.recordReader = &s.reader;
  const std::string root = dir.path().string();
  ASSERT_EQ(RecoverTree(context, root, *s.tree.Root(), &root), kRecoverDone);
  EXPECT_EQ(ReadFile(dir / "secret.doc.EFS"), "someone else's");
  // The name was taken, so the raw stream went to a numbered one, with the number placed before
  // ".EFS".
  const std::string raw = ReadFile(dir / "secret.doc_000.EFS");
  EXPECT_EQ(raw.substr(0, kEfsDumpHeaderSize), Str(MakeEfsDumpHeader(100)));
}

TEST(EfsRecovery, WithoutMetadataTheDataIsCopiedAsItIs) {
  EncryptedSetup s(1000);
  s.reader.hasEfs = false;
  RecordingCallback callback;
  RecoveryContext context;
  context.device = &s.dev;
  context.callback = &callback;
  context.recordReader = &s.reader;
  TempDir dir;
  ASSERT_EQ(platform::CreateNewFile((dir / "out").string()), 0);
  ASSERT_EQ(RecoverFile(context, *s.file, (dir / "out").string()), kRecoverDone);
  // The plain copy ends at the file size, 1000 bytes, and is not rounded up to 1024 as a dump
  // would be.
  EXPECT_EQ(ReadFile(dir / "out"), DeviceBytes(s.dev, 10, 1000));
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
  // The call that takes back padding still comes once, with 0.
  EXPECT_EQ(callback.subtracted, std::vector<std::uint32_t>{0});
}

TEST(EfsRecovery, CancelDuringTheConversionLeavesNoRawStream) {
  // 200000 bytes make four raw blocks, so blocks are still to come when the cancel arrives.
  EncryptedSetup s(200000);
  RecordingCallback callback;
  callback.cancelAfterPolls = 1;
  RecoveryContext context;
  context.device = &s.dev;
  context.callback = &callback;
  context.recordReader = &s.reader;
  TempDir dir;
  ASSERT_EQ(platform::CreateNewFile((dir / "out").string()), 0);
  EXPECT_EQ(RecoverFile(context, *s.file, (dir / "out").string()), kRecoverCancelled);
  // The half-made raw stream is removed, while the output file the caller created stays.
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(callback.filesDone, 0);
}

}  // namespace
}  // namespace tarnwick
