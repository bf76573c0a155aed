// The command-line tool's side of the engine's progress and cancel
// interfaces: terminal progress, and Ctrl-C answered as a cancel.
#pragma once

#include <cstdint>
#include <memory>

#include "cli/Cli.h"
#include "partition/LostPartitionSearch.h"
#include "recovery/RecoveryWriter.h"
#include "scan/DirBuildCallback.h"

namespace tarnwick::cli {

// Progress of a tree build: one bar per stage.
class BuildProgress : public IDIRBuildCallback {
 public:
  explicit BuildProgress(const GlobalOptions& options);
  int BeginStage(std::u16string_view text, std::int64_t total) override;
  int Advance(std::int64_t n) override;
  int SetPosition(std::int64_t position) override;
  int ResetProgress() override;
  int PollCancel() override;
  void Finish() { progress_.Finish(); }

 private:
  Progress progress_;
  std::int64_t position_ = 0;
};

// Progress of a recovery in bytes; counts what was recovered.
class RecoverProgress : public IFileRecoverCallback {
 public:
  RecoverProgress(const GlobalOptions& options, std::uint64_t totalBytes);
  int SetTotals(std::int32_t files, std::uint64_t bytes) override;
  int AddFilesDone(int count) override;
  int AddBytesDone(std::uint64_t bytes) override;
  int SubtractBytesDone(std::uint32_t bytes) override;
  int SetCurrentFile(std::u16string_view name) override;
  int PollCancel() override;
  void Finish() { progress_.Finish(); }

  std::uint64_t FilesDone() const { return files_; }
  std::uint64_t BytesDone() const { return bytes_; }

 private:
  Progress progress_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
};

// Progress of the lost-partition search in candidate cylinders; Ctrl-C
// cancels it.
class LostSearchProgress : public IPartitionSearchCallback {
 public:
  explicit LostSearchProgress(const GlobalOptions& options);
  void Step() override;
  bool IsCancelled() override { return CancelRequested(); }
  void SetRange(std::uint64_t low, std::uint64_t high) override;
  void Finish() { progress_.Finish(); }

 private:
  Progress progress_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace tarnwick::cli
