#include "raw/TakenTime.h"

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <string>

#include "raw/FileTypeRegistry.h"
#include "raw/RawByteReader.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

namespace {

// The registry's photo types, by extension.
constexpr std::u16string_view kPhotoExtensions[] = {u"JPG", u"TIF", u"CR2", u"DNG", u"ARW",  u"SR2",
                                                    u"NEF", u"ORF", u"RW2", u"PEF", u"PNG",  u"WEBP",
                                                    u"HEIC", u"AVIF", u"CR3", u"RAF", u"MRW"};

void PrepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // HEIC, AVIF and CR3 are ISO base media files: exiv2 reads them only
    // when asked to. Its warnings about damaged metadata are not ours.
    Exiv2::enableBMFF(true);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

bool IsPhotoType(int type) {
  const FileTypeEntry* entry = FindFileType(type);
  if (entry == nullptr) return false;
  return std::find(std::begin(kPhotoExtensions), std::end(kPhotoExtensions), entry->extension) !=
         std::end(kPhotoExtensions);
}

FileTime ParseExifDateTime(std::string_view text) {
  // "2008:07:31 10:38:11": 19 characters, the separators in their places.
  if (text.size() < 19) return 0;
  if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return 0;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return 0;
  return CalendarToFileTime(year, month, day, hour, minute, second);
}

FileTime ReadTakenTime(ByteView photo) {
  if (photo.size() < 16) return 0;
  PrepareExiv2();
  try {
    const auto image = Exiv2::ImageFactory::open(photo.data(), static_cast<long>(photo.size()));
    if (image.get() == nullptr) return 0;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTime"}) {
      const auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it == exif.end()) continue;
      const FileTime t = ParseExifDateTime(it->toString());
      if (t != 0) return t;
    }
  } catch (...) {
    // Metadata exiv2 cannot read (a damaged or cut photo): no time.
  }
  return 0;
}

void CaptureTakenTime(CRawFileInfo& record, IStorageDev& device) {
  if (record.size == 0 || !IsPhotoType(record.type)) return;
  // The metadata of a photo lies at its start (an Exif segment, the first
  // directories, the meta box): the first window of its bytes holds it, and
  // the analyser that sized the photo has mostly just read that window.
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, 1);
  if (head.empty()) return;
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>({record.size, head.size(), RawByteReader::kWindowBytes}));
  record.taken = ReadTakenTime(ByteView(head.data(), n));
}

}  // namespace tarnwick
