#include "fat/exfat/ExfatVolume.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <optional>

#include "fat/exfat/ExfatLayout.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace exfat;

namespace {

// FAT sectors read at a time.
constexpr std::uint64_t kFatCacheSectors = 8;
static_assert(kFatCacheSectors == 8, "one bit of fatCacheReadable_ per cached sector");

// The file-creation mask of this process, read without changing it.
std::uint32_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) != 0) continue;
    const std::size_t at = line.find_first_not_of(" \t", 6);
    std::uint32_t mask = 0;
    if (at != std::string::npos &&
        std::from_chars(line.data() + at, line.data() + line.size(), mask, 8).ec == std::errc())
      return mask;
  }
  return 022;
}

std::optional<std::uint32_t> ParseOctal(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0777) return std::nullopt;
  return value;
}

// The clusters a chain walk has taken, kept as intervals so that a long
// contiguous chain costs one entry.
class ClusterSet {
 public:
  // False when cluster was there already.
  bool Insert(std::uint32_t cluster) {
    auto next = intervals_.upper_bound(cluster);  // first interval starting after cluster
    if (next != intervals_.begin()) {
      auto previous = std::prev(next);
      if (cluster < previous->second) return false;
      if (cluster == previous->second) {
        previous->second = cluster + std::uint64_t{1};
        if (next != intervals_.end() && next->first == previous->second) {
          previous->second = next->second;
          intervals_.erase(next);
        }
        return true;
      }
    }
    if (next != intervals_.end() && next->first == cluster + std::uint64_t{1}) {
      const std::uint64_t end = next->second;
      intervals_.erase(next);
      intervals_.emplace(cluster, end);
      return true;
    }
    intervals_.emplace(cluster, cluster + std::uint64_t{1});
    return true;
  }

 private:
  std::map<std::uint32_t, std::uint64_t> intervals_;  // start -> end (exclusive)
};

}  // namespace

ExfatMountOptions ParseExfatOptions(std::string_view text) {
  ExfatMountOptions options;
  std::optional<std::uint32_t> umask, dmask, fmask;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    if (equals == std::string_view::npos) {
      if (name == "ro") options.readOnly = true;
      if (name == "noatime") options.noAtime = true;
      continue;
    }
    const std::optional<std::uint32_t> mask = ParseOctal(value);
    if (!mask) continue;
    if (name == "umask") umask = mask;
    if (name == "dmask") dmask = mask;
    if (name == "fmask") fmask = mask;
  }
  options.umask = umask ? *umask : ProcessUmask();
  options.dmask = dmask ? *dmask : options.umask;
  options.fmask = fmask ? *fmask : options.umask;
  return options;
}

// ---- mount ----

int ExfatVolume::Mount(IStorageDev& device, std::uint64_t firstSector, std::string_view options) {
  Unmount();
  try {
    device_ = &device;
    deviceSectors_ = device.GetSectorCount();
    firstSector_ = firstSector;
    options_ = ParseExfatOptions(options);
    const int result = MountChecked(firstSector);
    if (result != kExfatOk) Unmount();
    return result;
  } catch (const std::bad_alloc&) {
    Unmount();
    return kExfatNoMemory;
  }
}

void ExfatVolume::Unmount() {
  device_ = nullptr;
  deviceSectors_ = 0;
  firstSector_ = 0;
  boot_ = ExfatBootSector();
  bootSector_ = {};
  clusterBuffer_ = {};
  fatFirstSector_ = 0;
  heapFirstSector_ = 0;
  bitmap_ = {};
  upcase_ = {};
  label_.clear();
  options_ = ExfatMountOptions();
  root_.reset();
  fatCache_ = {};
  fatCacheValid_ = false;
}

namespace {

// Reads count sectors at sector, refusing what lies past a known device end.
bool ReadDevice(IStorageDev& device, std::uint64_t deviceSectors, std::uint64_t sector, std::uint64_t count,
                std::uint8_t* into) {
  const auto end = CheckedAdd(sector, count);
  if (!end || (deviceSectors != 0 && *end > deviceSectors)) return false;
  return device.ReadSectors(into, sector, count);
}

}  // namespace

int ExfatVolume::MountChecked(std::uint64_t firstSector) {
  bootSector_.assign(kSectorSize, 0);
  if (!ReadDevice(*device_, deviceSectors_, firstSector, 1, bootSector_.data())) return kExfatIoError;
  if (CheckExfatBootSector(ByteView(bootSector_.data(), bootSector_.size()), &boot_) != ExfatBootCheck::kOk)
    return kExfatIoError;

  // The boot region: 11 checksummed sectors and the checksum sector.
  const std::uint32_t perSector = boot_.DeviceSectorsPerSector();
  std::vector<std::uint8_t> region(std::size_t{boot_.BytesPerSector()} * kBootRegionSectors);
  if (!ReadDevice(*device_, deviceSectors_, firstSector, std::uint64_t{perSector} * kBootRegionSectors, region.data()))
    return kExfatIoError;
  if (!VerifyExfatBootRegion(ByteView(region.data(), region.size()), boot_.BytesPerSector())) return kExfatIoError;

  const auto fatStart = CheckedAdd(firstSector, std::uint64_t{boot_.fatOffset} * perSector);
  const auto heapStart = CheckedAdd(firstSector, std::uint64_t{boot_.clusterHeapOffset} * perSector);
  if (!fatStart || !heapStart) return kExfatIoError;
  fatFirstSector_ = *fatStart;
  heapFirstSector_ = *heapStart;
  clusterBuffer_.assign(boot_.ClusterSize(), 0);
  if (!IsHeapCluster(boot_.rootCluster)) return kExfatIoError;

  // The root's length is its chain's.
  root_ = std::make_unique<ExfatNode>();
  root_->firstCluster = boot_.rootCluster;
  root_->attributes = kAttributeDirectory;
  std::uint64_t clusters = 0;
  WalkChain(boot_.rootCluster, kMaxDirectoryBytes / boot_.ClusterSize(), [&clusters](std::uint32_t) {
    ++clusters;
    return true;
  });
  root_->dataLength = clusters * boot_.ClusterSize();

  ExfatDirectoryContent content;
  const int result = ReadDirectoryClusters(*root_, true, {}, content);
  if (result != kExfatOk) return result;
  if (content.badVolumeEntry) return kExfatIoError;
  if (!content.bitmaps.empty()) {
    const int read = ReadTable(content.bitmaps.front(), bitmap_);
    if (read != kExfatOk) return read;
  }
  if (content.upcase) {
    const int read = ReadTable(*content.upcase, upcase_);
    if (read != kExfatOk) return read;
  }
  if (content.label) label_ = *content.label;
  for (auto& node : content.nodes) node->parent = root_.get();
  root_->children = std::move(content.nodes);
  root_->contentsRead = true;
  return kExfatOk;
}

int ExfatVolume::ReadTable(const ExfatTableEntry& table, std::vector<std::uint8_t>& into) {
  const std::uint64_t clusterSize = boot_.ClusterSize();
  // A table never holds more than the heap.
  if (table.dataLength > std::uint64_t{boot_.clusterCount} * clusterSize) return kExfatIoError;
  const std::uint64_t needed = (table.dataLength + clusterSize - 1) / clusterSize;
  into.clear();
  bool failed = false;
  std::uint64_t taken = 0;
  WalkChain(table.firstCluster, needed, [&](std::uint32_t cluster) {
    if (!ReadCluster(cluster, clusterBuffer_.data())) {
      failed = true;
      return false;
    }
    const std::uint64_t left = table.dataLength - taken * clusterSize;
    const auto piece = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(left, clusterSize));
    into.insert(into.end(), clusterBuffer_.begin(), clusterBuffer_.begin() + piece);
    ++taken;
    return true;
  });
  if (failed || taken < needed) {
    into.clear();
    return kExfatIoError;
  }
  return kExfatOk;
}

// ---- clusters and the FAT ----

bool ExfatVolume::IsClusterAllocated(std::uint32_t cluster) const {
  if (!IsHeapCluster(cluster)) return false;
  const std::uint64_t bit = cluster - std::uint64_t{kFirstDataCluster};
  if (bit / 8 >= bitmap_.size()) return false;
  return (bitmap_[bit / 8] >> (bit % 8)) & 1;
}

bool ExfatVolume::ClusterStartsOnDevice(std::uint64_t cluster) const {
  if (cluster < kFirstDataCluster) return false;
  if (deviceSectors_ == 0) return true;
  const auto offset = CheckedMul(cluster - kFirstDataCluster, SectorsPerCluster());
  const auto sector = offset ? CheckedAdd(heapFirstSector_, *offset) : std::nullopt;
  return sector && *sector < deviceSectors_;
}

bool ExfatVolume::ReadCluster(std::uint32_t cluster, std::uint8_t* into) {
  if (!IsHeapCluster(cluster)) return false;
  const auto offset = CheckedMul(cluster - std::uint64_t{kFirstDataCluster}, SectorsPerCluster());
  const auto sector = offset ? CheckedAdd(heapFirstSector_, *offset) : std::nullopt;
  return sector && ReadDevice(*device_, deviceSectors_, *sector, SectorsPerCluster(), into);
}

std::uint32_t ExfatVolume::NextCluster(std::uint32_t cluster) {
  const std::optional<std::uint32_t> next = FatEntry(cluster);
  if (!next || *next == kBadCluster || *next == kEndOfChain || !IsHeapCluster(*next)) return 0;
  return *next;
}

std::optional<std::uint32_t> ExfatVolume::FatEntry(std::uint32_t cluster) {
  if (!device_ || !IsHeapCluster(cluster)) return std::nullopt;
  const std::uint64_t byte = std::uint64_t{cluster} * 4;
  const auto sector = CheckedAdd(fatFirstSector_, byte / kSectorSize);
  if (!sector) return 0;
  if (!fatCacheValid_ || *sector < fatCacheSector_ || *sector >= fatCacheSector_ + kFatCacheSectors) {
    fatCache_.assign(kFatCacheSectors * kSectorSize, 0);
    fatCacheSector_ = *sector;
    fatCacheValid_ = true;
    // When the whole piece cannot be read, each sector is read alone, so
    // that one unreadable sector costs only the chains that pass through
    // it (an unreadable sector, or one past the device, ends them).
    if (ReadDevice(*device_, deviceSectors_, *sector, kFatCacheSectors, fatCache_.data())) {
      fatCacheReadable_.set();
    } else {
      fatCacheReadable_.reset();
      for (std::uint64_t i = 0; i < kFatCacheSectors; ++i) {
        const auto s = CheckedAdd(*sector, i);
        std::uint8_t* into = fatCache_.data() + i * kSectorSize;
        if (s && ReadDevice(*device_, deviceSectors_, *s, 1, into))
          fatCacheReadable_.set(i);
        else
          std::memset(into, 0, kSectorSize);
      }
    }
  }
  if (!fatCacheReadable_.test(static_cast<std::size_t>(*sector - fatCacheSector_))) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>((*sector - fatCacheSector_) * kSectorSize + byte % kSectorSize);
  return ByteView(fatCache_.data(), fatCache_.size()).le32(at);
}

void ExfatVolume::WalkChain(std::uint32_t first, std::uint64_t maxClusters,
                            const std::function<bool(std::uint32_t)>& visit) {
  ClusterSet taken;
  std::uint32_t cluster = first;
  for (std::uint64_t n = 0; n < maxClusters && IsHeapCluster(cluster); ++n) {
    if (!taken.Insert(cluster) || !visit(cluster)) return;
    cluster = NextCluster(cluster);
  }
}

// ---- directories ----

int ExfatVolume::ReadDirectoryClusters(ExfatNode& node, bool isRoot, const Poll& poll, ExfatDirectoryContent& out) {
  ExfatDirectoryParser::Settings settings;
  settings.clusterSize = boot_.ClusterSize();
  settings.clusterCount = boot_.clusterCount;
  settings.directoryDeleted = node.deleted;
  settings.volumeEntries = isRoot;
  settings.liveFiles = keepLiveFiles_;
  ExfatDirectoryParser parser(settings);

  const std::uint64_t clusterSize = boot_.ClusterSize();
  const std::uint64_t length = std::min(node.dataLength, kMaxDirectoryBytes);
  const std::uint64_t clusters = (length + clusterSize - 1) / clusterSize;
  int result = kExfatOk;
  auto visit = [&](std::uint32_t cluster) {
    if (poll && !poll()) {
      result = kExfatCancelled;
      return false;
    }
    if (!ReadCluster(cluster, clusterBuffer_.data())) {
      result = kExfatIoError;
      return false;
    }
    parser.FeedEntries(ByteView(clusterBuffer_.data(), clusterBuffer_.size()));
    return true;
  };
  if (node.noFatChain) {
    for (std::uint64_t n = 0; n < clusters && IsHeapCluster(node.firstCluster + n); ++n)
      if (!visit(static_cast<std::uint32_t>(node.firstCluster + n))) break;
  } else {
    WalkChain(node.firstCluster, clusters, visit);
  }
  if (result != kExfatOk) return result;
  out = parser.Finish();
  return kExfatOk;
}

int ExfatVolume::ReadDirectory(ExfatNode& node, const Poll& poll) {
  node.children.clear();
  node.contentsRead = false;
  if (!device_) return kExfatIoError;
  try {
    ExfatDirectoryContent content;
    const int result = ReadDirectoryClusters(node, false, poll, content);
    if (result != kExfatOk) return result;
    for (auto& child : content.nodes) child->parent = &node;
    node.children = std::move(content.nodes);
    node.contentsRead = true;
    return kExfatOk;
  } catch (const std::bad_alloc&) {
    node.children.clear();
    return kExfatNoMemory;
  }
}

bool ProbeExFatVolume(IStorageDev& device, std::uint64_t firstSector, ExfatVolumeInfo& info) {
  info = ExfatVolumeInfo();
  ExfatVolume volume;
  if (volume.Mount(device, firstSector) != kExfatOk) return false;
  info.label = volume.Label();
  info.volumeLength = volume.VolumeLength();
  info.sectorCount = CheckedMul(volume.VolumeLength(), volume.Boot().DeviceSectorsPerSector()).value_or(UINT64_MAX);
  return true;
}

}  // namespace tarnwick
