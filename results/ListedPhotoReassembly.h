// The photos a rebuilt FAT or exFAT tree lists in pieces: after a quick
// format the allocation chains are gone, so a file's data is taken as the
// clusters that follow its first one, which is wrong for a photo the camera
// wrote into the gaps deleted photos left. Such a JPEG, where its run does
// not decode to its end marker within its size, is put together by the
// reassembly of raw/JpegReassembly from the clusters no other file of the
// tree, no folder, no structure of the file system and no carved file holds,
// its folder entry's first cluster and exact size bounding the search. It
// keeps its name, folder and times; it gets its pieces as its extents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "scan/FileNode.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

class IStorageDev;

// Puts together the JPEGs of tree (a FAT12/16/32 or exFAT file-system node
// built from the full scan) whose data, taken as one run from their first
// cluster, stops decoding before their end marker. rawFiles: the carved
// files of the same scan (they claim their runs, up to the next file's
// start). reserved: the sector runs [first, end) of the file system's own
// structures (a FAT32 root folder, an exFAT bitmap, up-case table and root
// folder). A file put together gets its pieces as its extents, loses the
// status bit 40 and answers PutTogether(). The number put together; other
// trees are left alone.
std::size_t ReassembleListedPhotos(CFileNode* tree, IStorageDev& device, const RawFileSet& rawFiles,
                                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>& reserved);

}  // namespace tarnwick
