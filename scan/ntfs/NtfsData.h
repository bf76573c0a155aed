// Readers of an NTFS file's own record that the recovery writer needs: the
// resident value of its unnamed $DATA, and its $LOGGED_UTILITY_STREAM (the
// encryption metadata of an encrypted file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

class CFileNode;
class IStorageDev;

// The resident value of the first unnamed $DATA attribute (for a stream's
// node, of the $DATA of its stream name) of a file node whose properties
// are CNTFSFileProperties. False for directories, other
// property kinds, a non-resident value, a value longer than capacity, or a
// record that cannot be read.
bool ReadResidentData(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out,
                      std::size_t capacity);

// The value of instance 0 of attribute 0x100 ($LOGGED_UTILITY_STREAM) of the
// node's record, resident or not, at most capacity bytes. False when there
// is none or it cannot be read.
bool ReadEfsStream(const CFileNode& node, IStorageDev& device, std::vector<std::uint8_t>& out,
                   std::size_t capacity);

}  // namespace tarnwick
