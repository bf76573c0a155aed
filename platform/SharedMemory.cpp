#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <thread>

namespace tarnwick::platform {

namespace {

// Objects are private to the user who made them, as session objects are.
constexpr mode_t kObjectMode = 0600;

int OpenObject(const std::string& name, int flags) {
  for (;;) {
    const int fd = shm_open(name.c_str(), flags | O_CLOEXEC, kObjectMode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Current size of an open object, or -1 (errno set).
off_t ObjectSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

timespec MonotonicDeadline(std::chrono::milliseconds timeout) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

std::string SharedObjectName(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out = "/";
  out.append(name);
  return out;
}

// ---------------------------------------------------------------------------
// SharedMemory

SharedMemory::~SharedMemory() { Close(); }

int SharedMemory::Open(const std::string& name, std::size_t size, Access access) {
  Close();
  if (size == 0) return EINVAL;
  const int flags = access == Access::CreateOrOpen ? (O_RDWR | O_CREAT) : O_RDWR;
  const int fd = OpenObject(name, flags);
  if (fd < 0) return errno;
  const off_t have = ObjectSize(fd);
  int err = have < 0 ? errno : 0;
  if (err == 0 && static_cast<std::uint64_t>(have) < size) {
    // Mapping past the end of the object would fault on first touch.
    if (access == Access::OpenExisting) {
      err = EINVAL;
    } else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    close(fd);
    return err;
  }
  fd_ = fd;
  size_ = size;
  return 0;
}

int SharedMemory::Map() {
  if (fd_ < 0) return EBADF;
  if (data_ != nullptr) return 0;
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return errno;
  data_ = p;
  return 0;
}

void SharedMemory::Close() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
}

int SharedMemory::Unlink(const std::string& name) { return shm_unlink(name.c_str()) == 0 ? 0 : errno; }

// ---------------------------------------------------------------------------
// SharedMutex
//
// The object holds one Control record. Its creator builds the mutex and
// then publishes kReady; an opener waits (briefly) for kReady before it
// touches the mutex, so it never sees a half-made one.

struct SharedMutex::Control {
  static constexpr std::uint32_t kReady = 0x4D585451;  // "QTXM"
  std::atomic<std::uint32_t> ready{0};
  pthread_mutex_t mutex;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the ready flag is shared between processes and must be lock-free");

namespace {

// How long an opener waits for the creator to finish building the mutex
// before it treats the object as left over from a creator that died.
constexpr auto kCreatorGrace = std::chrono::milliseconds(1000);

void* MapControl(int fd, std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

SharedMutex::~SharedMutex() { Close(); }

void SharedMutex::Close() {
  if (control_ != nullptr) munmap(control_, sizeof(Control));
  control_ = nullptr;
}

int SharedMutex::TryOpenExisting(const std::string& name, std::chrono::steady_clock::time_point deadline) {
  const int fd = OpenObject(name, O_RDWR);
  if (fd < 0) return errno;
  // The creator may not have sized the object yet.
  off_t have = ObjectSize(fd);
  while (have >= 0 && static_cast<std::size_t>(have) < sizeof(Control) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    have = ObjectSize(fd);
  }
  if (have < 0 || static_cast<std::size_t>(have) < sizeof(Control)) {
    const int err = have < 0 ? errno : EAGAIN;
    close(fd);
    return err;
  }
  void* p = MapControl(fd, sizeof(Control));
  const int mapErr = p == nullptr ? errno : 0;
  close(fd);
  if (p == nullptr) return mapErr;
  auto* control = std::launder(static_cast<Control*>(p));
  while (control->ready.load(std::memory_order_acquire) != Control::kReady &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (control->ready.load(std::memory_order_acquire) != Control::kReady) {
    munmap(p, sizeof(Control));
    return EAGAIN;
  }
  control_ = control;
  return 0;
}

int SharedMutex::CreateOrOpen(const std::string& name) {
  Close();
  int err = 0;
  // Second round only after a half-made object was removed.
  for (int round = 0; round < 2; ++round) {
    const int fd = OpenObject(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) {
      if (errno != EEXIST) return errno;
      err = TryOpenExisting(name, std::chrono::steady_clock::now() + kCreatorGrace);
      if (err == 0) return 0;
      if (err == ENOENT) continue;  // removed meanwhile: create it
      if (err != EAGAIN) return err;
      // Never finished by its creator (it died while making it): start over.
      shm_unlink(name.c_str());
      continue;
    }
    if (ftruncate(fd, sizeof(Control)) != 0) {
      err = errno;
      close(fd);
      shm_unlink(name.c_str());
      return err;
    }
    void* p = MapControl(fd, sizeof(Control));
    err = p == nullptr ? errno : 0;
    close(fd);
    if (p == nullptr) {
      shm_unlink(name.c_str());
      return err;
    }
    auto* control = new (p) Control;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    err = pthread_mutex_init(&control->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (err != 0) {
      munmap(p, sizeof(Control));
      shm_unlink(name.c_str());
      return err;
    }
    control->ready.store(Control::kReady, std::memory_order_release);
    control_ = control;
    return 0;
  }
  return err != 0 ? err : EAGAIN;
}

int SharedMutex::Lock(std::chrono::milliseconds timeout) {
  if (control_ == nullptr) return EBADF;
  // A monotonic deadline, so a change of the wall clock does not stretch
  // or cut the wait.
  const timespec deadline = MonotonicDeadline(timeout);
  int rc = 0;
  do {
    rc = pthread_mutex_clocklock(&control_->mutex, CLOCK_MONOTONIC, &deadline);
  } while (rc == EINTR);
  if (rc == EOWNERDEAD) {
    // The previous holder died holding it; we hold it now.
    rc = pthread_mutex_consistent(&control_->mutex);
    if (rc != 0) pthread_mutex_unlock(&control_->mutex);
  }
  return rc;
}

void SharedMutex::Unlock() {
  if (control_ != nullptr) pthread_mutex_unlock(&control_->mutex);
}

int SharedMutex::Unlink(const std::string& name) { return shm_unlink(name.c_str()) == 0 ? 0 : errno; }

}  // namespace tarnwick::platform
