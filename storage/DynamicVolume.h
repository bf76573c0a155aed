// Volumes of dynamic disks as devices: each presents one volume of a disk
// group's database as one run of sectors and maps every logical sector to a
// member disk and a sector on it (simple, spanned, striped, mirror, RAID-5).
// The member disks are not owned and must outlive the devices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/LdmDatabase.h"
#include "storage/StorageDev.h"

namespace tarnwick {

// Kind codes of dynamic volumes, and their names ("SIMPLE", "MIRROR",
// "SPANNED", "STRIPPED", "RAID5"; "UNKNOWN" for any other code).
enum DynamicVolumeKind : int {
  kVolumeSimple = 0,
  kVolumeMirror = 1,
  kVolumeSpanned = 2,
  kVolumeStriped = 3,
  kVolumeRaid5 = 4,
};
const char* GetVolumeKindName(int kind);

// Mirrors are read in chunks of this many sectors.
inline constexpr std::uint64_t kMirrorChunkSectors = 63;

// The volume's 172-byte description: the volume name (NUL padded) at 0, the
// disk-group name 32 bytes later, then the disk-group GUID text (64 bytes)
// and the volume GUID text. Texts are narrow, cut to leave a NUL.
inline constexpr std::size_t kVolumeDescriptionSize = 172;
inline constexpr std::size_t kDescriptionVolumeName = 0;
inline constexpr std::size_t kDescriptionGroupName = 32;
inline constexpr std::size_t kDescriptionGroupGuid = 64;
inline constexpr std::size_t kDescriptionVolumeGuid = 128;
using VolumeDescription = std::array<std::uint8_t, kVolumeDescriptionSize>;
VolumeDescription MakeVolumeDescription(const std::string& volumeName, const std::string& groupName,
                                        const std::string& groupGuid = {}, const std::string& volumeGuid = {});

// One extent of a volume on one disk.
struct Member {
  std::uint64_t firstSector = 0;     // on the disk: its data-area start + the partition's start
  std::uint64_t offset = 0;          // within the volume, or within the column (striped, RAID-5)
  std::uint64_t sectorCount = 0;
  IStorageDev* disk = nullptr;       // not owned; null when the disk is missing
  std::uint32_t column = 0;          // striped and RAID-5
  std::string diskGuid;              // the disk in the database (lower-case text)
  std::uint64_t partitionStart = 0;  // the partition record's start (inside the data area)
};

// What every factory takes besides the members.
struct DynamicVolumeInfo {
  std::uint32_t id = 0;
  std::uint64_t sectorCount = 0;
  VolumeDescription description{};
  std::uint32_t value = 0;           // kept from the volume record: its volume number
  std::uint8_t partitionType = 0;    // the volume record's MBR-style type byte
};

class IDynamicDevice : public IStorageDev {
 public:
  int GetDeviceKind() const override { return kDevKindDynamic; }

  // True when the record's volume id equals this device's and its members
  // (disk, partition start, offset, length, column) are this device's.
  virtual bool MatchesVolume(const LdmVolume& volume) const = 0;
  virtual std::uint32_t GetVolumeId() const = 0;
  virtual std::uint32_t GetVolumeValue() const = 0;
  // Appends the members (for a mirror, those of every plex).
  virtual void GetMemberDisks(std::vector<Member>& list) const = 0;
  // The drive letter of the volume, 0 when none.
  virtual char GetDriveLetter() const = 0;
  // Two queries every dynamic volume answers with 1.
  virtual int IsReadOnly() const = 0;
  virtual int IsAssembled() const = 0;

  virtual int GetVolumeKind() const = 0;
  const char* GetVolumeKindName() const { return tarnwick::GetVolumeKindName(GetVolumeKind()); }
  virtual std::string GetVolumeName() const = 0;
  virtual std::string GetDiskGroupName() const = 0;
  virtual std::uint8_t GetPartitionType() const = 0;
};

// What the five kinds share: the volume's identity, the common steps of a
// read (the buffer is zeroed, the request must start inside the volume and is
// shortened to end there) and, for the mirror, a strict read that fails as
// soon as any piece is unreadable or on a missing disk.
class CDynamicVolume : public IDynamicDevice {
 public:
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override { return info_.sectorCount; }

  bool MatchesVolume(const LdmVolume& volume) const override;
  std::uint32_t GetVolumeId() const override { return info_.id; }
  std::uint32_t GetVolumeValue() const override { return info_.value; }
  void GetMemberDisks(std::vector<Member>& list) const override;
  // Windows gives the letter whose DOS device is
  // \Device\HarddiskDmVolumes\<disk group>\<volume>; Linux has no drive
  // letters, so no dynamic volume has one here.
  char GetDriveLetter() const override { return 0; }
  int IsReadOnly() const override { return 1; }
  int IsAssembled() const override { return 1; }
  std::string GetVolumeName() const override;
  std::string GetDiskGroupName() const override;
  std::uint8_t GetPartitionType() const override { return info_.partitionType; }
  const VolumeDescription& GetDescription() const { return info_.description; }

  // Like ReadSectors, but false as soon as a piece cannot be read or lies on
  // a missing disk.
  bool ReadStrict(void* buffer, std::uint64_t firstSector, std::uint64_t count);

 protected:
  CDynamicVolume(const DynamicVolumeInfo& info, std::vector<Member> members)
      : info_(info), members_(std::move(members)) {}

  // Reads [first, first + count), which lies inside the volume, into a zeroed
  // buffer. strict: fail on any unreadable piece.
  virtual bool ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool strict) = 0;

  enum class PieceResult { kRead, kUnreadable, kUnmapped };
  // Reads count sectors from the extent of member m at extentSector; an
  // unreadable piece (missing disk, failed read) is left as zeros.
  static bool ReadPiece(const Member& m, std::uint64_t extentSector, std::uint64_t count, std::uint8_t* buffer);
  // Reads [sector, sector + count) of a column made of one or more extents.
  PieceResult ReadColumn(std::uint32_t column, std::uint64_t sector, std::uint64_t count, std::uint8_t* buffer);

  DynamicVolumeInfo info_;
  std::vector<Member> members_;
};

class CSimpleVolumeDevice : public CDynamicVolume {
 public:
  // Null unless exactly one member has a disk.
  static std::unique_ptr<CSimpleVolumeDevice> Create(const DynamicVolumeInfo& info, std::vector<Member> members);
  int GetVolumeKind() const override { return kVolumeSimple; }

 protected:
  using CDynamicVolume::CDynamicVolume;
  bool ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool strict) override;
};

class CSpannedVolumeDevice : public CDynamicVolume {
 public:
  // Null unless at least one member has a disk.
  static std::unique_ptr<CSpannedVolumeDevice> Create(const DynamicVolumeInfo& info, std::vector<Member> members);
  int GetVolumeKind() const override { return kVolumeSpanned; }

 protected:
  using CDynamicVolume::CDynamicVolume;
  bool ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool strict) override;
};

class CStripedVolumeDevice : public CDynamicVolume {
 public:
  // Null unless at least one member has a disk and the stripe size (sectors)
  // is not 0. columns 0: one more than the highest column of the members.
  static std::unique_ptr<CStripedVolumeDevice> Create(const DynamicVolumeInfo& info, std::vector<Member> members,
                                                      std::uint64_t stripeSectors, std::uint64_t columns = 0);
  int GetVolumeKind() const override { return kVolumeStriped; }
  std::uint64_t GetStripeSize() const { return stripe_; }

 protected:
  CStripedVolumeDevice(const DynamicVolumeInfo& info, std::vector<Member> members, std::uint64_t stripe,
                       std::uint64_t columns)
      : CDynamicVolume(info, std::move(members)), stripe_(stripe), columns_(columns) {}
  bool ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool strict) override;

 private:
  std::uint64_t stripe_;
  std::uint64_t columns_;
};

class CRaid5VolumeDevice : public CDynamicVolume {
 public:
  // Null unless every column, or every column but one, has all its members'
  // disks, the stripe size is not 0 and there are at least two columns.
  // columns 0: one more than the highest column of the members.
  static std::unique_ptr<CRaid5VolumeDevice> Create(const DynamicVolumeInfo& info, std::vector<Member> members,
                                                    std::uint64_t stripeSectors, std::uint64_t columns = 0);
  int GetVolumeKind() const override { return kVolumeRaid5; }
  std::uint64_t GetStripeSize() const { return stripe_; }

 protected:
  CRaid5VolumeDevice(const DynamicVolumeInfo& info, std::vector<Member> members, std::uint64_t stripe,
                     std::uint64_t columns)
      : CDynamicVolume(info, std::move(members)), stripe_(stripe), columns_(columns) {}
  bool ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool strict) override;

 private:
  // The byte-wise XOR of every column but skip over [sector, sector + count).
  bool Rebuild(std::uint32_t skip, std::uint64_t sector, std::uint64_t count, std::uint8_t* buffer);

  std::uint64_t stripe_;
  std::uint64_t columns_;
};

class CMirrorVolumeDevice : public CDynamicVolume {
 public:
  // Plexes are spanned or striped devices; null ones are dropped. Null when
  // no plex is left.
  static std::unique_ptr<CMirrorVolumeDevice> Create(const DynamicVolumeInfo& info,
                                                     std::vector<std::unique_ptr<CDynamicVolume>> plexes);
  int GetVolumeKind() const override { return kVolumeMirror; }
  void GetMemberDisks(std::vector<Member>& list) const override;
  bool MatchesVolume(const LdmVolume& volume) const override;
  std::size_t GetPlexCount() const { return plexes_.size(); }

 protected:
  CMirrorVolumeDevice(const DynamicVolumeInfo& info, std::vector<std::unique_ptr<CDynamicVolume>> plexes)
      : CDynamicVolume(info, {}), plexes_(std::move(plexes)) {}
  bool ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool strict) override;

 private:
  std::vector<std::unique_ptr<CDynamicVolume>> plexes_;
};

// The device list's entry point: reads the database of every disk of the
// list that is a dynamic disk, groups the disks by disk group and builds one
// device per volume through the factories, groups in the order of their
// first disk, volumes by id. A member whose disk is not in the list has a
// null disk. Volumes whose kind is unknown, or that the factories refuse
// (too many disks missing), are left out. The disks are not owned and must
// outlive the devices.
std::vector<std::unique_ptr<IDynamicDevice>> OpenDynamicVolumes(const std::vector<IStorageDev*>& disks);

}  // namespace tarnwick
