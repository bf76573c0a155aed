// Encrypted NTFS files: the dump the writer saves for them and its
// conversion to the raw encrypted-file format (the EFSRPC raw data format
// of the published EFS remote protocol), which a system with file-system
// encryption imports as the encrypted file itself.
//
// The dump, as the writer saves it in place of the file:
//   offset 0   66-byte dump header (below), with the metadata length
//   offset 66  the EFS metadata ($LOGGED_UTILITY_STREAM value)
//   then       the encrypted data as stored on disk, in whole 512-byte blocks
//
// The raw format made from it:
//   the 66-byte header and the metadata, copied;
//   a 42-byte stream header of the default data stream "::$DATA";
//   the encrypted data in blocks of 65,536 bytes (the last one shorter),
//   each after a 512-byte data block header.
//
// There is no import of the raw format on Linux: the converted stream is
// kept beside the recovered file as "<name>.EFS" for a system that can
// import it, and the recovered file holds the dump.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/ByteView.h"

namespace tarnwick {

inline constexpr std::size_t kEfsDumpHeaderSize = 66;
inline constexpr std::size_t kEfsDataStreamHeaderSize = 42;
inline constexpr std::size_t kEfsBlockHeaderSize = 512;
inline constexpr std::size_t kEfsBlockBytes = 65536;
inline constexpr std::size_t kMaxEfsMetadataBytes = 65536;
// The encrypted data is stored in blocks of this size.
inline constexpr std::uint64_t kEfsDataAlignment = 512;

// Dump header fields.
namespace efs_dump {
inline constexpr std::size_t kVersionOffset = 0;         // le32 256
inline constexpr std::uint32_t kVersion = 256;
inline constexpr std::size_t kSignatureOffset = 4;       // "ROBS" in UTF-16
inline constexpr std::size_t kReservedOffset = 12;       // 8 zero bytes
inline constexpr std::size_t kStreamLengthOffset = 20;   // le32 30
inline constexpr std::uint32_t kStreamLength = 30;
inline constexpr std::size_t kStreamTagOffset = 24;      // "NTFS" in UTF-16
inline constexpr std::size_t kStreamReservedOffset = 32; // 12 zero bytes, to 43
inline constexpr std::size_t kNameLengthOffset = 44;     // le32 2
inline constexpr std::uint32_t kNameLength = 2;
inline constexpr std::size_t kNameOffset = 48;           // le16 0x1910
inline constexpr std::uint16_t kName = 0x1910;
inline constexpr std::size_t kSegmentLengthOffset = 50;  // le32 metadata length + 16
inline constexpr std::uint32_t kSegmentOverhead = 16;
inline constexpr std::size_t kSegmentTagOffset = 54;     // "GURE" in UTF-16
inline constexpr std::size_t kSegmentReservedOffset = 62;  // le32 0
}  // namespace efs_dump

// Data stream header fields.
namespace efs_stream {
inline constexpr std::size_t kLengthOffset = 0;      // le32 42
inline constexpr std::size_t kTagOffset = 4;         // "NTFS" in UTF-16
inline constexpr std::size_t kReservedOffset = 12;   // 12 zero bytes
inline constexpr std::size_t kNameLengthOffset = 24; // le32 14
inline constexpr std::uint32_t kNameLength = 14;
inline constexpr std::size_t kNameOffset = 28;       // "::$DATA" in UTF-16
}  // namespace efs_stream

// Data block header fields.
namespace efs_block {
inline constexpr std::size_t kLengthOffset = 0;        // le32 block bytes + 512
inline constexpr std::size_t kTagOffset = 4;           // "GURE" in UTF-16
inline constexpr std::size_t kFileOffsetOffset = 16;   // le64 offset of the block in the file
inline constexpr std::size_t kBlockNumberOffset = 18;  // (le16 block number: the same bytes)
inline constexpr std::size_t kHeaderLengthOffset = 24; // le32 496
inline constexpr std::uint32_t kHeaderLength = 496;
inline constexpr std::size_t kStreamBytesOffset = 28;  // le32 plain length
inline constexpr std::size_t kValidBytesOffset = 32;   // le32 plain length
inline constexpr std::size_t kShiftsOffset = 36;       // le32 0x10100000
inline constexpr std::uint32_t kShifts = 0x10100000;
inline constexpr std::size_t kBlockCountOffset = 40;   // le32 0x1010B
inline constexpr std::uint32_t kBlockCount = 0x1010B;
inline constexpr std::size_t kBlockBytesOffset = 44;   // le32 block bytes
}  // namespace efs_block

std::array<std::uint8_t, kEfsDumpHeaderSize> MakeEfsDumpHeader(std::uint32_t metadataLength);
// The metadata length a dump header announces; nullopt when the header is
// not one or announces more than kMaxEfsMetadataBytes.
std::optional<std::uint32_t> EfsDumpMetadataLength(ByteView header);
std::array<std::uint8_t, kEfsDataStreamHeaderSize> MakeEfsDataStreamHeader();
// blockNumber counts from 0; the block lies at blockNumber * 65536 in the
// file. plainLength: the bytes of the block that lie within the file's size.
std::array<std::uint8_t, kEfsBlockHeaderSize> MakeEfsDataBlockHeader(std::uint64_t blockNumber,
                                                                     std::uint32_t blockBytes,
                                                                     std::uint32_t plainLength);

enum class EfsConvertResult { kDone, kFailed, kCancelled };

struct EfsConversion {
  EfsConvertResult result = EfsConvertResult::kFailed;
  std::string rawPath;  // the raw stream kept beside the dump (when done)
  std::string error;    // why it failed
};

// Reads the dump at dumpPath and writes the raw format into a new file
// beside it ("<name>.EFS", numbered when taken; never over an existing
// file). fileSize is the file's true size (the plain lengths of the blocks
// follow it). pollCancel is asked after each block; true stops. A failed or
// cancelled conversion removes the file it made.
EfsConversion ConvertEfsDumpToRaw(const std::string& dumpPath, std::uint64_t fileSize,
                                  const std::function<bool()>& pollCancel);

}  // namespace tarnwick
