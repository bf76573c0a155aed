// RawByteReader: how an analyser reads a found file forward, by byte offset
// from its start sector. Reads go through one window of 1024 sectors
// (512 KiB) aligned on 512 KiB from the file's start, loaded with one extra
// sector so that up to 512 bytes past the window's end can be read without a
// reload; a byte-by-byte walk costs one device read per window.
//
// All readers share one process-wide buffer of 1025 sectors: only one thread
// may use readers at a time. Several readers alive on that thread are fine
// (each reloads the buffer when another one used it last).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/ByteView.h"

namespace tarnwick {

class IStorageDev;

class RawByteReader {
 public:
  static constexpr std::uint64_t kWindowSectors = 1024;
  static constexpr std::uint64_t kBufferSectors = kWindowSectors + 1;
  static constexpr std::uint64_t kWindowBytes = kWindowSectors * 512;  // 524,288
  static constexpr std::size_t kBufferBytes = kBufferSectors * 512;    // 524,800

  RawByteReader(IStorageDev& device, std::uint64_t startSector) : device_(device), startSector_(startSector) {}
  RawByteReader(const RawByteReader&) = delete;
  RawByteReader& operator=(const RawByteReader&) = delete;

  // The bytes from offset to the end of what the loaded window holds (the
  // window of offset is loaded first when needed). Empty when the window
  // cannot be read, or when fewer than needed bytes (at least 1) follow the
  // offset in it: near the device's end only the sectors left are read. A
  // caller asking for up to 512 bytes at any offset inside a fully readable
  // window always gets them.
  ByteView At(std::uint64_t offset, std::size_t needed);

  // Bytes from the start sector to the end of the device. The device is
  // asked once per reader (not at all inside a FileScope): saying its length
  // may take a lock or a system call.
  std::uint64_t BytesToDeviceEnd();

  // While one lives, readers of one file (same device, same start sector)
  // take over the window another of them loaded instead of reading it
  // again: the RAW search sizes a photo and then reads its metadata from the
  // same first window. Readers of its device take the device's length from
  // it (asking a disk for its length costs system calls). Outside it every
  // reader loads its own windows and asks the device.
  class FileScope {
   public:
    FileScope(const IStorageDev& device, std::uint64_t sectorCount);
    ~FileScope();
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;
  };

 private:
  bool Load(std::uint64_t window);
  // The device's length in sectors: the FileScope's, else asked once.
  std::uint64_t DeviceSectors();

  IStorageDev& device_;
  std::uint64_t startSector_;
  std::optional<std::uint64_t> loadedWindow_;
  std::size_t validBytes_ = 0;
  std::optional<std::uint64_t> deviceSectors_;
};

}  // namespace tarnwick
