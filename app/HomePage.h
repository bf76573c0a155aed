// The general edition's first page: the four recovery modes in a column on
// the left, the devices of the chosen mode on the right, each with its
// "SCAN" button. The photo edition starts on its drive page instead.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "app/ListView.h"
#include "app/MainFrame.h"
#include "partition/DeviceList.h"
#include "partition/PartitionTable.h"
#include "results/DeviceListModels.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tarnwick::app {

class CDRRecModeController;

class CDRPageHome2 : public QWidget, public IShellPage {
 public:
  // Selects full recovery, as the page does at creation.
  CDRPageHome2(CDRRecModeController& controller, DeviceListSources sources = {}, QWidget* parent = nullptr);
  ~CDRPageHome2() override;

  bool CanLeave() override { return true; }
  void Retranslate() override;

  // What a mode button does (modes 0 to 3): the controller's mode, the
  // carved types and the device list follow.
  void SelectMode(int mode);
  // Lists the machine's devices for the current mode again.
  void RebuildDeviceList();
  // Opens a disk image file: a disk in partition recovery, its volumes in
  // deleted and full recovery. A failure is shown.
  bool OpenImage(const QString& path);
  void AddImageDevice(std::unique_ptr<IStorageDev> device, const QString& name);
  // What a row's "SCAN" button does in the current mode.
  void ScanRow(int row);

  QToolButton* ModeButton(int mode) const { return modeButtons_[static_cast<std::size_t>(mode)]; }
  QLabel* Description() const { return description_; }
  CListView* List() const { return list_; }
  const CDRPartiListModel* Model() const { return model_.get(); }
  // The file-system kind of a row (volumes; 7 for disks).
  int RowKind(int row) const { return rows_[static_cast<std::size_t>(row)].kind; }
  QPushButton* RefreshButton() const { return refresh_; }

 private:
  struct Image {
    std::unique_ptr<IStorageDev> device;
    QString name;
    PartitionEntryList partitions;  // windows over device
    int fileSystem = 7;             // at sector 0, when it has no table
  };
  struct Row {
    IStorageDev* device = nullptr;
    int kind = 7;
  };
  void AddRow(std::u16string name, std::uint64_t bytes, std::u16string information, IStorageDev* device, int kind,
              int icon);

  CDRRecModeController& controller_;
  DeviceListSources sources_;
  DiskList disks_;
  VolumeList volumes_;
  std::vector<Image> images_;
  std::unique_ptr<CDRPartiListModel> model_;
  std::vector<Row> rows_;

  QLabel* product_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* openImage_ = nullptr;
  QLabel* modesTitle_ = nullptr;
  std::array<QToolButton*, 4> modeButtons_{};
  QLabel* description_ = nullptr;
  QLabel* listTitle_ = nullptr;
  CListView* list_ = nullptr;
};

}  // namespace tarnwick::app
