#include "storage/StorageDevCache.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/ByteView.h"
#include "platform/Log.h"

namespace tarnwick {

namespace {

std::atomic<int> g_liveReaders{0};

// End of [first, first + count) when the range and its byte size fit in
// 64 bits; nullopt otherwise (such a request can only go to the device).
std::optional<std::uint64_t> RequestEnd(std::uint64_t first, std::uint64_t count) {
  if (!CheckedMul(count, kSectorSize)) return std::nullopt;
  return CheckedAdd(first, count);
}

}  // namespace

StorageDevieBufferAsyn::StorageDevieBufferAsyn(IStorageDev* dev) : device(dev) {
  if (device) deviceLength = device->GetSectorCount();
}

StorageDevieBufferAsyn::BatchResult StorageDevieBufferAsyn::BatchRead(std::uint8_t* data, std::uint64_t first,
                                                                      std::uint64_t count) {
  for (std::uint64_t done = 0; done < count; done += kStepSectors) {
    const std::uint64_t step = std::min(kStepSectors, count - done);
    bool ok = false;
    {
      std::lock_guard<std::mutex> lock(deviceLock);
      // Checked under the lock: a cache destroyed while this thread waited
      // for the lock may already have let its device go.
      if (stop.load()) return BatchResult::kStopped;
      ok = device->ReadSectors(data + done * kSectorSize, first + done, step);
    }
    if (stop.load()) return BatchResult::kStopped;
    if (!ok) {
      WriteLog(3, "batch_read_sector start %" PRId64 ", count: %" PRId64, static_cast<std::int64_t>(first + done),
               static_cast<std::int64_t>(step));
      return BatchResult::kFailed;
    }
  }
  return BatchResult::kOk;
}

void StorageDevieBufferAsyn::RunReader() {
  std::uint64_t next = startSector;
  while (next < deviceLength) {
    std::size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(ringMutex);
      space.wait(lock, [&] { return filled < kRingSize || stop.load(); });
      if (stop.load()) break;
      slot = writeIndex;
      fillingSlot = slot;
      buffers[slot].sectorCount = 0;
    }
    Buffer& buffer = buffers[slot];
    const std::uint64_t count = std::min(kBlockSectors, deviceLength - next);
    const BatchResult result = BatchRead(buffer.data.get(), next, count);
    if (result == BatchResult::kFailed) std::memset(buffer.data.get(), 0, kBlockBytes);
    {
      std::lock_guard<std::mutex> lock(ringMutex);
      fillingSlot = kNoSlot;
      if (result == BatchResult::kStopped) break;
      buffer.firstSector = next;
      buffer.sectorCount = result == BatchResult::kOk ? count : 0;
      writeIndex = (writeIndex + 1) % kRingSize;
      ++filled;
    }
    dataReady.notify_all();
    next += kBlockSectors;
  }
  {
    std::lock_guard<std::mutex> lock(ringMutex);
    readerEnded = true;
  }
  dataReady.notify_all();
  ended.notify_all();
}

StorageDevCache::StorageDevCache(IStorageDev* device, std::uint64_t firstSector)
    : ring_(std::make_shared<StorageDevieBufferAsyn>(device)), device_(device) {
  ring_->startSector = firstSector;
  std::shared_ptr<StorageDevieBufferAsyn> ring = ring_;
  g_liveReaders.fetch_add(1);
  try {
    reader_ = std::thread([ring] {
      ring->RunReader();
      g_liveReaders.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    // Without a reader every read goes to the device.
    g_liveReaders.fetch_sub(1);
    std::lock_guard<std::mutex> lock(ring_->ringMutex);
    ring_->readerEnded = true;
  }
}

StorageDevCache::~StorageDevCache() {
  {
    std::unique_lock<std::mutex> lock(ring_->ringMutex);
    ring_->stop.store(true);
    ring_->space.notify_all();
    ring_->ended.wait_for(lock, StorageDevieBufferAsyn::kStopWait, [this] { return ring_->readerEnded; });
  }
  if (!reader_.joinable()) return;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(ring_->ringMutex);
    ended = ring_->readerEnded;
  }
  if (ended)
    reader_.join();
  else
    reader_.detach();  // stuck inside a device read; it ends when the read returns
}

int StorageDevCache::LiveReaderCount() { return g_liveReaders.load(); }

bool StorageDevCache::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  if (count == 0) return true;
  auto* dest = static_cast<std::uint8_t*>(buffer);
  const auto end = RequestEnd(firstSector, count);
  if (end) {
    std::lock_guard<std::mutex> lock(ring_->ringMutex);
    StorageDevieBufferAsyn& ring = *ring_;
    // The common case: the request lies inside the block being scanned.
    const StorageDevieBufferAsyn::Buffer& current = ring.buffers[ring.readIndex];
    if (ring.fillingSlot != ring.readIndex && current.sectorCount != 0 && firstSector >= current.firstSector &&
        *end <= current.firstSector + current.sectorCount) {
      std::memcpy(dest, current.data.get() + (firstSector - current.firstSector) * kSectorSize, count * kSectorSize);
      ringSectors_.fetch_add(count, std::memory_order_relaxed);
      return true;
    }
    // Every other slot, oldest unreleased first; released blocks still hold
    // their sectors until the reader starts to fill their slot again.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < StorageDevieBufferAsyn::kRingSize && total < count; ++i) {
      const std::size_t slot = (ring.readIndex + i) % StorageDevieBufferAsyn::kRingSize;
      if (slot == ring.fillingSlot) continue;
      const StorageDevieBufferAsyn::Buffer& b = ring.buffers[slot];
      if (b.sectorCount == 0) continue;
      const std::uint64_t from = std::max(firstSector, b.firstSector);
      const std::uint64_t to = std::min(*end, b.firstSector + b.sectorCount);
      if (from >= to) continue;
      std::memcpy(dest + (from - firstSector) * kSectorSize, b.data.get() + (from - b.firstSector) * kSectorSize,
                  (to - from) * kSectorSize);
      total += to - from;
    }
    if (total == count) {
      ringSectors_.fetch_add(count, std::memory_order_relaxed);
      return true;
    }
  }
  // Not wholly in the ring: the whole request again from the device.
  directSectors_.fetch_add(count, std::memory_order_relaxed);
  directReads_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(ring_->deviceLock);
  return device_ ? device_->ReadSectors(buffer, firstSector, count) : false;
}

ByteView StorageDevCache::ViewInCurrentBlock(std::uint64_t firstSector, std::uint64_t count) {
  const auto end = RequestEnd(firstSector, count);
  if (count == 0 || !end) return {};
  std::lock_guard<std::mutex> lock(ring_->ringMutex);
  const StorageDevieBufferAsyn& ring = *ring_;
  const StorageDevieBufferAsyn::Buffer& current = ring.buffers[ring.readIndex];
  if (ring.fillingSlot == ring.readIndex || current.sectorCount == 0 || firstSector < current.firstSector ||
      *end > current.firstSector + current.sectorCount)
    return {};
  ringSectors_.fetch_add(count, std::memory_order_relaxed);
  return ByteView(current.data.get() + (firstSector - current.firstSector) * kSectorSize, count * kSectorSize,
                  firstSector * kSectorSize);
}

std::uint64_t StorageDevCache::GetSectorCount() {
  std::lock_guard<std::mutex> lock(ring_->deviceLock);
  return device_ ? device_->GetSectorCount() : 0;
}

bool StorageDevCache::WaitForBlock() {
  std::unique_lock<std::mutex> lock(ring_->ringMutex);
  ring_->dataReady.wait(lock, [this] { return ring_->filled > 0 || ring_->readerEnded; });
  return ring_->filled > 0;
}

std::uint32_t StorageDevCache::GetFilledBlockCount() const {
  std::lock_guard<std::mutex> lock(ring_->ringMutex);
  return ring_->filled;
}

void StorageDevCache::ReleaseBlock() {
  {
    std::lock_guard<std::mutex> lock(ring_->ringMutex);
    if (ring_->filled == 0) return;
    ring_->readIndex = (ring_->readIndex + 1) % StorageDevieBufferAsyn::kRingSize;
    --ring_->filled;
  }
  ring_->space.notify_all();
}

}  // namespace tarnwick
