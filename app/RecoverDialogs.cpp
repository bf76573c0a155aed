#include "app/RecoverDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <thread>

#include "app/Config.h"
#include "app/FileDialogs.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/UserFolders.h"
#include "platform/AskingUser.h"
#include "platform/Destination.h"
#include "platform/Log.h"
#include "platform/SameStorage.h"
#include "recovery/RecoveryWriter.h"
#include "results/FileListModel.h"
#include "scan/FileProperties.h"
#include "storage/StorageDev.h"

namespace tarnwick::app {

namespace {

DialogSink& Sink() {
  static DialogSink sink;
  return sink;
}

std::function<bool(const QString&)>& OpenHandler() {
  static std::function<bool(const QString&)> handler;
  return handler;
}

QString Number(QString text, std::int64_t value) {
  const qsizetype at = text.indexOf(QStringLiteral("%d"));
  if (at >= 0) text.replace(at, 2, QString::number(value));
  return text;
}

QString SizeText(std::uint64_t bytes) { return ShownSize(bytes); }

// The running edition's name, the caption of this file's messages.
QString ProductName() { return GetConfig().GetProductName(); }

// Who recovered files belong to: the asking user when the program runs as
// root for them; otherwise whoever runs it.
std::optional<platform::FileOwner> OwnerOfRecoveredFiles() {
  const platform::AskingUser user = platform::FindAskingUser();
  if (!user.onBehalf) return std::nullopt;
  return platform::FileOwner{user.uid, user.gid};
}

// Any selected file of 4 GiB or more below node.
bool SelectedFileOf4GiB(const CFileNode* node) {
  for (const CFileNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->properties == nullptr) continue;
    if (c->firstChild != nullptr || c->properties->IsDirectory()) {
      if (c->properties->GetCheckState() != kCheckNone && SelectedFileOf4GiB(c)) return true;
    } else if (c->properties->GetCheckState() == kCheckSelected && c->properties->GetSize() >= (1ll << 32)) {
      return true;
    }
  }
  return false;
}

// Files count as encrypted by their attribute word.
bool IsEncrypted(const CFileNode& node) {
  return node.properties != nullptr && (node.properties->GetAttributes() & kAttrEncrypted) != 0;
}

// Progress shared with the writer's thread.
struct Progress : IFileRecoverCallback {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> files{0};
  std::atomic<bool> cancel{false};
  std::mutex nameLock;
  std::u16string name;
  int Answer() const { return cancel.load() ? kRecoverCallbackCancel : 0; }
  int SetTotals(std::int32_t, std::uint64_t) override { return Answer(); }
  int AddFilesDone(int count) override {
    files += count;
    return Answer();
  }
  int AddBytesDone(std::uint64_t n) override {
    bytes += n;
    return Answer();
  }
  int SubtractBytesDone(std::uint32_t n) override {
    bytes -= std::min<std::uint64_t>(n, bytes.load());
    return Answer();
  }
  int SetCurrentFile(std::u16string_view n) override {
    std::lock_guard<std::mutex> guard(nameLock);
    name.assign(n);
    return Answer();
  }
  int PollCancel() override { return Answer(); }
  QString Name() {
    std::lock_guard<std::mutex> guard(nameLock);
    return QString::fromStdU16String(name);
  }
};

}  // namespace

void SetDialogSink(DialogSink sink) { Sink() = std::move(sink); }

int ExecDialog(QDialog& dialog) {
  if (Sink()) {
    QPointer<QDialog> guard(&dialog);
    DialogSink sink = Sink();
    QTimer::singleShot(0, &dialog, [guard, sink] {
      if (guard) sink(*guard);
    });
  }
  return dialog.exec();
}

void SetOpenFolderHandler(std::function<bool(const QString&)> handler) { OpenHandler() = std::move(handler); }

bool OpenFolder(const QString& path) {
  if (OpenHandler()) return OpenHandler()(path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void OpenFolderOrSayWhere(const QString& path, QWidget* parent) {
  if (OpenFolder(path)) return;
  WriteLog(2, "no file manager opened %s", path.toUtf8().constData());
  ShowMessage(FormatText(LoadText(kTextNoFileManager), path), MessageIcon::Information, parent);
}

QString DestinationMessage(int code) {
  switch (code) {
    case platform::kDestinationNoDisk:
      return LoadText(335);
    case platform::kDestinationNoDrive:
      return LoadText(336);
    case platform::kDestinationUnformatted:
      return LoadText(337);
    case platform::kDestinationInvalidPath:
    case platform::kDestinationNotAbsolute:
      return LoadText(338);
    case platform::kDestinationRamDisk:
      return LoadText(339);
    case platform::kDestinationNotReady:
      return LoadText(340);
    case platform::kDestinationNotWritable:
      return LoadText(341);
    case platform::kDestinationInvalidParameter:
      return LoadText(343);
    case platform::kDestinationInvalidSymbol:
      return LoadText(344);
    case platform::kDestinationTooLong:
      return LoadText(345);
    case platform::kDestinationEmpty:
      return LoadText(346);
    default:
      return LoadText(kTextDestinationUnknown);
  }
}

bool DestinationMessageIsWarning(int code) {
  switch (code) {
    case platform::kDestinationInvalidPath:
    case platform::kDestinationNotAbsolute:
    case platform::kDestinationInvalidParameter:
    case platform::kDestinationInvalidSymbol:
      return true;
    default:
      return code < 0 || code > platform::kDestinationEmpty;
  }
}

std::string SourcePathOf(IStorageDev& device) {
  if (auto* disk = dynamic_cast<CDiskDev*>(&device)) return disk->GetPath();
  if (auto* volume = dynamic_cast<CVolumeDevice*>(&device)) return volume->GetPath();
  if (auto* partition = dynamic_cast<CPartitionDevice*>(&device))
    return partition->GetParent() != nullptr ? SourcePathOf(*partition->GetParent()) : std::string();
  return {};
}

ProgressScale ScaleFor(std::uint64_t total) {
  if (total == 0) return {1, 1};
  if (total < (1ull << 30)) return {static_cast<int>(total), 1};
  return {static_cast<int>(std::min<std::uint64_t>(total >> 20, 0x7FFFFFFF)), 1ull << 20};
}

QString ClockText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                           static_cast<int>(seconds % 60));
}

QString ShortPathText(const QString& path) { return path.size() > 27 ? path.left(30) + QStringLiteral("...") : path; }

// --- Destination dialog ---------------------------------------------------------

CSelPathSaveFilesDlg::CSelPathSaveFilesDlg(const RecoverySource& source, QWidget* parent)
    : QDialog(parent), source_(source) {
  setObjectName(QStringLiteral("SelectPathDialog"));
  setWindowTitle(LoadText(kTextSelectPathTitle));
  resize(520, 460);
  if (source_.root != nullptr) {
    source_.root->GetSelectionStats(stats_);
    anyHuge_ = SelectedFileOf4GiB(source_.root);
  }
  auto* layout = new QVBoxLayout(this);
  auto* selected = new QLabel(
      Number(FormatText(LoadText(kTextSelectedLine),
                        SizeText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, stats_.selectedSize)))),
             stats_.selectedFiles),
      this);
  selected->setObjectName(QStringLiteral("SelectedLine"));
  layout->addWidget(selected);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(new QLabel(LoadText(kTextPath), this));
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("PathEdit"));
  pathRow->addWidget(path_, 1);
  layout->addLayout(pathRow);
  folders_ = new QFileSystemModel(this);
  folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folders_->setRootPath(QStringLiteral("/"));
  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("FolderTree"));
  tree_->setModel(folders_);
  for (int c = 1; c < folders_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->header()->hide();
  tree_->setRootIndex(folders_->index(QStringLiteral("/")));
  layout->addWidget(tree_, 1);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    SetPath(folders_->filePath(index));
    sought_.clear();  // chosen in the tree: it is where the user looks
  });
  connect(folders_, &QFileSystemModel::directoryLoaded, this, [this] { QueueKeepSoughtInSight(); });
  connect(folders_, &QAbstractItemModel::rowsInserted, this, [this] { QueueKeepSoughtInSight(); });
  connect(folders_, &QAbstractItemModel::layoutChanged, this, [this] { QueueKeepSoughtInSight(); });
  // A click, a turn of the wheel, a key or the scroll bar: the user takes the tree.
  tree_->installEventFilter(this);
  tree_->viewport()->installEventFilter(this);
  tree_->verticalScrollBar()->installEventFilter(this);
  connect(path_, &QLineEdit::editingFinished, this, [this] { RefreshSpace(); });
  space_ = new QLabel(this);
  space_->setObjectName(QStringLiteral("SpaceLine"));
  layout->addWidget(space_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(LoadText(2025));
  buttons->button(QDialogButtonBox::Cancel)->setText(LoadText(2040));
  connect(buttons, &QDialogButtonBox::accepted, this, &CSelPathSaveFilesDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSelPathSaveFilesDlg::reject);
  layout->addWidget(buttons);
  SetPath(AskingUserHome());
}

CSelPathSaveFilesDlg::~CSelPathSaveFilesDlg() {
  // The children go after this part of the dialog: the edit losing its focus
  // (editingFinished), the tree's selection and the model must not call back
  // into it.
  path_->disconnect(this);
  tree_->selectionModel()->disconnect(this);
  folders_->disconnect(this);
  tree_->removeEventFilter(this);
  tree_->viewport()->removeEventFilter(this);
  tree_->verticalScrollBar()->removeEventFilter(this);
}

void CSelPathSaveFilesDlg::SetPath(const QString& path) {
  path_->setText(path);
  sought_ = path;
  KeepSoughtInSight();
  RefreshSpace();
}

void CSelPathSaveFilesDlg::KeepSoughtInSight() {
  if (sought_.isEmpty()) return;
  const QModelIndex index = folders_->index(sought_);
  if (!index.isValid()) return;
  if (tree_->currentIndex() != index) {
    QSignalBlocker block(tree_->selectionModel());
    tree_->setCurrentIndex(index);
  }
  tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);  // its parents expanded
}

void CSelPathSaveFilesDlg::QueueKeepSoughtInSight() {
  if (sought_.isEmpty() || keepQueued_) return;
  keepQueued_ = true;
  // After the tree has laid out the rows that came.
  QTimer::singleShot(0, this, [this] {
    keepQueued_ = false;
    KeepSoughtInSight();
  });
}

bool CSelPathSaveFilesDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      sought_.clear();
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

void CSelPathSaveFilesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QueueKeepSoughtInSight();
}

void CSelPathSaveFilesDlg::RefreshSpace() {
  const platform::DestinationVolume v = platform::QueryDestinationVolume(path_->text().toStdString());
  QString text = LoadText(kTextSpaceLine);
  text = FormatText(text, SizeText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, stats_.selectedSize))));
  text = FormatText(text, SizeText(v.available));
  text = FormatText(text, SizeText(v.total));
  space_->setText(text);
}

void CSelPathSaveFilesDlg::accept() {
  const QString path = QDir::cleanPath(path_->text().trimmed()).isEmpty() || path_->text().trimmed().isEmpty()
                           ? QString()
                           : path_->text().trimmed();
  const std::string dest = path.toStdString();
  // The dialog stays up (its own exec() ends when it is hidden): refusals
  // and warnings are said over it.
  const auto refuse = [this](const QString& text, MessageIcon icon) { ShowMessage(text, icon, this); };
  if (const int code = platform::CheckDestination(dest); code != platform::kDestinationOk) {
    return refuse(DestinationMessage(code),
                  DestinationMessageIsWarning(code) ? MessageIcon::Warning : MessageIcon::Information);
  }
  if (!source_.sourcePath.empty() && platform::DestinationOnSource(source_.sourcePath, dest)) {
    if (!AskYesNo(LoadText(kTextDestinationOnSource), ProductName(), this)) return;
  }
  const platform::DestinationVolume volume = platform::QueryDestinationVolume(dest);
  if (stats_.selectedEncrypted > 0 && !platform::IsNtfsFileSystem(volume.fileSystem))
    return refuse(LoadText(kTextEncryptedNeedsNtfs), MessageIcon::Information);
  if (anyHuge_ && platform::IsFatFileSystem(volume.fileSystem))
    return refuse(LoadText(kTextFatFileTooBig), MessageIcon::Information);
  RefreshSpace();
  const auto selectedBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stats_.selectedSize));
  if (volume.available < selectedBytes) return refuse(LoadText(kTextNotEnoughSpace), MessageIcon::Warning);

  // Run as root for a user, the destination must be one they may write,
  // and the folders made for it are theirs.
  if (!platform::AskingUserMayWrite(dest) || platform::MakeFoldersOfAskingUser(dest) != 0)
    return refuse(DestinationMessage(platform::kDestinationNotWritable), MessageIcon::Information);
  chosen_ = path;
  QDialog::accept();
}

void CSelPathSaveFilesDlg::Recover(QWidget* parent) {
  if (chosen_.isEmpty()) return;
  const auto selectedBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stats_.selectedSize));
  CRecoveringDlg progress(source_, chosen_.toStdString(), selectedBytes, parent);
  ExecDialog(progress);
  cancelled_ = progress.WasCancelled();
  ran_ = true;
  CSaveCompleteDlg done(chosen_, stats_.selectedFiles, selectedBytes, cancelled_, parent);
  ExecDialog(done);
}

bool ChooseDestinationAndRecover(QWidget* parent, const RecoverySource& source) {
  SelectionStats stats;
  if (source.root != nullptr) source.root->GetSelectionStats(stats);
  if (stats.selectedFiles == 0) {
    ShowMessage(LoadText(kTextCheckFilesFirst), MessageIcon::Information, parent);
    return false;
  }
  CSelPathSaveFilesDlg dialog(source, parent);
  if (ExecDialog(dialog) != QDialog::Accepted) return false;
  dialog.Recover(parent);
  return dialog.Ran();
}

// --- Batch progress ------------------------------------------------------------

struct CRecoveringDlg::Work {
  Progress progress;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::vector<RecoveryFailure> failures;
};

CRecoveringDlg::CRecoveringDlg(const RecoverySource& source, const std::string& destination, std::uint64_t totalBytes,
                               QWidget* parent)
    : QDialog(parent),
      source_(source),
      destination_(destination),
      totalBytes_(totalBytes),
      scale_(ScaleFor(totalBytes)),
      work_(std::make_shared<Work>()) {
  setObjectName(QStringLiteral("SavingFiles"));
  setWindowTitle(LoadText(kTextSavingFilesTitle));
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  left_ = new QLabel(LoadText(318), this);
  elapsed_ = new QLabel(ClockText(0), this);
  saved_ = new QLabel(ShownByteSize(0), this);
  total_ = new QLabel(ShownByteSize(totalBytes), this);
  total_->setObjectName(QStringLiteral("TotalDataSize"));
  file_ = new QLabel(this);
  file_->setMinimumWidth(300);
  form->addRow(LoadText(kTextEstimatedTimeLeft), left_);
  form->addRow(LoadText(2035), elapsed_);
  form->addRow(LoadText(kTextSavedDataSize), saved_);
  form->addRow(LoadText(kTextTotalDataSize), total_);
  form->addRow(LoadText(kTextSavingFileName), file_);
  layout->addLayout(form);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, scale_.range);
  bar_->setValue(0);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  cancel_ = new QPushButton(LoadText(2040), this);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  connect(cancel_, &QPushButton::clicked, this, &CRecoveringDlg::reject);
  row->addWidget(cancel_);
  layout->addLayout(row);
  clock_ = new QTimer(this);
  clock_->setInterval(1000);
  connect(clock_, &QTimer::timeout, this, &CRecoveringDlg::Tick);
  poll_ = new QTimer(this);
  poll_->setInterval(100);
  connect(poll_, &QTimer::timeout, this, [this] {
    bar_->setValue(static_cast<int>(std::min<std::uint64_t>(work_->progress.bytes.load() / scale_.divisor,
                                                            static_cast<std::uint64_t>(scale_.range))));
    if (work_->finished.load()) Finish();
  });
}

CRecoveringDlg::~CRecoveringDlg() {
  work_->progress.cancel = true;
  if (work_->thread.joinable()) work_->thread.join();
}

void CRecoveringDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  // The writer starts once the dialog is up and its first events are handled.
  QTimer::singleShot(0, this, [this] { StartWork(); });
}

void CRecoveringDlg::StartWork() {
  clock_->start();
  poll_->start();
  std::shared_ptr<Work> work = work_;
  const RecoverySource source = source_;
  const std::string destination = destination_;
  WriteLog(2, "recovery into %s", destination.c_str());
  work->thread = std::thread([work, source, destination] {
    RecoveryContext context;
    context.callback = &work->progress;
    context.device = source.device;
    context.owner = OwnerOfRecoveredFiles();
    for (CFileNode* fs = source.root != nullptr ? source.root->firstChild : nullptr; fs != nullptr;
         fs = fs->nextSibling) {
      if (work->progress.cancel.load()) break;
      if (!fs->IsFileSystemNode() || fs->properties == nullptr || fs->properties->GetCheckState() == kCheckNone)
        continue;
      std::string created;
      int result = kRecoverDone;
      if (!RecoverFileSystemNode(context, destination, *fs, created, &result))
        context.report.failures.push_back(
            {std::u16string(fs->properties->GetNameView()), destination, "the folder could not be created"});
      if (result == kRecoverCancelled || work->progress.cancel.load()) break;
    }
    work->failures = std::move(context.report.failures);
    work->finished = true;
  });
}

void CRecoveringDlg::Tick() {
  static_assert(sizeof(qint64) == 8);
  const qint64 seconds = property("elapsed").toLongLong() + 1;
  setProperty("elapsed", seconds);
  elapsed_->setText(ClockText(seconds));
  const std::uint64_t done = work_->progress.bytes.load();
  saved_->setText(ShownByteSize(done));
  if (done > 0 && totalBytes_ > done)
    left_->setText(ClockText(static_cast<std::int64_t>(
        static_cast<double>(seconds) * static_cast<double>(totalBytes_ - done) / static_cast<double>(done))));
  file_->setText(file_->fontMetrics().elidedText(work_->progress.Name(), Qt::ElideMiddle, file_->width()));
}

void CRecoveringDlg::Finish() {
  if (!work_->finished.load()) return;
  question_.Withdraw();
  poll_->stop();
  clock_->stop();
  if (work_->thread.joinable()) work_->thread.join();
  failed_ = work_->failures.size();
  for (const RecoveryFailure& f : work_->failures)
    WriteLog(2, "not recovered: %s: %s", f.outputPath.c_str(), f.reason.c_str());
  if (cancelled_) return QDialog::reject();
  QDialog::accept();
}

void CRecoveringDlg::reject() {
  if (cancelled_ || work_->finished.load()) return;
  question_.Ask(LoadText(kTextQuitSaving), ProductName(), this, [this] {
    if (work_->finished.load()) return;
    cancelled_ = true;
    work_->progress.cancel = true;
    setWindowTitle(LoadText(kTextAborting));
    cancel_->setEnabled(false);
  });
}

// --- Completion -----------------------------------------------------------------

CSaveCompleteDlg::CSaveCompleteDlg(const QString& destination, int files, std::uint64_t bytes, bool cancelled,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("SavingResult"));
  setWindowTitle(LoadText(kTextSavingResultTitle));
  setMinimumWidth(440);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(10);
  headline_ = new QLabel(LoadText(cancelled ? kTextSaveCancelled : kTextSaveCompleted), this);
  QFont head = headline_->font();
  head.setPointSize(14);
  head.setBold(true);
  headline_->setFont(head);
  layout->addWidget(headline_);
  if (!cancelled) {
    for (const QString& text :
         {Number(LoadText(kTextFilesRecovered), files), FormatText(LoadText(kTextTotalRecovered), SizeText(bytes))}) {
      auto* line = new QLabel(text, this);
      QFont f = line->font();
      f.setPointSize(12);
      line->setFont(f);
      lines_.push_back(line);
      layout->addWidget(line);
    }
  }
  auto* where = new QLabel(this);
  where->setObjectName(QStringLiteral("SavedIn"));
  where->setTextFormat(Qt::RichText);
  where->setText(LoadText(kTextFilesSavedIn).toHtmlEscaped() + QStringLiteral("<a href=\"open\">") +
                 ShortPathText(destination).toHtmlEscaped() + QStringLiteral("</a>"));
  where->setToolTip(destination);
  connect(where, &QLabel::linkActivated, this, [this, destination] { OpenFolderOrSayWhere(destination, this); });
  lines_.push_back(where);
  layout->addWidget(where);
  layout->addSpacing(8);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  open_ = new QPushButton(LoadText(kTextOpenSavedPath), this);
  open_->setObjectName(QStringLiteral("OpenSavedPath"));
  connect(open_, &QPushButton::clicked, this, [this, destination] { OpenFolderOrSayWhere(destination, this); });
  row->addWidget(open_);
  open_->setAutoDefault(false);
  auto* ok = new QPushButton(LoadText(2025), this);
  ok->setDefault(true);
  ok->setFocus();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(ok);
  layout->addLayout(row);
}

QStringList CSaveCompleteDlg::Lines() const {
  QStringList out;
  for (const QLabel* l : lines_) out << l->text();
  return out;
}

// --- One file -------------------------------------------------------------------

bool RecoverOneFile(QWidget* parent, const RecoverySource& source, const CFileNode& node) {
  if (node.properties == nullptr || source.device == nullptr) return false;
  const QString name = QString::fromStdU16String(std::u16string(node.properties->GetNameView()));
  const QString extension = name.contains(QLatin1Char('.')) ? name.mid(name.lastIndexOf(QLatin1Char('.'))) : QString();
  const CQtSettingsOfAskingUser qtSettings;  // goes after the dialog
  QFileDialog save(parent, QString(), QDir(AskingUserHome()).filePath(name));
  save.setAcceptMode(QFileDialog::AcceptSave);
  save.setObjectName(QStringLiteral("SaveAs"));
  QStringList filters;
  if (!extension.isEmpty()) {
    const std::u16string type = CPlainFileTypeInfo().TypeName(extension.mid(1).toLower().toStdU16String(), false);
    filters << QStringLiteral("%1 (*%2)").arg(QString::fromStdU16String(type), extension);
  }
  filters << LoadText(kTextAllFiles) + QStringLiteral(" (*)");
  save.setNameFilters(filters);
  save.selectFile(name);
  PrepareFileDialog(save);
  if (ExecDialog(save) != QDialog::Accepted || save.selectedFiles().isEmpty()) return false;
  const std::string target = save.selectedFiles().constFirst().toStdString();
  const std::string folder = std::filesystem::path(target).parent_path().string();

  if (!platform::AskingUserMayWrite(folder)) {
    ShowMessage(DestinationMessage(platform::kDestinationNotWritable), MessageIcon::Information, parent);
    return false;
  }
  if (!source.sourcePath.empty() && platform::DestinationOnSource(source.sourcePath, folder)) {
    if (!AskYesNo(LoadText(kTextDestinationOnSource), ProductName(), parent)) return false;
  }
  const platform::DestinationVolume volume = platform::QueryDestinationVolume(folder);
  const std::int64_t size = node.properties->GetSize();
  if (size >= (1ll << 32) && platform::IsFatFileSystem(volume.fileSystem)) {
    ShowMessage(LoadText(kTextFatFileTooBig), MessageIcon::Information, parent);
    return false;
  }
  if (IsEncrypted(node) && !platform::IsNtfsFileSystem(volume.fileSystem)) {
    ShowMessage(LoadText(kTextEncryptedNeedsNtfs), MessageIcon::Information, parent);
    return false;
  }
  if (volume.total == 0) WriteLog(2, "GetDiskFreeSpaceEx is failed.");
  if (volume.available < static_cast<std::uint64_t>(std::max<std::int64_t>(0, size))) {
    ShowMessage(LoadText(kTextNotEnoughSpace), MessageIcon::Warning, parent);
    return false;
  }

  // The small progress dialog: remaining time, a bar, Abort.
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("RecoveringFile"));
  dialog.setWindowTitle(LoadText(kTextRecovering));
  dialog.setMinimumWidth(360);
  auto* layout = new QVBoxLayout(&dialog);
  auto* left = new QLabel(LoadText(2036) + QLatin1Char(' ') + LoadText(318), &dialog);
  layout->addWidget(left);
  auto* bar = new QProgressBar(&dialog);
  const ProgressScale scale = ScaleFor(static_cast<std::uint64_t>(std::max<std::int64_t>(0, size)));
  bar->setRange(0, scale.range);
  layout->addWidget(bar);
  auto* abort = new QPushButton(LoadText(kTextAbort), &dialog);
  abort->setObjectName(QStringLiteral("Abort"));
  layout->addWidget(abort, 0, Qt::AlignRight);
  auto progress = std::make_shared<Progress>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto ok = std::make_shared<bool>(false);
  bool aborted = false;
  QObject::connect(abort, &QPushButton::clicked, &dialog, [&] {
    aborted = true;
    progress->cancel = true;
    dialog.setWindowTitle(LoadText(kTextAborting));
    abort->setEnabled(false);
  });
  IStorageDev* device = source.device;
  const CFileNode* file = &node;
  std::thread worker([progress, finished, ok, device, file, target, owner = OwnerOfRecoveredFiles()] {
    *ok = RunFileRecovery(progress.get(), *device, *file, target, nullptr, owner);
    *finished = true;
  });
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    const std::uint64_t done = progress->bytes.load();
    bar->setValue(
        static_cast<int>(std::min<std::uint64_t>(done / scale.divisor, static_cast<std::uint64_t>(scale.range))));
    if (done > 0 && size > 0 && static_cast<std::uint64_t>(size) > done) {
      const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
      left->setText(
          LoadText(2036) + QLatin1Char(' ') +
          ClockText(static_cast<std::int64_t>(seconds * static_cast<double>(static_cast<std::uint64_t>(size) - done) /
                                              static_cast<double>(done))));
    }
    if (finished->load()) dialog.accept();
  });
  poll.start(100);
  if (!finished->load()) {
    // Closing the window aborts too.
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&] {
      progress->cancel = true;
      aborted = true;
    });
    ExecDialog(dialog);
  }
  worker.join();
  if (aborted) return false;
  if (!*ok) {
    ShowMessage(LoadText(kTextRecoverFileFailed), MessageIcon::Warning, parent);
    return false;
  }
  ShowMessage(LoadText(kTextRecoverCompleted), MessageIcon::Information, parent);
  return true;
}

}  // namespace tarnwick::app
