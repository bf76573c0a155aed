// StorageDevCache: the read-ahead cache of the full scan.
//
// The full scan reads a device once, from its first sector to its last, in
// blocks of 6144 sectors, and several controllers read every block again,
// often many times. The cache is an IStorageDev placed in front of the real
// device: a reader thread of its own fills a ring of twenty 3 MiB buffers
// ahead of the scan, and reads whose sectors lie in the ring are served by
// copying. Any other read goes to the real device.
//
// The ring is a bounded producer-consumer queue. The reader fills block after
// block (each by 1024-sector device reads) and sleeps while twenty blocks are
// filled and not released. The consumer (the scan thread) waits for the
// oldest block with WaitForBlock, lets its controllers read it, and gives it
// back with ReleaseBlock, strictly in the order the blocks were filled.
//
// Every read of the real device, from either thread, is made under one
// device lock. A block that cannot be read is zero-filled, holds no valid
// sectors (so reads of it go to the device) and is logged once at level 3,
// naming the 1024-sector step that failed.
//
// Destruction stops the reader: it checks the stop flag between its device
// reads and is woken when it waits for space. The destructor waits up to
// 500 ms for it. A reader stuck inside a device read cannot be killed, so it
// is then detached: it owns the ring state it still touches, never touches
// the device again once its read returns, and ends by itself. The real
// device must therefore outlive a read that is still running inside it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ByteView.h"
#include "storage/StorageDev.h"

namespace tarnwick {

// The ring and its reader's state. Shared between the cache and its reader
// thread, so that a reader outliving the cache still owns what it touches.
class StorageDevieBufferAsyn {
 public:
  static constexpr std::uint64_t kBlockSectors = 6144;
  static constexpr std::size_t kBlockBytes = kBlockSectors * kSectorSize;  // 3 MiB
  static constexpr std::size_t kRingSize = 20;
  static constexpr std::uint64_t kStepSectors = 1024;  // one device read
  static constexpr std::chrono::milliseconds kStopWait{500};
  // No slot is being filled.
  static constexpr std::size_t kNoSlot = kRingSize;

  class Buffer {
   public:
    Buffer() : data(new std::uint8_t[kBlockBytes]) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    virtual ~Buffer() = default;

    std::unique_ptr<std::uint8_t[]> data;  // kBlockBytes
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 0;  // valid sectors held; 0 when never filled or unreadable
  };

  explicit StorageDevieBufferAsyn(IStorageDev* device);
  StorageDevieBufferAsyn(const StorageDevieBufferAsyn&) = delete;
  StorageDevieBufferAsyn& operator=(const StorageDevieBufferAsyn&) = delete;
  virtual ~StorageDevieBufferAsyn() = default;

  // The reader thread's work, from the first block to the last (or a stop).
  void RunReader();

  // Guards the ring: buffers' ranges, indices, the filled count, the slot
  // being filled, the stop and ended flags. Block data is written by the
  // reader without it, in the one slot marked as being filled, which nobody
  // else reads.
  std::mutex ringMutex;
  std::condition_variable dataReady;  // a block was filled, or the reader ended
  std::condition_variable space;      // a block was released, or stop was set
  std::condition_variable ended;      // the reader ended
  // Around every read of the real device.
  std::mutex deviceLock;
  std::array<Buffer, kRingSize> buffers;
  std::atomic<bool> stop{false};
  std::uint32_t filled = 0;  // blocks filled and not yet released
  std::uint64_t deviceLength = 0;
  std::uint64_t startSector = 0;  // of the first block read
  IStorageDev* device;            // not owned
  std::size_t readIndex = 0;      // slot of the oldest unreleased block
  std::size_t writeIndex = 0;     // slot the reader fills next
  std::size_t fillingSlot = kNoSlot;
  bool readerEnded = false;

 private:
  enum class BatchResult { kOk, kFailed, kStopped };
  BatchResult BatchRead(std::uint8_t* data, std::uint64_t first, std::uint64_t count);
};

class StorageDevCache : public IStorageDev {
 public:
  // Records the device's length and starts the reader thread at once, at
  // firstSector (a scan resumed from a checkpoint starts past sector 0).
  explicit StorageDevCache(IStorageDev* device, std::uint64_t firstSector = 0);
  ~StorageDevCache() override;
  StorageDevCache(const StorageDevCache&) = delete;
  StorageDevCache& operator=(const StorageDevCache&) = delete;

  // Served from the ring when every requested sector lies in it (a request
  // inside the oldest unreleased block is one copy), else read whole from
  // the device under the device lock.
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  // The sectors [firstSector, firstSector + count) in place when they lie
  // inside the block being scanned (the oldest unreleased one), else an
  // empty view. The view stays valid until that block is released.
  ByteView ViewInCurrentBlock(std::uint64_t firstSector, std::uint64_t count);
  // The real device's length, asked on every call.
  std::uint64_t GetSectorCount() override;
  int GetDeviceKind() const override { return kDevKindCached; }

  // Waits until a filled block is available. False when none will come any
  // more (the reader has ended and every block it filled was released).
  bool WaitForBlock();
  // Releases the oldest filled block; does nothing when none is filled.
  void ReleaseBlock();
  // Blocks filled and not yet released (0 to 20).
  std::uint32_t GetFilledBlockCount() const;

  // Sectors of reads served from the ring, and of reads passed to the
  // device because the ring could not serve them whole (these sectors are
  // read from the device a second time, or lie outside the scanned range).
  std::uint64_t GetRingReadSectors() const { return ringSectors_.load(std::memory_order_relaxed); }
  std::uint64_t GetDirectReadSectors() const { return directSectors_.load(std::memory_order_relaxed); }
  std::uint64_t GetDirectReadCount() const { return directReads_.load(std::memory_order_relaxed); }

  // Reader threads of all caches still running, detached ones included.
  static int LiveReaderCount();

 private:
  std::shared_ptr<StorageDevieBufferAsyn> ring_;
  IStorageDev* device_;  // not owned
  std::thread reader_;
  std::atomic<std::uint64_t> ringSectors_{0};
  std::atomic<std::uint64_t> directSectors_{0};
  std::atomic<std::uint64_t> directReads_{0};
};

}  // namespace tarnwick
