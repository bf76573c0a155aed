// Assembly of the tree that the result views show: a "Root" folder above
// the scanned file systems, with empty files taken out.
#pragma once

#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"

namespace tarnwick {

// A new file-system node named "Root" (text 209, from the callback's
// language when one is given) with the directory attribute and every other
// field zero.
FileSystemTreePtr MakeResultRoot(IDIRBuildCallback* texts = nullptr);

// Puts the root of one scanned file system under a new result root, which
// takes its location and type, marks its descriptor as wrapping a plain
// file list, and counts the selection statistics. Null for a null tree.
FileSystemTreePtr WrapUnderRoot(TreePtr scanned, IDIRBuildCallback* texts = nullptr);

// Removes the files of size exactly 0 below node (folders are walked and
// kept, even when they end up empty; files of unknown size stay).
void RemoveEmptyFiles(CFileNode* node);

// Keeps only the files whose extension names a type (registry lookup, any
// letter case) that is among the enabled types (the scan options'
// rawFileTypes); folders left without children go too. True when folder
// still has a child.
bool PruneToEnabledTypes(CFileNode* folder);

}  // namespace tarnwick
