/*
 * Sends bytes either to a file handle or to a memory buffer, as memory_ tells. InMemory or a
 * successful OpenFile comes before Write, which counts the bytes it accepted in written_ and feeds
 * the same bytes to the digest when one is running. FinishDigest gives the hash once and drops its
 * state.
 */
#include "recovery/OutputFile.h"

#include <nettle/sha2.h>

#include <cerrno>

namespace tarnwick {

// Defined here because the header only declares sha256_ctx, and unique_ptr needs the complete type
// to delete it.
OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;

void OutputFile::EnableDigest() {
  digest_ = std::make_unique<sha256_ctx>();
  sha256_init(digest_.get());
}

std::string OutputFile::FinishDigest() {
  if (!digest_) return {};
  std::uint8_t bytes[SHA256_DIGEST_SIZE];
  sha256_digest(digest_.get(), sizeof bytes, bytes);
  digest_.reset();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof bytes);
  for (const std::uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

OutputFile OutputFile::InMemory(std::uint64_t capacity) {
  OutputFile out;
  out.memory_ = true;
  out.capacity_ = capacity;
  return out;
}

int OutputFile::OpenFile(const std::string& path) {
  memory_ = false;
  written_ = 0;
  return file_.OpenEmptyForWrite(path);
}

int OutputFile::Write(const void* data, std::size_t length) {
  if (memory_) {
    // written_ never passes capacity_, so this subtraction cannot wrap, as written_ + length
    // could.
    if (length > capacity_ - written_) return ENOSPC;
    const auto* p = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + length);
    written_ += length;
  } else if (const int error = file_.WriteAll(data, length)) {
    return error;
  } else {
    written_ += length;
  }
  if (digest_) sha256_update(digest_.get(), length, static_cast<const std::uint8_t*>(data));
  return 0;
}

int OutputFile::Close() { return memory_ ? 0 : file_.Close(); }

}  // namespace tarnwick
