#include "platform/SameStorage.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/MountTable.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

// The whole disk a block device belongs to (itself when it is one).
dev_t WholeDiskOf(dev_t dev) {
  std::error_code ec;
  const fs::path link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  const fs::path dir = fs::canonical(link, ec);
  if (ec || !fs::exists(dir / "partition", ec)) return dev;
  unsigned maj = 0, min = 0;
  char colon = 0;
  std::istringstream in(ReadFirstLine(dir.parent_path() / "dev"));
  if (in >> maj >> colon >> min && colon == ':') return makedev(maj, min);
  return dev;
}

// The file behind a loop device (or a partition of one), if any.
std::string LoopBackingFile(dev_t dev) {
  const dev_t disk = WholeDiskOf(dev);
  const fs::path dir = "/sys/dev/block/" + std::to_string(major(disk)) + ":" + std::to_string(minor(disk));
  std::string backing = ReadFirstLine(dir / "loop" / "backing_file");
  const std::string deleted = " (deleted)";
  if (backing.size() > deleted.size() && backing.ends_with(deleted)) backing.resize(backing.size() - deleted.size());
  return backing;
}

// What the file system with device number dev was mounted from.
std::string MountSourceOf(dev_t dev) {
  for (const MountEntry& e : ReadMountTable())
    if (e.device == dev) return e.source;
  return {};
}

// The nearest folder of path that exists (path itself when it does).
fs::path NearestExisting(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  while (!p.empty()) {
    if (fs::exists(p, ec)) return p;
    if (p == p.root_path()) break;
    p = p.parent_path();
  }
  return p;
}

}  // namespace

bool DestinationOnSource(const std::string& source, const std::string& dest, std::string* what) {
  struct stat src {};
  if (stat(source.c_str(), &src) != 0) return false;
  const fs::path existing = NearestExisting(dest);
  struct stat dst {};
  if (existing.empty() || stat(existing.c_str(), &dst) != 0) return false;

  auto say = [&](const std::string& text) {
    if (what) *what = text;
    return true;
  };
  if (S_ISREG(src.st_mode) && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino)
    return say("is the source image itself");

  // Where the destination's file system lives: its own device number, what
  // it was mounted from, and the files behind loop devices among them.
  std::set<dev_t> blockDevices;
  std::set<FileId> files;
  if (major(dst.st_dev) != 0) blockDevices.insert(dst.st_dev);
  const std::string mountSource = MountSourceOf(dst.st_dev);
  struct stat m {};
  if (!mountSource.empty() && mountSource[0] == '/' && stat(mountSource.c_str(), &m) == 0) {
    if (S_ISBLK(m.st_mode)) blockDevices.insert(m.st_rdev);
    if (S_ISREG(m.st_mode)) files.insert({m.st_dev, m.st_ino});
  }
  for (dev_t dev : blockDevices) {
    const std::string backing = LoopBackingFile(dev);
    struct stat b {};
    if (!backing.empty() && stat(backing.c_str(), &b) == 0) files.insert({b.st_dev, b.st_ino});
  }

  if (S_ISBLK(src.st_mode)) {
    const dev_t disk = WholeDiskOf(src.st_rdev);
    for (dev_t dev : blockDevices)
      if (WholeDiskOf(dev) == disk) return say("is on " + (mountSource.empty() ? std::string("the source") : mountSource) + ", which is on the source disk");
  } else if (S_ISREG(src.st_mode)) {
    if (files.count({src.st_dev, src.st_ino}))
      return say("is on a file system stored in the source image" + (mountSource.empty() ? std::string() : " (" + mountSource + ")"));
  }
  return false;
}

}  // namespace tarnwick::platform
