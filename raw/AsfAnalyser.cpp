#include <array>
#include <cstdint>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// An ASF object: 16-byte identifier, 64-bit size counting the 24-byte header,
// body. A file is the header object, the data object and index objects.
using Guid = std::array<std::uint8_t, 16>;
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kSimpleIndexObject = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                     0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
constexpr std::size_t kObjectSizeOffset = 16;
constexpr std::size_t kObjectHeaderBytes = 24;

}  // namespace

void FileASFAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {kHeaderObject.begin(), kHeaderObject.end()});
}

bool FileASFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kHeaderObject)) return false;
  record.type = kAsfType;
  record.size = 0;
  return true;
}

bool FileASFAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  // The objects' sizes decide the length; an object that runs past the end
  // of the device is cut there.
  std::uint64_t position = 0;
  const Guid* expected[] = {&kHeaderObject, &kDataObject, &kSimpleIndexObject};
  for (const Guid* id : expected) {
    const ByteView header = reader.At(position, kObjectHeaderBytes);
    if (header.empty()) return false;
    if (!header.Equals(0, *id)) {
      if (id == &kSimpleIndexObject) break;  // a file without an index
      return false;
    }
    const std::optional<std::uint64_t> end = CheckedAdd(position, *header.le64(kObjectSizeOffset));
    position = end ? *end : UINT64_MAX;
    if (reader.At(position - 1, 1).empty() && position > reader.BytesToDeviceEnd()) {
      position = reader.BytesToDeviceEnd();
      break;
    }
  }
  record.size = position;
  return true;
}

}  // namespace tarnwick
