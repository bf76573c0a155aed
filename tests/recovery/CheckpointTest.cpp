// Checkpoints of the combined scan: a scan stopped at a block boundary and
// resumed by new controllers in a new scan ends with the records of a scan
// run straight through; the checkpoint file round-trips and refuses what is
// damaged, cut short or hostile; the file is replaced atomically.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <tuple>
#include <vector>

#include "fat/Sha256.h"
#include "platform/FileOutput.h"
#include "raw/JpegAnalyser.h"
#include "raw/RawSearchController.h"
#include "recovery/Checkpoint.h"
#include "recovery/IntelligentSearch.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanOptions.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Record = std::tuple<std::uint64_t, std::uint64_t, int>;  // start sector, size, type

constexpr std::uint64_t kBlock = CIntelligentSearchController::kBlockSectors;
constexpr std::uint64_t kBlocks = 10;

// Records every sector it is asked for, so that a test can tell which
// blocks a resumed scan read.
class WatchedDev : public test::MemoryDev {
 public:
  using MemoryDev::MemoryDev;
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    lowest_ = std::min(lowest_, first);
    return MemoryDev::ReadSectors(buffer, first, count);
  }
  std::uint64_t Lowest() const { return lowest_; }
  void ResetLowest() { lowest_ = std::numeric_limits<std::uint64_t>::max(); }

 private:
  std::uint64_t lowest_ = std::numeric_limits<std::uint64_t>::max();
};

// Cancels before block stopAt is searched.
class StopAt : public IIntelligentSearchCallback {
 public:
  explicit StopAt(std::uint64_t block) : stopAt_(block) {}
  void SetPosition(std::uint64_t block) override { next_ = block + 1; }
  void SetRange(std::uint64_t, std::uint64_t) override {}
  int IsCancelled() override { return next_ >= stopAt_ ? 1 : 0; }
  void SetCounters(const ScanCounters&) override {}

 private:
  std::uint64_t stopAt_;
  std::uint64_t next_ = 0;
};

class KeptStates : public IScanCheckpointSink {
 public:
  void SaveScanState(const ScanResumeState& state, CheckpointMoment moment) override {
    states.push_back(state);
    moments.push_back(moment);
  }
  std::vector<ScanResumeState> states;
  std::vector<CheckpointMoment> moments;
};

// A controller of the kind that keeps no checkpoint (the FAT and NTFS
// full-scan controllers are such).
class PlainController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDev*) override {}
  void SetChunkSectors(int) override {}
  void BeginSearch() override {}
  bool SearchChunk(std::uint64_t, std::uint64_t, ScanCounters&) override { return true; }
  void GetFoundPartitions(PartitionCandidateList&) override {}
  void SetRawFileIterator(RawFileIterator*) override {}
  int GetControllerKind() const override { return kControllerFat; }
  TreePtr BuildFileTree(CSearchedPartitionInfo*, IStorageDev*, int, int, int, IDIRBuildCallback*) override {
    return nullptr;
  }
};

std::vector<Record> Records(const RawFileSet& set) {
  std::vector<Record> out;
  for (const auto& r : set) out.emplace_back(r->startSector, r->size, r->type);
  return out;
}

class CheckpointTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetScanOptions().rawFileTypes;
    GetScanOptions().rawFileTypes = {kJpegType};
    // The camera photos planted across ten blocks, a few in each, one
    // across the boundary of blocks 4 and 5.
    std::vector<fs::path> photos;
    for (const auto& f : fs::directory_iterator(fs::path(TARNWICK_FIXTURES_DIR) / "camera"))
      if (f.path().extension() == ".jpg") photos.push_back(f.path());
    std::sort(photos.begin(), photos.end());
    ASSERT_GE(photos.size(), 20u);
    std::uint64_t sector = 11;
    for (const fs::path& p : photos) {
      const std::string bytes = test::ReadFile(p);
      std::memcpy(device_.Sector(sector), bytes.data(), bytes.size());
      planted_.push_back(sector);
      sector += 3001;
    }
    const std::string across = test::ReadFile(photos.front());
    const std::uint64_t at = 5 * kBlock - 3;
    std::memcpy(device_.Sector(at), across.data(), across.size());
    planted_.push_back(at);
  }
  void TearDown() override { GetScanOptions().rawFileTypes = saved_; }

  // A scan of device_ by a new RAW controller; resume may be null.
  std::vector<Record> Scan(const ScanResumeState* resume, IIntelligentSearchCallback* callback,
                           IScanCheckpointSink* sink, bool* resumeFailed = nullptr) {
    RawFileSet found;
    CRawFileSetIterator files(&found);
    CRAWSearchController raw;
    CIntelligentSearchController search;
    search.AddController(&raw);
    search.SetRawFileIterator(&files);
    search.SetDevice(&device_);
    if (sink) search.SetCheckpointSink(sink, std::chrono::milliseconds(0));
    if (resume) {
      EXPECT_TRUE(search.SetResumeState(*resume));
    }
    EXPECT_TRUE(search.RunScan(callback));
    if (resumeFailed) *resumeFailed = search.ResumeFailed();
    return Records(found);
  }

  std::vector<int> saved_;
  WatchedDev device_{kBlocks * kBlock};
  std::vector<std::uint64_t> planted_;
};

TEST_F(CheckpointTest, ScanStoppedAtABlockAndResumedEqualsOneRun) {
  const std::vector<Record> straight = Scan(nullptr, nullptr, nullptr);
  ASSERT_GE(straight.size(), planted_.size());
  for (std::uint64_t s : planted_) {
    EXPECT_TRUE(std::any_of(straight.begin(), straight.end(), [&](const Record& r) { return std::get<0>(r) == s; }))
        << s;
  }

  for (std::uint64_t stop : {1u, 5u, 9u}) {
    SCOPED_TRACE(stop);
    StopAt callback(stop);
    KeptStates sink;
    const std::vector<Record> part = Scan(nullptr, &callback, &sink);
    // After every block searched (none of them the device's last), and once
    // at the cancel.
    ASSERT_EQ(sink.states.size(), stop + 1);
    EXPECT_EQ(sink.moments.back(), CheckpointMoment::kCancelled);
    const ScanResumeState& state = sink.states.back();
    EXPECT_EQ(state.nextSector, stop * kBlock);
    EXPECT_EQ(state.sectorCount, kBlocks * kBlock);
    ASSERT_EQ(state.controllers.size(), 1u);
    EXPECT_EQ(state.controllers[0].kind, kControllerRaw);
    EXPECT_LT(part.size(), straight.size());

    // Through the file format, as a new process would read it.
    Checkpoint c;
    c.identity.sourceSectors = kBlocks * kBlock;
    c.hasScan = true;
    c.scan = state;
    Checkpoint back;
    std::string error;
    ASSERT_TRUE(DecodeCheckpoint(ByteView(EncodeCheckpoint(c)), back, error)) << error;

    device_.ResetLowest();
    KeptStates after;
    const std::vector<Record> resumed = Scan(&back.scan, nullptr, &after);
    EXPECT_EQ(resumed, straight);
    // The blocks before the checkpoint were not read again.
    EXPECT_GE(device_.Lowest(), stop * kBlock);
    EXPECT_EQ(after.moments.back(), CheckpointMoment::kEnd);
    EXPECT_EQ(after.states.back().nextSector, kBlocks * kBlock);
    // The counters go on from the saved ones.
    EXPECT_EQ(after.states.back().counters.Get(kCounterTotalFilesFound), static_cast<std::int64_t>(straight.size()));
  }
}

TEST_F(CheckpointTest, ResumeStatesThatDoNotFitAreRefused) {
  StopAt callback(3);
  KeptStates sink;
  Scan(nullptr, &callback, &sink);
  ASSERT_FALSE(sink.states.empty());
  const ScanResumeState good = sink.states.back();

  CRAWSearchController raw;
  PlainController plain;
  CIntelligentSearchController search;
  search.AddController(&raw);
  EXPECT_TRUE(search.CanCheckpoint());
  ScanResumeState odd = good;
  odd.nextSector += 1;  // not a block boundary
  EXPECT_FALSE(search.SetResumeState(odd));
  ScanResumeState other = good;
  other.controllers[0].kind = kControllerNtfs;
  EXPECT_FALSE(search.SetResumeState(other));
  ScanResumeState beyond = good;
  beyond.nextSector = beyond.sectorCount + kBlock;
  EXPECT_FALSE(search.SetResumeState(beyond));
  // A scan with a controller that keeps no checkpoint is never resumed and
  // hands no state to its sink.
  search.AddController(&plain);
  EXPECT_FALSE(search.CanCheckpoint());
  ScanResumeState two = good;
  two.controllers.push_back({kControllerFat, {}});
  EXPECT_FALSE(search.SetResumeState(two));
  RawFileSet found;
  CRawFileSetIterator files(&found);
  search.SetRawFileIterator(&files);
  search.SetDevice(&device_);
  KeptStates none;
  search.SetCheckpointSink(&none, std::chrono::milliseconds(0));
  ASSERT_TRUE(search.RunScan(nullptr));
  EXPECT_TRUE(none.states.empty());
  EXPECT_FALSE(found.empty());

  // A state for a device of another size fails the scan, which then
  // searches nothing.
  ScanResumeState smaller = good;
  smaller.sectorCount -= kBlock;
  bool failed = false;
  EXPECT_TRUE(Scan(&smaller, nullptr, nullptr, &failed).empty());
  EXPECT_TRUE(failed);
}

// The RAW controller's saved state: refused when cut, lying about its
// count, out of order or naming an analyser the scan does not have.
TEST_F(CheckpointTest, RawStateIsDistrusted) {
  StopAt callback(4);
  KeptStates sink;
  Scan(nullptr, &callback, &sink);
  ASSERT_FALSE(sink.states.empty());
  const std::vector<std::uint8_t> state = sink.states.back().controllers[0].bytes;
  // 30 bytes a record: start sector, size, type, analyser type, capture time.
  ASSERT_GE(state.size(), 8u + 2 * 30u);

  const auto restore = [](const std::vector<std::uint8_t>& bytes, std::size_t* kept) {
    RawFileSet found;
    CRawFileSetIterator files(&found);
    CRAWSearchController raw;
    raw.SetRawFileIterator(&files);
    raw.BeginSearch();
    const bool ok = raw.RestoreCheckpoint(ByteView(bytes.data(), bytes.size()));
    *kept = found.size();
    return ok;
  };
  std::size_t kept = 0;
  ASSERT_TRUE(restore(state, &kept));
  EXPECT_EQ(kept, (state.size() - 8) / 30);

  for (std::size_t cut = 0; cut < state.size(); cut += 7) {
    std::vector<std::uint8_t> shorter(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(restore(shorter, &kept)) << cut;
    EXPECT_EQ(kept, 0u);
  }
  std::vector<std::uint8_t> huge = state;
  for (int i = 0; i < 8; ++i) huge[static_cast<std::size_t>(i)] = 0xFF;  // 2^64 - 1 records
  EXPECT_FALSE(restore(huge, &kept));
  std::vector<std::uint8_t> unknown = state;
  unknown[8 + 20] = 0xEE;  // analyser type 0x??EE, none such
  unknown[8 + 21] = 0x7E;
  EXPECT_FALSE(restore(unknown, &kept));
  EXPECT_EQ(kept, 0u);
  std::vector<std::uint8_t> swapped = state;
  std::swap_ranges(swapped.begin() + 8, swapped.begin() + 38, swapped.begin() + 38);
  EXPECT_FALSE(restore(swapped, &kept));
}

Checkpoint SampleCheckpoint() {
  Checkpoint c;
  c.identity.sourceSectors = 61440;
  c.identity.headDigest.fill(0xA5);
  c.identity.settings = "mode=media;types=1";
  c.hasScan = true;
  c.scan.nextSector = 6144 * 3;
  c.scan.sectorCount = 61440;
  c.scan.counters.Add(kCounterTotalFilesFound, 7);
  c.scan.controllers.push_back({kControllerRaw, std::vector<std::uint8_t>(8 + 22, 1)});
  c.folders.push_back({1, "Raw Files"});
  c.folders.push_back({2, "Raw Files/JPEG"});
  c.files.push_back({3, 4242, "Raw Files/JPEG/FILE001.JPG"});
  return c;
}

// Bytes of a checkpoint with a changed body and a digest made to fit: what
// a hostile file would hold.
std::vector<std::uint8_t> Resealed(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < 32) return bytes;
  bytes.erase(bytes.end() - 32, bytes.end());
  const std::string hex = test::Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (std::size_t i = 0; i < 32; ++i)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)));
  return bytes;
}

TEST(CheckpointFileTest, RoundTripAndEveryDamageRefused) {
  const Checkpoint c = SampleCheckpoint();
  const std::vector<std::uint8_t> bytes = EncodeCheckpoint(c);
  Checkpoint back;
  std::string error;
  ASSERT_TRUE(DecodeCheckpoint(ByteView(bytes), back, error)) << error;
  EXPECT_EQ(back.identity.sourceSectors, c.identity.sourceSectors);
  EXPECT_EQ(back.identity.headDigest, c.identity.headDigest);
  EXPECT_EQ(back.identity.settings, c.identity.settings);
  EXPECT_EQ(back.scan.nextSector, c.scan.nextSector);
  EXPECT_EQ(back.scan.counters.Get(kCounterTotalFilesFound), 7);
  ASSERT_EQ(back.scan.controllers.size(), 1u);
  EXPECT_EQ(back.scan.controllers[0].bytes, c.scan.controllers[0].bytes);
  ASSERT_EQ(back.folders.size(), 2u);
  EXPECT_EQ(back.folders[1].path, "Raw Files/JPEG");
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_EQ(back.files[0].bytes, 4242u);
  EXPECT_EQ(back.files[0].walkNumber, 3u);

  // Cut short anywhere, or any byte changed: refused.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(DecodeCheckpoint(ByteView(bytes.data(), cut), back, error)) << cut;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::vector<std::uint8_t> flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_FALSE(DecodeCheckpoint(ByteView(flipped), back, error)) << at;
  }
}

TEST(CheckpointFileTest, HostileContentRefused) {
  std::string error;
  Checkpoint back;
  // Paths that would lead outside the destination.
  for (const char* path : {"../x", "/etc/passwd", "a/../../b", "a//b", "", "./a", "a/.."}) {
    Checkpoint c = SampleCheckpoint();
    c.files[0].path = path;
    EXPECT_FALSE(DecodeCheckpoint(ByteView(EncodeCheckpoint(c)), back, error)) << path;
    Checkpoint d = SampleCheckpoint();
    d.folders[0].path = path;
    EXPECT_FALSE(DecodeCheckpoint(ByteView(EncodeCheckpoint(d)), back, error)) << path;
  }
  // Counts far beyond the bytes there are, with a digest that fits: refused
  // before anything is made from them.
  const std::vector<std::uint8_t> bytes = EncodeCheckpoint(SampleCheckpoint());
  const std::size_t settingsEnd = 60 + SampleCheckpoint().identity.settings.size();
  const std::size_t counters = settingsEnd + 16;
  const std::size_t controllers = counters + 4 + kScanCounterCount * 8;
  const std::size_t controllerLength = controllers + 4 + 4;
  for (std::size_t at : {std::size_t{56}, counters, controllers, controllerLength}) {
    std::vector<std::uint8_t> hostile = bytes;
    for (std::size_t i = 0; i < 4; ++i) hostile[at + i] = 0xFF;
    EXPECT_FALSE(DecodeCheckpoint(ByteView(Resealed(hostile)), back, error)) << at;
  }
  // A scan position past the device's end.
  Checkpoint past = SampleCheckpoint();
  past.scan.nextSector = past.scan.sectorCount + 1;
  EXPECT_FALSE(DecodeCheckpoint(ByteView(EncodeCheckpoint(past)), back, error));
  // Another version: a later one, and the first (whose RAW records had no
  // capture times).
  std::vector<std::uint8_t> later = bytes;
  later[8] = 3;
  EXPECT_FALSE(DecodeCheckpoint(ByteView(Resealed(later)), back, error));
  EXPECT_NE(error.find("version 3"), std::string::npos) << error;
  std::vector<std::uint8_t> older = bytes;
  older[8] = 1;
  EXPECT_FALSE(DecodeCheckpoint(ByteView(Resealed(older)), back, error));
  EXPECT_NE(error.find("it has version 1, this program reads version 2"), std::string::npos) << error;
}

TEST(CheckpointFileTest, ReplacedAtomicallyAndLoaded) {
  test::TempDir dir;
  const std::string path = (dir / "cp").string();
  Checkpoint loaded;
  std::string error;
  EXPECT_EQ(LoadCheckpoint(path, loaded, error), CheckpointLoad::kMissing);

  const std::vector<std::uint8_t> first = EncodeCheckpoint(SampleCheckpoint());
  ASSERT_EQ(platform::ReplaceFileAtomically(path, first.data(), first.size()), 0);
  Checkpoint second = SampleCheckpoint();
  second.scan.nextSector = 6144 * 7;
  const std::vector<std::uint8_t> bytes = EncodeCheckpoint(second);
  ASSERT_EQ(platform::ReplaceFileAtomically(path, bytes.data(), bytes.size()), 0);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  ASSERT_EQ(LoadCheckpoint(path, loaded, error), CheckpointLoad::kOk) << error;
  EXPECT_EQ(loaded.scan.nextSector, 6144u * 7);

  // What a power cut during a write leaves: the temporary file half
  // written beside the whole old one, which still loads.
  test::WriteFile(path + ".tmp", std::string(reinterpret_cast<const char*>(first.data()), first.size() / 2));
  ASSERT_EQ(LoadCheckpoint(path, loaded, error), CheckpointLoad::kOk) << error;
  EXPECT_EQ(loaded.scan.nextSector, 6144u * 7);
  // A failed replacement leaves the old file as it was.
  EXPECT_NE(platform::ReplaceFileAtomically((dir / "missing" / "cp").string(), bytes.data(), bytes.size()), 0);
  // The cut-short file itself is refused, not half read.
  test::WriteFile(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1));
  EXPECT_EQ(LoadCheckpoint(path, loaded, error), CheckpointLoad::kDamaged);
  EXPECT_NE(error.find("damaged or cut short"), std::string::npos) << error;
}

// The identity names the device by size and first sectors, and the run by
// its settings.
TEST(CheckpointFileTest, IdentityComparesSourceAndSettings) {
  test::MemoryDev a(4096);
  test::MemoryDev b(4096);
  b.Sector(100)[0] = 1;
  test::MemoryDev c(4097);
  CheckpointIdentity ia, ib, ic, id, ie;
  ASSERT_TRUE(IdentifySource(a, "mode=media;types=1", ia));
  ASSERT_TRUE(IdentifySource(b, "mode=media;types=1", ib));
  ASSERT_TRUE(IdentifySource(c, "mode=media;types=1", ic));
  ASSERT_TRUE(IdentifySource(a, "mode=media;types=1,2", id));
  ASSERT_TRUE(IdentifySource(a, "mode=media;types=1", ie));
  EXPECT_EQ(CompareIdentity(ia, ie), "");
  EXPECT_NE(CompareIdentity(ia, ib).find("SHA-256"), std::string::npos);
  EXPECT_NE(CompareIdentity(ia, ic).find("sectors"), std::string::npos);
  EXPECT_NE(CompareIdentity(ia, id).find("settings"), std::string::npos);
  // A bad sector among the first ones reads as zeros, the same in every
  // run; when none of them can be read, there is no identity.
  test::MemoryDev bad(4096);
  bad.FailSector(7);
  ASSERT_TRUE(IdentifySource(bad, "mode=media;types=1", ib));
  EXPECT_EQ(CompareIdentity(ia, ib), "");
  bad.Sector(8)[0] = 1;
  ASSERT_TRUE(IdentifySource(bad, "mode=media;types=1", ib));
  EXPECT_NE(CompareIdentity(ia, ib), "");
  bad.SetShortReads(true);
  EXPECT_FALSE(IdentifySource(bad, "", ib));
}

}  // namespace
}  // namespace tarnwick
