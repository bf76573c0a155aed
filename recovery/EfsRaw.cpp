/*
 * Builds the headers of the encrypted dump and of the raw format, and converts a finished dump
 * into that format. The conversion runs front to back in one pass: it checks the dump header,
 * copies header and metadata, adds the stream header, then writes each piece of data behind a
 * block header of its own. The builders start from zeroed arrays, so reserved fields need no
 * write. A failure or cancel after the side file was made goes through one cleanup step that
 * deletes it.
 */
#include "recovery/EfsRaw.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/FileOutput.h"
#include "platform/PathInfo.h"
#include "platform/Log.h"
#include "recovery/OutputNames.h"

namespace tarnwick {

namespace {

// Writes byte by byte, so the result does not depend on the host's byte order. The span is not
// bounds-checked: the caller must leave room for the whole value.
void PutLe16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t v) {
  out[offset] = static_cast<std::uint8_t>(v);
  out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutLe64(std::span<std::uint8_t> out, std::size_t offset, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ASCII text as UTF-16LE.
void PutUtf16(std::span<std::uint8_t> out, std::size_t offset, std::string_view ascii) {
  for (std::size_t i = 0; i < ascii.size(); ++i) PutLe16(out, offset + 2 * i, static_cast<std::uint8_t>(ascii[i]));
}

bool HasUtf16(ByteView view, std::size_t offset, std::string_view ascii) {
  for (std::size_t i = 0; i < ascii.size(); ++i)
    if (view.le16(offset + 2 * i) != static_cast<std::uint16_t>(ascii[i])) return false;
  return true;
}

EfsConversion Failed(std::string error) {
  EfsConversion c;
  c.result = EfsConvertResult::kFailed;
  c.error = std::move(error);
  return c;
}

}  // namespace

// The segment length counts the 16 bytes from its own field to the end of the header (4 length, 8
// tag, 4 reserved) as well as the metadata: 100 bytes of metadata are stored as 116.
// EfsDumpMetadataLength takes the 16 off again.
std::array<std::uint8_t, kEfsDumpHeaderSize> MakeEfsDumpHeader(std::uint32_t metadataLength) {
  using namespace efs_dump;
  std::array<std::uint8_t, kEfsDumpHeaderSize> h{};
  PutLe32(h, kVersionOffset, kVersion);
  PutUtf16(h, kSignatureOffset, "ROBS");
  PutLe32(h, kStreamLengthOffset, kStreamLength);
  PutUtf16(h, kStreamTagOffset, "NTFS");
  PutLe32(h, kNameLengthOffset, kNameLength);
  PutLe16(h, kNameOffset, kName);
  PutLe32(h, kSegmentLengthOffset, metadataLength + kSegmentOverhead);
  PutUtf16(h, kSegmentTagOffset, "GURE");
  PutLe32(h, kSegmentReservedOffset, 0);
  return h;
}

std::optional<std::uint32_t> EfsDumpMetadataLength(ByteView header) {
  using namespace efs_dump;
  if (header.le32(kVersionOffset) != kVersion || !HasUtf16(header, kSignatureOffset, "ROBS") ||
      !HasUtf16(header, kSegmentTagOffset, "GURE"))
    return std::nullopt;
  const std::optional<std::uint32_t> segment = header.le32(kSegmentLengthOffset);
  // Lengths from 16 to 65,552 pass and give 0 to 65,536 bytes of metadata. The upper limit is what
  // keeps the metadata inside the converter's buffer.
  if (!segment || *segment < kSegmentOverhead || *segment - kSegmentOverhead > kMaxEfsMetadataBytes)
    return std::nullopt;
  return *segment - kSegmentOverhead;
}

// The 42 bytes are the name's offset, 28, plus seven UTF-16 characters of 2 bytes each, which is
// also why the name length is 14.
std::array<std::uint8_t, kEfsDataStreamHeaderSize> MakeEfsDataStreamHeader() {
  using namespace efs_stream;
  std::array<std::uint8_t, kEfsDataStreamHeaderSize> h{};
  PutLe32(h, kLengthOffset, static_cast<std::uint32_t>(kEfsDataStreamHeaderSize));
  PutUtf16(h, kTagOffset, "NTFS");
  PutLe32(h, kNameLengthOffset, kNameLength);
  PutUtf16(h, kNameOffset, "::$DATA");
  return h;
}

// A last block of 1,024 stored bytes with 700 inside the file gets length 1,536, both plain
// lengths 700 and block bytes 1,024.
std::array<std::uint8_t, kEfsBlockHeaderSize> MakeEfsDataBlockHeader(std::uint64_t blockNumber,
                                                                     std::uint32_t blockBytes,
                                                                     std::uint32_t plainLength) {
  using namespace efs_block;
  std::array<std::uint8_t, kEfsBlockHeaderSize> h{};
  PutLe32(h, kLengthOffset, blockBytes + static_cast<std::uint32_t>(kEfsBlockHeaderSize));
  PutUtf16(h, kTagOffset, "GURE");
  // The block number lands in the 16 bits at byte 18; beyond 65,535 blocks
  // (4 GiB) the higher bits go on into bytes 20 to 23, so the offset stays
  // right for large files.
  PutLe64(h, kFileOffsetOffset, blockNumber * kEfsBlockBytes);
  PutLe32(h, kHeaderLengthOffset, kHeaderLength);
  PutLe32(h, kStreamBytesOffset, plainLength);
  PutLe32(h, kValidBytesOffset, plainLength);
  PutLe32(h, kShiftsOffset, kShifts);
  PutLe32(h, kBlockCountOffset, kBlockCount);
  PutLe32(h, kBlockBytesOffset, blockBytes);
  return h;
}

EfsConversion ConvertEfsDumpToRaw(const std::string& dumpPath, std::uint64_t fileSize,
                                  const std::function<bool()>& pollCancel) {
  platform::FileHandle dump;
  if (const int error = dump.OpenRead(dumpPath)) {
    WriteLog(3, "opening file fail %s", dumpPath.c_str());
    return Failed("cannot open the encrypted dump: " + platform::ErrorText(error));
  }
  platform::FileHandle raw;
  std::string rawPath;
  if (const int error = CreateSideFile(dumpPath, ".EFS", rawPath, raw)) {
    WriteLog(2, "creating efs file fail.");
    return Failed("cannot create the raw encrypted stream: " + platform::ErrorText(error));
  }

  // From here on the file made above is removed again unless it is complete.
  const auto abandon = [&](EfsConversion c) {
    // Closed before it is removed. A failed removal is only logged, so the caller still gets the
    // result that led here.
    raw.Close();
    if (const int error = platform::RemoveFile(rawPath))
      WriteLog(1, "delete temporary : %s, Error code:%d", rawPath.c_str(), error);
    return c;
  };

  // One buffer serves both phases: first header and metadata together (up to 65,602 bytes), then
  // one data block at a time.
  std::vector<std::uint8_t> buffer(std::max(kEfsBlockBytes, kEfsDumpHeaderSize + kMaxEfsMetadataBytes));
  std::size_t got = 0;
  if (int error = dump.ReadSome(buffer.data(), kEfsDumpHeaderSize, got); error || got != kEfsDumpHeaderSize)
    return abandon(Failed("cannot read the encrypted dump header"));
  const std::optional<std::uint32_t> metadataLength = EfsDumpMetadataLength(ByteView(buffer.data(), got));
  if (!metadataLength) return abandon(Failed("not an encrypted dump"));
  std::size_t metadataGot = 0;
  // Read in directly behind the header, so that both go out in a single write below.
  if (int error = dump.ReadSome(buffer.data() + kEfsDumpHeaderSize, *metadataLength, metadataGot);
      error || metadataGot != *metadataLength)
    return abandon(Failed("the encrypted dump ends inside its metadata"));
  const auto stream = MakeEfsDataStreamHeader();
  if (int error = raw.WriteAll(buffer.data(), kEfsDumpHeaderSize + *metadataLength);
      error || (error = raw.WriteAll(stream.data(), stream.size())))
    return abandon(Failed("cannot write the raw encrypted stream: " + platform::ErrorText(error)));

  // Bytes of the true size not yet covered by a block. For a size of 70,000 stored as 70,144
  // bytes, the first block has plain length 65,536 and the second, 4,608 bytes long, has 4,464.
  // Once this reaches 0, further blocks are still copied, with plain length 0.
  std::uint64_t remaining = fileSize;
  for (std::uint64_t block = 0;; ++block) {
    if (int error = dump.ReadSome(buffer.data(), kEfsBlockBytes, got))
      return abandon(Failed("cannot read the encrypted dump: " + platform::ErrorText(error)));
    // Reached when the dump holds no data, or when its data is an exact multiple of 65,536 bytes.
    if (got == 0) break;
    const std::uint32_t blockBytes = static_cast<std::uint32_t>(got);
    const std::uint32_t plain = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, blockBytes));
    remaining -= plain;
    const auto header = MakeEfsDataBlockHeader(block, blockBytes, plain);
    if (int error = raw.WriteAll(header.data(), header.size());
        error || (error = raw.WriteAll(buffer.data(), got)))
      return abandon(Failed("cannot write the raw encrypted stream: " + platform::ErrorText(error)));
    // Asked after the last block too, so a late cancel still discards a stream that is already
    // written out.
    if (pollCancel && pollCancel()) {
      EfsConversion c;
      c.result = EfsConvertResult::kCancelled;
      return abandon(std::move(c));
    }
    // A short read is taken as the end of the dump, which saves one more read.
    if (got < kEfsBlockBytes) break;
  }
  // The result of closing counts like that of a write: the path is handed out only after the close
  // succeeded.
  if (const int error = raw.Close())
    return abandon(Failed("cannot write the raw encrypted stream: " + platform::ErrorText(error)));

  EfsConversion done;
  done.result = EfsConvertResult::kDone;
  done.rawPath = std::move(rawPath);
  return done;
}

}  // namespace tarnwick
