// Checks of a folder that recovered files are to be written into: whether
// the path can be used at all, what file system holds it, and how much
// room is left there. Asked before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::platform {

// Answers of CheckDestination.
enum DestinationCode : int {
  kDestinationOk = 0,
  kDestinationNoDisk = 1,   // removable medium gone
  kDestinationNoDrive = 2,  // the place does not exist
  kDestinationUnformatted = 3,
  kDestinationInvalidPath = 4,  // "." or ".." among the folders, or not a folder
  kDestinationRamDisk = 5,      // gone with the next restart
  kDestinationNotReady = 6,     // the file system does not answer
  kDestinationNotWritable = 7,  // read-only, or the write test failed
  kDestinationNotAbsolute = 8,  // the path must start at "/"
  kDestinationInvalidParameter = 9,
  kDestinationInvalidSymbol = 10,  // one of * ? : " < > |
  kDestinationTooLong = 11,        // longer than 245 characters
  kDestinationEmpty = 12,
};

// Longest destination accepted, in characters (UTF-16 units).
inline constexpr std::size_t kMaxDestinationLength = 245;
// Made and deleted in the destination to prove that it takes files.
inline constexpr const char* kWriteTestFileName = "@q_d_x_1_2_3_4.try";

// The file system holding a path, from the mount table.
struct DestinationVolume {
  bool known = false;
  std::string mountPoint;
  std::string fileSystem;  // mount table type, e.g. "vfat", "ntfs3", "fuseblk", "nfs4"
  std::string source;      // what it was mounted from
  bool network = false;    // nfs, cifs, smb3, sshfs, ...
  bool ramDisk = false;    // ramfs (tmpfs is swap-backed and kept: /tmp often is one)
  bool readOnly = false;   // mounted read-only, or a CD/DVD file system
  // Bytes: free for this user, total, free in all; 0 when unknown.
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

// What holds path, asked at its nearest existing folder (path need not
// exist yet). mountInfo: the mount table to read (tests give their own).
DestinationVolume QueryDestinationVolume(const std::string& path,
                                         const std::filesystem::path& mountInfo = "/proc/self/mountinfo");

// Kinds of file systems, for the size and encryption limits.
bool IsFatFileSystem(const std::string& type);   // vfat, msdos, fat: no file of 4 GiB or more
bool IsNtfsFileSystem(const std::string& type);  // ntfs, ntfs3, fuseblk over NTFS

// Decides whether path (UTF-8) can take recovered files: length, absolute,
// forbidden characters, "." and ".." components, the file system that
// holds it, and a write test: kWriteTestFileName is created (exclusively)
// and deleted in the folder, or in its nearest existing parent when the
// folder does not exist yet (it is made later, by the recovery).
int CheckDestination(const std::string& path, const std::filesystem::path& mountInfo = "/proc/self/mountinfo");

}  // namespace tarnwick::platform
