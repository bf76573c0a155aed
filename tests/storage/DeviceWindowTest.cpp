// The probe window (CVolumeDev) and the checked partition window
// (CPartitionDevice) over an in-memory parent.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "storage/StorageDev.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

using test::MemoryDev;

// A parent that remembers what it was asked for.
class RecordingDev : public MemoryDev {
 public:
  using MemoryDev::MemoryDev;
  // The request is logged before MemoryDev serves it, so a read that the parent itself fails still
  // shows in calls. That lets a test tell a refusal by the window (no entry) from a refusal by the
  // parent (one entry).
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    calls.emplace_back(first, count);
    return MemoryDev::ReadSectors(buffer, first, count);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
};

// Parent whose sector s holds the byte (s & 0xFF) throughout.
std::unique_ptr<RecordingDev> NumberedParent(std::uint64_t sectors, std::uint8_t salt = 0) {
  auto dev = std::make_unique<RecordingDev>(sectors);
  // The pattern repeats every 256 sectors: sector 300 would hold 44, just like sector 44. A salt
  // moves the whole pattern, so two devices differ at the same sector; with 0x40, sector 95 holds
  // 159 instead of 95.
  for (std::uint64_t s = 0; s < sectors; ++s)
    std::fill_n(dev->Sector(s), kSectorSize, static_cast<std::uint8_t>((s + salt) & 0xFF));
  return dev;
}

// firstParentSector counts in the numbering of the device that was filled, not in that of the
// window. The buffer must hold at least count sectors, as its size is not checked; a count of 0
// gives true.
bool HoldsSectors(const std::vector<std::uint8_t>& buffer, std::uint64_t firstParentSector,
                  std::uint64_t count, std::uint8_t salt = 0) {
  for (std::uint64_t s = 0; s < count; ++s)
    for (std::size_t i = 0; i < kSectorSize; ++i)
      if (buffer[s * kSectorSize + i] != static_cast<std::uint8_t>((firstParentSector + s + salt) & 0xFF))
        return false;
  return true;
}

TEST(PartitionDevice, ReadsOnlyWhollyInsideTheWindow) {
  auto parent = NumberedParent(300);
  CPartitionDevice part(parent.get(), 50, 100);
  EXPECT_EQ(part.GetSectorCount(), 100u);
  EXPECT_EQ(part.GetFirstSector(), 50u);
  EXPECT_EQ(part.GetParent(), parent.get());

  struct Case {
    std::uint64_t first, count;
    bool ok;
  };
  // 90 + 10 ends exactly at 100 and passes, 91 + 10 is one too many. The start must lie below 100
  // even for an empty read, hence {99, 0} passes and {100, 0} does not. UINT64_MAX + 2 wraps to 1
  // and 1 + UINT64_MAX to 0, so a check on the plain sum would let both through.
  const Case cases[] = {
      {90, 10, true},   {91, 10, false},        {100, 1, false},  {100, 0, false},
      {0, 100, true},   {99, 1, true},          {99, 0, true},    {0, 101, false},
      {UINT64_MAX, 2, false}, {1, UINT64_MAX, false}, {UINT64_MAX, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
    parent->calls.clear();
    // An accepted read gets one spare byte, which must still be 0xEE afterwards to show that
    // nothing was written past the end. Refused counts can be far too large to allocate, so those
    // cases get a single sector.
    std::vector<std::uint8_t> buffer(c.ok ? c.count * kSectorSize + 1 : kSectorSize, 0xEE);
    ASSERT_EQ(part.ReadSectors(buffer.data(), c.first, c.count), c.ok);
    if (c.ok) {
      // Holds for {99, 0} too: an empty read inside the window is still forwarded, as one call.
      ASSERT_EQ(parent->calls.size(), 1u);
      EXPECT_EQ(parent->calls[0], std::make_pair(50 + c.first, c.count));
      EXPECT_TRUE(HoldsSectors(buffer, 50 + c.first, c.count));
      EXPECT_EQ(buffer.back(), 0xEE);
    } else {
      EXPECT_TRUE(parent->calls.empty()) << "a refused read must not reach the parent";
    }
  }
}

TEST(PartitionDevice, ParentFailureComesThrough) {
  auto parent = NumberedParent(300);
  // Parent sector 55 is window sector 5: the read of 0 to 9 covers it, while the read of 6 to 15
  // starts just behind it.
  parent->FailSector(55);
  CPartitionDevice part(parent.get(), 50, 100);
  std::vector<std::uint8_t> buffer(10 * kSectorSize);
  EXPECT_FALSE(part.ReadSectors(buffer.data(), 0, 10));
  EXPECT_TRUE(part.ReadSectors(buffer.data(), 6, 10));
}

TEST(PartitionDevice, OverrideAnswersUnshifted) {
  auto parent = NumberedParent(300);
  auto owned = NumberedParent(500, 0x40);
  // The move below empties owned, so this raw pointer is kept to reach the override's call log.
  RecordingDev* override = owned.get();
  CPartitionDevice part(parent.get(), 50, 100);
  part.SetOverrideDevice(std::move(owned));
  EXPECT_EQ(part.GetOverrideDevice(), override);
  EXPECT_EQ(part.GetSectorCount(), 500u);

  // Beyond the window's own length, and not moved by the window start.
  std::vector<std::uint8_t> buffer(20 * kSectorSize);
  ASSERT_TRUE(part.ReadSectors(buffer.data(), 95, 20));
  EXPECT_TRUE(HoldsSectors(buffer, 95, 20, 0x40));
  ASSERT_EQ(override->calls.size(), 1u);
  EXPECT_EQ(override->calls[0], std::make_pair(std::uint64_t{95}, std::uint64_t{20}));
  EXPECT_TRUE(parent->calls.empty());
  // The override's own limits decide.
  EXPECT_FALSE(part.ReadSectors(buffer.data(), 495, 10));
}

TEST(VolumeDev, ForwardsAtItsOffsetWithoutBoundsCheck) {
  auto parent = NumberedParent(300);
  CVolumeDev window(parent.get(), 40);
  EXPECT_EQ(window.GetSectorCount(), 260u);

  std::vector<std::uint8_t> buffer(10 * kSectorSize);
  ASSERT_TRUE(window.ReadSectors(buffer.data(), 10, 5));
  EXPECT_TRUE(HoldsSectors(buffer, 50, 5));

  // Past its own end the request still goes to the parent, which refuses.
  parent->calls.clear();
  EXPECT_FALSE(window.ReadSectors(buffer.data(), 255, 10));
  ASSERT_EQ(parent->calls.size(), 1u);
  // 40 + 255 = 295, and ten sectors from there would end at 305, past the parent's 300. The count
  // arrives whole, not cut to the five sectors that exist.
  EXPECT_EQ(parent->calls[0], std::make_pair(std::uint64_t{295}, std::uint64_t{10}));
}

TEST(VolumeDev, OffsetBeyondParentOrWrappingIsRefused) {
  auto parent = NumberedParent(300);
  EXPECT_EQ(CVolumeDev(parent.get(), 300).GetSectorCount(), 0u);
  // 300 - 1000 in unsigned arithmetic would be a huge count, so an offset past the parent has to
  // give 0.
  EXPECT_EQ(CVolumeDev(parent.get(), 1000).GetSectorCount(), 0u);

  // Adding sector 10 to this offset wraps to 4, which is a valid parent sector: without a check
  // the read would succeed with the wrong data.
  CVolumeDev far(parent.get(), UINT64_MAX - 5);
  std::vector<std::uint8_t> buffer(kSectorSize);
  EXPECT_FALSE(far.ReadSectors(buffer.data(), 10, 1));
  EXPECT_TRUE(parent->calls.empty()) << "a wrapped sector number must not reach the parent";
}

TEST(DeviceKinds, EachClassReportsItsCode) {
  MemoryDev parent(10);
  CDiskDev disk(-1);
  CVolumeDevice volume('1');
  CVolumeDev probe(&parent, 0);
  CPartitionDevice partition(&parent, 0, 10);
  // The volume and the probe window share code 3, so the kind alone does not tell these two
  // classes apart.
  const std::pair<IStorageDev*, int> cases[] = {
      {&disk, 0}, {&volume, 3}, {&probe, 3}, {&partition, 1}};
  for (const auto& [dev, kind] : cases) EXPECT_EQ(dev->GetDeviceKind(), kind);
}

}  // namespace
}  // namespace tarnwick
