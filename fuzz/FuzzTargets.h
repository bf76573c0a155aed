#pragma once

// One function per fuzz target. Each takes the input as libFuzzer hands it
// over and returns normally whatever the bytes are; the libFuzzer mains in
// targets/ and the regression tests in tests/fuzz/ call the same functions.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::fuzz {

// Devices that a whole-volume target describes are limited to this many
// 512-byte sectors (1 GiB): enough for the committed images and for sizes a
// mutation writes into a boot sector, small enough to stay fast.
inline constexpr std::uint64_t kMaxImageSectors = std::uint64_t{1} << 21;
// The full scan visits every sector: a smaller device (32 MiB).
inline constexpr std::uint64_t kMaxFullScanSectors = std::uint64_t{1} << 16;

void FuzzNtfsBootSector(const std::uint8_t* data, std::size_t size);
void FuzzNtfsFileRecord(const std::uint8_t* data, std::size_t size);
void FuzzNtfsDataRuns(const std::uint8_t* data, std::size_t size);
void FuzzNtfsAttributeList(const std::uint8_t* data, std::size_t size);
void FuzzFatBootAndTable(const std::uint8_t* data, std::size_t size);
void FuzzFatDirEntries(const std::uint8_t* data, std::size_t size);
void FuzzExfatBootAndEntries(const std::uint8_t* data, std::size_t size);
void FuzzPartitionTables(const std::uint8_t* data, std::size_t size);
void FuzzLdmDatabase(const std::uint8_t* data, std::size_t size);
void FuzzRawAnalysers(const std::uint8_t* data, std::size_t size);
void FuzzRawPreviews(const std::uint8_t* data, std::size_t size);
void FuzzHeifLayout(const std::uint8_t* data, std::size_t size);
void FuzzDeletedScan(const std::uint8_t* data, std::size_t size);
void FuzzFatFullScan(const std::uint8_t* data, std::size_t size);
void FuzzNtfsEvidence(const std::uint8_t* data, std::size_t size);
void FuzzNtfsFullScan(const std::uint8_t* data, std::size_t size);
void FuzzLostPartitions(const std::uint8_t* data, std::size_t size);
void FuzzExfatEntrySets(const std::uint8_t* data, std::size_t size);
void FuzzExfatFullScan(const std::uint8_t* data, std::size_t size);
void FuzzJpegValidator(const std::uint8_t* data, std::size_t size);
void FuzzJpegReassembly(const std::uint8_t* data, std::size_t size);
void FuzzJpegListedReassembly(const std::uint8_t* data, std::size_t size);

// The target of that name (as scripts/fuzz and tests/fixtures/fuzz/ call
// it); nullptr for an unknown name.
using FuzzFunction = void (*)(const std::uint8_t*, std::size_t);
FuzzFunction FindFuzzTarget(std::string_view name);

}  // namespace tarnwick::fuzz
