/*
 * Decides whether a folder can receive files, and reports the mount, flags and free space behind
 * it. CheckDestination first judges the text of the path, then takes ramfs and read-only flags
 * from QueryDestinationVolume, and touches the disk with WriteTest only once those pass, so a
 * refused path leaves nothing behind. QueryDestinationVolume climbs to the nearest existing
 * folder, picks its mount from the parsed mount table and adds sizes from statvfs. No state is
 * kept between calls, so each answer holds only for the moment it was asked.
 */
#include "platform/Destination.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// mountinfo escapes blanks and backslashes as \ooo.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      // Three octal digits make one byte: in "/mnt/my\040disk", "040" is 32, a space, and the
      // result is "/mnt/my disk". A backslash without three octal digits after it is copied as it
      // stands.
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Mount {
  std::string point;
  std::string type;
  std::string source;
  bool readOnly = false;
};

std::vector<Mount> ReadMounts(const fs::path& file) {
  std::vector<Mount> mounts;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    // The number of optional fields before "-" varies, so the type is found after the dash, while
    // mount point and options sit at fixed places 4 and 5 before it.
    Mount m;
    std::string superOptions;
    if (before.size() < 6 || !(fields >> m.type)) continue;
    fields >> m.source >> superOptions;
    m.point = Unescape(before[4]);
    m.source = Unescape(m.source);
    const std::string& options = before[5];
    // A bare prefix test for "ro" would also match longer option names that begin with those
    // letters.
    m.readOnly = options == "ro" || options.rfind("ro,", 0) == 0;
    mounts.push_back(std::move(m));
  }
  return mounts;
}

bool Under(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return true;
  // The character after the prefix must end a component: "/mnt/a" holds "/mnt/a/x" but not
  // "/mnt/ab".
  return path.size() >= mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

bool OneOf(const std::string& type, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (type == n) return true;
  return false;
}

// The nearest folder of path that exists (path itself when it does).
fs::path NearestExisting(const fs::path& path) {
  std::error_code ec;
  fs::path p = path;
  // A lookup error counts as not existing, so the climb goes on. It ends at "/", which is its own
  // parent, or at an empty path when a relative one runs out.
  while (!p.empty() && !fs::exists(p, ec)) {
    const fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return p.empty() ? fs::path("/") : p;
}

bool WriteTest(const fs::path& folder) {
  const std::string file = (folder / kWriteTestFileName).string();
  // O_EXCL makes the open fail when the name is already taken, so an existing file is neither
  // overwritten nor unlinked below.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(file.c_str()) == 0;
}

}  // namespace

bool IsFatFileSystem(const std::string& type) { return OneOf(type, {"vfat", "msdos", "fat", "umsdos"}); }

bool IsNtfsFileSystem(const std::string& type) { return OneOf(type, {"ntfs", "ntfs3", "fuseblk", "fuse.ntfs-3g"}); }

DestinationVolume QueryDestinationVolume(const std::string& path, const fs::path& mountInfo) {
  DestinationVolume v;
  std::error_code ec;
  fs::path existing = NearestExisting(fs::path(path).lexically_normal());
  // Mount points are listed by their real paths, so symbolic links must be resolved before
  // comparing prefixes.
  const fs::path resolved = fs::canonical(existing, ec);
  if (!ec) existing = resolved;
  const std::string where = existing.string();
  // The last listed mount that holds the folder is the one on top.
  for (const Mount& m : ReadMounts(mountInfo)) {
    if (!Under(where, m.point)) continue;
    // The longest mount point wins; at equal length the later line replaces the earlier.
    if (v.known && m.point.size() < v.mountPoint.size()) continue;
    v.known = true;
    v.mountPoint = m.point;
    v.fileSystem = m.type;
    v.source = m.source;
    v.readOnly = m.readOnly || OneOf(m.type, {"iso9660", "udf"});
    v.network = OneOf(m.type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "ceph", "glusterfs",
                               "fuse.sshfs", "fuse.glusterfs", "davfs", "fuse.davfs2"});
    v.ramDisk = m.type == "ramfs";
  }
  struct statvfs s {};
  if (::statvfs(where.c_str(), &s) == 0) {
    // Block counts are in fragment units: 1000 blocks of 4096 give 4096000 bytes.
    const std::uint64_t unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
    v.available = static_cast<std::uint64_t>(s.f_bavail) * unit;
    v.total = static_cast<std::uint64_t>(s.f_blocks) * unit;
    v.free = static_cast<std::uint64_t>(s.f_bfree) * unit;
    if ((s.f_flag & ST_RDONLY) != 0) v.readOnly = true;
  }
  return v;
}

int CheckDestination(const std::string& path, const fs::path& mountInfo) {
  // Lengths count characters as the dialog shows them (UTF-8 lead bytes).
  std::size_t characters = 0;
  for (const char c : path)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  if (characters > kMaxDestinationLength) return kDestinationTooLong;
  if (path.empty()) return kDestinationEmpty;
  if (characters < 2) return kDestinationInvalidPath;
  if (path.front() != '/') return kDestinationNotAbsolute;
  if (path.find_first_of("*?:\"<>|") != std::string::npos) return kDestinationInvalidSymbol;
  if (path.find('\0') != std::string::npos) return kDestinationInvalidParameter;
  // Tested on the path as given, because lexically_normal would fold ".." away.
  for (const fs::path& part : fs::path(path))
    if (part == "." || part == "..") return kDestinationInvalidPath;

  const DestinationVolume volume = QueryDestinationVolume(path, mountInfo);
  if (volume.ramDisk) return kDestinationRamDisk;
  if (volume.readOnly) return kDestinationNotWritable;

  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  fs::path testFolder;
  // A missing folder is no error here; it goes on to the parent check.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    if (ec == std::errc::not_a_directory) return kDestinationInvalidPath;
    if (ec == std::errc::no_such_device || ec == std::errc::no_such_device_or_address) return kDestinationNoDisk;
    return kDestinationNotReady;
  }
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) return kDestinationInvalidPath;
    testFolder = path;
  } else {
    // Made by the recovery: its nearest existing parent must take it.
    testFolder = NearestExisting(fs::path(path).lexically_normal());
    if (!fs::is_directory(testFolder, ec)) return kDestinationInvalidPath;
  }
  struct statvfs s {};
  // Any other failure is left for the write test to decide.
  if (::statvfs(testFolder.c_str(), &s) != 0) {
    if (errno == ENOTCONN || errno == EHOSTDOWN || errno == ETIMEDOUT || errno == EIO) return kDestinationNotReady;
    if (errno == ENODEV || errno == ENXIO || errno == ENOMEDIUM) return kDestinationNoDisk;
  }
  if (!WriteTest(testFolder)) return kDestinationNotWritable;
  return kDestinationOk;
}

}  // namespace tarnwick::platform
