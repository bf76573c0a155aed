// The recovery writer's sink: a file in the destination, or a memory buffer
// whose capacity is fixed when it is made (previews and thumbnails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileOutput.h"

struct sha256_ctx;

namespace tarnwick {

class OutputFile {
 public:
  // A sink that is not open: every write fails (EBADF).
  OutputFile();
  ~OutputFile();
  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  // A memory sink that holds at most capacity bytes.
  static OutputFile InMemory(std::uint64_t capacity);

  // Opens, for writing, the empty file made for this recovery (see
  // MakeOutputFileName); anything else at path is refused.
  int OpenFile(const std::string& path);

  // Writes all bytes or nothing: 0, or the errno of the file (ENOSPC on a
  // full destination). A memory sink refuses (ENOSPC, nothing written)
  // bytes that would pass its capacity.
  int Write(const void* data, std::size_t length);
  // Closes a file sink; the errno of a delayed write error.
  int Close();

  bool IsMemory() const { return memory_; }
  std::vector<std::uint8_t>& Buffer() { return buffer_; }
  std::uint64_t Written() const { return written_; }

  // From now on every byte written is also fed to a SHA-256 (nettle's: a
  // small C library with a fixed-size state and no failure path).
  void EnableDigest();
  // The lower-case hex SHA-256 of the bytes written since EnableDigest;
  // empty when no digest was enabled. Ends the digest.
  std::string FinishDigest();

 private:
  platform::FileHandle file_;
  bool memory_ = false;
  std::uint64_t capacity_ = 0;
  std::uint64_t written_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<sha256_ctx> digest_;
};

}  // namespace tarnwick
