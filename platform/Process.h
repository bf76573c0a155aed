// Child processes and waiting on several objects at once.
//
// A child is started with posix_spawn (it inherits the environment, the
// working folder and the standard descriptors) and watched through a pidfd,
// a descriptor that becomes readable when the process ends, so a process
// and event FIFOs can be waited on together with poll().
//
// Failures are answered with errno values (0 = success); nothing throws.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (args[0] is the program's name for
  // itself). Returns 0 or an errno value.
  int Start(const std::string& program, const std::vector<std::string>& args);
  // Forgets the process without waiting for it (it runs on; when this
  // process ends it is adopted by the system).
  void Detach();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Readable once the process has ended; -1 when the system gives no pidfd
  // (then WaitForAny polls the process instead).
  int pidfd() const { return pidfd_; }

  // Collects the ended process; true when it has ended (or none runs).
  bool TryReap();
  // Waits up to `timeout` for the end; true when it ended.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Sends a signal; true when it was delivered.
  bool Kill(int signal) const;
  // Exit status as waitpid reported it (valid after the process was reaped).
  int status() const { return status_; }

 private:
  void CloseHandles();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = 0;
};

// What one call of WaitForAny saw.
struct WaitResult {
  enum Kind { Signalled, TimedOut, Failed } kind = Failed;
  std::size_t index = 0;  // the first ready object, when Signalled
  int error = 0;          // errno, when Failed
};

// One object of a wait set: an event's descriptor, or a child process.
struct WaitObject {
  int fd = -1;                            // readable when signalled
  const ChildProcess* process = nullptr;  // or: signalled when it ended
};

// Waits until one of the objects is signalled or the time-out passes; the
// lowest index wins when several are ready. A process without a pidfd is
// checked with waitid(WNOWAIT) at least every 100 ms.
WaitResult WaitForAny(std::span<const WaitObject> objects, std::chrono::milliseconds timeout);

}  // namespace tarnwick::platform
