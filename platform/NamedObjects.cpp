#include "platform/NamedObjects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AskingUser.h"
#include "platform/Session.h"

namespace tarnwick::platform {

namespace {

std::string PathInSession(std::string_view name, std::string_view extension) {
  std::string folder = SessionFolder();
  if (folder.empty() || name.empty() || name.find('/') != std::string_view::npos) return {};
  folder.push_back('/');
  folder.append(name);
  folder.append(extension);
  return folder;
}

}  // namespace

// --- NamedLock ---------------------------------------------------------------

NamedLock::~NamedLock() { Release(); }

std::string NamedLock::PathOf(std::string_view name) { return PathInSession(name, ".lock"); }

NamedLock::Result NamedLock::Acquire(std::string_view name) {
  Release();
  const std::string path = PathOf(name);
  if (path.empty()) return Result::Failed;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Failed;
  // Run as root for a user, the file is still theirs (their own runs use it).
  GiveToAskingUser(path);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? Result::AlreadyHeld : Result::Failed;
  }
  // Who holds it, for people and tests looking at the folder.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = pwrite(fd, pid.data(), pid.size(), 0);
  }
  fd_ = fd;
  return Result::Acquired;
}

void NamedLock::Release() {
  if (fd_ >= 0) close(fd_);  // closing drops the flock
  fd_ = -1;
}

// --- NamedEvent --------------------------------------------------------------

NamedEvent::~NamedEvent() { Close(); }

std::string NamedEvent::PathOf(std::string_view name) { return PathInSession(name, ".event"); }

int NamedEvent::Create(std::string_view name) {
  Close();
  const std::string path = PathOf(name);
  if (path.empty()) return ENOENT;
  unlink(path.c_str());  // a FIFO of an earlier run may still hold signals
  if (mkfifo(path.c_str(), 0600) != 0) return errno;
  GiveToAskingUser(path);
  // Read and write: the FIFO always has a writer, so poll never reports
  // end-of-file, and signallers can open it without blocking.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    unlink(path.c_str());
    return err;
  }
  fd_ = fd;
  path_ = path;
  return 0;
}

void NamedEvent::Close() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
  fd_ = -1;
  path_.clear();
}

bool NamedEvent::Reset() {
  if (fd_ < 0) return false;
  bool signalled = false;
  char buffer[64];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      signalled = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: empty
  }
  return signalled;
}

int NamedEvent::Signal(std::string_view name) {
  PreparedEvent event;
  if (!PrepareEvent(name, event)) return ENOENT;
  const int fd = open(event.path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  const char byte = 1;
  ssize_t n;
  do {
    n = write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  const int err = n == 1 ? 0 : (errno == EAGAIN ? 0 : errno);  // a full FIFO is signalled already
  close(fd);
  return err;
}

bool PrepareEvent(std::string_view name, PreparedEvent& out) {
  const std::string path = NamedEvent::PathOf(name);
  if (path.empty() || path.size() >= sizeof out.path) return false;
  std::memcpy(out.path, path.c_str(), path.size() + 1);
  return true;
}

bool SignalPreparedEvent(const PreparedEvent& event) noexcept {
  if (event.path[0] == '\0') return false;
  const int saved = errno;
  const int fd = open(event.path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  bool written = false;
  if (fd >= 0) {
    const char byte = 1;
    written = write(fd, &byte, 1) == 1;
    close(fd);
  }
  errno = saved;
  return written;
}

}  // namespace tarnwick::platform
