// Named shared memory and a named mutex shared between processes.
//
// Both live in POSIX shared-memory objects (shm_open). Object names are
// POSIX names: one leading slash, no other slash; SharedObjectName() turns a
// plain name ("QDX{...}") into one. Objects outlive the processes that use
// them until Unlink() removes the name.
//
// Failures are answered with an errno value (0 = success); nothing throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// "/name" for a plain name; a name that already starts with '/' is kept.
std::string SharedObjectName(std::string_view name);

// A named shared-memory object mapped read-write into this process.
// Opening and mapping are separate steps so that callers can tell which
// one failed.
class SharedMemory {
 public:
  enum class Access {
    CreateOrOpen,  // create the object, or open it when the name exists
    OpenExisting,  // open an existing object only
  };

  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Opens (or creates) the object so that at least `size` bytes can be
  // mapped. A new object is sized to `size` (zero-filled); an existing one
  // that is smaller is grown when creating and rejected (EINVAL) when
  // opening. Returns 0 or an errno value.
  int Open(const std::string& name, std::size_t size, Access access);
  // Maps the first `size` bytes of the opened object. Returns 0 or errno.
  int Map();
  // Unmaps and closes; the object itself stays until unlinked.
  void Close();

  bool opened() const { return fd_ >= 0; }
  void* data() const { return data_; }
  std::size_t size() const { return data_ != nullptr ? size_ : 0; }

  // Removes the name; mapped views stay valid. Returns 0 or errno.
  static int Unlink(const std::string& name);

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// A named mutex shared by processes, held in its own small shared-memory
// object. It is a robust, process-shared pthread mutex: when a holder dies
// the next locker takes it over (the state it guards must stay consistent
// at every step, since the holder may have stopped anywhere).
class SharedMutex {
 public:
  SharedMutex() = default;
  ~SharedMutex();
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  // Creates the named mutex (unlocked), or opens it when it exists.
  // Returns 0 or an errno value.
  int CreateOrOpen(const std::string& name);
  void Close();
  bool valid() const { return control_ != nullptr; }

  // Waits up to `timeout` for the mutex. Returns 0 when it is held by the
  // caller (also after taking it over from a dead holder), ETIMEDOUT on
  // time-out, or another errno value.
  int Lock(std::chrono::milliseconds timeout);
  // Releases a mutex taken by Lock().
  void Unlock();

  // Removes the name. Returns 0 or errno.
  static int Unlink(const std::string& name);

 private:
  struct Control;
  int TryOpenExisting(const std::string& name, std::chrono::steady_clock::time_point deadline);

  Control* control_ = nullptr;
};

}  // namespace tarnwick::platform
