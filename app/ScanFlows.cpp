#include "app/ScanFlows.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>
#include <thread>

#include "app/BuildTreeDialog.h"
#include "app/Config.h"
#include "app/DrivePage.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/PartitionPages.h"
#include "app/PartitionSearchDialogs.h"
#include "app/ScanDialog.h"
#include "app/ShownDeviceTexts.h"
#include "app/WizardTexts.h"
#include "platform/Log.h"
#include "recovery/IntelligentSearch.h"
#include "scan/FileSystemType.h"

namespace tarnwick::app {

namespace {

// Something kept alive as long as the page it is attached to.
class KeepAlive : public QObject {
 public:
  KeepAlive(std::shared_ptr<void> what, QObject* parent) : QObject(parent), what_(std::move(what)) {}

 private:
  std::shared_ptr<void> what_;
};

void ShowFailure(const FlowResult& result, QWidget* mainWindow) {
  ShowMessage(ScanFailureText(result), result.status == FlowStatus::kUnrecognised ? MessageIcon::Information : MessageIcon::Warning,
              mainWindow);
}

// The full scan of a session; false when it was cancelled or failed (the
// failure is shown).
bool ScanSession(QWidget* mainWindow, FullScanSession& session, const QString& deviceName) {
  std::string message;
  const std::optional<FlowStatus> status = RunFullScanWithDialog(mainWindow, session, deviceName, &message);
  if (!status) return false;
  if (*status != FlowStatus::kDone) {
    FlowResult failed;
    failed.status = *status;
    failed.message = message;
    ShowFailure(failed, mainWindow);
    return false;
  }
  return true;
}

// The carved files of a session under "Root", shown; noFilesText when none.
void ShowRawFilesOnly(CDRRecModeController& controller, QWidget* mainWindow,
                      const std::shared_ptr<FullScanSession>& session, const QString& deviceName, int noFilesText) {
  FlowResult result;
  const bool cancelled = RunBuildWithDialog(mainWindow, BuildProgressKind::kTree, [&](IDIRBuildCallback& callback) {
    result = session->BuildRawFilesOnly(&callback);
  });
  if (cancelled || result.status == FlowStatus::kCancelled) return;
  if (result.status != FlowStatus::kDone || result.root == nullptr) {
    ShowFailure(result, mainWindow);
    return;
  }
  ShowFlowResult(controller, mainWindow, std::move(result.root), session->Device(), deviceName, noFilesText, session);
}

}  // namespace

std::optional<FlowStatus> RunFullScanWithDialog(QWidget* mainWindow, FullScanSession& session,
                                                const QString& deviceName, std::string* message) {
  CFullScanDialog dialog(mainWindow, deviceName);
  CMainWindowLock lock(mainWindow, [&dialog] { dialog.RequestCancel(); });
  dialog.show();
  CFullScanDialogObserver reports(&dialog);
  FlowStatus status = FlowStatus::kFailed;
  QEventLoop loop;
  std::thread worker([&] {
    status = session.Run(FullScanOptions{}, &reports, message);
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  QApplication::removePostedEvents(&dialog);
  dialog.hide();
  if (dialog.IsCancelled() || status == FlowStatus::kCancelled) {
    WriteLog(2, "full scan of %s cancelled", deviceName.toUtf8().constData());
    return std::nullopt;
  }
  WriteLog(2, "full scan of %s: %d partitions found", deviceName.toUtf8().constData(),
           static_cast<int>(session.Candidates().size()));
  return status;
}

bool ShowFlowResult(CDRRecModeController& controller, QWidget* mainWindow, FileSystemTreePtr root, IStorageDev& device,
                    const QString& deviceName, int noFilesText, std::shared_ptr<void> keepAlive) {
  if (root == nullptr || CountFiles(root.get()) == 0) {
    ShowMessage(LoadText(noFilesText), MessageIcon::Information, mainWindow);
    return false;
  }
  PushResultPage(controller, std::move(root), device, deviceName);
  if (keepAlive && controller.TopPage() != nullptr) new KeepAlive(std::move(keepAlive), controller.TopPage());
  return true;
}

void RunDeletedRecovery(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev* device, int kind,
                        const QString& deviceName) {
  const bool known = kind == kFsFat12 || kind == kFsFat16 || kind == kFsFat32 || kind == kFsNtfs || kind == kFsExFat;
  if (device == nullptr || !known) {
    ShowMessage(LoadText(kTextUnknownFileSystem), MessageIcon::Information, mainWindow);
    return;
  }
  WriteLog(2, "deleted recovery of %s", deviceName.toUtf8().constData());
  FlowResult result;
  const BuildProgressKind progress = kind == kFsExFat ? BuildProgressKind::kExFat : BuildProgressKind::kTree;
  const bool cancelled = RunBuildWithDialog(
      mainWindow, progress, [&](IDIRBuildCallback& callback) { result = RunDeletedScan(*device, &callback); });
  if (cancelled || result.status == FlowStatus::kCancelled) return;  // the partial tree goes
  if (result.status != FlowStatus::kDone) {
    ShowFailure(result, mainWindow);
    return;
  }
  if (result.root == nullptr) return;  // the scanner returned no tree
  ShowFlowResult(controller, mainWindow, std::move(result.root), *device, deviceName, kTextNoFilesFound);
}

void RunFullRecovery(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev* device,
                     const QString& deviceName) {
  if (device == nullptr) {
    const QString text = QStringLiteral("FullScan pDevice==NULL return");
    WriteLog(2, "%s", text.toUtf8().constData());
    ShowMessage(text, MessageIcon::Warning, mainWindow);
    return;
  }
  auto session = std::make_shared<FullScanSession>(*device);
  if (!ScanSession(mainWindow, *session, deviceName)) return;
  if (SuggestedCandidates(session->Candidates()).empty()) {
    // Nothing to rebuild (no partition, or none the engine suggests): the
    // carved files alone.
    ShowRawFilesOnly(controller, mainWindow, session, deviceName, kTextNoFilesFound);
    return;
  }
  // The partition page checks the suggested partitions by itself; its Next
  // builds them. It is never shown.
  CFullScanPartitionPage page(controller, session, deviceName, mainWindow);
  page.hide();
  page.Next();
}

void RunPartitionRecovery(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev& disk,
                          const QString& deviceName) {
  WriteLog(2, "partition recovery of %s", deviceName.toUtf8().constData());
  std::optional<LostPartitionList> found = RunLostPartitionSearchWithDialog(mainWindow, disk, deviceName);
  if (!found) return;
  if (!found->empty()) {
    controller.PushPage(new CDRLostPartitionPage(controller, disk, deviceName, std::move(*found)));
    return;
  }
  CPreparingFullScanDlg preparing(mainWindow);
  if (preparing.exec() != QDialog::Accepted) return;
  ShowScanResults(controller, mainWindow, disk, deviceName);
}

void ShowScanResults(CDRRecModeController& controller, QWidget* mainWindow, IStorageDev& disk,
                     const QString& deviceName) {
  auto session = std::make_shared<FullScanSession>(disk);
  if (!ScanSession(mainWindow, *session, deviceName)) return;
  if (!session->Candidates().empty()) {
    controller.PushPage(new CFullScanPartitionPage(controller, session, deviceName));
    return;
  }
  ShowRawFilesOnly(controller, mainWindow, session, deviceName, kTextNoFilesOnDevice);
}

}  // namespace tarnwick::app
