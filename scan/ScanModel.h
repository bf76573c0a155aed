// The scan model shared by every scanner, the full scan, the recovery writer
// and the result views: result tree, file properties, extent lists,
// iterators, controller contract, counters, progress callback, settings,
// partition candidates and the cluster-use bitmap.
#pragma once

#include "scan/ClusterUseBitMap.h"
#include "scan/DataRunList.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "scan/FileSystemType.h"
#include "scan/Iterator.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanCounters.h"
#include "scan/ScanOptions.h"
#include "scan/SearchController.h"
#include "scan/SearchedPartitionInfo.h"
#include "storage/StorageDev.h"
