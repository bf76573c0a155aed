// File filters that the scan flows apply to a freshly built result tree.
#pragma once

#include <cstdint>

#include "scan/FileNode.h"

namespace tarnwick {

class IFileProperties;

class IFileFilter {
 public:
  virtual ~IFileFilter() = default;
  virtual bool Accept(const IFileProperties& file) const = 0;
};

// Passes files by their status byte. Each of the bits 0x01, 0x02 and 0x04
// of the mask passes a file whose status is not 0; -1 passes everything.
// The deleted-file scan uses mask 7: only deleted, lost, carved or
// reconstructed entries stay, intact existing ones go.
class CFileStateFilter : public IFileFilter {
 public:
  explicit CFileStateFilter(std::int32_t mask) : mask_(mask) {}
  bool Accept(const IFileProperties& file) const override;

 private:
  std::int32_t mask_;
};

// Passes files having any attribute bit of the mask; -1 passes everything.
class CFileAttributeFilter : public IFileFilter {
 public:
  explicit CFileAttributeFilter(std::int32_t mask) : mask_(mask) {}
  bool Accept(const IFileProperties& file) const override;

 private:
  std::int32_t mask_;
};

// A new file-system root holding only what passes: files the filter
// accepts, and folders with at least one such file below them. Empty
// folders go. Kept siblings come out in the reverse of their old order.
// The new root has the old root's name, label, location and type; the old
// tree is freed (its kept properties move to the new nodes). Null for a
// null root.
FileSystemTreePtr FilterTree(TreePtr root, const IFileFilter& filter);

}  // namespace tarnwick
