// Fuzz targets of the NTFS full scan: the tests that recognise $LogFile
// pages and folder index blocks in bare sectors, and the whole controller
// over a device (candidates from boot sectors, $MFT records, log pages,
// $AttrDef, $UpCase and index blocks, then the trees of the candidates).

#include <algorithm>

#include "core/ByteView.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzTargets.h"
#include "ntfsfull/NtfsEvidence.h"
#include "ntfsfull/NtfsFullScan.h"
#include "scan/ScanCounters.h"

namespace tarnwick::fuzz {

namespace {

template <typename T>
void Use(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

}  // namespace

void FuzzNtfsEvidence(const std::uint8_t* data, std::size_t size) {
  // Each test sees the same bytes: whole pages and every shorter piece a
  // chunk end can leave.
  const ByteView bytes(data, size);
  Use(IsNtfsRestartPage(bytes));
  Use(IsNtfsLogPage(bytes));
  Use(TestNtfsIndexBlock(bytes));
  if (size > 512) {
    const ByteView piece = bytes.Sub(0, size - 512);
    Use(TestNtfsIndexBlock(piece));
    Use(IsNtfsLogPage(piece));
  }
}

void FuzzNtfsFullScan(const std::uint8_t* data, std::size_t size) {
  // The NTFS controller of the full scan over a device, then the tree of
  // each candidate it found (at most a few: each build reads the device
  // again).
  ImageDev device(data, size, kMaxFullScanSectors);
  CNTFSSearchController ntfs;
  SearchAndBuildTrees(ntfs, device);
}

}  // namespace tarnwick::fuzz
