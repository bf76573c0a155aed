#include "platform/Sysfs.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>

#include "core/ByteView.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// Attribute files are small; anything longer is cut here.
constexpr std::size_t kMaxAttributeBytes = 4096;

std::string ReadOr(const fs::path& file) { return ReadSysfsText(file).value_or(std::string()); }

// First attribute of the list that exists and is not empty.
std::string FirstOf(std::initializer_list<fs::path> files) {
  for (const fs::path& f : files) {
    std::string text = ReadOr(f);
    if (!text.empty()) return text;
  }
  return {};
}

std::optional<std::string> ReadAttributeBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxAttributeBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The serial number of the USB device a disk sits behind: the nearest
// ancestor folder that is a USB device (has "idVendor") and has "serial".
std::string UsbSerialAbove(const fs::path& diskDir) {
  std::error_code ec;
  for (fs::path dir = diskDir.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", ec)) return ReadOr(dir / "serial");
  }
  return {};
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "ata3", "fw1", ...: the prefix followed by at least one digit and nothing else.
bool PrefixAndDigits(const std::string& s, const char* prefix) {
  if (!StartsWith(s, prefix)) return false;
  const std::string rest = s.substr(std::char_traits<char>::length(prefix));
  if (rest.empty()) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> ReadSysfsText(const fs::path& file) {
  std::optional<std::string> text = ReadAttributeBytes(file);
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

fs::path SysfsBlockDir(dev_t device) {
  const fs::path link =
      fs::path("/sys/dev/block") / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  std::error_code ec;
  fs::path resolved = fs::canonical(link, ec);
  if (ec) return {};
  return resolved;
}

fs::path SysfsWholeDiskDir(dev_t device) {
  fs::path dir = SysfsBlockDir(device);
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::exists(dir / "partition", ec)) return dir.parent_path();
  return dir;
}

bool SysfsIsPartition(dev_t device) {
  const fs::path dir = SysfsBlockDir(device);
  std::error_code ec;
  return !dir.empty() && fs::exists(dir / "partition", ec);
}

Bus BusFromSysfsPath(const fs::path& resolvedDiskDir, const std::string& cardType) {
  const std::string name = resolvedDiskDir.filename().string();
  if (StartsWith(name, "nvme")) return Bus::kNvme;
  if (StartsWith(name, "mmcblk")) {
    if (cardType == "SD") return Bus::kSd;
    if (cardType == "MMC") return Bus::kMmc;
    return Bus::kUnknown;
  }
  // A USB bridge may sit in front of an ATA or SCSI disk: look for it first.
  bool ata = false, firewire = false, fibre = false, scsi = false;
  for (const fs::path& part : resolvedDiskDir) {
    const std::string p = part.string();
    if (StartsWith(p, "usb")) return Bus::kUsb;
    if (PrefixAndDigits(p, "ata")) ata = true;
    if (PrefixAndDigits(p, "fw") || StartsWith(p, "firewire")) firewire = true;
    if (StartsWith(p, "rport-")) fibre = true;
    if (PrefixAndDigits(p, "host") || StartsWith(p, "target")) scsi = true;
  }
  if (firewire) return Bus::k1394;
  if (ata) return Bus::kAta;
  if (fibre) return Bus::kFibre;
  if (scsi) return Bus::kScsi;
  return Bus::kUnknown;
}

std::string SerialFromVpdPage80(const std::string& page) {
  const ByteView v(page.data(), page.size());
  const auto code = v.u8(1);
  const auto length = v.be16(2);
  if (!code || *code != 0x80 || !length) return {};
  // A page cut short by the device keeps what it has.
  const ByteView serial = v.From(4);
  std::string text(reinterpret_cast<const char*>(serial.data()),
                   std::min<std::size_t>(serial.size(), *length));
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

bool ReadDiskIdentity(const fs::path& diskDir, DeviceIdentity& out) {
  out = DeviceIdentity{};
  std::error_code ec;
  if (diskDir.empty() || !fs::is_directory(diskDir, ec)) return false;
  const fs::path dev = diskDir / "device";
  out.bus = BusFromSysfsPath(diskDir, ReadOr(dev / "type"));

  // virtio and PCI-style devices put a number ("0x1af4") where a SCSI disk
  // has its vendor name; such a number names no maker a user would know.
  out.vendor = ReadOr(dev / "vendor");
  if (StartsWith(out.vendor, "0x")) out.vendor.clear();
  out.product = FirstOf({dev / "model", dev / "name"});
  out.revision = FirstOf({dev / "rev", dev / "firmware_rev", dev / "fwrev"});
  out.serial = FirstOf({dev / "serial", diskDir / "serial"});
  if (out.serial.empty()) {
    if (auto page = ReadAttributeBytes(dev / "vpd_pg80")) out.serial = SerialFromVpdPage80(*page);
  }
  if (out.serial.empty() && out.bus == Bus::kUsb) out.serial = UsbSerialAbove(diskDir);
  if (out.serial.empty()) out.serial = FirstOf({diskDir / "wwid", dev / "wwid"});
  return true;
}

}  // namespace tarnwick::platform
