// IDIRBuildCallback: how a tree builder reports progress and learns of a
// cancel. The user interface implements it; builders call it on their worker
// thread (or on the interface thread where a build pumps messages itself).
// A builder may be given none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Texts.h"

namespace tarnwick {

// Answer of the progress operations once the user has asked to cancel.
inline constexpr int kBuildCancelled = -1;

class IDIRBuildCallback {
 public:
  IDIRBuildCallback() = default;
  IDIRBuildCallback(const IDIRBuildCallback&) = delete;
  IDIRBuildCallback& operator=(const IDIRBuildCallback&) = delete;
  virtual ~IDIRBuildCallback() = default;

  // Each of these answers kBuildCancelled when the user has asked to cancel,
  // else 0.
  // Starts a stage: status text, progress range 0..total at position 0.
  virtual int BeginStage(std::u16string_view text, std::int64_t total) = 0;
  // Moves the progress by n steps.
  virtual int Advance(std::int64_t n) = 0;
  virtual int SetPosition(std::int64_t position) = 0;
  // Sets range and position to 0.
  virtual int ResetProgress() = 0;
  virtual int PollCancel() = 0;

  // Three operations no builder relies on; the progress dialog answers 1, 0, 0.
  virtual int ReservedQuery1() { return 1; }
  virtual int ReservedQuery2() { return 0; }
  virtual int ReservedQuery3() { return 0; }

  // The numbered interface text in the chosen language; here the built-in
  // English one (empty for an unknown number).
  virtual std::u16string LoadText(int textId) { return std::u16string(EnglishText(textId)); }
};

}  // namespace tarnwick
