/*
 * Pins down the starting values of the scan settings, the counters, the progress callback and the
 * partition candidates. These are values that other code relies on without setting them, so a
 * changed default shows up here first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScanTestUtil.h"

namespace tarnwick {
namespace {

// All callers share this record, so a test that changes an option must restore it, or these checks
// would depend on the order of the tests.
TEST(ScanOptionsTest, OneRecordWithItsDefaults) {
  const ScanOptions& o = GetScanOptions();
  EXPECT_EQ(&o, &GetScanOptions());
  EXPECT_EQ(o.searchBootSectors, 1);
  EXPECT_EQ(o.checkEntryDates, 1);
  EXPECT_EQ(o.checkEntryTimes, 1);
  EXPECT_EQ(o.useFirstFat, 1);
  EXPECT_EQ(o.useSecondFat, 1);
  EXPECT_EQ(o.readBitmapSize, 1);
  EXPECT_EQ(o.attachToMftStores, 1);
  EXPECT_EQ(o.requireMftStore, 0);
  EXPECT_EQ(o.recoverRawFiles, 1);
  EXPECT_EQ(o.rawFilesOnly, 0);
  EXPECT_EQ(o.maxRawFileSize, 50000000);
  EXPECT_TRUE(o.rawFileTypes.empty());
}

TEST(ScanCountersTest, PerBlockResetClearsOnlyTheWorkingCounters) {
  ScanCounters counters;
  // Counters are addressed by byte offset, 8 bytes each, which gives 16 of them. Storing offset +
  // 1 makes each one non-zero, so a cleared counter can be told from an untouched one even at
  // offset 0.
  for (std::size_t offset = 0; offset < 128; offset += 8) counters.Add(offset, static_cast<std::int64_t>(offset) + 1);
  counters.ResetPerBlockCounters();
  for (std::size_t offset = 0; offset < 128; offset += 8) {
    // Five counters are cleared per block; the other eleven must keep their running totals.
    const bool reset = offset == 64 || offset == 72 || offset == 88 || offset == 112 || offset == 120;
    EXPECT_EQ(counters.Get(offset), reset ? 0 : static_cast<std::int64_t>(offset) + 1) << "offset " << offset;
  }
  // Dividing the byte offset by 8 gives the index into the label table, so labels and counters
  // must stay in the same order.
  EXPECT_EQ(kScanCounterLabels[kCounterNtfsFileRecords / 8], u"NTFS File Records");
  EXPECT_EQ(kScanCounterLabels[kCounterTotalFilesFound / 8], u"Total Files Found");
}

// Implements just the progress and cancel methods, so the answers tested below come from the base
// class.
class SilentCallback : public IDIRBuildCallback {
 public:
  int BeginStage(std::u16string_view, std::int64_t) override { return 0; }
  int Advance(std::int64_t) override { return 0; }
  int SetPosition(std::int64_t) override { return 0; }
  int ResetProgress() override { return 0; }
  int PollCancel() override { return 0; }
};

TEST(DirBuildCallbackTest, DefaultsAnswerLikeTheProgressDialog) {
  SilentCallback callback;
  EXPECT_EQ(callback.ReservedQuery1(), 1);
  EXPECT_EQ(callback.ReservedQuery2(), 0);
  EXPECT_EQ(callback.ReservedQuery3(), 0);
  EXPECT_EQ(callback.LoadText(kTextRawFiles), u"Raw Files");
  EXPECT_EQ(callback.LoadText(kTextLostDir), u"LOST DIR");
  // An id without a text gives an empty string.
  EXPECT_EQ(callback.LoadText(-5), u"");
}

TEST(CandidateTest, InitialValuesAndKinds) {
  // Held through base pointers, so GetKind() has to be virtual to tell the three apart.
  std::unique_ptr<CSearchedPartitionInfo> base = std::make_unique<CSearchedPartitionInfo>();
  std::unique_ptr<CSearchedPartitionInfo> ntfs = std::make_unique<CSearchedNTFSPartitionInfo>();
  std::unique_ptr<CSearchedPartitionInfo> fat = std::make_unique<CFATSearchedPartitionInfo>();
  EXPECT_EQ(base->GetKind(), 3);
  EXPECT_EQ(ntfs->GetKind(), 0);
  EXPECT_EQ(fat->GetKind(), 1);
  for (const auto* c : {base.get(), ntfs.get(), fat.get()}) {
    EXPECT_EQ(c->fileSystemType, kFsUnknown);
    EXPECT_EQ(c->score, 1);
    EXPECT_EQ(c->firstSector, 0);
    EXPECT_EQ(c->rawFileMatches, 0);
    EXPECT_EQ(c->indexMatches, 0);
    EXPECT_EQ(c->sectorCount, 0);
  }

  // The static_cast is valid because the object was created as this very type above.
  const auto& n = static_cast<const CSearchedNTFSPartitionInfo&>(*ntfs);
  EXPECT_EQ(n.volumeSerial, 0);
  EXPECT_EQ(n.sectorsPerRecord, 2);
  EXPECT_EQ(n.evidence, 0);
  EXPECT_EQ(n.attachToMftStores, 0);
  EXPECT_EQ(n.requireMftStore, 0);
  // These start at -1, so a real count or sector of 0 stays distinct from a value that was never
  // set.
  for (std::int64_t v : {n.clusterCount, n.logFileMatches, n.attrDefMatches, n.upCaseMatches, n.mftRecordSector,
                         n.logFileRecordSector, n.attrDefRecordSector, n.upCaseRecordSector, n.bitmapSectors})
    EXPECT_EQ(v, -1);

  // The FAT candidate starts its counts at 0 instead, so a test for -1 would not detect unset
  // values here.
  const auto& f = static_cast<const CFATSearchedPartitionInfo&>(*fat);
  EXPECT_TRUE(f.volumeLabel.empty());
  EXPECT_EQ(f.reservedSectors, 0);
  EXPECT_EQ(f.fatSectors, 0);
  EXPECT_EQ(f.clusterCount, 0);
  EXPECT_EQ(f.root, 0U);
  EXPECT_EQ(f.evidence, 0U);
}

}  // namespace
}  // namespace tarnwick
