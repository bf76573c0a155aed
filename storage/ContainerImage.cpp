/*
 * Recognises disk-image containers by their signatures and presents the disk inside one as a
 * device read by sectors. DetectContainerFormat names the format, OpenContainer passes the path to
 * the reader for it, and CContainerImageDev owns that reader and turns sector requests into byte
 * reads. The readers wrap libewf, libvhdi, libvmdk and libqcow behind one interface; a reader owns
 * its library handle from initialisation on and notes the media size while opening. Opening yields
 * either a reader or an error text for the user. Reads through the device run one at a time under
 * its lock.
 */
#include "storage/ContainerImage.h"

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/ByteView.h"
#include "platform/RawDevice.h"

namespace tarnwick {

namespace {

// An image file has no physical geometry, so GetGeometry reports cylinders of 255 * 63 = 16065
// sectors.
constexpr std::uint32_t kStandInHeads = 255;
constexpr std::uint32_t kStandInSectorsPerTrack = 63;

// Signatures at the start of a container file.
constexpr std::array<std::uint8_t, 8> kEwfSignature = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
constexpr const char* kVhdxSignature = "vhdxfile";
constexpr const char* kVhdCookie = "conectix";  // the VHD footer (a dynamic VHD copies it to the start)
constexpr const char* kVmdkSparseSignature = "KDMV";
constexpr const char* kVmdkDescriptorSignature = "# Disk DescriptorFile";
constexpr std::array<std::uint8_t, 4> kQcowSignature = {'Q', 'F', 'I', 0xFB};

// The libraries report an error as a chain of messages, one a line, the
// cause first and the call that was made last: the user sees the call and,
// in brackets, the cause.
std::string Summarise(const char* text) {
  // For example, "no such file.\nopen failed.\n" becomes "open failed (no such file)". A single
  // line is returned without brackets, and a text with no content gives an empty string, which
  // TakeError replaces with its fallback.
  std::vector<std::string> lines;
  std::string line;
  for (const char* p = text;; ++p) {
    // The closing zero counts as a line end, so a last line without a newline is still stored
    // before the loop stops. Empty lines are dropped, which makes "\r\n" act as one break.
    if (*p == '\n' || *p == '\r' || *p == '\0') {
      while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) lines.push_back(line);
      line.clear();
      if (*p == '\0') break;
    } else {
      line += *p;
    }
  }
  if (lines.empty()) return {};
  if (lines.size() == 1) return lines.front();
  return lines.back() + " (" + lines.front() + ")";
}

// Takes a library error (freeing it) and gives its text; fallback when the
// library left none.
template <typename Error, typename Sprint, typename Free>
std::string TakeError(Error*& error, Sprint sprint, Free freeError, const char* fallback) {
  std::string text;
  if (error != nullptr) {
    std::array<char, 1024> buffer{};
    // A result of 0 or less leaves text empty, so the fallback is used; the error is freed either
    // way.
    if (sprint(error, buffer.data(), buffer.size()) > 0) {
      // Guarantees an end for Summarise, which scans up to the zero byte.
      buffer.back() = '\0';
      text = Summarise(buffer.data());
    }
    freeError(&error);
    error = nullptr;
  }
  return text.empty() ? std::string(fallback) : text;
}

// Reads exactly size bytes through a library's read-at-offset call, which
// may return fewer bytes than asked; 0 or -1 ends the read as failed.
template <typename ReadFn>
bool ReadFully(ReadFn read, void* buffer, std::size_t size, std::uint64_t offset) {
  // Each pass asks for the remainder: if 4096 bytes are wanted and the first call gives 1024, the
  // next asks for 3072 at offset + 1024. A size of 0 succeeds without calling the library.
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::optional<std::uint64_t> at = CheckedAdd(offset, static_cast<std::uint64_t>(done));
    // off64_t is signed, so a position above INT64_MAX would turn negative in the cast below.
    if (!at || *at > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const ssize_t got = read(out + done, size - done, static_cast<off64_t>(*at));
    // A zero must end the loop as well as an error, or a read at the end of the media would repeat
    // forever.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// --- EWF --------------------------------------------------------------------

class EwfReader : public IContainerReader {
 public:
  // Also runs when Open gives up part way, since the reader already owns the handle by then. A
  // destructor has nobody to report to, so errors from closing and freeing are released and
  // dropped.
  ~EwfReader() override {
    if (handle_ == nullptr) return;
    libewf_error_t* error = nullptr;
    libewf_handle_close(handle_, &error);
    if (error != nullptr) libewf_error_free(&error);
    libewf_handle_free(&handle_, &error);
    if (error != nullptr) libewf_error_free(&error);
  }
  static OpenedContainer Open(const std::string& path) {
    auto reader = std::make_unique<EwfReader>();
    libewf_error_t* error = nullptr;
    // Captures error by reference, so it reports what the most recent library call left there. The
    // text is built before the local reader is destroyed, and that destruction releases the handle
    // on each failing return.
    const auto fail = [&](const char* what) {
      return OpenedContainer{nullptr, TakeError(error, libewf_error_backtrace_sprint, libewf_error_free, what)};
    };
    // The other segment files (E02, E03, ...) are found by the naming
    // scheme; a single segment whose name does not follow it opens alone.
    char** globbed = nullptr;
    int globbedCount = 0;
    std::vector<char*> names;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &globbed, &globbedCount, &error) == 1 &&
        globbedCount > 0) {
      // Copies the pointers, not the strings: names borrows from the glob result, which therefore
      // has to stay allocated until libewf_handle_open has returned.
      names.assign(globbed, globbed + globbedCount);
    } else {
      if (error != nullptr) libewf_error_free(&error);
      error = nullptr;
      // The cast only fits the library's parameter type. The string belongs to path, which
      // outlives the open call.
      names.push_back(const_cast<char*>(path.c_str()));
    }
    const auto freeGlob = [&] {
      // Does nothing when the glob gave no list. Setting globbed to null afterwards makes a second
      // call harmless.
      if (globbed == nullptr) return;
      libewf_error_t* globError = nullptr;
      libewf_glob_free(globbed, globbedCount, &globError);
      if (globError != nullptr) libewf_error_free(&globError);
      globbed = nullptr;
    };
    if (libewf_handle_initialize(&reader->handle_, &error) != 1) {
      freeGlob();
      return fail("libewf_handle_initialize failed");
    }
    const int opened =
        libewf_handle_open(reader->handle_, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ, &error);
    // Freed before the result is tested, so success and failure share one release. The pointers in
    // names may dangle from here on and must not be used again.
    freeGlob();
    if (opened != 1) return fail("libewf_handle_open failed");
    size64_t size = 0;
    if (libewf_handle_get_media_size(reader->handle_, &size, &error) != 1)
      return fail("libewf_handle_get_media_size failed");
    reader->size_ = size;
    std::uint32_t bytesPerSector = 0;
    if (libewf_handle_get_bytes_per_sector(reader->handle_, &bytesPerSector, &error) != 1)
      return fail("libewf_handle_get_bytes_per_sector failed");
    // A reported 0 keeps the default of kSectorSize. The value converts the library's checksum
    // error sectors to bytes; the device's own sector size does not depend on it.
    if (bytesPerSector != 0) reader->bytesPerSector_ = bytesPerSector;
    // A segment file cut short, or a set whose last segments are missing,
    // lacks the sections that locate its chunks: what reads from it is not
    // the disk's.
    const int corrupted = libewf_handle_segment_files_corrupted(reader->handle_, &error);
    // -1 means that the question itself failed and error holds the reason, while 1 is a definite
    // answer about the image and comes with a fixed text.
    if (corrupted == -1) return fail("libewf_handle_segment_files_corrupted failed");
    if (corrupted == 1)
      return OpenedContainer{nullptr, "the segment files are incomplete or damaged (a segment missing or cut short)"};
    return OpenedContainer{std::move(reader), {}};
  }
  bool ReadAt(void* buffer, std::size_t size, std::uint64_t offset) override {
    // A chunk whose checksum does not match (a cut or damaged segment) is
    // handed out all the same, and its sectors are listed: a read over a
    // listed sector fails, as a bad sector's does.
    const bool read = ReadFully(
        [this](void* b, std::size_t n, off64_t at) {
          libewf_error_t* error = nullptr;
          const ssize_t got = libewf_handle_read_random(handle_, b, n, at, &error);
          if (error != nullptr) libewf_error_free(&error);
          return got;
        },
        buffer, size, offset);
    // The check follows the read because libewf verifies a chunk's checksum while reading it, so
    // damage in this range may be listed only now. On failure the buffer may already hold data,
    // which the caller must not use.
    return read && !OverlapsChecksumError(offset, size);
  }
  std::uint64_t MediaSize() const override { return size_; }

 private:
  // True when [offset, offset + size) touches a sector of a chunk whose
  // checksum failed; the library's list is taken up as it grows.
  bool OverlapsChecksumError(std::uint64_t offset, std::size_t size) {
    libewf_error_t* error = nullptr;
    std::uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &count, &error) != 1) {
      if (error != nullptr) libewf_error_free(&error);
      return true;  // the list cannot be had: nothing read is trusted
    }
    for (std::uint32_t i = static_cast<std::uint32_t>(badRanges_.size()); i < count; ++i) {
      std::uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &first, &sectors, &error) != 1) {
        if (error != nullptr) libewf_error_free(&error);
        error = nullptr;
        // Starting at 0 with a length that overflows to UINT64_MAX gives the range [0,
        // UINT64_MAX), so reads fail wherever they lie.
        first = 0;
        sectors = UINT64_MAX;  // unknown: counts as everything
      }
      // With 512 bytes per sector, first = 10 and sectors = 2 become [5120, 6144). Overflow
      // saturates at UINT64_MAX and so widens the range instead of wrapping it to a small one.
      const std::uint64_t start = CheckedMul(first, bytesPerSector_).value_or(UINT64_MAX);
      const std::uint64_t length = CheckedMul(sectors, bytesPerSector_).value_or(UINT64_MAX);
      badRanges_.push_back({start, CheckedAdd(start, length).value_or(UINT64_MAX)});
    }
    const std::uint64_t end = CheckedAdd(offset, static_cast<std::uint64_t>(size)).value_or(UINT64_MAX);
    // Both ranges are half-open: against [5120, 6144), a read of [4608, 5120) passes and one of
    // [5120, 5632) fails.
    for (const auto& [badStart, badEnd] : badRanges_)
      if (offset < badEnd && badStart < end) return true;
    return false;
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> badRanges_;  // [start, end) in bytes
  std::uint64_t bytesPerSector_ = kSectorSize;
  libewf_handle_t* handle_ = nullptr;
  std::uint64_t size_ = 0;
};

// --- VHD and VHDX -----------------------------------------------------------

class VhdiReader : public IContainerReader {
 public:
  // open_ keeps the close call away from a file that was initialised but failed to open; such a
  // file is only freed.
  ~VhdiReader() override {
    if (file_ == nullptr) return;
    libvhdi_error_t* error = nullptr;
    if (open_) libvhdi_file_close(file_, &error);
    if (error != nullptr) libvhdi_error_free(&error);
    libvhdi_file_free(&file_, &error);
    if (error != nullptr) libvhdi_error_free(&error);
  }
  static OpenedContainer Open(const std::string& path) {
    auto reader = std::make_unique<VhdiReader>();
    libvhdi_error_t* error = nullptr;
    // Turns the last library error into the returned text; the reader then goes out of scope and
    // its destructor cleans up.
    const auto fail = [&](const char* what) {
      return OpenedContainer{nullptr, TakeError(error, libvhdi_error_backtrace_sprint, libvhdi_error_free, what)};
    };
    if (libvhdi_file_initialize(&reader->file_, &error) != 1) return fail("libvhdi_file_initialize failed");
    if (libvhdi_file_open(reader->file_, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1)
      return fail("libvhdi_file_open failed");
    // Set straight after the open succeeds, so that the failing returns below also close the file.
    reader->open_ = true;
    std::uint32_t diskType = 0;
    if (libvhdi_file_get_disk_type(reader->file_, &diskType, &error) != 1)
      return fail("libvhdi_file_get_disk_type failed");
    // A differencing disk holds only the changes to its parent disk.
    if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
      return OpenedContainer{nullptr, "a differencing disk, readable only together with its parent disk"};
    size64_t size = 0;
    if (libvhdi_file_get_media_size(reader->file_, &size, &error) != 1)
      return fail("libvhdi_file_get_media_size failed");
    reader->size_ = size;
    return OpenedContainer{std::move(reader), {}};
  }
  bool ReadAt(void* buffer, std::size_t size, std::uint64_t offset) override {
    // The lambda adapts the library call to ReadFully, which carries on after short reads. The
    // library's error text is freed here, so the caller learns only that the read failed.
    return ReadFully(
        [this](void* b, std::size_t n, off64_t at) {
          libvhdi_error_t* error = nullptr;
          const ssize_t got = libvhdi_file_read_buffer_at_offset(file_, b, n, at, &error);
          if (error != nullptr) libvhdi_error_free(&error);
          return got;
        },
        buffer, size, offset);
  }
  std::uint64_t MediaSize() const override { return size_; }

 private:
  // Null until initialisation succeeds, which tells the destructor that there is nothing to
  // release.
  libvhdi_file_t* file_ = nullptr;
  bool open_ = false;
  std::uint64_t size_ = 0;
};

// --- VMDK -------------------------------------------------------------------

class VmdkReader : public IContainerReader {
 public:
  // Closes before freeing, and closes only if the open call succeeded. An error from closing is
  // released first, so error can be used again for the free call.
  ~VmdkReader() override {
    if (handle_ == nullptr) return;
    libvmdk_error_t* error = nullptr;
    if (open_) libvmdk_handle_close(handle_, &error);
    if (error != nullptr) libvmdk_error_free(&error);
    libvmdk_handle_free(&handle_, &error);
    if (error != nullptr) libvmdk_error_free(&error);
  }
  static OpenedContainer Open(const std::string& path) {
    auto reader = std::make_unique<VmdkReader>();
    libvmdk_error_t* error = nullptr;
    const auto fail = [&](const char* what) {
      return OpenedContainer{nullptr, TakeError(error, libvmdk_error_backtrace_sprint, libvmdk_error_free, what)};
    };
    if (libvmdk_handle_initialize(&reader->handle_, &error) != 1) return fail("libvmdk_handle_initialize failed");
    if (libvmdk_handle_open(reader->handle_, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
      return fail("libvmdk_handle_open failed");
    // Set before the extent files are opened: if one of them is missing, the handle is already
    // open and has to be closed.
    reader->open_ = true;
    // The descriptor names its extent files, beside it.
    if (libvmdk_handle_open_extent_data_files(reader->handle_, &error) != 1)
      return fail("libvmdk_handle_open_extent_data_files failed");
    // Asked last, so a reader that is handed out has both its extent files open and its size
    // known.
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(reader->handle_, &size, &error) != 1)
      return fail("libvmdk_handle_get_media_size failed");
    reader->size_ = size;
    return OpenedContainer{std::move(reader), {}};
  }
  bool ReadAt(void* buffer, std::size_t size, std::uint64_t offset) override {
    // The handle maps the offset over the extent files, so callers address the disk as one range
    // of bytes.
    return ReadFully(
        [this](void* b, std::size_t n, off64_t at) {
          libvmdk_error_t* error = nullptr;
          const ssize_t got = libvmdk_handle_read_buffer_at_offset(handle_, b, n, at, &error);
          if (error != nullptr) libvmdk_error_free(&error);
          return got;
        },
        buffer, size, offset);
  }
  std::uint64_t MediaSize() const override { return size_; }

 private:
  libvmdk_handle_t* handle_ = nullptr;
  bool open_ = false;
  std::uint64_t size_ = 0;
};

// --- QCOW -------------------------------------------------------------------

class QcowReader : public IContainerReader {
 public:
  // Mirrors the other readers: a null file_ means initialisation did not succeed, and open_
  // decides whether a close has to precede the free.
  ~QcowReader() override {
    if (file_ == nullptr) return;
    libqcow_error_t* error = nullptr;
    if (open_) libqcow_file_close(file_, &error);
    if (error != nullptr) libqcow_error_free(&error);
    libqcow_file_free(&file_, &error);
    if (error != nullptr) libqcow_error_free(&error);
  }
  static OpenedContainer Open(const std::string& path) {
    auto reader = std::make_unique<QcowReader>();
    libqcow_error_t* error = nullptr;
    const auto fail = [&](const char* what) {
      return OpenedContainer{nullptr, TakeError(error, libqcow_error_backtrace_sprint, libqcow_error_free, what)};
    };
    if (libqcow_file_initialize(&reader->file_, &error) != 1) return fail("libqcow_file_initialize failed");
    if (libqcow_file_open(reader->file_, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1)
      return fail("libqcow_file_open failed");
    // The encryption and backing file checks below can still refuse the image, and the destructor
    // must close the file then.
    reader->open_ = true;
    std::uint32_t encryption = LIBQCOW_ENCRYPTION_METHOD_NONE;
    if (libqcow_file_get_encryption_method(reader->file_, &encryption, &error) != 1)
      return fail("libqcow_file_get_encryption_method failed");
    if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE)
      return OpenedContainer{nullptr, "an encrypted image, which is not read"};
    // An overlay holds only the clusters written since its backing file.
    std::size_t backingName = 0;
    const int hasBacking = libqcow_file_get_utf8_backing_filename_size(reader->file_, &backingName, &error);
    if (hasBacking == -1) return fail("libqcow_file_get_utf8_backing_filename_size failed");
    // The size counts the terminating zero, so 1 stands for an empty name and is accepted as
    // having no backing file. A name such as "a" gives 2 and is refused.
    if (hasBacking == 1 && backingName > 1)
      return OpenedContainer{nullptr, "an overlay, readable only together with its backing file"};
    size64_t size = 0;
    if (libqcow_file_get_media_size(reader->file_, &size, &error) != 1)
      return fail("libqcow_file_get_media_size failed");
    reader->size_ = size;
    return OpenedContainer{std::move(reader), {}};
  }
  bool ReadAt(void* buffer, std::size_t size, std::uint64_t offset) override {
    // Short reads are continued by ReadFully. An error or an early end makes the whole read fail,
    // even if part of the buffer is already filled.
    return ReadFully(
        [this](void* b, std::size_t n, off64_t at) {
          libqcow_error_t* error = nullptr;
          const ssize_t got = libqcow_file_read_buffer_at_offset(file_, b, n, at, &error);
          if (error != nullptr) libqcow_error_free(&error);
          return got;
        },
        buffer, size, offset);
  }
  std::uint64_t MediaSize() const override { return size_; }

 private:
  libqcow_file_t* file_ = nullptr;
  bool open_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace

const char* ContainerFormatName(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::kRaw:
      return "raw";
    case ContainerFormat::kEwf:
      return "EWF";
    case ContainerFormat::kVhd:
      return "VHD";
    case ContainerFormat::kVhdx:
      return "VHDX";
    case ContainerFormat::kVmdk:
      return "VMDK";
    case ContainerFormat::kQcow:
      return "QCOW";
  }
  // Reached for a value outside the enumeration, which a cast can produce.
  return "raw";
}

// Tests the signatures at the start of the file first and looks for a VHD footer at its end only
// when none matches. A file that cannot be opened, measured or read is reported as raw, so kRaw
// does not prove that the file is readable.
ContainerFormat DetectContainerFormat(const std::string& path) {
  int openError = 0;
  const std::unique_ptr<platform::RawDevice> file = platform::RawDevice::Open(path, openError);
  // Block devices are not probed: a disk whose first sector happens to match a signature is still
  // treated as a disk.
  if (!file || file->IsBlockDevice()) return ContainerFormat::kRaw;
  std::uint64_t length = 0;
  if (!file->GetLength(length)) return ContainerFormat::kRaw;

  std::array<std::uint8_t, kSectorSize> head{};
  std::size_t got = 0;
  if (!file->ReadAt(head.data(), head.size(), 0, got)) return ContainerFormat::kRaw;
  // The view covers only the bytes read, so the zeros that a short file leaves in head are not
  // part of it.
  const ByteView start(head.data(), got);
  if (start.Equals(0, kEwfSignature)) return ContainerFormat::kEwf;
  if (start.Equals(0, kVhdxSignature)) return ContainerFormat::kVhdx;
  if (start.Equals(0, kQcowSignature)) return ContainerFormat::kQcow;
  if (start.Equals(0, kVmdkSparseSignature) || start.Equals(0, kVmdkDescriptorSignature)) return ContainerFormat::kVmdk;
  // Finds a dynamic VHD by its copied footer, without reading the end of the file.
  if (start.Equals(0, kVhdCookie)) return ContainerFormat::kVhd;

  // A fixed VHD is the raw disk followed by a 512-byte footer (511 bytes
  // in images of early tools).
  if (length < 2 * kSectorSize) return ContainerFormat::kRaw;
  // The file has at least two sectors here, so length - kSectorSize cannot wrap and the tail does
  // not overlap the head already examined.
  std::array<std::uint8_t, kSectorSize> tail{};
  if (!file->ReadAt(tail.data(), tail.size(), length - kSectorSize, got)) return ContainerFormat::kRaw;
  const ByteView end(tail.data(), got);
  // A 512-byte footer fills the tail and starts at 0. One of 511 bytes starts a byte later, hence
  // the second test at 1.
  if (end.Equals(0, kVhdCookie) || end.Equals(1, kVhdCookie)) return ContainerFormat::kVhd;
  return ContainerFormat::kRaw;
}

// On failure the result has a null reader and a text saying why, so callers should test the reader
// before using it.
OpenedContainer OpenContainer(const std::string& path, ContainerFormat format) {
  switch (format) {
    case ContainerFormat::kEwf:
      return EwfReader::Open(path);
    case ContainerFormat::kVhd:
    // libvhdi reads both formats, so they share a reader.
    case ContainerFormat::kVhdx:
      return VhdiReader::Open(path);
    case ContainerFormat::kVmdk:
      return VmdkReader::Open(path);
    case ContainerFormat::kQcow:
      return QcowReader::Open(path);
    // Raw images need no reader; asking for one ends in the error below.
    case ContainerFormat::kRaw:
      break;
  }
  return OpenedContainer{nullptr, "not a container format"};
}

// sectorCount_ is computed from the member reader_ because the parameter has been moved from.
// Members are initialised in the order of their declaration, so reader_ must stay declared before
// sectorCount_. The division drops a partial last sector: 1,000,000 bytes give 1953 sectors of 512
// and leave 64 bytes out of reach. A null reader gives 0 sectors, which makes ReadSectors fail at
// its first test.
CContainerImageDev::CContainerImageDev(const std::string& path, ContainerFormat format,
                                       std::unique_ptr<IContainerReader> reader)
    : CDiskDev(path, ReadElsewhere{}),
      format_(format),
      reader_(std::move(reader)),
      sectorCount_(reader_ ? reader_->MediaSize() / kSectorSize : 0) {}

CContainerImageDev::~CContainerImageDev() {
  // Lets a read that is already running finish before the library handle is closed.
  const std::lock_guard<std::mutex> guard(lock_);
  reader_.reset();
}

bool CContainerImageDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  if (firstSector >= sectorCount_) return false;
  // A request that runs past the end is shortened and can still succeed: with 100 sectors, asking
  // for 5 from sector 98 reads 2 and leaves the rest of the buffer as it was. Subtracting avoids
  // the overflow that firstSector + count could cause.
  if (count > sectorCount_ - firstSector) count = sectorCount_ - firstSector;
  const std::optional<std::uint64_t> bytes = CheckedMul(count, std::uint64_t{kSectorSize});
  // Matters where size_t is narrower than 64 bits; the cast below would cut the byte count there.
  if (!bytes || *bytes > SIZE_MAX) return false;
  // Reads share one library handle, and an EWF read also extends the reader's list of bad ranges,
  // so two must not run at once.
  const std::lock_guard<std::mutex> guard(lock_);
  // The offset cannot overflow: firstSector is below sectorCount_, which came from dividing a
  // 64-bit byte count by the same sector size.
  return reader_ && reader_->ReadAt(buffer, static_cast<std::size_t>(*bytes), firstSector * kSectorSize);
}

bool CContainerImageDev::GetGeometry(DiskGeometry& out) {
  out = DiskGeometry{};
  out.mediaType = kMediaFixed;
  out.tracksPerCylinder = kStandInHeads;
  out.sectorsPerTrack = kStandInSectorsPerTrack;
  out.bytesPerSector = kSectorSize;
  // Rounds down, so the geometry can describe less than the image: 1 GiB is 2,097,152 sectors,
  // which gives 130 cylinders and leaves 8,702 sectors over. An image below 16065 sectors reports
  // 0 cylinders. Take the size from the sector count, not from these fields.
  out.cylinders = sectorCount_ / (static_cast<std::uint64_t>(kStandInHeads) * kStandInSectorsPerTrack);
  return true;
}

bool CContainerImageDev::QueryIdentity(DiskIdentity& out) {
  // Reset even though the call fails, so the caller does not keep the identity of a disk queried
  // earlier.
  out = DiskIdentity{};
  return false;  // an image file has no drive identity
}

}  // namespace tarnwick
