/*
 * Turns a path given by the user into an open sector device, or into an error code with a message.
 * OpenSource inspects the path first and picks a route by its kind: a named dynamic-disk volume, a
 * partition, a container image, or a plain disk as the fallback. The routes that open a device end
 * in Opened, which turns a device with no sectors into a failure, so a result carries either a
 * device or an error. Devices are owned by the result and pass along by move.
 */
#include "storage/OpenSource.h"

#include <cerrno>

#include "platform/DiskList.h"
#include "platform/PathInfo.h"
#include "storage/ContainerImage.h"
#include "storage/DynamicVolume.h"

namespace tarnwick {

namespace {

OpenedSource Failure(SourceError error, std::string message) {
  OpenedSource result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

OpenedSource CannotOpen(const std::string& path, int error) {
  // ENOTDIR counts as not found too: for "a.img/b" where a.img is a regular file, nothing can
  // exist at that path. Other codes, such as EACCES, give kUnreadable.
  const SourceError code = error == ENOENT || error == ENOTDIR ? SourceError::kNotFound : SourceError::kUnreadable;
  return Failure(code, "cannot open '" + path + "': " + platform::ErrorText(error));
}

// A device that opened: refuse it when it has no whole sector to read.
OpenedSource Opened(const std::string& path, std::unique_ptr<IStorageDev> device, std::uint64_t sectors,
                    std::uint64_t fileBytes) {
  // fileBytes only chooses the message: a 300-byte file with 0 sectors is "smaller than one
  // sector", while 0 bytes is "empty". Partitions and dynamic volumes pass 0, so they get the
  // second text.
  if (sectors == 0) {
    if (fileBytes > 0) return Failure(SourceError::kEmpty, "'" + path + "' is smaller than one sector (512 bytes)");
    return Failure(SourceError::kEmpty, "'" + path + "' is empty");
  }
  OpenedSource result;
  result.device = std::move(device);
  return result;
}

// A dynamic-disk volume together with the disks it reads from.
class DynamicSource : public IStorageDev {
 public:
  // Takes ownership of the disks because the volume was built on plain pointers to them; they must
  // live as long as it does.
  DynamicSource(std::vector<std::unique_ptr<CDiskDev>> disks, std::unique_ptr<IDynamicDevice> volume)
      : disks_(std::move(disks)), volume_(std::move(volume)) {}
  ~DynamicSource() override {
    volume_.reset();  // before the disks it reads from
  }
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override {
    return volume_->ReadSectors(buffer, firstSector, count);
  }
  std::uint64_t GetSectorCount() override { return volume_->GetSectorCount(); }
  int GetDeviceKind() const override { return volume_->GetDeviceKind(); }

 private:
  std::vector<std::unique_ptr<CDiskDev>> disks_;
  std::unique_ptr<IDynamicDevice> volume_;
};

// "ldm:GROUP/VOLUME": the volume of that name on the dynamic disks of this
// machine that can be opened.
OpenedSource OpenDynamicVolume(const std::string& path) {
  // Drops the four characters of the prefix: "ldm:Group/Data" leaves "Group/Data".
  const std::string name = path.substr(kDynamicVolumePrefix.size());
  std::vector<std::unique_ptr<CDiskDev>> disks;
  std::vector<IStorageDev*> readable;
  for (const platform::WholeDiskEntry& entry : platform::ListWholeDisks()) {
    auto disk = std::make_unique<CDiskDev>(entry.devPath);
    // A disk that cannot be opened or has no sectors is passed over, so one bad disk does not stop
    // the search on the others.
    if (!disk->IsOpen() || disk->GetSectorCount() == 0) continue;
    // The plain pointer stays valid after the move below, and when the vector grows, since only
    // the unique_ptr moves and not the disk it points to.
    readable.push_back(disk.get());
    disks.push_back(std::move(disk));
  }
  for (std::unique_ptr<IDynamicDevice>& volume : OpenDynamicVolumes(readable)) {
    // The joined name is compared whole, so a slash inside either part needs no splitting. The
    // first match wins.
    if (volume->GetDiskGroupName() + "/" + volume->GetVolumeName() != name) continue;
    // Read before the call below, which moves the volume away; the order in which arguments are
    // evaluated is not fixed.
    const std::uint64_t sectors = volume->GetSectorCount();
    return Opened(path, std::make_unique<DynamicSource>(std::move(disks), std::move(volume)), sectors, 0);
  }
  return Failure(SourceError::kNotFound,
                 "cannot open '" + path + "': no dynamic-disk volume of that name on the disks that can be read");
}

// A disk image in a container format, read through the format's library.
OpenedSource OpenContainerImage(const std::string& path, ContainerFormat format) {
  OpenedContainer container = OpenContainer(path, format);
  if (!container.reader)
    return Failure(SourceError::kUnreadable, "cannot open '" + path + "' as " +
                                                 (format == ContainerFormat::kEwf ? "an " : "a ") +
                                                 ContainerFormatName(format) + " image: " + container.message);
  // Must be read before the reader is moved into the device on the next line.
  const std::uint64_t mediaBytes = container.reader->MediaSize();
  auto device = std::make_unique<CContainerImageDev>(path, format, std::move(container.reader));
  const std::uint64_t sectors = device->GetSectorCount();
  return Opened(path, std::move(device), sectors, mediaBytes);
}

}  // namespace

OpenedSource OpenSource(const std::string& path) {
  const platform::PathInfo info = platform::InspectPath(path);
  switch (info.kind) {
    case platform::PathKind::kMissing:
      if (path.starts_with(kDynamicVolumePrefix)) return OpenDynamicVolume(path);
      return CannotOpen(path, info.error);
    case platform::PathKind::kDirectory:
      return Failure(SourceError::kIsDirectory, "'" + path + "' is a folder, not a disk image or device");
    case platform::PathKind::kOther:
      return Failure(SourceError::kNotADevice, "'" + path + "' is not a disk image or block device");
    case platform::PathKind::kBlockDevice:
      if (info.isPartition) {
        auto volume = std::make_unique<CVolumeDevice>(path);
        if (!volume->IsOpen()) return CannotOpen(path, volume->GetOpenError());
        const std::uint64_t sectors = volume->GetSectorCount();
        return Opened(path, std::move(volume), sectors, 0);
      }
      // A block device that is not a partition goes on to the whole-disk code after the switch.
      break;
    case platform::PathKind::kFile:
      // The format is told by the content, not by the name.
      if (const ContainerFormat format = DetectContainerFormat(path); format != ContainerFormat::kRaw)
        return OpenContainerImage(path, format);
      break;
  }
  // A disk image or a whole disk. Its length is asked for here, once: a
  // disk reads nothing before it knows its length.
  auto disk = std::make_unique<CDiskDev>(path);
  if (!disk->IsOpen()) return CannotOpen(path, disk->GetOpenError());
  const std::uint64_t sectors = disk->GetSectorCount();
  return Opened(path, std::move(disk), sectors, info.fileSize);
}

}  // namespace tarnwick
