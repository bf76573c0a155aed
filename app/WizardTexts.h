// Numbers of the interface texts of the recovery modes' pages and progress
// dialogs (the deleted, full and partition recovery flows).
#pragma once

namespace tarnwick::app {

enum WizardText : int {
  kTextBackTip = 103,
  kTextNextTip = 104,
  kTextBuildingTree = 107,
  kTextAbortBuilding = 108,
  kTextBuildCancelling = 109,
  kTextColumnLabel = 189,
  kTextLeavePage = 190,
  kTextLostPartitionsFound = 262,
  kTextFullScanButton = 263,
  kTextFullScanButtonTip = 264,
  kTextLostNextTip = 265,
  kTextColumnLostPartition = 266,
  kTextColumnLostCapacity = 267,
  kTextSelectPartition = 268,
  kTextModeDeletedInfo = 270,
  kTextModeFullInfo = 271,
  kTextModePartitionInfo = 272,
  kTextModeMediaInfo = 273,
  kTextUnknownFileSystem = 280,
  kTextSelectPartitionsHint = 292,
  kTextSelectPartitionsNextHint = 295,
  kTextCheckPartitions = 303,
  kTextTooManyPartitions = 304,
  kTextNext = 314,
  kTextNoFilesOnDevice = 331,
  kTextFullScanTip = 375,
  kTextShowMore = 376,
  kTextShowMoreTip = 377,
  kTextBuildTreeTitle = 2200,
  kTextQuickScanTitle = 2201,
  kTextPreparingFullScanTitle = 2202,
  kTextPreparingFullScan = 2203,
  kTextSearchingLost = 2204,
  kTextCheckAll = 2205,
  kTextUncheckAll = 2206,
  kTextDiskLayout = 2207,
  kTextFoundPartitionsTitle = 2208,
  kTextLostPartitionsTitle = 2209,
  kTextRecoveryModes = 2211,
};

}  // namespace tarnwick::app
