#include "recovery/OutputFile.h"

#include <cerrno>

namespace tarnwick {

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
    if (length > capacity_ - written_) return ENOSPC;
    const auto* p = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + length);
    written_ += length;
    return 0;
  }
  const int error = file_.WriteAll(data, length);
  if (error == 0) written_ += length;
  return error;
}

int OutputFile::Close() { return memory_ ? 0 : file_.Close(); }

}  // namespace tarnwick
