#include "fuzz/FuzzTargets.h"

#include <array>
#include <utility>

namespace tarnwick::fuzz {

FuzzFunction FindFuzzTarget(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, FuzzFunction>, 22> kTargets{{
      {"ntfs_boot", FuzzNtfsBootSector},
      {"ntfs_record", FuzzNtfsFileRecord},
      {"ntfs_runs", FuzzNtfsDataRuns},
      {"ntfs_attrlist", FuzzNtfsAttributeList},
      {"fat_boot_table", FuzzFatBootAndTable},
      {"fat_dirent", FuzzFatDirEntries},
      {"exfat", FuzzExfatBootAndEntries},
      {"partition", FuzzPartitionTables},
      {"ldm", FuzzLdmDatabase},
      {"raw_analysers", FuzzRawAnalysers},
      {"raw_preview", FuzzRawPreviews},
      {"deleted_scan", FuzzDeletedScan},
      {"fat_fullscan", FuzzFatFullScan},
      {"exfat_entryset", FuzzExfatEntrySets},
      {"exfat_fullscan", FuzzExfatFullScan},
      {"ntfs_evidence", FuzzNtfsEvidence},
      {"ntfs_fullscan", FuzzNtfsFullScan},
      {"lost_partition", FuzzLostPartitions},
      {"jpeg_validator", FuzzJpegValidator},
      {"heif_layout", FuzzHeifLayout},
      {"jpeg_reassembly", FuzzJpegReassembly},
      {"jpeg_listed_reassembly", FuzzJpegListedReassembly},
  }};
  for (const auto& [targetName, function] : kTargets)
    if (targetName == name) return function;
  return nullptr;
}

}  // namespace tarnwick::fuzz
