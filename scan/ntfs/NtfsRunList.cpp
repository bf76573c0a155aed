/*
 * Checks NTFS data runs byte by byte, decodes them into extents and translates cluster numbers
 * over the result. Decoding takes two passes: ValidateDataRuns proves that the headers and fields
 * lie inside the view, and DecodeDataRuns then dereferences its reads without testing them again.
 * CollectDataRuns repeats this for the $DATA attributes of a record and passes on whole extents,
 * so one that fails leaves no partial runs behind.
 */
#include "scan/ntfs/NtfsRunList.h"

#include <algorithm>
#include <limits>

#include "scan/ntfs/NtfsLayout.h"
#include "scan/ntfs/NtfsRecord.h"

namespace tarnwick {

using namespace ntfs;

std::int64_t NtfsRunList::VcnToLcn(std::int64_t vcn) const {
  for (const NtfsRun& r : runs_) {
    // Comparing the distance avoids forming vcn + length, which could overflow. A run at VCN 10 of
    // length 4 holds 13 (3 < 4) but not 14.
    if (vcn < r.vcn || vcn - r.vcn >= r.length) continue;
    return r.lcn < 0 ? -1 : r.lcn + (vcn - r.vcn);
  }
  return -1;
}

std::int64_t NtfsRunList::LcnToVcn(std::int64_t lcn) const {
  if (lcn < 0) return -1;
  for (const NtfsRun& r : runs_) {
    // Sparse runs have no place on the disk, so no LCN can map back into them.
    if (r.lcn < 0 || lcn < r.lcn || lcn - r.lcn >= r.length) continue;
    return r.vcn + (lcn - r.lcn);
  }
  return -1;
}

std::int64_t NtfsRunList::TotalClusters() const {
  std::int64_t total = 0;
  for (const NtfsRun& r : runs_) {
    // Tested before the addition, because signed overflow is undefined.
    if (r.length > std::numeric_limits<std::int64_t>::max() - total) return std::numeric_limits<std::int64_t>::max();
    total += r.length;
  }
  return total;
}

void NtfsRunList::SortByVcn() {
  std::stable_sort(runs_.begin(), runs_.end(), [](const NtfsRun& a, const NtfsRun& b) { return a.vcn < b.vcn; });
}

bool ValidateDataRuns(ByteView runs) {
  std::size_t pos = 0;
  for (;;) {
    const auto header = runs.u8(pos);
    if (!header) return false;
    if (*header == 0) return true;
    if (*header & 0x80) return false;
    const unsigned lengthSize = *header & 0x0F;
    const unsigned offsetSize = *header >> 4;
    if (lengthSize == 0 || lengthSize > kMaxRunFieldBytes || offsetSize > kMaxRunFieldBytes) return false;
    // A header of 0x21 means one length byte and two offset bytes, so the next header is 4 bytes
    // on.
    pos += 1 + lengthSize + offsetSize;
    if (pos >= runs.size()) return false;
  }
}

bool DecodeDataRuns(ByteView runs, std::int64_t firstVcn, NtfsRunList& out) {
  if (!ValidateDataRuns(runs) || firstVcn < 0) return false;
  // Decoding into a local list keeps out unchanged when a later run fails.
  NtfsRunList decoded;
  std::size_t pos = 0;
  std::int64_t lcn = 0;
  std::int64_t vcn = firstVcn;
  for (;;) {
    const std::uint8_t header = *runs.u8(pos);
    if (header == 0) break;
    const unsigned lengthSize = header & 0x0F;
    const unsigned offsetSize = header >> 4;
    const std::uint64_t length = *runs.leN(pos + 1, lengthSize);
    NtfsRun run;
    run.vcn = vcn;
    run.length = static_cast<std::int64_t>(length);
    if (offsetSize == 0) {
      run.lcn = -1;
    } else {
      std::uint64_t raw = *runs.leN(pos + 1 + lengthSize, offsetSize);
      // Sign-extend from the field's top bit.
      const unsigned bits = offsetSize * 8;
      // A one-byte offset of 0xF0 has bit 7 set and becomes -16, a step back on the disk.
      if (bits < 64 && (raw >> (bits - 1)) & 1) raw |= ~std::uint64_t{0} << bits;
      const auto delta = static_cast<std::int64_t>(raw);
      if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) return false;
      run.lcn = lcn;
    }
    if (__builtin_add_overflow(vcn, run.length, &vcn)) return false;
    decoded.Add(run);
    pos += 1 + lengthSize + offsetSize;
  }
  out.Append(decoded);
  return true;
}

CollectedDataRuns CollectDataRuns(ByteView record, NtfsRunList& runs, bool checkLengths) {
  CollectedDataRuns result;
  for (int k = 0;; ++k) {
    const auto attr = FindAttribute(record, kAttrData, k);
    if (!attr || !IsNonResident(attr->bytes) || AttributeLength(attr->bytes) == 0) break;
    if (AttributeNameLength(attr->bytes) != 0) continue;
    const auto header = ParseNonResident(attr->bytes);
    if (!header) break;
    NtfsRunList extent;
    if (!DecodeDataRuns(header->runs, header->firstVcn, extent)) break;
    if (checkLengths && !(AttributeFlags(attr->bytes) & kAttrFlagCompressed)) {
      std::int64_t expected = 0;
      // lastVcn is inclusive: VCNs 0 to 9 make 10 clusters.
      if (__builtin_sub_overflow(header->lastVcn, header->firstVcn, &expected) ||
          __builtin_add_overflow(expected, 1, &expected) || extent.TotalClusters() != expected)
        break;
    }
    runs.Append(extent);
    result.any = true;
    if (header->firstVcn == 0) result.dataSize = header->dataSize;
  }
  return result;
}

bool CNTFSFileRecordDataRunsAttribute::Load(ByteView attr) {
  // Cleared first, so a failed Load leaves an empty list and not the runs of the previous
  // attribute.
  runs_.Clear();
  const auto header = ParseNonResident(attr);
  if (!header) return false;
  return DecodeDataRuns(header->runs, header->firstVcn, runs_);
}

}  // namespace tarnwick
