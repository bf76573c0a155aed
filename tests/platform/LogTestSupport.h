// Helpers shared by the log tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SharedMemory.h"
#include "platform/Log.h"

namespace tarnwick::test {

// Object names of their own for one test, so tests running in parallel (and
// a real running instance) never meet. Both objects are unlinked at the end.
struct SharedLogNames {
  SharedLogNames() {
    static int counter = 0;
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    mapping = "/tarnwick-test-log-" + tag;
    mutex = "/tarnwick-test-logmutex-" + tag;
    Unlink();
  }
  ~SharedLogNames() { Unlink(); }
  SharedLogNames(const SharedLogNames&) = delete;
  SharedLogNames& operator=(const SharedLogNames&) = delete;

  void Unlink() const {
    platform::SharedMemory::Unlink(mapping);
    platform::SharedMutex::Unlink(mutex);
  }

  std::string mapping;
  std::string mutex;
};

// Collects the texts handed to a log handler (debug output or diagnostics).
class TextCapture {
 public:
  LogTextHandler Handler() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(text);
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Splits text into lines ending in CR LF; a last piece without CR LF is
// returned as a line of its own prefixed with "<unterminated>".
inline std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back("<unterminated>" + text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

}  // namespace tarnwick::test
