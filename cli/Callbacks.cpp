/*
 * Turns the engine's progress calls into a terminal bar and returns the cancel state from the
 * build and recovery calls, so a Ctrl-C is reported at the engine's next call. The bar takes
 * absolute values, so each class sums the increments it is given before calling Update.
 */
#include "cli/Callbacks.h"

#include <algorithm>

#include "core/Text.h"

namespace tarnwick::cli {

namespace {
int CancelAnswer() { return CancelRequested() ? kBuildCancelled : 0; }
}  // namespace

BuildProgress::BuildProgress(const GlobalOptions& options) : progress_(options, "Scanning", 0, false) {}

int BuildProgress::BeginStage(std::u16string_view text, std::int64_t total) {
  position_ = 0;
  // A total of zero or less becomes 0, which the bar draws as 0% with an unknown time left.
  progress_.Restart(ToUtf8(text), total > 0 ? static_cast<std::uint64_t>(total) : 0);
  return CancelAnswer();
}

int BuildProgress::Advance(std::int64_t n) {
  position_ += n;
  // A negative sum is drawn as 0 but kept in position_, so later steps still add up.
  progress_.Update(position_ > 0 ? static_cast<std::uint64_t>(position_) : 0);
  return CancelAnswer();
}

int BuildProgress::SetPosition(std::int64_t position) {
  position_ = position;
  progress_.Update(position_ > 0 ? static_cast<std::uint64_t>(position_) : 0);
  return CancelAnswer();
}

int BuildProgress::ResetProgress() {
  position_ = 0;
  // Unlike Restart, this keeps the label and start time and redraws nothing.
  progress_.SetTotal(0);
  return CancelAnswer();
}

int BuildProgress::PollCancel() { return CancelAnswer(); }

RecoverProgress::RecoverProgress(const GlobalOptions& options, std::uint64_t totalBytes)
    : progress_(options, "Recovering", totalBytes, true) {}

int RecoverProgress::SetTotals(std::int32_t, std::uint64_t bytes) {
  progress_.SetTotal(bytes);
  return CancelAnswer();
}

int RecoverProgress::AddFilesDone(int count) {
  files_ += static_cast<std::uint64_t>(count);
  return CancelAnswer();
}

int RecoverProgress::AddBytesDone(std::uint64_t bytes) {
  bytes_ += bytes;
  progress_.Update(bytes_);
  return CancelAnswer();
}

int RecoverProgress::SubtractBytesDone(std::uint32_t bytes) {
  // Clamped so the unsigned count cannot wrap: taking 300 from 100 leaves 0. The bar learns of the
  // lower value at the next AddBytesDone.
  bytes_ -= std::min<std::uint64_t>(bytes, bytes_);
  return CancelAnswer();
}

int RecoverProgress::SetCurrentFile(std::u16string_view) { return CancelAnswer(); }

int RecoverProgress::PollCancel() { return CancelAnswer(); }

LostSearchProgress::LostSearchProgress(const GlobalOptions& options) : progress_(options, "Searching", 0, false) {}

// Each step comes before a candidate: the steps before it are done. The
// range counts every progression's cylinders, so a sector on two of them
// (visited once) leaves the count short of it at the end.
void LostSearchProgress::Step() { progress_.Update(std::min(done_++, total_)); }

void LostSearchProgress::SetRange(std::uint64_t low, std::uint64_t high) {
  done_ = 0;
  // An empty or reversed range gives 0 instead of wrapping.
  total_ = high > low ? high - low : 0;
  progress_.SetTotal(total_);
}

}  // namespace tarnwick::cli
