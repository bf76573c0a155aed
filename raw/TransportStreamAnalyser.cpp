#include "raw/TransportStreamAnalyser.h"

#include <array>
#include <cstdint>
#include <optional>

#include "raw/RawByteReader.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

// A packet: sync byte 0x47; error, payload-start and priority bits and the
// 13-bit PID; scrambling (2 bits), adaptation-field control (2 bits) and the
// 4-bit continuity counter. A 192-byte packet has a 4-byte header first: 2
// copy-control bits and a 30-bit arrival time code (27 MHz).
constexpr std::uint8_t kSync = 0x47;
constexpr std::size_t kPlainPacket = 188;
constexpr std::size_t kTimedPacket = 192;
constexpr std::size_t kTimeCodeBytes = 4;
constexpr std::uint16_t kPatPid = 0x0000;
constexpr std::uint16_t kFirstPesPid = 0x0020;  // PIDs below are tables
constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::uint32_t kTimeCodeMask = 0x3FFFFFFF;
constexpr std::uint32_t kTimeCodeHalf = 1u << 29;
// Packets a break may stand before the PAT that begins the next clip.
constexpr std::uint64_t kBreakReach = 8;
// Forward steps of the time codes before they are trusted to tell a break.
constexpr int kTrustedTimeSteps = 32;
// A stream shorter than this is not taken.
constexpr std::uint64_t kMinPackets = 4;

struct Layout {
  std::size_t stride;
  std::size_t sync;  // offset of the sync byte in a packet
};

struct Packet {
  bool start;  // payload unit start
  std::uint16_t pid;
  bool payload;
  std::uint8_t counter;
};

std::optional<Packet> ReadPacket(const std::uint8_t* p) {
  if (p[0] != kSync || (p[1] & 0x80) != 0) return std::nullopt;  // no sync, or a transport error
  const std::uint8_t control = (p[3] >> 4) & 3;
  if (control == 0) return std::nullopt;  // reserved
  return Packet{(p[1] & 0x40) != 0, static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]), (control & 1) != 0,
                static_cast<std::uint8_t>(p[3] & 0x0F)};
}

// The layout whose sync bytes stand at three strides in the sector, with a
// first packet that begins a table; nothing otherwise.
std::optional<Layout> LayoutOf(const ByteView& sector) {
  for (const Layout layout : {Layout{kPlainPacket, 0}, Layout{kTimedPacket, kTimeCodeBytes}}) {
    bool synced = true;
    for (std::size_t k = 0; k < 3 && synced; ++k) {
      const std::optional<std::uint8_t> b = sector.u8(layout.sync + k * layout.stride);
      synced = b && *b == kSync;
    }
    if (!synced) continue;
    const std::optional<Packet> first = ReadPacket(sector.data() + layout.sync);
    if (first && first->start && first->pid < kFirstPesPid) return layout;
  }
  return std::nullopt;
}

}  // namespace

void FileAnalyser_mts::Register(RawSignatureList& signatures) {
  lastBegin_ = lastEnd_ = 0;
  // The sync byte, then payload start set and the high PID bits of a table.
  AddSignature(signatures, {kSync, 0x40});
  AddSignature(signatures, {kSync, 0x40}, kTimeCodeBytes);
}

bool FileAnalyser_mts::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  const std::uint64_t at = sector.deviceOffset();
  if (at > lastBegin_ && at < lastEnd_) return false;  // a packet inside the last clip
  if (!LayoutOf(sector)) return false;
  record.type = kMtsType;
  return true;
}

bool FileAnalyser_mts::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView first = reader.At(0, kSectorSize);
  if (first.empty()) return false;
  const std::optional<Layout> layout = LayoutOf(first.Sub(0, kSectorSize));
  if (!layout) return false;
  const bool timed = layout->stride == kTimedPacket;

  std::array<std::int8_t, kNullPid + 1> counters;
  counters.fill(-1);
  constexpr std::uint64_t kNoBreak = UINT64_MAX;
  std::uint64_t breakAt = kNoBreak;  // the first packet after a break
  std::optional<std::uint32_t> lastTime;
  int forwardSteps = 0;
  bool timesTrusted = false;
  bool timesDistrusted = false;
  std::uint64_t pos = 0;
  std::uint64_t packets = 0;
  // The run ends at the first packet that cannot be read: at the device's
  // end, at the latest.
  for (;; pos += layout->stride, ++packets) {
    const ByteView view = reader.At(pos, layout->stride);
    if (view.empty()) break;
    const std::optional<Packet> packet = ReadPacket(view.data() + layout->sync);
    if (!packet) break;

    bool counterBroken = false;
    bool timeBroken = false;
    if (packet->payload && packet->pid != kNullPid) {
      const std::int8_t last = counters[packet->pid];
      // A counter repeats once for a duplicate packet, else counts on.
      if (last >= 0 && packet->counter != last && packet->counter != ((last + 1) & 0x0F)) counterBroken = true;
      counters[packet->pid] = static_cast<std::int8_t>(packet->counter);
    }
    if (timed) {
      const std::uint32_t time = *view.be32(0) & kTimeCodeMask;
      if (lastTime) {
        const bool back = ((time - *lastTime) & kTimeCodeMask) > kTimeCodeHalf;
        if (timesTrusted && back) timeBroken = true;
        if (!timesTrusted && !timesDistrusted) {
          if (back) timesDistrusted = true;  // these time codes tell nothing
          else if (++forwardSteps >= kTrustedTimeSteps) timesTrusted = true;
        }
      }
      lastTime = time;
    }
    if (packets == 0) continue;
    // Time codes that run forward tell a new clip alone: a counter damaged
    // inside such a clip does not cut it.
    const bool broken = timesTrusted ? timeBroken : counterBroken;
    if (broken && breakAt == kNoBreak) breakAt = pos;
    if (breakAt != kNoBreak && pos - breakAt > kBreakReach * layout->stride) breakAt = kNoBreak;  // damage in the clip
    if (breakAt != kNoBreak && packet->start && packet->pid == kPatPid) {
      pos = breakAt;  // the next clip begins there
      break;
    }
  }
  if (pos < kMinPackets * layout->stride) return false;
  record.size = pos;
  lastBegin_ = record.startSector * kSectorSize;
  lastEnd_ = lastBegin_ + pos;
  return true;
}

}  // namespace tarnwick
