#include "platform/FileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace tarnwick::platform {

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

int Errno() { return errno != 0 ? errno : EIO; }

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileHandle::CreateNew(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return Errno();
  fd_ = fd;
  return 0;
}

int FileHandle::OpenRead(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  fd_ = fd;
  return 0;
}

int FileHandle::OpenEmptyForWrite(const std::string& path) {
  Close();
  // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno();
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = Errno();
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_size != 0) {
    error = EEXIST;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = Errno();
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  fd_ = fd;
  return 0;
}

int FileHandle::WriteAll(const void* data, std::size_t length) {
  if (fd_ < 0) return EBADF;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd_, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    if (n == 0) return EIO;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

int FileHandle::ReadSome(void* data, std::size_t length, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return EBADF;
  auto* p = static_cast<std::uint8_t*>(data);
  while (got < length) {
    const ssize_t n = ::read(fd_, p + got, length - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int FileHandle::Rewind() {
  if (fd_ < 0) return EBADF;
  return ::lseek(fd_, 0, SEEK_SET) == 0 ? 0 : Errno();
}

int FileHandle::Close() {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  // The descriptor is gone even when close reports an error; never retry.
  return ::close(fd) == 0 ? 0 : Errno();
}

int ReplaceFileAtomically(const std::string& path, const void* bytes, std::size_t length) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int error = 0;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t done = 0; done < length && error == 0;) {
    const ssize_t n = ::write(fd, p + done, length - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself lasts only once the folder is on the disk.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

int SyncFileSystemOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int CreateNewFile(const std::string& path) {
  FileHandle file;
  if (const int error = file.CreateNew(path)) return error;
  return file.Close();
}

int CreateFolder(const std::string& path) { return ::mkdir(path.c_str(), kNewFolderMode) == 0 ? 0 : Errno(); }

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : Errno(); }

int SetFileTimes(const std::string& path, const std::optional<timespec>& access,
                 const std::optional<timespec>& modification) {
  timespec times[2];
  times[0] = access ? *access : timespec{0, UTIME_OMIT};
  times[1] = modification ? *modification : timespec{0, UTIME_OMIT};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
}

int RemoveWritePermission(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno();
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = Errno();
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (::fchmod(fd, st.st_mode & 07777 & ~kWriteBits) != 0) {
    error = Errno();
  }
  ::close(fd);
  return error;
}

int GiveTo(const std::string& path, const FileOwner& owner) {
  return ::fchownat(AT_FDCWD, path.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
}

}  // namespace tarnwick::platform
