// The callback of the interface's loader threads (thumbnails, previews): it
// reports nothing and asks a read to stop when the loader is quitting or the
// load is no longer the one wanted (its generation has moved on). And the
// end of such a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "platform/Log.h"
#include "recovery/RecoveryWriter.h"

namespace tarnwick::app {

class QuitCallback : public IFileRecoverCallback {
 public:
  QuitCallback(const std::atomic<bool>& quit, const std::atomic<std::uint64_t>& generation, std::uint64_t mine)
      : quit_(quit), generation_(generation), mine_(mine) {}
  int SetTotals(std::int32_t, std::uint64_t) override { return Answer(); }
  int AddFilesDone(int) override { return Answer(); }
  int AddBytesDone(std::uint64_t) override { return Answer(); }
  int SubtractBytesDone(std::uint32_t) override { return Answer(); }
  int SetCurrentFile(std::u16string_view) override { return Answer(); }
  int PollCancel() override { return Answer(); }
  // Whether the load is no longer wanted.
  bool Unwanted() const { return quit_.load() || generation_.load() != mine_; }

 private:
  int Answer() const { return Unwanted() ? kRecoverCallbackCancel : 0; }
  const std::atomic<bool>& quit_;
  const std::atomic<std::uint64_t>& generation_;
  std::uint64_t mine_;
};

// Waits for a loader told to quit; a read in progress sees the quit flag at
// its next piece, so this is well within a second (logged when not).
inline void JoinLoader(std::thread& loader, const char* name) {
  const auto start = std::chrono::steady_clock::now();
  if (loader.joinable()) loader.join();
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (waited > 1000) WriteLog(2, "%s loader took %d ms to stop", name, static_cast<int>(waited));
}

}  // namespace tarnwick::app
