#include "results/PhotoTakenTimes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/ByteView.h"
#include "raw/FileTypeRegistry.h"
#include "raw/TakenTime.h"
#include "recovery/FileRangeReader.h"
#include "results/ResultTree.h"
#include "scan/DataRunList.h"
#include "scan/FileProperties.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

struct Photo {
  std::uint64_t sector = 0;    // where its data begins on the device, to read in device order
  std::uint64_t firstRun = 0;  // bytes that lie at sector one after another (0: read through its extents)
  CFileNode* node = nullptr;
  CFilePropertiesBase* properties = nullptr;
};

bool IsPhotoName(std::u16string_view name) {
  const FileTypeEntry* entry = FindFileTypeOfName(name);
  return entry != nullptr && (IsPhotoType(entry->type) || IsFilmType(entry->type));
}

bool IsFilmName(std::u16string_view name) {
  const FileTypeEntry* entry = FindFileTypeOfName(name);
  return entry != nullptr && IsFilmType(entry->type);
}

// A film's creation date, read through its extents wherever its moov lies.
std::optional<FileTime> FilmTime(const Photo& photo, IStorageDev& device) {
  FileRangeReader reader(device, *photo.node, nullptr, kFilmTimeBudgetBytes);
  if (!reader.IsOpen() || reader.Size() == 0) return std::nullopt;
  const RawReadAt read = [&reader](std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
    out.resize(length);
    const std::int64_t n = reader.Read(offset, out.data(), length);
    if (n < 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
  };
  return ReadFilmTime(read, reader.Size());
}

// Where a photo's first byte lies on the device; nothing when its extents
// are unknown or start nowhere.
std::optional<Photo> Locate(CFileNode& node, CFilePropertiesBase& p) {
  const IDataRunList* runs = p.GetDataRunList();
  if (runs == nullptr || runs->Runs().empty()) return std::nullopt;
  const DataRun& first = runs->Runs().front();
  if (runs->IsResident()) {
    if (first.start < 0) return std::nullopt;
    return Photo{static_cast<std::uint64_t>(first.start), 0, &node, &p};
  }
  const std::optional<std::uint64_t> sector = FirstDataSectorOf(node);
  std::uint64_t partitionStart = 0;
  int spc = 0;
  if (!sector || !node.GetPartitionLocation(partitionStart, spc)) return std::nullopt;
  const auto bytes = CheckedMul(static_cast<std::uint64_t>(first.length), std::uint64_t{kSectorSize} * spc);
  const bool plain = (p.GetAttributes() & kAttrCompressed) == 0;
  return Photo{*sector, plain && bytes ? *bytes : 0, &node, &p};
}

// The capture time in the first bytes of a photo whose first run holds
// them, read straight from the device; nothing when they cannot be read.
std::optional<FileTime> TakenInFirstSectors(const Photo& photo, IStorageDev& device,
                                            std::vector<std::uint8_t>& buffer) {
  const std::uint64_t size = static_cast<std::uint64_t>(photo.properties->GetSize());
  const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTakenTimeFirstBytes));
  const std::size_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
  if (photo.firstRun < sectors * kSectorSize) return std::nullopt;
  buffer.resize(sectors * kSectorSize);
  if (!device.ReadSectors(buffer.data(), photo.sector, sectors)) return std::nullopt;
  return ReadTakenTime(ByteView(buffer.data(), bytes));
}

std::vector<Photo> PhotosWithoutTime(CFileNode* root) {
  std::vector<Photo> photos;
  ForEachFile(root, [&](CFileNode& c, CFilePropertiesBase& p) {
    if (p.GetTakenTime() != 0 || p.GetSize() <= 0 || (p.GetStatus() & kStatusCarved) != 0) return;
    if (!IsPhotoName(p.GetNameView())) return;
    if (const std::optional<Photo> photo = Locate(c, p)) photos.push_back(*photo);
  });
  std::stable_sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) { return a.sector < b.sector; });
  return photos;
}

}  // namespace

std::size_t ReadTakenTimesOfPhotos(CFileNode* root, IStorageDev& device, IDIRBuildCallback* callback) {
  if (root == nullptr) return 0;
  std::size_t read = 0;
  std::vector<std::uint8_t> head;
  for (const Photo& photo : PhotosWithoutTime(root)) {
    if (callback != nullptr && callback->PollCancel() == kBuildCancelled) break;
    if (IsFilmName(photo.properties->GetNameView())) {
      if (const std::optional<FileTime> t = FilmTime(photo, device)) {
        photo.properties->SetTakenTime(*t);
        ++read;
      }
      continue;
    }
    // Cameras write the time within the first 2 KiB: a few sectors are read
    // first, the whole window only when they do not hold it.
    const std::optional<FileTime> early = TakenInFirstSectors(photo, device, head);
    if (early && (*early != 0 || photo.properties->GetSize() <= static_cast<std::int64_t>(kTakenTimeFirstBytes) ||
                  TakenTimeBytesNeeded(ByteView(head.data(), kTakenTimeFirstBytes)) == std::optional<std::size_t>(0))) {
      photo.properties->SetTakenTime(*early);
      ++read;
      continue;
    }
    FileRangeReader reader(device, *photo.node, nullptr, kTakenTimeHeadBytes);
    if (!reader.IsOpen() || reader.Size() == 0) continue;
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(reader.Size(), kTakenTimeHeadBytes)));
    const std::int64_t n = reader.Read(0, head.data(), head.size());
    if (n <= 0) continue;
    photo.properties->SetTakenTime(ReadTakenTime(ByteView(head.data(), static_cast<std::size_t>(n))));
    ++read;
  }
  return read;
}

}  // namespace tarnwick
