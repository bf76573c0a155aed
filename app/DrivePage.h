// The photo edition's wizard pages: the first page (the drives, memory
// cards and opened disk images, each with its "SCAN" button) and, until the
// file browser takes its place, the page that sums up a finished scan.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/ListView.h"
#include "app/MainFrame.h"
#include "flows/DeletedFlow.h"
#include "partition/DeviceList.h"
#include "results/DeviceListModels.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace tarnwick::app {

class CDRRecModeController;

// Icon numbers of the device rows.
enum DeviceIcon : int {
  kIconDisk = 0,
  kIconUsbDisk = 1,
  kIconVolume = 2,
  kIconUsbVolume = 3,
  kIconImage = 4,
};
QIcon DeviceIconFor(int icon);

class CPhotoPartiPage : public QWidget, public IShellPage {
 public:
  // sources: where the machine's disks are listed from (tests point it at
  // an empty tree).
  CPhotoPartiPage(CDRRecModeController& controller, DeviceListSources sources = {}, QWidget* parent = nullptr);
  ~CPhotoPartiPage() override;

  bool CanLeave() override { return true; }
  void Retranslate() override;

  // Lists the machine's disks and volumes again, with the opened images.
  void RebuildDeviceList();
  // Opens a disk image file and lists it as a disk; a failure is shown.
  bool OpenImage(const QString& path);
  // Lists an already opened device as a disk image row.
  void AddImageDevice(std::unique_ptr<IStorageDev> device, const QString& name, const QString& information);
  // Runs the media scan of a row (what its "SCAN" button does).
  void ScanRow(int row);

  CListView* List() const { return list_; }
  const FileTypeRecvListModel* Model() const { return model_.get(); }
  QPushButton* RefreshButton() const { return refresh_; }
  QPushButton* OpenImageButton() const { return openImage_; }
  QPushButton* AdvancedButton() const { return advanced_; }

 private:
  struct Image {
    std::unique_ptr<IStorageDev> device;
    QString name;
    QString information;
    QString path;  // an opened file: its information follows the language
  };
  void ShowList();
  void PlaceTools();
  void resizeEvent(QResizeEvent* event) override;

  CDRRecModeController& controller_;
  DeviceListSources sources_;
  DiskList disks_;
  VolumeList volumes_;
  std::vector<Image> images_;
  std::unique_ptr<FileTypeRecvListModel> model_;

  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* openImage_ = nullptr;
  QPushButton* advanced_ = nullptr;
  QGridLayout* tools_ = nullptr;
  QStackedWidget* listArea_ = nullptr;
  CListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
};

// Shows the tree of a finished scan of source: the page every recovery
// mode ends on. source must outlive the page (the drive page below it in
// the stack owns it).
void PushResultPage(CDRRecModeController& controller, FileSystemTreePtr root, IStorageDev& source,
                    const QString& deviceName);

}  // namespace tarnwick::app
