// Fuzz target of the carving analysers: Match on a first sector, then
// Analyse over the device that holds the rest of the file.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/ByteView.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzTargets.h"
#include "raw/FileTypeRegistry.h"
#include "raw/HeifLayout.h"
#include "raw/RawAnalyser.h"
#include "raw/RawPreview.h"
#include "raw/TakenTime.h"
#include "raw/RawSearchController.h"
#include "scan/RawFileInfo.h"

namespace tarnwick::fuzz {

namespace {

// Every analyser there is, and a controller over them (the TIFF family asks
// it for the signatures of the other types while it matches).
struct Analysers {
  RawAnalyserList list;
  std::unique_ptr<CRAWSearchController> controller;
  Analysers() {
    for (const FileTypeEntry& entry : FileTypeRegistry()) MakeAnalysers(entry.type, list);
    controller = std::make_unique<CRAWSearchController>(&list);
    controller->BeginSearch();
  }
};

Analysers& AllAnalysers() {
  static Analysers analysers;
  return analysers;
}

bool MatchAndAnalyse(IRawFileAnalyser& analyser, ByteView sector, IStorageDev& device, CRAWSearchController& c) {
  CRawFileInfo record;
  if (!analyser.Match(sector, record, &c)) return false;
  record.analyser = &analyser;
  record.analyserType = static_cast<std::uint16_t>(analyser.GetType());
  if (record.size == 0) {
    try {
      analyser.Analyse(record, device);
    } catch (...) {
      // As in the raw scan: an analyser that gives up leaves the size at 0.
    }
  }
  // As in the raw scan: a photo's capture time is read from its start.
  CaptureTakenTime(record, device);
  return true;
}

}  // namespace

void FuzzRawAnalysers(const std::uint8_t* data, std::size_t size) {
  // Byte 0 picks the analyser: 0 offers the first sector to every analyser
  // in turn, as a scan does with a sector no signature keys, until one
  // accepts; n > 0 takes analyser n - 1 (modulo the count). The rest of the
  // input is the device, the file starting at its sector 0.
  if (size < 1) return;
  Analysers& all = AllAnalysers();
  BytesDev device(data + 1, size - 1);
  std::vector<std::uint8_t> first(kSectorSize, 0);
  if (device.GetSectorCount() > 0) device.ReadSectors(first.data(), 0, 1);
  const ByteView sector(first.data(), first.size());
  if (data[0] == 0) {
    for (const auto& analyser : all.list)
      if (MatchAndAnalyse(*analyser, sector, device, *all.controller)) break;
    return;
  }
  MatchAndAnalyse(*all.list[(data[0] - 1U) % all.list.size()], sector, device, *all.controller);
}

void FuzzRawPreviews(const std::uint8_t* data, std::size_t size) {
  const RawReadAt read = [data, size](std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
    if (offset > size) return false;
    const std::size_t n = std::min<std::size_t>(length, size - static_cast<std::size_t>(offset));
    out.assign(data + offset, data + offset + n);
    return true;
  };
  const RawPreviewList list = FindRawPreviews(read, size);
  // Every picture named lies inside the file.
  for (const RawPreview& p : list.pictures)
    if (p.offset > size || p.length > size - p.offset) __builtin_trap();
}

void FuzzHeifLayout(const std::uint8_t* data, std::size_t size) {
  const std::optional<HeifLayout> layout = FindHeifLayout(ByteView(data, size));
  if (!layout) return;
  // A full grid of tiles that cover the picture, whose data lie inside the
  // file and whose configurations exist.
  if (layout->tiles.size() != static_cast<std::size_t>(layout->rows) * layout->columns) __builtin_trap();
  if (static_cast<std::uint64_t>(layout->tileWidth) * layout->columns < layout->width ||
      static_cast<std::uint64_t>(layout->tileHeight) * layout->rows < layout->height)
    __builtin_trap();
  for (const HeifTile& t : layout->tiles) {
    if (t.config >= layout->configs.size() || t.extents.empty()) __builtin_trap();
    for (const HeifExtent& e : t.extents)
      if (e.offset > size || e.length > size - e.offset) __builtin_trap();
  }
}

}  // namespace tarnwick::fuzz
