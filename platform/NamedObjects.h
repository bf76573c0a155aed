// Named locks and events between processes of one user session.
//
// NamedLock: a lock file "<session folder>/<name>.lock" held with flock().
// The kernel drops the lock when the holder's descriptor closes, which
// includes the holder's death, so a crashed process never blocks the next
// start. The holder writes its process number into the file.
//
// NamedEvent: an auto-reset event made of a FIFO "<session folder>/<name>.event".
// The waiter creates it and keeps it open for reading and writing (so it
// never sees end-of-file); a signaller opens it for writing without blocking
// and writes one byte. Opening fails with ENOENT when no event of that name
// was made and with ENXIO when its FIFO was left behind by a waiter that is
// gone: both are the "no such event" answer. The waiter's descriptor
// becomes readable when the event is signalled; Reset() reads every pending
// byte, so any number of signals before one wake-up count once. Signalling uses only open(),
// write() and close(), so it may run in a signal handler
// (SignalPreparedEvent).
//
// Failures are answered with errno values (0 = success); nothing throws.
#pragma once

#include <climits>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class NamedLock {
 public:
  enum class Result {
    Acquired,     // this process holds the lock now
    AlreadyHeld,  // another process holds it
    Failed,       // no lock file could be made (no session folder, ...)
  };

  NamedLock() = default;
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  Result Acquire(std::string_view name);
  // Drops the lock (the file stays).
  void Release();
  bool held() const { return fd_ >= 0; }

  // "<session folder>/<name>.lock"; empty without a session folder.
  static std::string PathOf(std::string_view name);

 private:
  int fd_ = -1;
};

class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Makes the event, not signalled: a FIFO left behind by an earlier run is
  // replaced. Returns 0 or an errno value.
  int Create(std::string_view name);
  // Closes and removes the FIFO.
  void Close();
  bool valid() const { return fd_ >= 0; }
  // Readable (for poll) while the event is signalled; -1 when not created.
  int fd() const { return fd_; }
  // Consumes the pending signals; true when there was at least one.
  bool Reset();

  // Signals the event of that name. Returns 0, ENOENT or ENXIO when no
  // process waits on it, or another errno value.
  static int Signal(std::string_view name);
  // "<session folder>/<name>.event"; empty without a session folder.
  static std::string PathOf(std::string_view name);

 private:
  int fd_ = -1;
  std::string path_;
};

// A path made ready before it is needed in a signal handler.
struct PreparedEvent {
  char path[PATH_MAX] = {};
};
// Fills `out` for the event of that name; false without a session folder
// or when the path is too long.
bool PrepareEvent(std::string_view name, PreparedEvent& out);
// Async-signal-safe: signals the prepared event. Returns true when a byte
// was written.
bool SignalPreparedEvent(const PreparedEvent& event) noexcept;

}  // namespace tarnwick::platform
