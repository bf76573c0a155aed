// The recovery modes' flows on the desktop: which engine flow runs with
// which progress dialog, and where its result goes. The scans themselves
// are the engine's (flows/); this is their user-interface side.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "flows/FullFlow.h"

class QWidget;

namespace tarnwick::app {

class CDRRecModeController;

// Runs the combined scan of session on a worker thread with the "Full
// Scan" dialog up. Nothing when the user cancelled; else the scan's status
// (message set when it is not kDone).
std::optional<FlowStatus> RunFullScanWithDialog(QWidget* mainWindow, FullScanSession& session,
                                                const QString& deviceName, std::string* message);

// Shows a finished result: the result page when the tree holds files
// (keepAlive then lives as long as that page), else noFilesText. True when
// the page was pushed.
bool ShowFlowResult(CDRRecModeController& controller, QWidget* mainWindow, FileSystemTreePtr root, IStorageDev& device,
                    const QString& deviceName, int noFilesText, std::shared_ptr<void> keepAlive = {});

// Deleted recovery of a volume whose file-system kind is kind (FAT 0 to 2,
// NTFS 3, exFAT 8; any other says "The file system cannot be recognized.").
void RunDeletedRecovery(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev* device, int kind,
                        const QString& deviceName);
// Full recovery: the combined scan, then the suggested partitions built
// by a full-scan partition page that is never shown; the carved files
// alone when no partition is suggested.
void RunFullRecovery(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev* device,
                     const QString& deviceName);
// Partition recovery: the quick search; its finds on the lost-partition
// page, or, when there is none, "Preparing Full Scan" and ShowScanResults.
void RunPartitionRecovery(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev& disk,
                          const QString& deviceName);
// The full scan of partition recovery: its partitions on the full-scan
// partition page for the user to choose, or the carved files alone.
void ShowScanResults(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev& disk,
                     const QString& deviceName);

}  // namespace tarnwick::app
