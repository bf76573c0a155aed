#include "platform/MountTable.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Sysfs.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// Fields of mountinfo escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

bool ParseDevNumbers(const std::string& text, dev_t& out) {
  unsigned maj = 0, min = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> maj >> colon >> min) || colon != ':') return false;
  out = makedev(maj, min);
  return true;
}

std::vector<MountEntry> ReadMountTable(const fs::path& file) {
  std::vector<MountEntry> table;
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream in(line);
    std::string id, parent, numbers, root, mountPoint;
    if (!(in >> id >> parent >> numbers >> root >> mountPoint)) continue;
    MountEntry e;
    if (!ParseDevNumbers(numbers, e.device)) continue;
    const std::size_t sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    std::istringstream tail(line.substr(sep + 3));
    std::string type, source;
    if (!(tail >> type >> source)) continue;
    e.mountPoint = Unescape(mountPoint);
    e.source = Unescape(source);
    table.push_back(std::move(e));
  }
  return table;
}

std::string MountPointOf(const std::vector<MountEntry>& table, dev_t device) {
  for (const MountEntry& e : table) {
    if (e.device == device) return e.mountPoint;
    struct stat st {};
    if (!e.source.empty() && e.source[0] == '/' && stat(e.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        st.st_rdev == device)
      return e.mountPoint;
  }
  return {};
}

std::string StableDevicePath(dev_t device, const fs::path& linkDir) {
  std::error_code ec;
  std::vector<fs::path> links;
  for (fs::directory_iterator it(linkDir, ec), end; !ec && it != end; it.increment(ec)) links.push_back(it->path());
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    struct stat st {};
    if (stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) return link.string();
  }
  return {};
}

std::vector<KernelPartition> ListKernelPartitions(const fs::path& diskSysDir, const std::string& devDir) {
  std::vector<KernelPartition> parts;
  std::error_code ec;
  for (fs::directory_iterator it(diskSysDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    std::error_code ec2;
    if (!fs::exists(dir / "partition", ec2)) continue;
    KernelPartition p;
    const std::string name = dir.filename().string();
    const auto start = ReadSysfsText(dir / "start");
    const auto size = ReadSysfsText(dir / "size");
    const auto dev = ReadSysfsText(dir / "dev");
    if (!start || !size || !dev || !ParseDevNumbers(*dev, p.device)) continue;
    try {
      p.firstSector = std::stoull(*start);
      p.sectorCount = std::stoull(*size);
    } catch (...) {
      continue;
    }
    p.devPath = devDir + "/" + name;
    p.sysDir = dir;
    parts.push_back(std::move(p));
  }
  std::sort(parts.begin(), parts.end(),
            [](const KernelPartition& a, const KernelPartition& b) { return a.firstSector < b.firstSector; });
  return parts;
}

std::string DeviceMapperHolder(const fs::path& blockSysDir, const std::string& devDir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(blockSysDir / "holders", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("dm-", 0) == 0) names.push_back(name);
  }
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  return devDir + "/" + names.front();
}

}  // namespace tarnwick::platform
