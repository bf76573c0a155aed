// Helpers shared by the tests: temporary folders, running a command,
// root / loop-device detection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// TARNWICK_TEST_ASAN is 1 in a build under AddressSanitizer (g++ says so
// with __SANITIZE_ADDRESS__, clang++ through __has_feature), else 0.
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif
#ifndef TARNWICK_TEST_ASAN
#define TARNWICK_TEST_ASAN 0
#endif

namespace tarnwick::test {

// A fresh folder under the system temporary folder, removed with its content
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exitCode = -1;  // -1 when it could not be run or did not exit normally
  std::string out;
  std::string err;
};

// Runs argv (no shell) with optional stdin text; captures stdout and stderr.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {});

// Writes bytes to a file (creating or replacing it).
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

bool IsRoot();

// The number the first match of pattern captures in text (its group 1);
// UINT64_MAX when pattern does not match.
std::uint64_t CapturedNumber(const std::string& text, const char* pattern);

// Runs a shell script with $IMG set to img, its output dropped (mkfs and
// the like making an image at test time).
CommandResult MakeImage(const std::string& img, const std::string& script);

// How many runs of sectors The Sleuth Kit's istat lists for the file at
// inode of a FAT or exFAT image; 0 when it lists none.
int PiecesOnCard(const std::string& img, const std::string& inode);

// One line of The Sleuth Kit's `fls -r -p IMAGE`: "r/r * 65-128-4:<TAB>path".
struct FlsEntry {
  std::string type;      // "r/r", "d/d", "-/r", ...
  bool deleted = false;  // the "*"
  std::string address;   // what icat takes ("65-128-4")
  std::string path;
};
// Every line fls lists for image; empty when fls cannot be run or fails.
std::vector<FlsEntry> ListWithFls(const std::filesystem::path& image);
// Copies the files names (paths under fixtures) into folder, ".xz" ones
// decompressed (the copy without the ".xz"); the copies' paths, in order.
// Empty when one could not be copied.
std::vector<std::filesystem::path> CopyFixtures(const std::filesystem::path& fixtures,
                                                const std::vector<std::string>& names,
                                                const std::filesystem::path& folder);

// A FAT32 memory card image of size (truncate's notation) made by mkfs.fat,
// files copied into its root with mtools, then quick-formatted by mkfs.fat
// again. Empty on success, else what the failing command wrote.
std::string MakeFormattedCard(const std::filesystem::path& image, const std::vector<std::filesystem::path>& files,
                              const std::string& size = "64M");

// A loop device attached to an image while the object lives (root only).
class LoopDevice {
 public:
  // partitions: ask the kernel to scan a partition table (losetup -P).
  // sectorBytes: the logical sector size the device shows (losetup
  // --sector-size); 0 leaves the default of 512.
  LoopDevice(const std::filesystem::path& image, bool partitions = false, unsigned sectorBytes = 0);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  bool ok() const { return !device_.empty(); }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// A user made for the test with useradd, with a real home (made by useradd
// -m under a fresh temporary folder that everyone may pass through), known
// to the user database while the object lives; the user, their group and
// the folder go with the object, whatever the test's outcome (root only).
class TempUser {
 public:
  TempUser();
  ~TempUser();
  TempUser(const TempUser&) = delete;
  TempUser& operator=(const TempUser&) = delete;
  bool ok() const { return uid_ != 0; }
  // What useradd said when it failed.
  const std::string& error() const { return error_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  TempDir base_;
  std::string name_;
  std::filesystem::path home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string error_;
};

}  // namespace tarnwick::test
