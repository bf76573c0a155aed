#include "app/HomePage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Config.h"
#include "app/FileDialogs.h"
#include "app/DrivePage.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/ScanDialog.h"
#include "app/ScanFlows.h"
#include "app/ShownDeviceTexts.h"
#include "app/UserFolders.h"
#include "app/WizardTexts.h"
#include "core/Text.h"
#include "platform/Log.h"
#include "storage/OpenSource.h"

namespace tarnwick::app {

namespace {

// The buttons from the top: Deleted, Full, Digital Media, Partition.
constexpr int kModeOrder[4] = {kModeDeleted, kModeFull, kModeMedia, kModePartition};
constexpr int kModeInfo[4] = {kTextModeDeletedInfo, kTextModeFullInfo, kTextModePartitionInfo, kTextModeMediaInfo};

// The mode buttons' icons at one size: a small stock icon is scaled up.
QIcon LargeIcon(const QIcon& icon) {
  constexpr int kSize = 32;
  QPixmap pixmap = icon.pixmap(kSize, kSize);
  if (pixmap.width() < kSize) pixmap = pixmap.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return QIcon(pixmap);
}

QIcon ModeIcon(int mode, const QStyle* style) {
  switch (mode) {
    case kModeDeleted:
      return QIcon::fromTheme(QStringLiteral("user-trash"), style->standardIcon(QStyle::SP_TrashIcon));
    case kModePartition:
      return QIcon::fromTheme(QStringLiteral("drive-multidisk"), style->standardIcon(QStyle::SP_DriveNetIcon));
    case kModeMedia:
      return QIcon::fromTheme(QStringLiteral("camera-photo"), QIcon(QStringLiteral(":/icons/memory-card.svg")));
    case kModeFull:
    default:
      return QIcon::fromTheme(QStringLiteral("drive-harddisk"), style->standardIcon(QStyle::SP_DriveHDIcon));
  }
}

std::u16string VolumeName(const DeviceListEntry& v) {
  std::string place = !v.mountPoint.empty() ? v.mountPoint : v.devicePath;
  if (place.empty()) place = v.volumePath;
  if (v.label.empty()) return tarnwick::FromUtf8(place);
  std::u16string name = v.label;
  name.append(u" (").append(tarnwick::FromUtf8(place)).append(u")");
  return name;
}

std::u16string FileSystemInformation(int type, const std::string& description) {
  std::string info = CPartitionTableAnalyze::GetFileSystemName(type);
  if (!description.empty()) info.append(" - ").append(description);
  return tarnwick::FromUtf8(info);
}

}  // namespace

CDRPageHome2::CDRPageHome2(CDRRecModeController& controller, DeviceListSources sources, QWidget* parent)
    : QWidget(parent), controller_(controller), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("PageHome2"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Head bar, 51 pixels.
  auto* head = new QFrame(this);
  head->setObjectName(QStringLiteral("HeadBar"));
  head->setFixedHeight(51);
  head->setFrameShape(QFrame::StyledPanel);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(16, 6, 12, 6);
  product_ = new QLabel(head);
  QFont productFont = product_->font();
  productFont.setPointSizeF(productFont.pointSizeF() * 1.3);
  productFont.setWeight(QFont::DemiBold);
  product_->setFont(productFont);
  headRow->addWidget(product_);
  headRow->addStretch(1);
  openImage_ = new QPushButton(head);
  openImage_->setObjectName(QStringLiteral("OpenDiskImage"));
  openImage_->setIcon(
      QIcon::fromTheme(QStringLiteral("document-open"), style()->standardIcon(QStyle::SP_DialogOpenButton)));
  connect(openImage_, &QPushButton::clicked, this, [this] {
    const QString filter = LoadText(kTextDiskImages) +
                           QStringLiteral(" (*.img *.dd *.raw *.bin *.iso *.E01 *.vhd *.vhdx *.vmdk *.qcow2);;*");
    const QString path = AskFileToOpen(this, LoadText(kTextOpenDiskImage), AskingUserHome(), filter);
    if (!path.isEmpty()) OpenImage(path);
  });
  headRow->addWidget(openImage_);
  refresh_ = new QPushButton(head);
  refresh_->setObjectName(QStringLiteral("SearchNewDevice"));
  refresh_->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
  connect(refresh_, &QPushButton::clicked, this, [this] { SelectMode(controller_.GetMode()); });
  headRow->addWidget(refresh_);
  outer->addWidget(head);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  // The mode column, 240 pixels.
  auto* column = new QFrame(this);
  column->setObjectName(QStringLiteral("ModeColumn"));
  column->setFixedWidth(240);
  column->setAutoFillBackground(true);
  QPalette columnPalette = column->palette();
  columnPalette.setColor(QPalette::Window, QColor(82, 82, 82));
  columnPalette.setColor(QPalette::WindowText, QColor(240, 239, 242));
  columnPalette.setColor(QPalette::ButtonText, QColor(240, 239, 242));
  column->setPalette(columnPalette);
  auto* modes = new QVBoxLayout(column);
  modes->setContentsMargins(12, 14, 12, 14);
  modes->setSpacing(6);
  modesTitle_ = new QLabel(column);
  QFont small = modesTitle_->font();
  small.setWeight(QFont::DemiBold);
  modesTitle_->setFont(small);
  modes->addWidget(modesTitle_);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (int i = 0; i < 4; ++i) {
    const int mode = kModeOrder[i];
    auto* button = new QToolButton(column);
    button->setObjectName(QStringLiteral("Mode%1").arg(mode));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(LargeIcon(ModeIcon(mode, style())));
    button->setStyleSheet(
        QStringLiteral("QToolButton { color: rgb(240, 239, 242); border: none; border-radius: 4px; padding: 4px 8px; }"
                       "QToolButton:hover { background: rgb(98, 99, 100); }"
                       "QToolButton:checked { background: rgb(108, 109, 110); font-weight: 600; }"
                       "QToolButton:disabled { color: rgb(160, 160, 162); }"));
    button->setIconSize(QSize(32, 32));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(48);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    button->setFont(font);
    group->addButton(button, mode);
    modeButtons_[static_cast<std::size_t>(mode)] = button;
    modes->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this, mode] { SelectMode(mode); });
  }
  modes->addSpacing(12);
  description_ = new QLabel(column);
  description_->setObjectName(QStringLiteral("ModeDescription"));
  description_->setWordWrap(true);
  description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description_->setContentsMargins(10, 12, 10, 12);
  description_->setAutoFillBackground(true);
  QPalette descriptionPalette = description_->palette();
  descriptionPalette.setColor(QPalette::Window, QColor(108, 109, 110));
  descriptionPalette.setColor(QPalette::WindowText, QColor(240, 239, 242));
  description_->setPalette(descriptionPalette);
  description_->setMinimumHeight(160);
  modes->addWidget(description_);
  modes->addStretch(1);
  body->addWidget(column);

  auto* right = new QVBoxLayout;
  right->setContentsMargins(7, 7, 7, 7);
  right->setSpacing(6);
  listTitle_ = new QLabel(this);
  listTitle_->setFont(productFont);
  right->addWidget(listTitle_);
  list_ = new CListView(this);
  list_->setObjectName(QStringLiteral("DeviceList"));
  list_->setSortingEnabled(false);
  list_->SetButtonHandler([this](int row, int /*column*/) { ScanRow(row); });
  right->addWidget(list_, 1);
  body->addLayout(right, 1);
  outer->addLayout(body, 1);

  SelectMode(kModeFull);
  Retranslate();
}

CDRPageHome2::~CDRPageHome2() {
  delete list_;
  list_ = nullptr;
}

void CDRPageHome2::Retranslate() {
  product_->setText(LoadText(kTextGeneralProductName));
  openImage_->setText(LoadText(kTextOpenDiskImage));
  refresh_->setText(LoadText(kTextSearchNewDevice));
  modesTitle_->setText(LoadText(kTextRecoveryModes));
  for (int mode = 0; mode < 4; ++mode) {
    modeButtons_[static_cast<std::size_t>(mode)]->setText(controller_.GetModeTitle(mode));
    modeButtons_[static_cast<std::size_t>(mode)]->setToolTip(LoadText(kModeInfo[mode]));
  }
  description_->setText(LoadText(kModeInfo[controller_.GetMode()]));
  listTitle_->setText(controller_.GetModeTitle(kCurrentMode));
  if (list_->Adapter() != nullptr) {
    const auto columns = DeviceListColumns(controller_.GetMode());
    for (const DeviceListColumnInfo& c : columns)
      list_->Adapter()->setHeaderData(c.column, Qt::Horizontal,
                                      c.titleText != 0 ? LoadText(c.titleText) : LoadText(kTextOperationColumn));
  }
}

void CDRPageHome2::SelectMode(int mode) {
  if (mode < kModeDeleted || mode > kModeMedia) return;
  for (QToolButton* b : modeButtons_) b->setChecked(false);
  modeButtons_[static_cast<std::size_t>(mode)]->setChecked(true);
  controller_.SetMode(mode);
  RebuildDeviceList();
  description_->setText(LoadText(kModeInfo[mode]));
  listTitle_->setText(controller_.GetModeTitle(kCurrentMode));
}

void CDRPageHome2::AddRow(std::u16string name, std::uint64_t bytes, std::u16string information, IStorageDev* device,
                          int kind, int icon) {
  model_->AddRow(std::move(name), static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX)),
                 std::move(information), device, icon);
  rows_.push_back({device, kind});
}

void CDRPageHome2::RebuildDeviceList() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int mode = controller_.GetMode();
  DiskList disks;
  VolumeList volumes;
  EnumerateDisks(disks, sources_);
  EnumerateVolumes(disks, volumes, sources_);
  auto model = std::make_unique<CDRPartiListModel>();
  std::swap(model, model_);
  rows_.clear();
  const bool listDisks = mode == kModePartition || mode == kModeMedia;
  const bool listVolumes = mode != kModePartition;
  if (listDisks) {
    for (const DiskListEntry& d : disks)
      if (d.usable && d.disk != nullptr)
        AddRow(tarnwick::FromUtf8(d.devicePath), d.lengthBytes, tarnwick::FromUtf8(d.description), d.disk.get(), 7,
               d.usb ? kIconUsbDisk : kIconDisk);
    for (const Image& image : images_)
      AddRow(image.name.toStdU16String(), image.device->GetSectorCount() * 512,
             LoadText(kTextDiskImageFile).toStdU16String(), image.device.get(), 7, kIconImage);
  }
  if (listVolumes) {
    for (const DeviceListEntry& v : volumes) {
      if (v.device == nullptr || (mode == kModeDeleted && v.type == 7)) continue;
      AddRow(VolumeName(v), v.device->GetSectorCount() * 512, FileSystemInformation(v.type, v.description),
             v.device.get(), v.type, v.usb ? kIconUsbVolume : kIconVolume);
    }
    if (mode != kModeMedia) {
      for (const Image& image : images_) {
        if (image.partitions.empty()) {
          if (mode == kModeDeleted && image.fileSystem == 7) continue;
          AddRow(image.name.toStdU16String(), image.device->GetSectorCount() * 512,
                 FileSystemInformation(image.fileSystem, {}), image.device.get(), image.fileSystem, kIconImage);
          continue;
        }
        int index = 0;
        for (const std::unique_ptr<PartitionEntry>& p : image.partitions) {
          ++index;
          if (mode == kModeDeleted && p->type == 7) continue;
          std::u16string name = image.name.toStdU16String();
          name.append(u" #").append(tarnwick::FromUtf8(std::to_string(index)));
          if (!p->label.empty()) name.append(u" (").append(p->label).append(u")");
          AddRow(std::move(name), p->sectorCount * 512, FileSystemInformation(p->type, {}), p->device.get(), p->type,
                 kIconVolume);
        }
      }
    }
  }
  std::vector<ListColumn> columns;
  for (const DeviceListColumnInfo& c : DeviceListColumns(mode))
    columns.push_back(
        {c.titleText != 0 ? LoadText(c.titleText) : LoadText(kTextOperationColumn), c.kind, c.width, nullptr});
  list_->SetListModel(model_.get(), std::move(columns), kDeviceListRowHeight)->SetIconProvider(DeviceIconFor);
  list_->header()->setSectionResizeMode(kDeviceColumnInformation, QHeaderView::Stretch);
  // The old rows pointed into the old lists; both go now.
  model.reset();
  disks_ = std::move(disks);
  volumes_ = std::move(volumes);
  QApplication::restoreOverrideCursor();
}

bool CDRPageHome2::OpenImage(const QString& path) {
  OpenedSource source = OpenSource(path.toStdString());
  if (source.device == nullptr) {
    ShowMessage(OpenFailureText(source, path), MessageIcon::Warning, this);
    return false;
  }
  AddImageDevice(std::move(source.device), QFileInfo(path).fileName());
  return true;
}

void CDRPageHome2::AddImageDevice(std::unique_ptr<IStorageDev> device, const QString& name) {
  Image image;
  image.name = name;
  // A file system at sector 0 makes a volume image: its boot sector is no
  // partition table.
  FileSystemProbe probe;
  if (CPartitionTableAnalyze::DetectFileSystem(*device, 0, probe))
    image.fileSystem = probe.type;
  else
    CPartitionTableAnalyze::AnalyzePartitionTable(*device, image.partitions);
  image.device = std::move(device);
  images_.push_back(std::move(image));
  RebuildDeviceList();
}

void CDRPageHome2::ScanRow(int row) {
  if (model_ == nullptr || row < 0 || row >= model_->GetRowCount()) return;
  IStorageDev* device = rows_[static_cast<std::size_t>(row)].device;
  const int kind = rows_[static_cast<std::size_t>(row)].kind;
  const QString name = QString::fromStdU16String(model_->GetText(row, kDeviceColumnName));
  QWidget* mainWindow = window() == this ? nullptr : window();
  switch (controller_.GetMode()) {
    case kModeDeleted:
      RunDeletedRecovery(controller_, mainWindow, device, kind, name);
      return;
    case kModeFull:
      RunFullRecovery(controller_, mainWindow, device, name);
      return;
    case kModePartition:
      if (device != nullptr) RunPartitionRecovery(controller_, mainWindow, *device, name);
      return;
    case kModeMedia: {
      if (device == nullptr) return;
      std::optional<FlowResult> result = RunMediaScanWithDialog(mainWindow, *device, name);
      if (!result) return;
      if (result->status != FlowStatus::kDone || result->root == nullptr) {
        ShowMessage(result->message.empty() ? LoadText(kTextNoFilesFound) : QString::fromStdString(result->message),
                    MessageIcon::Warning, mainWindow);
        return;
      }
      ShowFlowResult(controller_, mainWindow, std::move(result->root), *device, name, kTextNoFilesFound);
      return;
    }
    default:
      return;
  }
}

}  // namespace tarnwick::app
