#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace tarnwick::platform {

namespace {

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// True when the process has ended, without collecting it.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

}  // namespace

ChildProcess::~ChildProcess() { CloseHandles(); }

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  CloseHandles();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return err;
  pid_ = pid;
  status_ = 0;
  pidfd_ = OpenPidfd(pid);
  if (pidfd_ >= 0) {
    // Not for the children that this process starts later.
    const int flags = fcntl(pidfd_, F_GETFD);
    if (flags >= 0) fcntl(pidfd_, F_SETFD, flags | FD_CLOEXEC);
  }
  return 0;
}

void ChildProcess::Detach() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

void ChildProcess::CloseHandles() {
  if (pid_ > 0) TryReap();  // no zombie left behind when the process has ended
  Detach();
}

bool ChildProcess::TryReap() {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  if (r == pid_) status_ = status;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  return true;
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (TryReap()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(20000);
  }
}

bool ChildProcess::Kill(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

WaitResult WaitForAny(std::span<const WaitObject> objects, std::chrono::milliseconds timeout) {
  WaitResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<pollfd> fds(objects.size());
  bool needsPolling = false;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const WaitObject& o = objects[i];
    const int fd = o.process != nullptr ? o.process->pidfd() : o.fd;
    if (o.process != nullptr && fd < 0) needsPolling = true;
    fds[i] = pollfd{fd, POLLIN, 0};
  }
  for (;;) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const WaitObject& o = objects[i];
      if (o.process != nullptr && o.process->pidfd() < 0 && (!o.process->running() || HasEnded(o.process->pid()))) {
        result.kind = WaitResult::Signalled;
        result.index = i;
        return result;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (needsPolling) left = std::min(left, std::chrono::milliseconds(100));
    const int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.kind = WaitResult::Failed;
      result.error = errno;
      return result;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        result.kind = WaitResult::Signalled;
        result.index = i;
        return result;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.kind = WaitResult::TimedOut;
      return result;
    }
  }
}

}  // namespace tarnwick::platform
