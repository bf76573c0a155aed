// IFileProperties: the record hung on every result-tree node (name, size,
// attributes, times, status, selection state, extents), and CMyFileProperties,
// the plain record of synthetic nodes ("Root", made-up folders).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

class IDataRunList;

// 100 ns intervals since 1601-01-01 UTC; 0 when not known.
using FileTime = std::uint64_t;

// A calendar date and time (proleptic Gregorian) as a FileTime, taken as it
// is (no time-zone shift); 0 when it is not a real one (month 13,
// 30 February, hour 24, ...) or lies before 1601.
FileTime CalendarToFileTime(int year, int month, int day, int hour, int minute, int second);

// Attribute word: the Windows attribute bits, with 0x40 meaning "stored with
// file-system encryption". A file is never both compressed and encrypted:
// when both would apply, 0x40 is kept and 0x800 cleared.
inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrSystem = 0x04;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;
inline constexpr std::uint16_t kAttrEncrypted = 0x40;
inline constexpr std::uint16_t kAttrCompressed = 0x800;

// Status byte (FileStatus). 0 is an existing, intact entry.
inline constexpr std::uint8_t kStatusDeleted = 0x01;        // the file-system entry is free
inline constexpr std::uint8_t kStatusLostFolder = 0x08;     // lost-files folder made by a scanner
inline constexpr std::uint8_t kStatusCarved = 0x10;         // found by signature carving
inline constexpr std::uint8_t kStatusReconstructed = 0x20;  // folder made up to hold orphans
inline constexpr std::uint8_t kStatusAssumedData = 0x40;    // no allocation table: data taken as the clusters after the first

// Selection (check) state.
inline constexpr int kCheckNone = 0;
inline constexpr int kCheckPartly = 1;  // directories only
inline constexpr int kCheckSelected = 2;
// Passed to ApplyCheckState: toggle instead of setting a state.
inline constexpr int kCheckToggle = 3;

// Available-fields mask: a filter on a field whose bit is clear never matches.
inline constexpr int kFieldName = 0x01;
inline constexpr int kFieldSize = 0x02;
inline constexpr int kFieldAttributes = 0x04;
inline constexpr int kFieldCreationTime = 0x08;
inline constexpr int kFieldWriteTime = 0x10;
inline constexpr int kFieldAccessTime = 0x20;
inline constexpr int kFieldStatus = 0x40;
inline constexpr int kFieldExtra80 = 0x80;    // set in both masks below
inline constexpr int kFieldExtra100 = 0x100;  // set for carved files
// NTFS and FAT files: everything up to 0x80.
inline constexpr int kFieldsFileSystemFile = 255;
// Carved files: no times.
inline constexpr int kFieldsCarvedFile = 455;

class IFileProperties {
 public:
  IFileProperties() = default;
  IFileProperties(const IFileProperties&) = delete;
  IFileProperties& operator=(const IFileProperties&) = delete;
  // Frees what the implementation owns (name, extent list).
  virtual ~IFileProperties() = default;

  virtual int GetNameLength() const = 0;
  // GetNameLength() characters followed by a terminating zero; never null.
  virtual const char16_t* GetName() const = 0;
  // File size in bytes; negative when not known.
  virtual std::int64_t GetSize() const = 0;
  virtual std::uint16_t GetAttributes() const = 0;
  virtual void GetCreationTime(FileTime& time) const = 0;
  virtual void GetWriteTime(FileTime& time) const = 0;
  virtual void GetAccessTime(FileTime& time) const = 0;
  virtual std::uint8_t GetStatus() const = 0;
  virtual int GetCheckState() const = 0;
  virtual void SetCheckState(int state) = 0;
  // The extent list, owned by the properties; null when there is none.
  virtual IDataRunList* GetDataRunList() const = 0;
  virtual int GetAvailableFields() const = 0;
  virtual int GetMark() const = 0;
  // NTFS answers the previous mark, FAT and RAW answer 1.
  virtual int SetMark(int value) = 0;
  // Absolute sector of the file record that describes this file, for
  // properties that come from one (NTFS); false for every other kind.
  virtual bool GetRecordSector(std::uint64_t& sector) const {
    sector = 0;
    return false;
  }
  // When a photo was taken, as its camera stored it (the Exif date and time
  // of the original, else of the picture; no time zone); 0 when not known.
  virtual FileTime GetTakenTime() const { return 0; }

  std::u16string_view GetNameView() const {
    return {GetName(), static_cast<std::size_t>(GetNameLength())};
  }
  bool IsDirectory() const { return (GetAttributes() & kAttrDirectory) != 0; }
};

// Length of text cut to at most maxLength UTF-16 units without leaving the
// high half of a surrogate pair at the end.
std::size_t CutLength(std::u16string_view text, std::size_t maxLength);

// The fields every kind of properties keeps (name, size, attributes, times,
// status, selection state, mark) with their getters and plain setters. The
// kinds differ in how long a name may be, what SetMark answers, their
// extents and their available fields.
class CFilePropertiesBase : public IFileProperties {
 public:
  int GetNameLength() const override { return static_cast<int>(name_.size()); }
  const char16_t* GetName() const override { return name_.c_str(); }
  std::int64_t GetSize() const override { return size_; }
  std::uint16_t GetAttributes() const override { return attributes_; }
  void GetCreationTime(FileTime& time) const override { time = creationTime_; }
  void GetWriteTime(FileTime& time) const override { time = writeTime_; }
  void GetAccessTime(FileTime& time) const override { time = accessTime_; }
  std::uint8_t GetStatus() const override { return status_; }
  int GetCheckState() const override { return checkState_; }
  void SetCheckState(int state) override { checkState_ = static_cast<std::uint8_t>(state); }
  int GetMark() const override { return mark_; }
  FileTime GetTakenTime() const override { return takenTime_; }

  void SetSize(std::int64_t size) { size_ = size; }
  void SetAttributes(std::uint16_t attributes) { attributes_ = attributes; }
  void SetTimes(FileTime creation, FileTime write, FileTime access) {
    creationTime_ = creation;
    writeTime_ = write;
    accessTime_ = access;
  }
  void SetCreationTime(FileTime time) { creationTime_ = time; }
  void SetWriteTime(FileTime time) { writeTime_ = time; }
  void SetAccessTime(FileTime time) { accessTime_ = time; }
  void SetStatus(std::uint8_t status) { status_ = status; }
  void SetTakenTime(FileTime time) { takenTime_ = time; }

 protected:
  CFilePropertiesBase() = default;
  CFilePropertiesBase(std::uint16_t attributes, std::uint8_t status) : attributes_(attributes), status_(status) {}

  // Keeps the first maxLength characters (never splitting a surrogate pair).
  void AssignName(std::u16string_view name, std::size_t maxLength) {
    name_.assign(name.substr(0, CutLength(name, maxLength)));
  }
  // Stores the mark and answers the one it replaces.
  int ExchangeMark(int value) {
    const int previous = mark_;
    mark_ = value;
    return previous;
  }

 private:
  std::u16string name_;
  std::int64_t size_ = 0;
  std::uint16_t attributes_ = 0;
  FileTime creationTime_ = 0;
  FileTime writeTime_ = 0;
  FileTime accessTime_ = 0;
  FileTime takenTime_ = 0;
  std::uint8_t status_ = 0;
  std::uint8_t checkState_ = 0;
  std::int32_t mark_ = 0;
};

// Plain record for synthetic nodes. Every field is zero (empty name) until
// set; GetDataRunList is always null and SetMark answers the previous mark.
class CMyFileProperties : public CFilePropertiesBase {
 public:
  // Names hold at most this many characters (a 260-character field with
  // its terminator).
  static constexpr std::size_t kMaxNameLength = 259;

  CMyFileProperties() = default;
  explicit CMyFileProperties(std::u16string_view name, std::uint16_t attributes = 0);

  IDataRunList* GetDataRunList() const override { return nullptr; }
  int GetAvailableFields() const override { return availableFields_; }
  int SetMark(int value) override { return ExchangeMark(value); }

  // Keeps the first kMaxNameLength characters (never splitting a surrogate pair).
  void SetName(std::u16string_view name) { AssignName(name, kMaxNameLength); }
  void SetAvailableFields(int fields) { availableFields_ = fields; }

 private:
  std::int32_t availableFields_ = 0;
};

}  // namespace tarnwick
