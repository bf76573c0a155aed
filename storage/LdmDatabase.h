// The logical disk manager database of a dynamic disk: the private header
// (PRIVHEAD), its table of contents (TOCBLOCK), the database header (VMDB)
// and the 128-byte records (VBLK) of disk groups, disks, volumes, components
// and partitions, read into one list of volumes with their members.
//
// Every number of the database is big-endian; many fields are variable
// length (a length byte, then that many bytes). Nothing read from the disk is
// trusted: every offset and length is checked, a damaged structure gives
// nullopt or is skipped, and no allocation grows past the bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteView.h"
#include "storage/StorageDev.h"

namespace tarnwick {

// Field offsets of the structures, as the published descriptions of the
// database give them.
namespace ldm {

// Private header, 512 bytes.
inline constexpr std::size_t kPrivMagic = 0x00;           // "PRIVHEAD"
inline constexpr std::size_t kPrivSequence = 0x18;        // be64 update sequence number
inline constexpr std::size_t kPrivDiskGuid = 0x30;        // 64 bytes of text, NUL padded
inline constexpr std::size_t kPrivHostGuid = 0x70;        // 64 bytes of text
inline constexpr std::size_t kPrivGroupGuid = 0xB0;       // 64 bytes of text
inline constexpr std::size_t kPrivGroupName = 0xF0;       // 31 bytes of text
inline constexpr std::size_t kPrivGuidLength = 64;
inline constexpr std::size_t kPrivGroupNameLength = 31;
inline constexpr std::size_t kPrivDataStart = 0x11B;      // be64 logical disk (public region) start
inline constexpr std::size_t kPrivDataSize = 0x123;       // be64
inline constexpr std::size_t kPrivConfigStart = 0x12B;    // be64 private region (database) start
inline constexpr std::size_t kPrivConfigSize = 0x133;     // be64
inline constexpr std::size_t kPrivPrimaryToc = 0x13B;     // be64, relative to the private region
inline constexpr std::size_t kPrivSecondaryToc = 0x143;   // be64, relative to the private region

// Table of contents, 512 bytes: regions of 34 bytes from 0x24.
inline constexpr std::size_t kTocMagic = 0x00;            // "TOCBLOCK"
inline constexpr std::size_t kTocFirstRegion = 0x24;
inline constexpr std::size_t kTocRegionSize = 34;
inline constexpr std::size_t kTocRegionName = 0x00;       // 8 bytes of text ("config", "log")
inline constexpr std::size_t kTocRegionStart = 0x0A;      // be64, relative to the private region
inline constexpr std::size_t kTocRegionLength = 0x12;     // be64 sectors

// Database header at the start of the config region.
inline constexpr std::size_t kVmdbMagic = 0x00;           // "VMDB"
inline constexpr std::size_t kVmdbLastSequence = 0x04;    // be32 sequence number of the last VBLK
inline constexpr std::size_t kVmdbVblkSize = 0x08;        // be32
inline constexpr std::size_t kVmdbFirstVblk = 0x0C;       // be32 byte offset of the first VBLK
inline constexpr std::size_t kVmdbGroupName = 0x16;       // 31 bytes of text
inline constexpr std::size_t kVmdbGroupGuid = 0x35;       // 64 bytes of text
inline constexpr std::size_t kVmdbCommitted = 0x75;       // be64 committed sequence

// VBLK: a 16-byte header, then (in the first fragment of a record) the
// record's own header and its fields from 0x18.
inline constexpr std::size_t kVblkMagic = 0x00;           // "VBLK"
inline constexpr std::size_t kVblkGroup = 0x08;           // be32 group number (joins fragments)
inline constexpr std::size_t kVblkFragment = 0x0C;        // be16 fragment index
inline constexpr std::size_t kVblkFragments = 0x0E;       // be16 number of fragments
inline constexpr std::size_t kVblkHeaderSize = 0x10;
inline constexpr std::size_t kRecordFlags = 0x12;         // flags of optional fields
inline constexpr std::size_t kRecordType = 0x13;          // revision (high nibble) and type
inline constexpr std::size_t kRecordFields = 0x18;

// Record types.
inline constexpr std::uint8_t kTypeComponent = 0x32;
inline constexpr std::uint8_t kTypePartition = 0x33;
inline constexpr std::uint8_t kTypeDisk3 = 0x34;          // disk GUID as text
inline constexpr std::uint8_t kTypeDiskGroup3 = 0x35;
inline constexpr std::uint8_t kTypeDisk4 = 0x44;          // disk GUID binary
inline constexpr std::uint8_t kTypeDiskGroup4 = 0x45;
inline constexpr std::uint8_t kTypeVolume = 0x51;

// Flags of optional fields.
inline constexpr std::uint8_t kVolumeFlagId1 = 0x08;
inline constexpr std::uint8_t kVolumeFlagId2 = 0x20;
inline constexpr std::uint8_t kVolumeFlagSize = 0x80;
inline constexpr std::uint8_t kVolumeFlagHint = 0x02;
inline constexpr std::uint8_t kComponentFlagStripe = 0x10;
inline constexpr std::uint8_t kPartitionFlagIndex = 0x08;

// Component types.
inline constexpr std::uint8_t kComponentStriped = 1;
inline constexpr std::uint8_t kComponentSpanned = 2;
inline constexpr std::uint8_t kComponentRaid = 3;

// Where the private header is looked for, in this order: the disk's last
// sector, sector 6 (right after an MBR), sector 2081 (the last sector of the
// usual 1 MiB metadata partition of a GPT disk, which starts at sector 34).
inline constexpr std::uint64_t kPrivAfterMbr = 6;
inline constexpr std::uint64_t kPrivGptDefault = 2081;

// Upper bound of the config region we read (the whole database is 1 MiB on
// every disk Windows makes; larger regions are read up to this length).
inline constexpr std::uint64_t kMaxConfigSectors = 16384;

}  // namespace ldm

enum class LdmVolumeKind { kSimple, kSpanned, kStriped, kMirror, kRaid5, kUnknown };

struct LdmPrivateHeader {
  std::uint64_t sector = 0;         // where it was found
  std::uint64_t sequence = 0;
  std::string diskGuid;             // lower-case text
  std::string hostGuid;
  std::string diskGroupGuid;
  std::string diskGroupName;
  std::uint64_t dataStart = 0;      // first sector of the data area; partition starts count from it
  std::uint64_t dataSize = 0;
  std::uint64_t configStart = 0;    // first sector of the database (private region)
  std::uint64_t configSize = 0;
  std::uint64_t primaryToc = 0;     // relative to configStart
  std::uint64_t secondaryToc = 0;
};

// A private header sector; nullopt without the magic or with a database of
// zero length or one whose end wraps.
std::optional<LdmPrivateHeader> ParsePrivateHeader(ByteView sector);

// Location of the config region inside the private region (sectors, relative
// to its start), from a table-of-contents sector; nullopt without the magic
// or without a "config" region.
struct LdmRegion {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
std::optional<LdmRegion> ParseTocBlock(ByteView sector);

// One extent of a volume on one disk (from a partition record).
struct LdmMember {
  std::string diskGuid;             // lower-case text; empty when the disk record is missing
  std::string diskName;
  std::string partitionName;
  std::uint64_t start = 0;          // sector inside the disk's data area
  std::uint64_t volumeOffset = 0;   // within the volume, or within the column
  std::uint64_t sectorCount = 0;
  std::uint32_t column = 0;         // component part index (striped and RAID-5)
};

// One component: a whole volume, or one plex of a mirror.
struct LdmComponent {
  std::uint64_t id = 0;
  std::string name;
  std::uint8_t type = 0;            // ldm::kComponent*
  std::uint64_t stripeSize = 0;     // sectors; 0 when the record has none
  std::uint64_t columns = 0;
  std::vector<LdmMember> members;   // by column, then by offset
};

struct LdmVolume {
  std::uint32_t id = 0;
  LdmVolumeKind kind = LdmVolumeKind::kUnknown;
  std::string name;
  std::string guid;                 // lower-case text of the volume GUID
  std::string typeText;             // "gen" or "raid5"
  std::uint64_t sectorCount = 0;
  std::uint8_t partitionType = 0;   // MBR-style type byte, e.g. 7 for NTFS
  std::uint8_t volumeNumber = 0;
  std::string driveHint;            // e.g. "E:"; empty when none
  std::uint64_t stripeSize = 0;     // striped and RAID-5 (sectors)
  std::uint64_t columns = 0;
  std::vector<LdmComponent> components;  // more than one for a mirror

  // Every member of every component, in component order.
  std::vector<LdmMember> AllMembers() const;
};

struct LdmDiskRecord {
  std::uint64_t id = 0;
  std::string name;
  std::string guid;                 // lower-case text
};

struct LdmDatabase {
  std::string diskGroupName;
  std::string diskGroupGuid;
  std::uint64_t committedSequence = 0;
  std::vector<LdmDiskRecord> disks;
  std::vector<LdmVolume> volumes;   // by id
};

// The config region (VMDB and the VBLKs behind it); nullopt without a usable
// VMDB. Damaged or incomplete records are skipped.
std::optional<LdmDatabase> ParseLdmConfig(ByteView config);

struct LdmDisk {
  LdmPrivateHeader header;
  LdmDatabase database;
};

// True when sector 0 holds an MBR with an entry of type 0x42, or a
// protective MBR whose GPT lists an LDM metadata partition.
bool IsDynamicDisk(IStorageDev& disk);

// Reads the database of a disk: the private header from the last sector,
// sector 6, sector 2081 (and, on a GPT disk, the last sector of its LDM
// metadata partition), the first that leads to a readable table of contents
// and database wins.
std::optional<LdmDisk> ReadLdmDisk(IStorageDev& disk);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" from 16 bytes in their stored order.
std::string GuidText(ByteView bytes);
const char* LdmVolumeKindText(LdmVolumeKind kind);

}  // namespace tarnwick
