// When a photo was taken: the date and time its camera wrote into its Exif
// metadata (DateTimeOriginal, else DateTime), read with exiv2 and taken as
// stored (no time-zone shift, as FAT times are read). A CR3 keeps its Exif
// in Canon's boxes inside moov (CMT1, CMT2), which are read here. A carved
// film of the ISO family (MP4, MOV, 3GP) gets the date its camera stored
// (Apple's creation-date key, else the user data's date), as stored, else
// the creation time of its movie header, which is UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ByteView.h"
#include "raw/RawPreview.h"
#include "scan/FileProperties.h"

namespace tarnwick {

class CRawFileInfo;
class IStorageDev;

// Whether files of the type (a registry number) are photos whose metadata
// may hold a capture time: JPEG, TIFF and the camera raws, PNG, WebP, HEIC,
// AVIF, CR3.
bool IsPhotoType(int type);

// Whether files of the type (a registry number) are films whose metadata
// may say when they were made: MP4, MOV, 3GP.
bool IsFilmType(int type);

// When a film of fileSize bytes, read through read, was made: the date its
// camera stored (Apple's creation-date key, else the user data's date), as
// stored, else its movie header's creation time (UTC); 0 when none. Its
// moov box is found wherever it lies; at most 64 KiB of metadata is read.
FileTime ReadFilmTime(const RawReadAt& read, std::uint64_t fileSize);

// The capture time in a photo's first bytes (the whole photo, or as much of
// its start as was read); 0 when there is none or the bytes are not a photo
// exiv2 reads. JPEG and TIFF photos (and the camera raws built as TIFF) are
// read here (and CR3, whose Exif exiv2 does not find), the bytes of every
// other kind by exiv2.
FileTime ReadTakenTime(ByteView photo);

// The same, every kind read by exiv2.
FileTime ReadTakenTimeWithExiv2(ByteView photo);

// The capture time of a JPEG, TIFF or CR3 photo, read without exiv2 (0 when
// it has none); nothing when the bytes are none of them.
std::optional<FileTime> ReadTakenTimeDirectly(ByteView photo);

// How many of a photo's first bytes its capture time needs, judged from
// head (its first bytes): 0 when head holds all there is to read (a JPEG
// whose whole Exif segment lies in head, or whose scan begins without one
// before it), else the end of a JPEG's Exif segment; nothing when it cannot
// be told from head (another kind, or a JPEG whose segments run past it).
std::optional<std::size_t> TakenTimeBytesNeeded(ByteView head);

// "YYYY:MM:DD HH:MM:SS" as Exif stores a date and time; 0 when it is not one
// (the all-blank or all-zero values cameras write when they do not know).
FileTime ParseExifDateTime(std::string_view text);

// Sets record.taken from the start of a carved photo on the device (the
// first window of its bytes, at most its size); unknown stays 0. Before the
// photo is sized only JPEG and TIFF photos are read. True when the photo's
// metadata was read (whether it held a time or not); false for other types,
// and for the other photos while their size is not known. A film (MP4, MOV,
// 3GP) once sized gets its creation date, read wherever its moov box lies.
bool CaptureTakenTime(CRawFileInfo& record, IStorageDev& device);

}  // namespace tarnwick
