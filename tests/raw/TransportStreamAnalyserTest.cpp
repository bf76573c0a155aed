#include "raw/TransportStreamAnalyser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "MediaTestSupport.h"
#include "raw/RawSearchController.h"
#include "raw/RawTree.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::CarveWith;
using test::MemoryDev;

// A transport stream packet of pid with its continuity counter; timed
// packets (192 bytes) carry the arrival time code first.
Bytes Packet(std::uint16_t pid, std::uint8_t counter, bool start, std::optional<std::uint32_t> time = std::nullopt) {
  Bytes p;
  if (time)
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(*time >> shift));
  p.push_back(0x47);
  p.push_back(static_cast<std::uint8_t>((start ? 0x40 : 0) | (pid >> 8)));
  p.push_back(static_cast<std::uint8_t>(pid));
  p.push_back(static_cast<std::uint8_t>(0x10 | (counter & 0x0F)));
  p.resize(p.size() + 184, 0xA5);
  return p;
}

// A clip: a PAT, a PMT and video packets, tables repeated every 10 packets,
// counters running from first; time codes from t0 on when timed.
Bytes Clip(int packets, bool timed, std::uint8_t first = 0, std::uint32_t t0 = 1000) {
  Bytes clip;
  std::uint8_t pat = first, pmt = first, video = first;
  for (int i = 0; i < packets; ++i) {
    const std::optional<std::uint32_t> time = timed ? std::optional<std::uint32_t>(t0 + 5000u * i) : std::nullopt;
    Bytes p;
    if (i % 10 == 0) p = Packet(0x0000, pat++, true, time);
    else if (i % 10 == 1) p = Packet(0x0100, pmt++, true, time);
    else p = Packet(0x1011, video++, i % 10 == 2, time);
    clip.insert(clip.end(), p.begin(), p.end());
  }
  return clip;
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(TransportStreamAnalyserTest, MatchIsSyncBytesAtTheirStridesAndATableFirst) {
  Bytes noThirdSync = Clip(4, false);
  noThirdSync[376] = 0x46;
  Bytes error = Clip(4, false);
  error[1] |= 0x80;
  const struct {
    const char* name;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"188-byte packets", Clip(4, false), true},
      {"192-byte packets with time codes", Clip(4, true), true},
      {"no sync byte at the third stride", noThirdSync, false},
      {"first packet of video", Packet(0x1011, 0, true), false},
      {"first packet without payload start", Packet(0x0000, 0, false), false},
      {"transport error bit", error, false},
  };
  for (const auto& c : cases) {
    Bytes sector = c.bytes;
    sector.resize(1024, 0x47);  // sync bytes everywhere after the packets
    FileAnalyser_mts mts;
    CRawFileInfo record;
    EXPECT_EQ(mts.Match(ByteView(sector.data(), 512), record, nullptr), c.accepted) << c.name;
    EXPECT_EQ(record.type, c.accepted ? kMtsType : 0) << c.name;
  }
}

TEST(TransportStreamAnalyserTest, TheRunOfPacketsAndTheClipsInIt) {
  const Bytes timed = Clip(64, true);
  const Bytes plain = Clip(47, false);
  // Counters of the next clip begin anew, its time codes are earlier.
  const Bytes nextTimed = Clip(40, true, 0, 10);
  const Bytes nextPlain = Clip(30, false, 0);
  // The same streams with a counter broken by damage: where the time codes
  // run forward they alone tell a new clip, so a PAT soon after the damage
  // does not cut the stream; without time codes only a PAT does.
  Bytes damaged = Clip(64, true);
  damaged[192 * 45 + 7] ^= 0x05;
  Bytes damagedPlain = Clip(47, false);
  damagedPlain[188 * 43 + 3] ^= 0x05;
  // A counter jump followed by a PAT far later is damage, not a new clip.
  Bytes lateTable = Join(Clip(20, false), Bytes());
  {
    Bytes more;
    std::uint8_t video = 0;
    for (int i = 0; i < 20; ++i) {
      const Bytes p = Packet(0x1011, static_cast<std::uint8_t>(video + 7 + i), false);
      more.insert(more.end(), p.begin(), p.end());
    }
    const Bytes pat = Packet(0x0000, 2, true);
    more.insert(more.end(), pat.begin(), pat.end());
    lateTable = Join(lateTable, more);
  }
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"timed packets, then junk", timed, timed.size()},
      {"plain packets, then junk", plain, plain.size()},
      {"two timed clips back to back", Join(timed, nextTimed), timed.size()},
      {"two plain clips back to back", Join(plain, nextPlain), plain.size()},
      {"a damaged counter, time codes run on", damaged, damaged.size()},
      {"a damaged counter without a PAT after it", damagedPlain, damagedPlain.size()},
      {"a PAT long after a break", lateTable, lateTable.size()},
      {"three packets are too few", Clip(3, false), std::nullopt},
  };
  for (const auto& c : cases) {
    FileAnalyser_mts mts;
    const test::Carved carved = CarveWith(mts, c.bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }
}

// Inside a stream, packets of tables begin sectors over and over; a scan
// finds the stream once, and a second clip right after it on its own.
TEST(TransportStreamAnalyserTest, AScanFindsEachClipOnce) {
  test::ScopedRawTypes types({kMtsType});
  // 192 x 8 = 3 sectors: a table packet begins a sector every 24 packets.
  const Bytes first = Clip(800, true);
  const Bytes second = Clip(400, true, 0, 7);
  ASSERT_EQ(first.size() % 512, 0u);
  MemoryDev dev(10 + test::SectorsFor(first.size() + second.size()) + 10);
  test::FillJunk(dev, 0, dev.GetSectorCount(), 5);
  test::Plant(dev, 10, Join(first, second));
  CRAWSearchController controller(nullptr);
  RawFileSet found;
  ScanCounters counters;
  test::ScanDevice(controller, dev, found, counters);
  ASSERT_EQ(found.size(), 2u);
  const CRawFileInfo* a = FindRawFile(found, 10);
  const CRawFileInfo* b = FindRawFile(found, 10 + first.size() / 512);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->size, first.size());
  EXPECT_EQ(b->size, second.size());
  EXPECT_EQ(a->type, kMtsType);
}

}  // namespace
}  // namespace tarnwick
