#include "raw/RawSearchController.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "raw/RawByteReader.h"
#include "raw/TakenTime.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

// Sectors read at once; a longer chunk is read in pieces of this size.
constexpr std::uint64_t kReadPieceSectors = kFullScanChunkSectors;
// Piece size when a whole piece cannot be read: unreadable stretches are
// skipped in steps of this many sectors.
constexpr std::uint64_t kRetrySectors = 64;

// With the first byte high, numeric key order equals the byte order of the sorted signatures,
// which the binary search in OfferSector depends on. "RI" gives 0x5249.
unsigned KeyOf(const std::uint8_t* bytes) { return (unsigned{bytes[0]} << 8) | bytes[1]; }

void ResetRecord(CRawFileInfo& record) { record = CRawFileInfo{}; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

CRAWSearchController::CRAWSearchController(RawAnalyserList* analysers)
    : analysers_(analysers ? analysers : &GetRawAnalyserList()) {}

CRAWSearchController::~CRAWSearchController() = default;

void CRAWSearchController::SetRawFileIterator(RawFileIterator* iterator) { results_ = RawFileSetOf(iterator); }

void CRAWSearchController::BeginSearch() {
  const std::vector<int> types = GetScanOptions().rawFileTypes;
  for (int type : types) MakeAnalysers(type, *analysers_);

  keyed_.clear();
  everySector_.clear();
  keyBits_.fill(0);
  RawSignatureList all;
  for (const auto& analyser : *analysers_) analyser->Register(all);
  for (RawSignature& signature : all) {
    assert(signature.bytes.size() >= 2 && signature.offset <= kSectorSize - 2);
    if (signature.bytes.size() < 2 || signature.offset > kSectorSize - 2) continue;
    (signature.offset == 0 ? keyed_ : everySector_).push_back(std::move(signature));
  }
  // Equal signatures keep their registration order.
  std::stable_sort(keyed_.begin(), keyed_.end(), [](const RawSignature& a, const RawSignature& b) {
    return std::lexicographical_compare(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
  });
  for (const RawSignature& signature : keyed_) {
    const unsigned key = KeyOf(signature.bytes.data());
    keyBits_[key >> 6] |= std::uint64_t{1} << (key & 63);
  }

  buffer_.resize(kReadPieceSectors * kSectorSize);
  waiting_.reset();
  deviceSectors_.reset();
}

void CRAWSearchController::EndSearch() {
  WriteResultLog();
  waiting_.reset();
  // Swapping with an empty vector gives the memory back; clear would keep the capacity.
  std::vector<std::uint8_t>().swap(buffer_);
}

bool CRAWSearchController::SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount,
                                       ScanCounters& counters) {
  if (!device_ || !results_) return true;
  if (!CheckedAdd(firstSector, sectorCount)) sectorCount = UINT64_MAX - firstSector;
  // A disk shortens a read past its end and still succeeds: sectors past the
  // end would be tested from what the buffer held before.
  // Taken once a search: a cache in front of the disk answers it only
  // between two of its reads.
  if (!deviceSectors_ || *deviceSectors_ == 0) deviceSectors_ = device_->GetSectorCount();
  const std::uint64_t total = *deviceSectors_;
  if (firstSector >= total) return true;
  sectorCount = std::min(sectorCount, total - firstSector);
  if (buffer_.size() < kReadPieceSectors * kSectorSize) buffer_.resize(kReadPieceSectors * kSectorSize);

  for (std::uint64_t done = 0; done < sectorCount;) {
    const std::uint64_t first = firstSector + done;
    const std::uint64_t count = std::min(sectorCount - done, kReadPieceSectors);
    if (device_->ReadSectors(buffer_.data(), first, count)) {
      TestSectors(buffer_.data(), first, count, counters);
    } else {
      for (std::uint64_t step = 0; step < count; step += kRetrySectors) {
        const std::uint64_t n = std::min(count - step, kRetrySectors);
        // A piece that cannot be read is skipped; the device (or the cache
        // in front of it) has logged the failure.
        if (device_->ReadSectors(buffer_.data(), first + step, n))
          TestSectors(buffer_.data(), first + step, n, counters);
      }
    }
    done += count;
  }
  // A record made for a sector no analyser took is not kept past the chunk.
  waiting_.reset();
  return true;
}

void CRAWSearchController::TestSectors(const std::uint8_t* bytes, std::uint64_t firstSector, std::uint64_t count,
                                       ScanCounters& counters) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* sector = bytes + i * kSectorSize;
    std::uint32_t head;
    std::memcpy(&head, sector, sizeof head);
    if (head == 0) continue;
    const unsigned key = KeyOf(sector);
    const bool keyed = ((keyBits_[key >> 6] >> (key & 63)) & 1) != 0;
    // The every-sector signatures' first two bytes are tested here, so that
    // a sector that begins none of them costs no call.
    bool everySector = false;
    for (const RawSignature& s : everySector_)
      if (sector[s.offset] == s.bytes[0] && sector[s.offset + 1] == s.bytes[1]) {
        everySector = true;
        break;
      }
    if (keyed || everySector) OfferSector(sector, firstSector + i, keyed, counters);
  }
}

void CRAWSearchController::OfferSector(const std::uint8_t* sector, std::uint64_t sectorNumber, bool keyedHit,
                                       ScanCounters& counters) {
  if (!waiting_) waiting_ = std::make_unique<CRawFileInfo>();
  CRawFileInfo& record = *waiting_;
  const ByteView view(sector, kSectorSize, sectorNumber * kSectorSize);
  IRawFileAnalyser* accepted = nullptr;

  if (keyedHit) {
    const std::uint8_t k0 = sector[0];
    const std::uint8_t k1 = sector[1];
    auto it = std::lower_bound(keyed_.begin(), keyed_.end(), KeyOf(sector),
                               [](const RawSignature& s, unsigned key) { return KeyOf(s.bytes.data()) < key; });
    for (; it != keyed_.end() && it->bytes[0] == k0 && it->bytes[1] == k1; ++it) {
      ResetRecord(record);
      if (it->analyser->Match(view, record, this)) {
        accepted = it->analyser;
        break;
      }
    }
  }
  if (!accepted) {
    for (const RawSignature& s : everySector_) {
      if (sector[s.offset] != s.bytes[0] || sector[s.offset + 1] != s.bytes[1]) continue;
      ResetRecord(record);
      if (s.analyser->Match(view, record, this)) {
        accepted = s.analyser;
        break;
      }
    }
  }
  if (!accepted) return;
  // One record per start sector: a sector searched twice keeps its first record.
  if (results_->find(sectorNumber) != results_->end()) return;

  record.startSector = sectorNumber;
  record.analyser = accepted;
  record.analyserType = static_cast<std::uint16_t>(accepted->GetType());
  CRawFileInfo* stored = results_->insert(std::move(waiting_)).first->get();
  counters.Add(kCounterFilesIdentified);
  counters.Add(kCounterTotalFilesFound);
  if (device_) {
    RawByteReader::FileScope sameFile(*device_, deviceSectors_ ? *deviceSectors_ : device_->GetSectorCount());
    // A photo keeps the time it was taken, read from its first window; the
    // analyser then takes that window over, so a photo larger than a window
    // costs no second read of its start.
    const int matchedType = stored->type;
    const bool read = CaptureTakenTime(*stored, *device_);
    if (stored->size == 0) {
      try {
        accepted->Analyse(*stored, *device_);
      } catch (...) {
        // The record stays with whatever size it has; a size of 0 keeps it
        // out of the tree.
      }
    }
    // The kinds exiv2 reads wait for their size; a camera raw is named by
    // its analyser only.
    if (!read || stored->type != matchedType) CaptureTakenTime(*stored, *device_);
  }
}

namespace {

// Start sector, size, type, analyser type, capture time.
constexpr std::size_t kSavedRecordBytes = 8 + 8 + 4 + 2 + 8;

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

bool CRAWSearchController::SaveCheckpoint(std::vector<std::uint8_t>& out) const {
  const std::uint64_t count = results_ ? results_->size() : 0;
  out.reserve(out.size() + 8 + count * kSavedRecordBytes);
  PutLe(out, count, 8);
  if (!results_) return true;
  for (const auto& record : *results_) {
    PutLe(out, record->startSector, 8);
    PutLe(out, record->size, 8);
    PutLe(out, static_cast<std::uint32_t>(record->type), 4);
    PutLe(out, record->analyserType, 2);
    PutLe(out, record->taken, 8);
  }
  return true;
}

bool CRAWSearchController::RestoreCheckpoint(ByteView state) {
  const std::optional<std::uint64_t> count = state.le64(0);
  if (!count || !results_) return false;
  // The count is checked against the bytes there are before anything is
  // made from it.
  const std::optional<std::uint64_t> bytes = CheckedMul(*count, kSavedRecordBytes);
  if (!bytes || *bytes != state.size() - 8) return false;
  RawFileSet restored;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::size_t at = 8 + static_cast<std::size_t>(i) * kSavedRecordBytes;
    auto record = std::make_unique<CRawFileInfo>();
    record->startSector = *state.le64(at);
    record->size = *state.le64(at + 8);
    record->type = static_cast<std::int32_t>(*state.le32(at + 16));
    record->analyserType = *state.le16(at + 20);
    record->taken = *state.le64(at + 22);
    for (const auto& analyser : *analysers_)
      if (analyser->GetType() == static_cast<int>(record->analyserType)) {
        record->analyser = analyser.get();
        break;
      }
    if (record->analyser == nullptr) return false;
    // Saved in start-sector order, one record a sector.
    if (!restored.empty() && (*restored.rbegin())->startSector >= record->startSector) return false;
    restored.insert(restored.end(), std::move(record));
  }
  while (!restored.empty()) results_->insert(std::move(restored.extract(restored.begin()).value()));
  return true;
}

TreePtr CRAWSearchController::BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n,
                                            int reserved1, int reserved2, IDIRBuildCallback* callback) {
  (void)partition;
  (void)device;
  (void)n;
  (void)reserved1;
  (void)reserved2;
  (void)callback;
  return nullptr;
}

void CRAWSearchController::WriteResultLog() const {
  if (logFolder_.empty() || !results_) return;
  const std::filesystem::path path = logFolder_ / kRawResultLogName;
  // Opening with "w" replaces an earlier log; if it fails, no log is written and nothing is
  // reported.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (!file) return;
  for (const auto& record : *results_)
    std::fprintf(file.get(), "%" PRId64 ", %" PRId64 ", %d\n", static_cast<std::int64_t>(record->startSector),
                 static_cast<std::int64_t>(record->size), record->type);
}

}  // namespace tarnwick
