// Disk images in container formats, made by qemu-img and ewfacquire from one
// raw disk (fixtures/images): told apart by content, opened as disks, every
// sector equal to the raw disk's; damaged containers end in a clear error or
// in reads that fail, never in a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "storage/ContainerImage.h"
#include "storage/OpenSource.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

constexpr std::uint64_t kDiskSectors = 4096;

// Decompresses fixtures/images/NAME.xz into dir/NAME.
fs::path Unpack(const TempDir& dir, const std::string& name) {
  // The paths stand between single quotes in the shell command, so they may contain spaces but not
  // a single quote.
  const fs::path from = fs::path(TARNWICK_FIXTURES_DIR) / "images" / (name + ".xz");
  const fs::path to = dir / name;
  const auto r = RunCommand({"sh", "-c", "xz -dc '" + from.string() + "' > '" + to.string() + "'"});
  // An ASSERT cannot be used in a function that returns a value. After a failure the path is still
  // returned, and the caller fails later on the missing or broken file.
  EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
  return to;
}

struct Container {
  std::vector<std::string> files;  // the first is opened; the others lie beside it
  ContainerFormat format;
};

// Only the first file's path is given to OpenSource. For the split images the remaining files must
// be found through it, so all of them have to be unpacked first.
const Container kContainers[] = {
    {{"disk.qcow2"}, ContainerFormat::kQcow},
    {{"disk-dynamic.vhd"}, ContainerFormat::kVhd},
    {{"disk-fixed.vhd"}, ContainerFormat::kVhd},
    {{"disk.vhdx"}, ContainerFormat::kVhdx},
    {{"disk-sparse.vmdk"}, ContainerFormat::kVmdk},
    {{"disk-split.vmdk", "disk-split-s001.vmdk"}, ContainerFormat::kVmdk},
    {{"disk.E01"}, ContainerFormat::kEwf},
    {{"split.E01", "split.E02", "split.E03"}, ContainerFormat::kEwf},
};

// Reads the whole disk in pieces of chunk sectors, which must not be 0 or the loop would not
// advance. One failed read gives an empty string, which cannot equal the raw disk, so callers need
// only compare.
std::string ReadAll(IStorageDev& device, std::uint64_t chunk) {
  std::string bytes(kDiskSectors * kSectorSize, '\0');
  for (std::uint64_t s = 0; s < kDiskSectors; s += chunk) {
    // Shortens the last piece to fit: with 7 sectors at a time, 585 reads cover 4095 sectors and
    // the last one asks for a single sector.
    const std::uint64_t n = std::min(chunk, kDiskSectors - s);
    if (!device.ReadSectors(bytes.data() + s * kSectorSize, s, n)) return {};
  }
  return bytes;
}

TEST(ContainerImage, EveryFormatIsToldByContentAndReadsAsTheRawDisk) {
  TempDir dir;
  const std::string raw = ReadFile(Unpack(dir, "disk.img"));
  ASSERT_EQ(raw.size(), kDiskSectors * kSectorSize);
  EXPECT_EQ(DetectContainerFormat((dir / "disk.img").string()), ContainerFormat::kRaw);

  for (const Container& c : kContainers) {
    SCOPED_TRACE(c.files.front());
    for (const std::string& f : c.files) Unpack(dir, f);
    const std::string path = (dir / c.files.front()).string();
    EXPECT_EQ(DetectContainerFormat(path), c.format);

    OpenedSource opened = OpenSource(path);
    ASSERT_NE(opened.device, nullptr) << opened.message;
    EXPECT_EQ(opened.error, SourceError::kNone);
    // The cast tells a container device from the one used for raw images, for which it gives null.
    auto* disk = dynamic_cast<CContainerImageDev*>(opened.device.get());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->GetFormat(), c.format);
    EXPECT_EQ(disk->GetDeviceKind(), kDevKindDisk);
    EXPECT_EQ(disk->GetSectorCount(), kDiskSectors);
    EXPECT_EQ(disk->GetPath(), path);
    EXPECT_EQ(disk->GetDiskNumber(), -1);

    // The raw disk's stand-in geometry, and no identity.
    DiskGeometry g;
    ASSERT_TRUE(disk->GetGeometry(g));
    EXPECT_EQ(g.tracksPerCylinder, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    // 4096 / 16065 is 0 in whole numbers: the disk is smaller than one cylinder.
    EXPECT_EQ(g.cylinders, kDiskSectors / (255 * 63));
    EXPECT_EQ(g.mediaType, kMediaFixed);
    DiskIdentity id;
    // Filled beforehand to show that a failed query also clears what the caller had in the
    // structure.
    id.vendor = "stale";
    EXPECT_FALSE(disk->QueryIdentity(id));
    EXPECT_TRUE(id.vendor.empty());

    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole disks.
    EXPECT_TRUE(ReadAll(*disk, 1024) == raw);
    // Seven sectors do not divide evenly into blocks whose size is a power of two, so these reads
    // also start and end in the middle of such blocks.
    EXPECT_TRUE(ReadAll(*disk, 7) == raw);

    // A read over the end is shortened; one from past the end fails.
    std::string tail(200 * kSectorSize, 'x');
    // Asks for 200 sectors where 10 are left. The call succeeds, fills the first 10 and leaves the
    // rest of the buffer alone, as the 'x' after them shows.
    ASSERT_TRUE(disk->ReadSectors(tail.data(), kDiskSectors - 10, 200));
    EXPECT_EQ(tail.substr(0, 10 * kSectorSize), raw.substr((kDiskSectors - 10) * kSectorSize));
    EXPECT_EQ(tail[10 * kSectorSize], 'x');
    EXPECT_FALSE(disk->ReadSectors(tail.data(), kDiskSectors, 1));
    // The largest start there is: adding the count of 1 wraps round to 0, so a plain check of
    // start plus count against the disk's size would let it through.
    EXPECT_FALSE(disk->ReadSectors(tail.data(), UINT64_MAX, 1));
  }
}

TEST(ContainerImage, ANameDoesNotDecideTheFormat) {
  TempDir dir;
  // Containers under other names still open as what they are.
  fs::rename(Unpack(dir, "disk.qcow2"), dir / "card.img");
  fs::rename(Unpack(dir, "disk.E01"), dir / "evidence.bin");
  // Takes the name disk.E01, which the line before has just set free, so the order of these two
  // renames matters.
  fs::rename(Unpack(dir, "disk-dynamic.vhd"), dir / "disk.E01");
  EXPECT_EQ(DetectContainerFormat((dir / "card.img").string()), ContainerFormat::kQcow);
  EXPECT_EQ(DetectContainerFormat((dir / "evidence.bin").string()), ContainerFormat::kEwf);
  EXPECT_EQ(DetectContainerFormat((dir / "disk.E01").string()), ContainerFormat::kVhd);
  const std::string raw = ReadFile(Unpack(dir, "disk.img"));
  for (const char* name : {"card.img", "evidence.bin", "disk.E01"}) {
    SCOPED_TRACE(name);
    OpenedSource opened = OpenSource((dir / name).string());
    ASSERT_NE(opened.device, nullptr) << opened.message;
    EXPECT_NE(dynamic_cast<CContainerImageDev*>(opened.device.get()), nullptr);
    EXPECT_TRUE(ReadAll(*opened.device, 1024) == raw);
  }

  // A raw image named like a container stays raw.
  fs::copy_file(dir / "disk.img", dir / "raw.E01");
  fs::copy_file(dir / "disk.img", dir / "raw.vmdk");
  for (const char* name : {"raw.E01", "raw.vmdk"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DetectContainerFormat((dir / name).string()), ContainerFormat::kRaw);
    OpenedSource opened = OpenSource((dir / name).string());
    ASSERT_NE(opened.device, nullptr) << opened.message;
    // Null here means that the file was opened, but not as a container.
    EXPECT_EQ(dynamic_cast<CContainerImageDev*>(opened.device.get()), nullptr);
    EXPECT_EQ(opened.device->GetSectorCount(), kDiskSectors);
  }
}

TEST(ContainerImage, SignaturesAndTheirNearMisses) {
  TempDir dir;
  // Pads the head with zeros to four sectors, 2048 bytes, so that the start, the inside and the
  // last sector of a file are different places.
  const auto sector = [](std::string head) {
    head.resize(4 * kSectorSize, '\0');
    return head;
  };
  // The length 8 is given because the signature ends in a zero byte, at which a plain string
  // constructor would stop.
  const std::string ewf("EVF\x09\x0D\x0A\xFF\x00", 8);
  std::string fixedVhd = sector("");
  // Puts the cookie at 2048 - 512 = 1536, the start of the last sector, where a fixed VHD has its
  // footer.
  fixedVhd.replace(fixedVhd.size() - kSectorSize, 8, "conectix");
  std::string oldFixedVhd = sector("");  // a 511-byte footer
  // The shorter footer begins one byte later, at 2048 - 511 = 1537, so looking only at the start
  // of the last sector would miss it.
  oldFixedVhd.replace(oldFixedVhd.size() - 511, 8, "conectix");
  std::string cookieInside = sector("");
  // Offset 512 is neither the start of the file nor the place of a footer, so the cookie is plain
  // data there.
  cookieInside.replace(kSectorSize, 8, "conectix");
  const struct {
    const char* name;
    std::string bytes;
    ContainerFormat format;
  } cases[] = {
      {"ewf", sector(ewf), ContainerFormat::kEwf},
      {"ewf-near", sector(std::string("EVF\x09\x0D\x0A\xFF\x01", 8)), ContainerFormat::kRaw},
      {"ewf-late", sector("x" + ewf), ContainerFormat::kRaw},
      {"vhdx", sector("vhdxfile"), ContainerFormat::kVhdx},
      {"vhdx-case", sector("VHDXFILE"), ContainerFormat::kRaw},
      {"vhd-dynamic-copy", sector("conectix"), ContainerFormat::kVhd},
      {"vhd-fixed", fixedVhd, ContainerFormat::kVhd},
      {"vhd-fixed-511", oldFixedVhd, ContainerFormat::kVhd},
      {"vhd-cookie-inside", cookieInside, ContainerFormat::kRaw},
      {"vmdk-sparse", sector("KDMV"), ContainerFormat::kVmdk},
      {"vmdk-descriptor", sector("# Disk DescriptorFile\nversion=1\n"), ContainerFormat::kVmdk},
      {"vmdk-descriptor-near", sector("# Disk Descriptor\n"), ContainerFormat::kRaw},
      {"qcow", sector("QFI\xfb"), ContainerFormat::kQcow},
      {"qcow-near", sector("QFI\xfa"), ContainerFormat::kRaw},
      {"short-ewf", ewf.substr(0, 5), ContainerFormat::kRaw},
      {"empty", "", ContainerFormat::kRaw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.bytes);
    EXPECT_EQ(DetectContainerFormat((dir / c.name).string()), c.format);
  }
  // A path that is missing or is a folder counts as raw and raises no error here; detection only
  // tells formats apart.
  EXPECT_EQ(DetectContainerFormat((dir / "missing").string()), ContainerFormat::kRaw);
  EXPECT_EQ(DetectContainerFormat(dir.path().string()), ContainerFormat::kRaw);
}

// A signature over garbage: the library refuses it, and the message names the
// file, the format and what the library said.
TEST(ContainerImage, ASignatureOverGarbageIsAClearError) {
  TempDir dir;
  std::string junk(64 * kSectorSize, '\0');
  // A repeatable pattern with a period of 251 bytes, an odd number, so that successive sectors
  // differ. It begins 7, 138, 18.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) % 251);
  const struct {
    const char* name;
    std::string signature;
    const char* format;
    const char* library;
  } cases[] = {
      {"a.E01", std::string("EVF\x09\x0D\x0A\xFF\x00", 8), "as an EWF image: ", "libewf_"},
      {"a.vhdx", "vhdxfile", "as a VHDX image: ", "libvhdi_"},
      {"a.vhd", "conectix", "as a VHD image: ", "libvhdi_"},
      {"a.vmdk", "KDMV", "as a VMDK image: ", "libvmdk_"},
      {"b.vmdk", "# Disk DescriptorFile\n", "as a VMDK image: ", "libvmdk_"},
      {"a.qcow2", "QFI\xfb", "as a QCOW image: ", "libqcow_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = junk;
    // Replaces as many bytes as the signature has, so the file keeps its length of 64 sectors.
    bytes.replace(0, c.signature.size(), c.signature);
    WriteFile(dir / c.name, bytes);
    const std::string path = (dir / c.name).string();
    const OpenedSource opened = OpenSource(path);
    EXPECT_EQ(opened.device, nullptr);
    EXPECT_EQ(opened.error, SourceError::kUnreadable);
    // Searching backwards from position 0 can only match at the very start, so this checks how the
    // message begins. What the library adds after its own prefix is left open.
    EXPECT_EQ(opened.message.rfind("cannot open '" + path + "' " + c.format + c.library, 0), 0u) << opened.message;
    EXPECT_EQ(opened.message.find('\n'), std::string::npos) << opened.message;
  }
}

TEST(ContainerImage, MissingPartsAreNamed) {
  TempDir dir;
  // A descriptor whose extent file is not beside it.
  const std::string descriptor = Unpack(dir, "disk-split.vmdk").string();
  // Only the descriptor has been unpacked, so the extent file it names is not in the folder.
  OpenedSource opened = OpenSource(descriptor);
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_NE(opened.message.find("disk-split-s001.vmdk"), std::string::npos) << opened.message;

  // A split EWF image without its middle segment.
  Unpack(dir, "split.E01");
  // Segment E02 is left out on purpose; the first segment alone is not enough to open the image.
  Unpack(dir, "split.E03");
  opened = OpenSource((dir / "split.E01").string());
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_EQ(opened.error, SourceError::kUnreadable);
  // The message is compared in full, because for this failure the text is fixed and does not quote
  // the library.
  EXPECT_EQ(opened.message, "cannot open '" + (dir / "split.E01").string() +
                                "' as an EWF image: the segment files are incomplete or damaged (a segment missing or "
                                "cut short)");
}

// Containers cut in half, or with bytes overwritten in their middle: either
// refused with the library's word, or opened with the reads it cannot serve
// failing as bad sectors do; nothing reads as other bytes than the disk's.
TEST(ContainerImage, ACutContainerFailsCleanly) {
  TempDir dir;
  const std::string raw = ReadFile(Unpack(dir, "disk.img"));
  // kRefused means that no device is opened at all. The other three describe an opened device by
  // how many of its single-sector reads fail.
  enum Outcome { kRefused, kSomeSectorsFail, kEverySectorFails, kEverySectorReads };
  const struct {
    const char* name;
    Outcome outcome;
    bool overwrite = false;  // 64 bytes in the middle instead of the cut
  } cases[] = {
      {"disk.qcow2", kEverySectorFails},
      {"disk-dynamic.vhd", kRefused},
      {"disk.vhdx", kEverySectorFails},
      {"disk-sparse.vmdk", kEverySectorReads},
      {"disk-split-s001.vmdk", kRefused},
      {"disk.E01", kRefused},
      {"split.E02", kRefused},
      // A chunk of compressed data whose checksum no longer matches.
      {"disk.E01", kSomeSectorsFail, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = ReadFile(Unpack(dir, c.name));
    // The prefix keeps the two cases made from disk.E01 apart and leaves the extension as it was.
    const fs::path cut = dir / (std::string(c.overwrite ? "damaged-" : "cut-") + c.name);
    std::string damaged = whole.substr(0, whole.size() / 2);
    // Overwriting keeps the file's length, so the container is still complete and only the content
    // in the middle is wrong.
    if (c.overwrite)
      damaged = whole.substr(0, whole.size() / 2) + std::string(64, '\x5a') + whole.substr(whole.size() / 2 + 64);
    WriteFile(cut, damaged);
    OpenedSource opened = OpenSource(cut.string());
    if (c.outcome == kRefused) {
      EXPECT_EQ(opened.device, nullptr);
      EXPECT_EQ(opened.error, SourceError::kUnreadable);
      EXPECT_EQ(opened.message.rfind("cannot open '" + cut.string() + "' as ", 0), 0u) << opened.message;
      EXPECT_EQ(opened.message.find('\n'), std::string::npos) << opened.message;
      // There is no device to read from, so the sector checks below do not apply.
      continue;
    }
    ASSERT_NE(opened.device, nullptr) << opened.message;
    // The disk keeps its full size even when half of the container file is gone; the loss shows
    // only when sectors are read.
    ASSERT_EQ(opened.device->GetSectorCount(), kDiskSectors);
    // Sector by sector: what reads is the raw disk's sector or an error.
    std::uint64_t failed = 0, differing = 0;
    std::string sector(kSectorSize, '\0');
    // One sector per read, so that a failure is counted for that sector alone and good sectors
    // beside it are still compared.
    for (std::uint64_t s = 0; s < kDiskSectors; ++s) {
      if (!opened.device->ReadSectors(sector.data(), s, 1))
        ++failed;
      else if (sector != raw.substr(s * kSectorSize, kSectorSize))
        ++differing;
    }
    EXPECT_EQ(differing, 0u) << differing << " sectors differ";
    switch (c.outcome) {
      case kSomeSectorsFail:
        EXPECT_GT(failed, 0u);
        EXPECT_LT(failed, kDiskSectors);
        break;
      case kEverySectorFails:
        EXPECT_EQ(failed, kDiskSectors);
        break;
      // Only kEverySectorReads gets here, since refused containers have already left the loop.
      // With differing at 0 as well, every sector has matched the raw disk.
      default:
        EXPECT_EQ(failed, 0u);
    }
  }
}

// The full scan reads ahead on one thread while the analysers read on
// another: both see the disk's bytes.
TEST(ContainerImage, ReadsFromTwoThreadsAtOnce) {
  TempDir dir;
  const std::string raw = ReadFile(Unpack(dir, "disk.img"));
  for (const char* name : {"disk.qcow2", "disk.E01", "disk.vhdx"}) {
    SCOPED_TRACE(name);
    OpenedSource opened = OpenSource(Unpack(dir, name).string());
    ASSERT_NE(opened.device, nullptr) << opened.message;
    // Both threads use this one device. It belongs to opened, which outlives them because they are
    // joined before the loop body ends.
    IStorageDev& device = *opened.device;
    // Each string is written by one thread only and read after the joins, so the device is the
    // only thing the threads share.
    std::string a, b;
    std::thread forward([&] {
      for (int round = 0; round < 4; ++round) a = ReadAll(device, 64);
    });
    // Three sectors at a time against 64 in the other thread: the two soon work in different parts
    // of the disk, so their reads mix in changing order over the four rounds.
    std::thread small([&] {
      for (int round = 0; round < 4; ++round) b = ReadAll(device, 3);
    });
    forward.join();
    small.join();
    EXPECT_TRUE(a == raw);
    EXPECT_TRUE(b == raw);
  }
}

}  // namespace
}  // namespace tarnwick
