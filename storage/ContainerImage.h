// Disk images kept in a container format (forensic and virtual-machine disk
// files): the format is told from the file's content, never from its name,
// and the disk inside is read through the format's library. Such an image is
// a disk (kind 0) like a raw image file, read-only, with the 255 x 63
// stand-in geometry and no identity.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "storage/StorageDev.h"

namespace tarnwick {

enum class ContainerFormat {
  kRaw = 0,  // no container: the file's bytes are the disk's
  kEwf,      // Expert Witness / EnCase (E01, split E01, E02, ...)
  kVhd,      // Virtual Hard Disk, fixed or dynamic
  kVhdx,     // Virtual Hard Disk v2
  kVmdk,     // virtual machine disk: text descriptor with extents, or a sparse extent
  kQcow,     // QEMU copy-on-write, versions 1 to 3
};

// Short name for messages ("EWF", "VHD", ...); "raw" for kRaw.
const char* ContainerFormatName(ContainerFormat format);

// The container format of the regular file at path, from its first bytes
// (and, for a fixed VHD, the footer in its last sector). kRaw when no
// signature matches or the file cannot be read.
ContainerFormat DetectContainerFormat(const std::string& path);

// One open container: reads bytes of the disk inside it.
class IContainerReader {
 public:
  virtual ~IContainerReader() = default;
  // Reads exactly size bytes of the disk at offset; false when the library
  // cannot (damaged or missing data).
  virtual bool ReadAt(void* buffer, std::size_t size, std::uint64_t offset) = 0;
  // Size of the disk inside, in bytes.
  virtual std::uint64_t MediaSize() const = 0;
};

struct OpenedContainer {
  std::unique_ptr<IContainerReader> reader;  // null on failure
  std::string message;  // on failure: what the library said, e.g. "libqcow_file_open: unable to ..."
};

// Opens path as a container of the given format (not kRaw). Split EWF
// images find their other segment files by the naming scheme.
OpenedContainer OpenContainer(const std::string& path, ContainerFormat format);

// The disk inside a container. Every read goes through one lock: the
// libraries' handles are not shared between threads. A read the library
// fails fails as a bad sector does; reads past the end are shortened.
class CContainerImageDev : public CDiskDev {
 public:
  CContainerImageDev(const std::string& path, ContainerFormat format, std::unique_ptr<IContainerReader> reader);
  ~CContainerImageDev() override;

  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override { return sectorCount_; }
  bool IsOpen() const override { return true; }
  bool GetGeometry(DiskGeometry& out) override;
  bool QueryIdentity(DiskIdentity& out) override;
  ContainerFormat GetFormat() const { return format_; }

 private:
  ContainerFormat format_;
  std::mutex lock_;
  std::unique_ptr<IContainerReader> reader_;
  std::uint64_t sectorCount_;
};

}  // namespace tarnwick
