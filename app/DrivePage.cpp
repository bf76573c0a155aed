#include "app/DrivePage.h"

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <cerrno>
#include <map>

#include "app/AdvancedSettings.h"
#include "app/BrowserPage.h"
#include "app/Config.h"
#include "app/FileDialogs.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/ScanDialog.h"
#include "app/ShownDeviceTexts.h"
#include "app/UserFolders.h"
#include "core/Text.h"
#include "platform/Log.h"
#include "scan/FileProperties.h"
#include "storage/OpenSource.h"

namespace tarnwick::app {

namespace {

QFont TitleFont(const QWidget* w) {
  QFont font = w->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setWeight(QFont::DemiBold);
  return font;
}

std::vector<ListColumn> DeviceColumns() {
  std::vector<ListColumn> columns;
  for (const DeviceListColumnInfo& c : DeviceListColumns(kModeMedia)) {
    const QString title = c.titleText != 0 ? LoadText(c.titleText) : LoadText(kTextOperationColumn);
    columns.push_back({title, c.kind, c.width, nullptr});
  }
  return columns;
}

// A volume's name: its label and where it is mounted, or its device.
std::u16string VolumeName(const DeviceListEntry& v) {
  std::string place = !v.mountPoint.empty() ? v.mountPoint : v.devicePath;
  if (place.empty()) place = v.volumePath;
  if (v.label.empty()) return tarnwick::FromUtf8(place);
  std::u16string name = v.label;
  name.append(u" (").append(tarnwick::FromUtf8(place)).append(u")");
  return name;
}

// A loop device shows the disk image behind it: "card.img (/dev/loop3)".
QString LoopBackingFile(const DiskListEntry& d) {
  if (!d.sysDir.filename().string().starts_with("loop")) return {};
  QFile file(QString::fromStdString((d.sysDir / "loop" / "backing_file").string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString path = QString::fromUtf8(file.readLine()).trimmed();
  if (path.endsWith(QLatin1String(" (deleted)"))) path.chop(10);
  return path;
}

// What a disk is: the image behind a loop device, else make and model.
QString DiskInformation(const DiskListEntry& d) {
  const QString backing = LoopBackingFile(d);
  if (!backing.isEmpty()) return LoadText(kTextDiskImageFile) + QStringLiteral(" - ") + backing;
  return ShownDiskDescription(d);
}

// A volume's file system; a volume not listed under its disk also says
// what its disks are.
std::u16string VolumeInformation(const DeviceListEntry& v, bool underItsDisk, const DiskList& disks) {
  QString info = ShownFileSystem(v.type);
  if (underItsDisk) return info.toStdU16String();
  QStringList of;
  for (const DeviceExtent& extent : v.extents)
    for (const DiskListEntry& d : disks)
      if (d.disk != nullptr && d.disk.get() == extent.disk) {
        const QString text = DiskInformation(d);
        if (!text.isEmpty() && !of.contains(text)) of << text;
      }
  if (!of.isEmpty()) info += QStringLiteral(" - ") + of.join(QStringLiteral("; "));
  return info.toStdU16String();
}

// Why a disk is listed without its button, in the interface language.
QString ProblemText(const DiskListEntry& d) {
  if ((d.openError == EACCES || d.openError == EPERM) && geteuid() != 0) return LoadText(kTextNoReadPermission);
  if (d.openError == ENOMEDIUM) return LoadText(kTextNoMedium);
  if (d.openError != 0) return LoadText(kTextCannotOpen);  // the system's reason is in the log
  if (d.problem.starts_with("not a fixed")) return LoadText(kTextNotADisk);
  return LoadText(kTextNoMedium);
}

}  // namespace

QIcon DeviceIconFor(int icon) {
  QStyle* style = QApplication::style();
  switch (icon) {
    case kIconUsbDisk:
    case kIconUsbVolume:
      return QIcon::fromTheme(QStringLiteral("drive-removable-media"),
                              QIcon(QStringLiteral(":/icons/memory-card.svg")));
    case kIconImage:
      return QIcon::fromTheme(QStringLiteral("media-optical"), style->standardIcon(QStyle::SP_DriveCDIcon));
    case kIconVolume:
    case kIconDisk:
    default:
      return QIcon::fromTheme(QStringLiteral("drive-harddisk"), style->standardIcon(QStyle::SP_DriveHDIcon));
  }
}

// --- First page ----------------------------------------------------------------

CPhotoPartiPage::CPhotoPartiPage(CDRRecModeController& controller, DeviceListSources sources, QWidget* parent)
    : QWidget(parent), controller_(controller), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("PhotoPartiPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 20);
  layout->setSpacing(8);

  auto* head = new QHBoxLayout;
  auto* textColumn = new QVBoxLayout;
  title_ = new QLabel(this);
  title_->setFont(TitleFont(title_));
  textColumn->addWidget(title_);
  subtitle_ = new QLabel(this);
  subtitle_->setWordWrap(true);
  textColumn->addWidget(subtitle_);
  head->addLayout(textColumn, 1);
  layout->addLayout(head);
  layout->addSpacing(6);

  auto* tools = new QGridLayout;
  tools->setHorizontalSpacing(8);
  tools->setVerticalSpacing(6);
  tools_ = tools;
  refresh_ = new QPushButton(this);
  refresh_->setObjectName(QStringLiteral("SearchNewDevice"));
  refresh_->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
  connect(refresh_, &QPushButton::clicked, this, &CPhotoPartiPage::RebuildDeviceList);
  tools->addWidget(refresh_, 0, 0);
  openImage_ = new QPushButton(this);
  openImage_->setObjectName(QStringLiteral("OpenDiskImage"));
  openImage_->setIcon(
      QIcon::fromTheme(QStringLiteral("document-open"), style()->standardIcon(QStyle::SP_DialogOpenButton)));
  connect(openImage_, &QPushButton::clicked, this, [this] {
    const QString filter = LoadText(kTextDiskImages) +
                           QStringLiteral(" (*.img *.dd *.raw *.bin *.iso *.E01 *.vhd *.vhdx *.vmdk *.qcow2);;*");
    const QString path = AskFileToOpen(this, LoadText(kTextOpenDiskImage), AskingUserHome(), filter);
    if (!path.isEmpty()) OpenImage(path);
  });
  tools->addWidget(openImage_, 0, 1);
  tools->setColumnStretch(2, 1);
  advanced_ = new QPushButton(this);
  advanced_->setObjectName(QStringLiteral("AdvancedSettings"));
  advanced_->setIcon(
      QIcon::fromTheme(QStringLiteral("preferences-system"), style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
  connect(advanced_, &QPushButton::clicked, this, [this] {
    CAdvancedSettingsDlg dialog(this);
    dialog.exec();
  });
  tools->addWidget(advanced_, 0, 3);
  layout->addLayout(tools);

  listArea_ = new QStackedWidget(this);
  list_ = new CListView(listArea_);
  list_->setObjectName(QStringLiteral("DeviceList"));
  list_->setSortingEnabled(false);
  list_->SetFitToView(true);
  list_->SetRowsGrow(true);  // long information in as many lines as it takes
  list_->SetButtonHandler([this](int row, int /*column*/) { ScanRow(row); });
  listArea_->addWidget(list_);
  empty_ = new QLabel(listArea_);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setForegroundRole(QPalette::PlaceholderText);
  listArea_->addWidget(empty_);
  layout->addWidget(listArea_, 1);

  Retranslate();  // builds the device list in the language
}

CPhotoPartiPage::~CPhotoPartiPage() {
  // The view's adapter asks the model; let it go first.
  delete list_;
  list_ = nullptr;
}

void CPhotoPartiPage::Retranslate() {
  title_->setText(controller_.GetModeTitle(kCurrentMode));
  subtitle_->setText(LoadText(kTextPageSubtitle));
  refresh_->setText(LoadText(kTextSearchNewDevice));
  openImage_->setText(LoadText(kTextOpenDiskImage));
  advanced_->setText(LoadText(kTextAdvancedSettings));
  advanced_->setToolTip(LoadText(kTextAdvancedSettingsTip));
  empty_->setText(LoadText(kTextNoDevices));
  PlaceTools();
  // The rows' texts (why a disk is not usable, what an image is) too.
  RebuildDeviceList();
}

void CPhotoPartiPage::PlaceTools() {
  // The three buttons in one row when their texts fit; else "Advanced
  // Settings" goes to a row of its own, so no caption is cut.
  const QMargins m = layout()->contentsMargins();
  const int needed = refresh_->sizeHint().width() + openImage_->sizeHint().width() + advanced_->sizeHint().width() +
                     3 * tools_->horizontalSpacing() + m.left() + m.right();
  const bool oneRow = needed <= width();
  tools_->removeWidget(advanced_);
  if (oneRow)
    tools_->addWidget(advanced_, 0, 3);
  else
    tools_->addWidget(advanced_, 1, 0, 1, 2, Qt::AlignLeft);
}

void CPhotoPartiPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceTools();
}

void CPhotoPartiPage::RebuildDeviceList() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DiskList disks;
  VolumeList volumes;
  EnumerateDisks(disks, sources_);
  EnumerateVolumes(disks, volumes, sources_);

  // Only disks that can be read are listed; volumes name their disk by its
  // place among the listed ones.
  std::vector<MediaDeviceRow> diskRows;
  std::map<int, int> listedIndex;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const DiskListEntry& d = disks[i];
    const bool usable = d.usable && d.disk != nullptr;
    if (usable) listedIndex[static_cast<int>(i)] = static_cast<int>(diskRows.size());
    MediaDeviceRow row;
    const QString backing = LoopBackingFile(d);
    row.name = backing.isEmpty() ? tarnwick::FromUtf8(d.devicePath)
                                 : (QFileInfo(backing).fileName() + QStringLiteral(" (") +
                                    QString::fromStdString(d.devicePath) + QLatin1Char(')'))
                                       .toStdU16String();
    row.sectors = d.lengthBytes / 512;
    QString information = DiskInformation(d);
    // A disk the user cannot read stays in the list, saying why.
    if (!usable) WriteLog(2, "device list: %s %s", d.devicePath.c_str(), d.problem.c_str());
    if (!usable) information = ProblemText(d) + (information.isEmpty() ? QString() : QStringLiteral("\n") + information);
    row.information = information.toStdU16String();
    row.device = usable ? d.disk.get() : nullptr;
    row.icon = !backing.isEmpty() ? kIconImage : d.usb ? kIconUsbDisk : kIconDisk;
    diskRows.push_back(std::move(row));
  }
  std::vector<MediaDeviceRow> volumeRows;
  for (const DeviceListEntry& v : volumes) {
    if (v.device == nullptr) continue;
    MediaDeviceRow row;
    row.name = VolumeName(v);
    row.sectors = v.device->GetSectorCount();
    row.device = v.device.get();
    row.icon = v.usb ? kIconUsbVolume : kIconVolume;
    const int disk = MediaVolumeDisk(v, disks);
    const auto listed = listedIndex.find(disk);
    row.disk = disk == MediaDeviceRow::kOnSeveralDisks ? disk
               : listed != listedIndex.end()           ? listed->second
                                                       : MediaDeviceRow::kOnNoDisk;
    row.information = VolumeInformation(v, listed != listedIndex.end(), disks);
    volumeRows.push_back(std::move(row));
  }
  // Opened disk images are disks of their own, after the machine's.
  for (const Image& image : images_) {
    MediaDeviceRow row;
    row.name = image.name.toStdU16String();
    row.sectors = image.device->GetSectorCount();
    row.information = (image.path.isEmpty() ? image.information
                                            : LoadText(kTextDiskImageFile) + QStringLiteral(" - ") + image.path)
                          .toStdU16String();
    row.device = image.device.get();
    row.icon = kIconImage;
    diskRows.push_back(std::move(row));
  }

  auto model = std::make_unique<FileTypeRecvListModel>(std::move(diskRows), std::move(volumeRows));
  CListModelAdapter* adapter = list_->SetListModel(model.get(), DeviceColumns(), kDeviceListRowHeight);
  adapter->SetIconProvider(DeviceIconFor);
  adapter->SetIndentedRowKind(kMediaRowVolume);  // a disk's volumes under it
  FileTypeRecvListModel* rows = model.get();
  adapter->SetButtonShown([rows](int row) { return rows->Device(row) != nullptr; });
  list_->header()->setSectionResizeMode(kDeviceColumnInformation, QHeaderView::Stretch);
  list_->FitColumns();
  // The old rows pointed into the old lists; both go now.
  model_ = std::move(model);
  disks_ = std::move(disks);
  volumes_ = std::move(volumes);
  WriteLog(2, "device list: %d rows", model_->GetRowCount());
  ShowList();
  QApplication::restoreOverrideCursor();
}

void CPhotoPartiPage::ShowList() {
  if (model_ == nullptr) return;
  // The column titles follow the language.
  if (list_->Adapter() != nullptr) {
    const std::vector<ListColumn> columns = DeviceColumns();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
      list_->Adapter()->setHeaderData(i, Qt::Horizontal, columns[static_cast<std::size_t>(i)].title);
    list_->Adapter()->Refresh();  // the buttons' caption and the sizes' digits
  }
  listArea_->setCurrentWidget(model_->GetRowCount() > 0 ? static_cast<QWidget*>(list_) : empty_);
}

bool CPhotoPartiPage::OpenImage(const QString& path) {
  OpenedSource source = OpenSource(path.toStdString());
  if (source.device == nullptr) {
    ShowMessage(OpenFailureText(source, path), MessageIcon::Warning, this);
    return false;
  }
  const QFileInfo info(path);
  images_.push_back({std::move(source.device), info.fileName(), QString(), info.absoluteFilePath()});
  RebuildDeviceList();
  return true;
}

void CPhotoPartiPage::AddImageDevice(std::unique_ptr<IStorageDev> device, const QString& name,
                                     const QString& information) {
  images_.push_back({std::move(device), name, information, QString()});
  RebuildDeviceList();
}

void CPhotoPartiPage::ScanRow(int row) {
  if (model_ == nullptr || row < 0 || row >= model_->GetRowCount()) return;
  IStorageDev* device = model_->Device(row);
  if (device == nullptr) return;
  const QString name = QString::fromStdU16String(model_->GetText(row, kDeviceColumnName));
  WriteLog(2, "media scan of %s", name.toUtf8().constData());
  std::optional<FlowResult> result = RunMediaScanWithDialog(window(), *device, name);
  if (!result) return;  // cancelled: the page stays
  if (result->status != FlowStatus::kDone || result->root == nullptr) {
    ShowMessage(ScanFailureText(*result), MessageIcon::Warning, this);
    return;
  }
  if (CountFiles(result->root.get()) == 0) {
    ShowMessage(LoadText(kTextNoFilesFound), MessageIcon::Information, this);
    return;
  }
  PushResultPage(controller_, std::move(result->root), *device, name);
}

void PushResultPage(CDRRecModeController& controller, FileSystemTreePtr root, IStorageDev& source,
                    const QString& deviceName) {
  controller.PushPage(new CPhotoFileBrowserPage(controller, std::move(root), source, deviceName));
}

}  // namespace tarnwick::app
