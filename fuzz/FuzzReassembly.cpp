// The jpeg_reassembly target: the input is a device in the compact form of
// ImageDev. Every sector that begins FF D8 FF is a carved JPEG whose run
// reaches one sector over the next one's start (every fourth is not sized),
// so that every one is a suspect; the cluster grid and the structures it
// reserves come from the device's boot sectors and partition tables. The
// pieces found must lie on the device, not overlap, not take a reserved
// run, number at most eight and hold the size.
// The jpeg_listed_reassembly target: the same starts put together as
// photos a folder lists, each sized to the next start (less 100 bytes):
// the same rules, and their pieces must sum to exactly the sectors of
// that size.
#include <algorithm>
#include <memory>
#include <vector>

#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzTargets.h"
#include "raw/JpegAnalyser.h"
#include "flows/CarvingGrid.h"
#include "raw/JpegReassembly.h"

namespace tarnwick::fuzz {

namespace {

// Small enough that a device is searched cluster by cluster quickly.
constexpr std::uint64_t kMaxReassemblySectors = std::uint64_t{1} << 14;

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The sectors that begin FF D8 FF.
std::vector<std::uint64_t> JpegStarts(ImageDev& device) {
  std::vector<std::uint8_t> sector(kSectorSize);
  std::vector<std::uint64_t> starts;
  for (std::uint64_t s = 0; s < device.GetSectorCount(); ++s)
    if (device.ReadSectors(sector.data(), s, 1) && sector[0] == 0xFF && sector[1] == 0xD8 && sector[2] == 0xFF)
      starts.push_back(s);
  return starts;
}

// Traps unless pieces lie on the device outside the reserved runs, number
// 2 to 8 and hold length bytes; adds them to taken. Their bytes.
std::uint64_t CheckPieces(const std::vector<CRawFileInfo::Piece>& pieces, std::uint64_t length, std::uint64_t sectors,
                          const Runs& reserved, Runs& taken) {
  if (pieces.size() < 2 || pieces.size() > kMaxJpegPieces) __builtin_trap();
  std::uint64_t bytes = 0;
  for (const CRawFileInfo::Piece& p : pieces) {
    if (p.sectors == 0 || p.startSector >= sectors || p.sectors > sectors - p.startSector) __builtin_trap();
    for (const auto& [first, end] : reserved)
      if (p.startSector < end && first < p.startSector + p.sectors) __builtin_trap();
    bytes += p.sectors * kSectorSize;
    taken.push_back({p.startSector, p.startSector + p.sectors});
  }
  if (bytes < length || length == 0) __builtin_trap();
  return bytes;
}

// Traps when two of taken overlap.
void NoOverlap(Runs& taken) {
  std::sort(taken.begin(), taken.end());
  for (std::size_t i = 1; i < taken.size(); ++i)
    if (taken[i].first < taken[i - 1].second) __builtin_trap();
}

}  // namespace

void FuzzJpegReassembly(const std::uint8_t* data, std::size_t size) {
  ImageDev device(data, size, kMaxReassemblySectors);
  const std::uint64_t sectors = device.GetSectorCount();
  RawFileSet files;
  const std::vector<std::uint64_t> starts = JpegStarts(device);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    auto record = std::make_unique<CRawFileInfo>();
    record->startSector = starts[i];
    record->type = kJpegType;
    const std::uint64_t next = i + 1 < starts.size() ? starts[i + 1] : sectors;
    record->size = i % 4 == 3 ? 0 : (next + 1 - starts[i]) * kSectorSize;
    files.insert(std::move(record));
  }
  const ClusterGrid grid = CarvingGrid(device, nullptr);
  if (grid.sectorsPerCluster == 0) __builtin_trap();
  const ReassemblyCounts counts = ReassembleFragmentedJpegs(device, files, grid);
  if (counts.reassembled > counts.suspects) __builtin_trap();
  Runs taken;
  for (const auto& f : files)
    if (!f->pieces.empty()) CheckPieces(f->pieces, f->size, sectors, grid.reserved, taken);
  NoOverlap(taken);
}

void FuzzJpegListedReassembly(const std::uint8_t* data, std::size_t size) {
  ImageDev device(data, size, kMaxReassemblySectors);
  const std::uint64_t sectors = device.GetSectorCount();
  const std::vector<std::uint64_t> starts = JpegStarts(device);
  const ClusterGrid grid = CarvingGrid(device, nullptr);
  if (grid.sectorsPerCluster == 0) __builtin_trap();
  std::vector<ListedJpeg> listed;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint64_t next = i + 1 < starts.size() ? starts[i + 1] : sectors;
    listed.push_back({starts[i], (next + 1 - starts[i]) * kSectorSize - 100, next, {}});
  }
  ClaimedRuns claims;
  for (const auto& [first, end] : grid.reserved) claims.Add(first, end);
  const ReassemblyCounts counts = ReassembleListedJpegs(device, listed, claims, grid);
  if (counts.reassembled > counts.suspects) __builtin_trap();
  Runs taken;
  for (const ListedJpeg& photo : listed) {
    if (photo.pieces.empty()) continue;
    const std::uint64_t bytes = CheckPieces(photo.pieces, photo.size, sectors, grid.reserved, taken);
    if (bytes != (photo.size + kSectorSize - 1) / kSectorSize * kSectorSize) __builtin_trap();
  }
  NoOverlap(taken);
}

}  // namespace tarnwick::fuzz
