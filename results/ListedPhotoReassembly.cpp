#include "results/ListedPhotoReassembly.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "fat/FatFileProperties.h"
#include "platform/Log.h"
#include "raw/FileTypeRegistry.h"
#include "raw/JpegAnalyser.h"
#include "raw/JpegReassembly.h"
#include "scan/DataRunList.h"
#include "scan/FileProperties.h"
#include "scan/FileSystemType.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kFirstCluster = 2;  // FAT runs count from cluster 2

std::uint64_t SectorsOf(std::uint64_t bytes) { return bytes / kSectorBytes + (bytes % kSectorBytes != 0 ? 1 : 0); }

bool IsJpegName(std::u16string_view name) {
  const FileTypeEntry* entry = FindFileTypeOfName(name);
  return entry != nullptr && entry->type == kJpegType;
}

// A listed file and where its runs lie on the device.
struct Listed {
  CFATFileProperties* properties = nullptr;
  std::uint64_t start = 0;  // its first sector
  bool guessed = false;     // its data is one run taken from its first cluster
  bool jpeg = false;
};

class TreeWalk {
 public:
  TreeWalk(const ClusterGrid& grid, std::uint64_t deviceSectors, bool exfat)
      : grid_(grid), deviceSectors_(deviceSectors), exfat_(exfat) {}

  // Sector of cluster run start (counted from cluster 2); nothing when it
  // lies off the device.
  std::optional<std::uint64_t> SectorOf(std::int64_t run) const {
    if (run < 0) return std::nullopt;
    const auto cluster = static_cast<std::uint64_t>(run);
    if (cluster > (deviceSectors_ - grid_.firstSector) / grid_.sectorsPerCluster) return std::nullopt;
    const std::uint64_t sector = grid_.firstSector + cluster * grid_.sectorsPerCluster;
    return sector < deviceSectors_ ? std::optional<std::uint64_t>(sector) : std::nullopt;
  }

  void Walk(CFileNode* root) {
    std::vector<CFileNode*> pending{root};
    while (!pending.empty()) {
      CFileNode* node = pending.back();
      pending.pop_back();
      for (CFileNode* child = node->firstChild; child != nullptr; child = child->nextSibling) pending.push_back(child);
      if (node == root) continue;
      auto* p = dynamic_cast<CFATFileProperties*>(node->properties);
      if (p == nullptr || Deleted(node, p)) continue;
      if (p->IsDirectory()) {
        // A folder's first cluster holds its entries.
        if (auto s = SectorOf(static_cast<std::int64_t>(p->GetFirstCluster()) - kFirstCluster))
          claims.Add(*s, *s + grid_.sectorsPerCluster);
        continue;
      }
      const IDataRunList* runs = p->GetDataRunList();
      if (runs == nullptr || runs->Runs().empty() || p->GetSize() <= 0) continue;
      const auto start = SectorOf(runs->Runs().front().start);
      if (!start) continue;
      Listed file{p, *start, false, IsJpegName(p->GetNameView())};
      // FAT: a single run may be the guess of a formatted volume, several
      // runs follow a chain. exFAT marks its guesses.
      file.guessed = runs->Runs().size() == 1 && (!exfat_ || (p->GetStatus() & kStatusAssumedData) != 0);
      if (!file.guessed) {
        for (const DataRun& r : runs->Runs()) {
          const auto s = SectorOf(r.start);
          if (!s || r.length <= 0) continue;
          const std::uint64_t clusters = std::min(static_cast<std::uint64_t>(r.length), deviceSectors_ / grid_.sectorsPerCluster);
          claims.Add(*s, std::min(deviceSectors_, *s + clusters * grid_.sectorsPerCluster));
        }
      } else if (!file.jpeg) {
        // A guessed run of another type claims only its first cluster: the
        // rest may be a photo's piece.
        claims.Add(*start, *start + grid_.sectorsPerCluster);
      }
      starts.push_back(*start);
      if (file.guessed && file.jpeg) photos.push_back(file);
    }
    std::sort(starts.begin(), starts.end());
  }

  // A deleted file's clusters may hold other files now. A FAT file below a
  // lost or made-up folder says deleted too, though its entry is in use.
  bool Deleted(const CFileNode* node, const CFATFileProperties* p) const {
    if (exfat_) return (p->GetStatus() & kStatusDeleted) != 0;
    for (; node != nullptr; node = node->parent) {
      p = dynamic_cast<const CFATFileProperties*>(node->properties);
      if (p == nullptr) return false;
      if (p->EntryFree()) return true;
    }
    return false;
  }

  // The first listed start after sector.
  std::uint64_t NextStart(std::uint64_t sector) const {
    const auto it = std::upper_bound(starts.begin(), starts.end(), sector);
    return it == starts.end() ? kNone : *it;
  }

  ClaimedRuns claims;
  std::vector<std::uint64_t> starts;  // first sectors of the listed files, sorted
  std::vector<Listed> photos;         // JPEGs whose data is a guessed run

 private:
  const ClusterGrid& grid_;
  std::uint64_t deviceSectors_;
  bool exfat_;
};

// Whether the photo's guessed run ends in an end marker where its size
// says (padding of 00 or FF bytes after it allowed).
bool EndsInEndMarker(IStorageDev& device, std::uint64_t start, std::uint64_t size) {
  const std::uint64_t last = start + SectorsOf(size);
  const std::uint64_t first = last >= start + 2 ? last - 2 : start;
  std::vector<std::uint8_t> bytes((last - first) * kSectorBytes);
  if (bytes.empty() || !device.ReadSectors(bytes.data(), first, last - first)) return false;
  std::size_t end = static_cast<std::size_t>(size - (first - start) * kSectorBytes);
  end = std::min(end, bytes.size());
  while (end > 2 && (bytes[end - 1] == 0x00 || (bytes[end - 1] == 0xFF && bytes[end - 2] == 0xFF))) --end;
  return end >= 2 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

}  // namespace

std::size_t ReassembleListedPhotos(CFileNode* tree, IStorageDev& device, const RawFileSet& rawFiles,
                                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>& reserved) {
  if (tree == nullptr) return 0;
  const int type = tree->GetFileSystemType();
  if (type != kFsFat12 && type != kFsFat16 && type != kFsFat32 && type != kFsExFat) return 0;
  std::uint64_t dataStart = 0;
  int spc = 0;
  if (!tree->GetPartitionLocation(dataStart, spc) || spc <= 0) return 0;
  const std::uint64_t deviceSectors = device.GetSectorCount();
  if (dataStart >= deviceSectors) return 0;
  const ClusterGrid grid{dataStart, static_cast<std::uint64_t>(spc)};
  TreeWalk walk(grid, deviceSectors, type == kFsExFat);
  walk.Walk(tree);
  if (walk.photos.empty()) return 0;

  // The suspects: a guessed run that reaches over another listed file's
  // start or past the device's end, or that does not end in an end marker.
  std::vector<ListedJpeg> suspects;
  std::vector<CFATFileProperties*> owners;
  for (const Listed& photo : walk.photos) {
    const auto size = static_cast<std::uint64_t>(photo.properties->GetSize());
    const std::uint64_t end = photo.start + SectorsOf(size);
    const std::uint64_t next = walk.NextStart(photo.start);
    if (end <= next && end <= deviceSectors && EndsInEndMarker(device, photo.start, size)) {
      walk.claims.Add(photo.start, end);
      continue;
    }
    suspects.push_back({photo.start, size, next, {}});
    owners.push_back(photo.properties);
  }
  if (suspects.empty()) return 0;

  // The structures of the file system that a format writes.
  for (const auto& [first, end] : reserved) walk.claims.Add(first, end);
  // Carved files no listed file starts claim their runs up to the next start.
  for (auto it = rawFiles.begin(); it != rawFiles.end(); ++it) {
    const CRawFileInfo& f = **it;
    if (std::binary_search(walk.starts.begin(), walk.starts.end(), f.startSector)) continue;
    const auto after = std::next(it);
    const std::uint64_t nextRaw = after == rawFiles.end() ? kNone : (*after)->startSector;
    const std::uint64_t next = std::min(nextRaw, walk.NextStart(f.startSector));
    const std::uint64_t sectors = std::max<std::uint64_t>(1, SectorsOf(f.size));
    walk.claims.Add(f.startSector, std::min(f.startSector + sectors, next));
  }

  ReassembleListedJpegs(device, suspects, walk.claims, grid);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < suspects.size(); ++i) {
    const ListedJpeg& photo = suspects[i];
    if (photo.pieces.size() < 2) continue;
    FatRunCollector runs;
    bool onGrid = true;
    for (const CRawFileInfo::Piece& piece : photo.pieces) {
      if (piece.startSector < dataStart || (piece.startSector - dataStart) % grid.sectorsPerCluster != 0) {
        onGrid = false;
        break;
      }
      const std::uint64_t clusters = (piece.sectors + grid.sectorsPerCluster - 1) / grid.sectorsPerCluster;
      runs.Add(static_cast<std::int64_t>((piece.startSector - dataStart) / grid.sectorsPerCluster),
               static_cast<std::int64_t>(clusters));
    }
    std::unique_ptr<CFATDataRunList> list = onGrid ? runs.Take() : nullptr;
    if (!list) continue;
    CFATFileProperties* p = owners[i];
    p->SetDataRuns(std::move(list));
    p->SetStatus(static_cast<std::uint8_t>(p->GetStatus() & ~kStatusAssumedData));
    p->SetPutTogether(true);
    ++changed;
  }
  WriteLog(2, "listed photos: %zu of %zu suspects put together", changed, suspects.size());
  return changed;
}

}  // namespace tarnwick
