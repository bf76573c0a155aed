// The capture times of the photos a file system lists: each photo's first
// bytes are read through its extents and given to the reader the carving
// uses (raw/TakenTime), so that deleted files and the files of rebuilt
// folders show when they were taken, as carved photos do.
#pragma once

#include <cstddef>

#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"

namespace tarnwick {

class IStorageDev;

// The bytes read first from the start of each photo, where cameras write
// the time (within the first 2 KiB of every camera photo of the tests).
inline constexpr std::size_t kTakenTimeFirstBytes = 4 * 1024;
// The most bytes read from the start of a photo whose first bytes hold no
// time: a JPEG's Exif segment (at most 64 KiB) and the first directories of
// a TIFF or a camera raw lie there.
inline constexpr std::size_t kTakenTimeHeadBytes = 64 * 1024;
// The most bytes read from a film (MP4, MOV, 3GP) for its creation date:
// the headers of its top-level boxes and of its moov, and moov's metadata;
// the moov of a phone's film follows its media data.
inline constexpr std::size_t kFilmTimeBudgetBytes = 512 * 1024;

// Gives every file under root whose name's extension names a photo type,
// and that has no capture time yet, the time in the first
// kTakenTimeFirstBytes of its data, else in its first kTakenTimeHeadBytes,
// read from device (the device the tree's sectors count on). Files whose
// extents are unknown, or whose bytes cannot be read, keep none; nothing
// else of a file changes. The reads go in the order the photos lie on the
// device; the callback (may be null) is polled before each. The number of
// photos whose bytes were read. A file whose extension names a film type
// gets the film's creation date (raw/TakenTime's ReadFilmTime), read
// through its extents within kFilmTimeBudgetBytes; it counts as a photo
// here.
std::size_t ReadTakenTimesOfPhotos(CFileNode* root, IStorageDev& device, IDIRBuildCallback* callback);

}  // namespace tarnwick
