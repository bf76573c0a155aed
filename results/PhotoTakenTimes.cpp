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
#include "scan/DataRunList.h"
#include "scan/FileProperties.h"

namespace tarnwick {

namespace {

struct Photo {
  std::uint64_t sector = 0;  // where its data begins on the device, to read in device order
  CFileNode* node = nullptr;
  CFilePropertiesBase* properties = nullptr;
};

bool IsPhotoName(std::u16string_view name) {
  const FileTypeEntry* entry = FindFileTypeOfName(name);
  return entry != nullptr && IsPhotoType(entry->type);
}

// The device sector of a file's first byte; nothing when its extents are
// unknown or start nowhere.
std::optional<std::uint64_t> FirstSector(const CFileNode& node, const IDataRunList& runs) {
  if (runs.Runs().empty()) return std::nullopt;
  const DataRun& first = runs.Runs().front();
  if (first.start < 0 || first.length <= 0) return std::nullopt;
  if (runs.IsResident()) return static_cast<std::uint64_t>(first.start);
  std::uint64_t partitionStart = 0;
  int spc = 0;
  if (!node.GetPartitionLocation(partitionStart, spc) || spc <= 0) return std::nullopt;
  const auto offset = CheckedMul(static_cast<std::uint64_t>(first.start), static_cast<std::uint64_t>(spc));
  return offset ? CheckedAdd(partitionStart, *offset) : std::nullopt;
}

std::vector<Photo> PhotosWithoutTime(CFileNode* root) {
  std::vector<Photo> photos;
  std::vector<CFileNode*> pending{root};
  while (!pending.empty()) {
    CFileNode* node = pending.back();
    pending.pop_back();
    for (CFileNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
      if (c->firstChild != nullptr) pending.push_back(c);
      auto* p = dynamic_cast<CFilePropertiesBase*>(c->properties);
      if (p == nullptr || p->IsDirectory() || p->GetTakenTime() != 0 || p->GetSize() <= 0) continue;
      if ((p->GetStatus() & kStatusCarved) != 0 || !IsPhotoName(p->GetNameView())) continue;
      const IDataRunList* runs = p->GetDataRunList();
      if (runs == nullptr) continue;
      if (const std::optional<std::uint64_t> sector = FirstSector(*c, *runs)) photos.push_back({*sector, c, p});
    }
  }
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
    FileRangeReader reader(device, *photo.node, nullptr, kTakenTimeHeadBytes);
    if (!reader.IsOpen() || reader.Size() == 0) continue;
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(reader.Size(), kTakenTimeHeadBytes)));
    const std::int64_t n = reader.Read(0, head.data(), head.size());
    if (n <= 0) continue;
    ++read;
    photo.properties->SetTakenTime(ReadTakenTime(ByteView(head.data(), static_cast<std::size_t>(n))));
  }
  return read;
}

}  // namespace tarnwick
