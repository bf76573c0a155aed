#include "raw/OleAnalyser.h"

#include <array>
#include <cstring>
#include <optional>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// Compound file header (little-endian). Sectors are taken as 512 bytes;
// sector n lies at byte (n + 1) x 512, after the header.
constexpr std::uint8_t kOleMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint64_t kSector = 512;
constexpr std::size_t kFirstDirectorySector = 48;
constexpr std::size_t kFirstDifatSector = 68;
constexpr std::size_t kHeaderFatTable = 76;
constexpr std::size_t kHeaderFatEntries = 109;
constexpr std::size_t kDifatEntries = 127;  // the 128th entry links the next DIFAT sector
constexpr std::size_t kFatEntriesPerSector = 128;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Larger than this, a file whose directory cannot be read is not believed.
constexpr std::uint64_t kUntypedSizeLimit = 0xA00000;
// Visio drawings keep 1024 bytes past the sectors the FAT counts.
constexpr std::uint64_t kVisioExtra = 1024;

// Directory entries: 128 bytes, four per sector; the name is UTF-16 (32
// characters with its terminator), the class identifier at 80.
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kEntriesPerSector = kSector / kEntryBytes;
constexpr std::size_t kNameChars = 32;
constexpr std::size_t kClassId = 80;
constexpr std::size_t kClassIdBytes = 16;
// How many directory sectors past the first are looked at for the stream
// names of Word, Excel and PowerPoint when the first four entries named none.
constexpr int kDirectorySectorsSearched = 64;

std::optional<std::uint64_t> SectorOffset(std::uint64_t sector) {
  const auto bytes = CheckedMul(sector + 1, kSector);
  if (!bytes || *bytes > MaxRawFileSize()) return std::nullopt;
  return bytes;
}

// Whether entry i's name begins with ascii (which may hold control
// characters such as 01 or 05); whole: the name also ends there.
bool NameIs(const ByteView& directory, std::size_t i, const char* ascii, bool whole = true) {
  const std::size_t n = std::strlen(ascii);
  const std::size_t base = i * kEntryBytes;
  if (n > kNameChars) return false;
  for (std::size_t j = 0; j < n; ++j) {
    const auto c = directory.le16(base + 2 * j);
    if (!c || *c != static_cast<std::uint8_t>(ascii[j])) return false;
  }
  if (!whole || n == kNameChars) return true;
  const auto end = directory.le16(base + 2 * n);
  return end && *end == 0;
}

bool ClassIdIsZero(const ByteView& directory, std::size_t i) {
  const ByteView id = directory.Sub(i * kEntryBytes + kClassId, kClassIdBytes);
  if (id.empty()) return false;
  for (std::size_t j = 0; j < kClassIdBytes; ++j)
    if (*id.u8(j) != 0) return false;
  return true;
}

// The type the first four directory entries give; later rules win.
int TypeFromFirstEntries(const ByteView& d, bool& visio) {
  int type = kUnknownCompoundType;
  for (std::size_t i = 0; i < kEntriesPerSector; ++i)
    if (NameIs(d, i, "WordDocument")) type = kWordType;
  for (std::size_t i : {1, 2})
    if (NameIs(d, i, "Workbook") || NameIs(d, i, "Book")) type = kExcelType;
  for (std::size_t i : {1, 2, 3})
    if (NameIs(d, i, "PowerPoint Document")) type = kPowerPointType;
  if (NameIs(d, 1, "Pictures", false) || NameIs(d, 1, "PP40")) type = kPowerPointType;
  if (NameIs(d, 1, "Scene")) type = kMaxType;
  if (NameIs(d, 1, "VisioDocument")) {
    type = kVisioType;
    visio = true;
  }
  if (NameIs(d, 1, "PerfectOffice_MAIN") && NameIs(d, 2, "PerfectOffice_OBJECTS")) {
    type = 63;
    if (NameIs(d, 3, "\x05SummaryInformation"))
      type = 56;
    else if (ClassIdIsZero(d, 3))
      type = 64;
  }
  if (NameIs(d, 1, "Objects") && NameIs(d, 2, "Quill") && NameIs(d, 3, "Escher")) type = kPublisherType;
  if (NameIs(d, 1, "NativeContent_MAIN")) type = 52;
  if (NameIs(d, 1,
             "\x01"
             "CompObj") &&
      NameIs(d, 2, "   19") && NameIs(d, 3, "   29"))
    type = kProjectType;
  if (NameIs(d, 1, "PropData") && NameIs(d, 2, "Forms") && NameIs(d, 3, "Reports")) type = kAccessProjectType;
  return type;
}

// Writers order the directory as they like: LibreOffice puts CompObj and Ole
// first, so the main stream of its Word and PowerPoint files stands after
// the first four entries. Follows the directory's chain (through the FAT
// sectors the header lists) and answers the type of the first main stream
// found, or 38.
int TypeFromLaterEntries(RawByteReader& reader, const ByteView& header, std::uint32_t firstDirectorySector) {
  std::uint32_t sector = firstDirectorySector;
  for (int step = 0; step < kDirectorySectorsSearched; ++step) {
    const std::size_t fatIndex = sector / kFatEntriesPerSector;
    if (fatIndex >= kHeaderFatEntries) return kUnknownCompoundType;
    const std::uint32_t fatSector = *header.le32(kHeaderFatTable + 4 * fatIndex);
    const auto fatAt = SectorOffset(fatSector);
    if (!fatAt) return kUnknownCompoundType;
    const ByteView fat = reader.At(*fatAt, kSector);
    if (fat.empty()) return kUnknownCompoundType;
    const std::uint32_t next = *fat.le32(4 * (sector % kFatEntriesPerSector));
    if (next == kEndOfChain || next == kFreeSector) return kUnknownCompoundType;
    sector = next;
    const auto at = SectorOffset(sector);
    if (!at) return kUnknownCompoundType;
    const ByteView directory = reader.At(*at, kSector);
    if (directory.empty()) return kUnknownCompoundType;
    for (std::size_t i = 0; i < kEntriesPerSector; ++i) {
      if (NameIs(directory, i, "WordDocument")) return kWordType;
      if (NameIs(directory, i, "Workbook") || NameIs(directory, i, "Book")) return kExcelType;
      if (NameIs(directory, i, "PowerPoint Document")) return kPowerPointType;
    }
  }
  return kUnknownCompoundType;
}

}  // namespace

void FileOLEAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kOleMagic), std::end(kOleMagic)});
}

bool FileOLEAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kOleMagic)) return false;
  record.type = kCompoundDocumentType;
  return true;
}

bool FileOLEAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  std::array<std::uint8_t, kSector> headerBytes{};
  {
    const ByteView head = reader.At(0, kSector);
    if (head.empty()) return false;
    std::memcpy(headerBytes.data(), head.data(), kSector);
  }
  const ByteView header(headerBytes.data(), headerBytes.size());

  // 1. The FAT sectors the header lists.
  std::uint64_t fatSectors = 0;
  std::uint32_t lastFatSector = 0;
  for (std::size_t i = 0; i < kHeaderFatEntries; ++i) {
    const std::uint32_t entry = *header.le32(kHeaderFatTable + 4 * i);
    if (entry == kFreeSector) continue;
    ++fatSectors;
    lastFatSector = entry;
  }
  // 2. Those the DIFAT chain lists; the chain must climb, so it cannot loop.
  std::uint32_t difat = *header.le32(kFirstDifatSector);
  while (difat != kEndOfChain) {
    const auto at = SectorOffset(difat);
    if (!at) break;
    const ByteView sector = reader.At(*at, kSector);
    if (sector.empty()) return false;
    for (std::size_t i = 0; i < kDifatEntries; ++i) {
      const std::uint32_t entry = *sector.le32(4 * i);
      if (entry == kFreeSector) continue;
      ++fatSectors;
      lastFatSector = entry;
    }
    const std::uint32_t next = *sector.le32(4 * kDifatEntries);
    if (next == kFreeSector || next <= difat) break;
    difat = next;
  }
  if (fatSectors == 0) return false;

  // 3. The highest sector in use that the last FAT sector describes.
  const auto fatAt = SectorOffset(lastFatSector);
  if (!fatAt) return false;
  const ByteView fat = reader.At(*fatAt, kSector);
  if (fat.empty()) return false;
  std::uint64_t highest = 0;
  for (std::size_t k = kFatEntriesPerSector; k > 0; --k) {
    if (*fat.le32(4 * (k - 1)) != kFreeSector) {
      highest = k;
      break;
    }
  }
  // 4. Sectors in use, then bytes with the header.
  std::uint64_t size = ((fatSectors - 1) * kFatEntriesPerSector + highest) * kSector + kSector;

  // The type, from the directory's first sector.
  const std::uint32_t directorySector = *header.le32(kFirstDirectorySector);
  const auto directoryAt = SectorOffset(directorySector);
  const ByteView directory = directoryAt ? reader.At(*directoryAt, kSector) : ByteView();
  if (directory.empty()) {
    if (size > kUntypedSizeLimit) return false;
    record.type = kUnknownCompoundType;
    record.size = size;
    return true;
  }
  bool visio = false;
  int type = TypeFromFirstEntries(directory, visio);
  if (type == kUnknownCompoundType) type = TypeFromLaterEntries(reader, header, directorySector);
  if (visio) size += kVisioExtra;
  record.type = type;
  record.size = size;
  return true;
}

namespace {

// Word headers (DB A5 2D 00 and 94 A6 2E 00): the text's end at 292
// (32-bit) and a 16-bit length at 296.
constexpr std::uint8_t kWordMagicA[] = {0xDB, 0xA5, 0x2D, 0x00};
constexpr std::uint8_t kWordMagicB[] = {0x94, 0xA6, 0x2E, 0x00};
constexpr std::size_t kLowDocEnd = 292;
constexpr std::size_t kLowDocExtra = 296;

}  // namespace

void FileLowDocAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kWordMagicA), std::end(kWordMagicA)});
  AddSignature(signatures, {std::begin(kWordMagicB), std::end(kWordMagicB)});
}

bool FileLowDocAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kWordMagicA) && !sector.Equals(0, kWordMagicB)) return false;
  const auto end = sector.le32(kLowDocEnd);
  const auto extra = sector.le16(kLowDocExtra);
  if (!end || !extra) return false;
  record.type = kWordType;
  record.size = (std::uint64_t{*end} + *extra + 511) / 512 * 512;
  return true;
}

}  // namespace tarnwick
