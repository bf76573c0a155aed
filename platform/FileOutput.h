// The file layer of the recovery writer: creating files and folders in a
// destination, writing them whole, setting their times, taking away their
// write permission and giving them to another user.
//
// Every function answers 0 or an errno value. Nothing here follows a
// symbolic link at the last component of a path or replaces what exists:
// files are created exclusively (O_CREAT | O_EXCL), and an existing file is
// opened for writing only when it is an empty regular file, so recovered
// data never lands over a file that was already there.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::platform {

// An open file, closed when the object goes.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Creates path as a new empty regular file, open for reading and writing.
  // EEXIST when anything (a dangling link too) is there already.
  int CreateNew(const std::string& path);
  // Opens an existing regular file for reading.
  int OpenRead(const std::string& path);
  // Opens an existing file for writing, without truncating it. Only an empty
  // regular file is accepted: a non-empty one gives EEXIST, anything that is
  // not a regular file EINVAL (a link at the last component ELOOP).
  int OpenEmptyForWrite(const std::string& path);

  // Writes all bytes (continuing partial and interrupted writes); the errno
  // of the write that failed, e.g. ENOSPC on a full destination.
  int WriteAll(const void* data, std::size_t length);
  // Reads up to length bytes; got < length only at the end of the file.
  int ReadSome(void* data, std::size_t length, std::size_t& got);
  int Rewind();
  // Closes the file; a delayed write error (some file systems report a full
  // disk only here) is answered as the errno of the close.
  int Close();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates path as a new empty regular file and closes it again.
int CreateNewFile(const std::string& path);
// Creates a folder (mode 0777 less the umask); EEXIST when the name is taken.
int CreateFolder(const std::string& path);
// True when path names a folder (following links, as opening it would).
bool IsFolder(const std::string& path);
// Removes a file (never a folder).
int RemoveFile(const std::string& path);

// Sets the last-access and last-modification times of the file at path
// (utimensat, the link itself when path is a link). A time left empty is
// not changed. Linux keeps no settable creation time.
int SetFileTimes(const std::string& path, const std::optional<timespec>& access,
                 const std::optional<timespec>& modification);
// chmod a-w on a regular file (a link at the last component is refused).
int RemoveWritePermission(const std::string& path);

// Who the files and folders a recovery makes are to belong to, when that is
// not the running user (a run as root for another user).
struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};
// Gives path (a link at its last component itself, never its target) to
// owner. 0 or an errno value.
int GiveTo(const std::string& path, const FileOwner& owner);

// Replaces the file at path by one holding bytes, so that a crash or a
// power cut leaves either the old file or the new one whole, never part of
// one: the bytes go into a temporary file in the same folder
// ("<path>.tmp"), which is flushed to the disk (fsync), renamed over path,
// and the folder flushed in turn. 0 or the errno; on failure the temporary
// file is removed and path is left as it was.
int ReplaceFileAtomically(const std::string& path, const void* bytes, std::size_t length);
// Flushes every written file of the file system that holds path to the
// disk (syncfs). 0 or the errno.
int SyncFileSystemOf(const std::string& path);

}  // namespace tarnwick::platform
