#include "app/BrowserPage.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Config.h"
#include "app/Languages.h"
#include "app/ListView.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/Preview.h"
#include "app/PreviewLoader.h"
#include "app/RecoverDialogs.h"
#include "app/SearchDialogs.h"
#include "app/Thumbnails.h"
#include "app/UserFolders.h"
#include "app/VerdictBadge.h"
#include "core/Texts.h"
#include "raw/FileTypeRegistry.h"
#include "results/ShownNames.h"
#include "scan/FileProperties.h"
#include "scan/ScanOptions.h"

namespace tarnwick::app {

namespace {

constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kTypeRole = Qt::UserRole + 2;
// How often the views are told of new verdicts.
constexpr int kVerdictBatchMs = 150;

CarveVerdictJobs::Judge& VerdictJudge() {
  static CarveVerdictJobs::Judge judge;
  return judge;
}

TextLoader InterfaceTexts() {
  return [](int id) { return LoadText(id).toStdU16String(); };
}

QString NameOf(const CFileNode* node) {
  if (node == nullptr || node->properties == nullptr) return {};
  return QString::fromStdU16String(ShownName(*node));
}

bool IsFolderNode(const CFileNode* node) {
  return node->firstChild != nullptr || (node->properties != nullptr && node->properties->IsDirectory());
}

Qt::CheckState QtCheck(const CFileNode* node) {
  const int s = node->properties != nullptr ? node->properties->GetCheckState() : kCheckNone;
  return s == kCheckSelected ? Qt::Checked : s == kCheckPartly ? Qt::PartiallyChecked : Qt::Unchecked;
}

// A folder icon with the badge of its state (deleted, lost, rebuilt).
QIcon FolderIcon(const CFileNode* node) {
  const QIcon base = CDesktopFileTypeInfo::IconFor(CDesktopFileTypeInfo::kFolder, true);
  const std::uint8_t s = node->properties != nullptr ? node->properties->GetStatus() : 0;
  QColor badge;
  if ((s & kStatusLostFolder) != 0)
    badge = QColor(120, 120, 120);
  else if ((s & kStatusDeleted) != 0)
    badge = QColor(214, 69, 65);
  else if ((s & (kStatusCarved | kStatusReconstructed | 0x02)) != 0)
    badge = QColor(232, 150, 30);
  if (!badge.isValid()) return base;
  QPixmap pixmap = base.pixmap(16, 16);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(badge);
  p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
  return QIcon(pixmap);
}

constexpr const char* kSplitterKey = "browserSplitter";

QLabel* Header(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedHeight(56);
  label->setContentsMargins(10, 0, 10, 0);
  label->setAutoFillBackground(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, QColor(33, 33, 33));
  pal.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(pal);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

QPushButton* Command(QWidget* parent, const char* name, QStyle::StandardPixmap pixmap, const char* theme) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setIcon(QIcon::fromTheme(QString::fromLatin1(theme), parent->style()->standardIcon(pixmap)));
  button->setMinimumHeight(28);
  return button;
}

}  // namespace

void SetVerdictJudge(CarveVerdictJobs::Judge judge) { VerdictJudge() = std::move(judge); }

// --- File types -----------------------------------------------------------------

std::u16string CDesktopFileTypeInfo::TypeName(std::u16string_view extension, bool folder) const {
  if (folder) return LoadText(kTextFileFolder).toStdU16String();
  return CPlainFileTypeInfo::TypeName(extension, folder);
}

int CDesktopFileTypeInfo::Icon(std::u16string_view extension, bool folder) const {
  if (folder) return kFolder;
  const FileTypeEntry* type = FindFileTypeByExtension(extension);
  if (type == nullptr) return kOther;
  if (type->list == kListGraphics) return kPicture;
  if (type->list == kListMultimedia) return kMedia;
  return kOther;
}

QIcon CDesktopFileTypeInfo::IconFor(int icon, bool folder) {
  QStyle* style = QApplication::style();
  if (folder || icon == kFolder)
    return QIcon::fromTheme(QStringLiteral("folder"), style->standardIcon(QStyle::SP_DirIcon));
  if (icon == kPicture)
    return QIcon::fromTheme(QStringLiteral("image-x-generic"), style->standardIcon(QStyle::SP_FileIcon));
  if (icon == kMedia)
    return QIcon::fromTheme(QStringLiteral("video-x-generic"), style->standardIcon(QStyle::SP_MediaPlay));
  return QIcon::fromTheme(QStringLiteral("text-x-generic"), style->standardIcon(QStyle::SP_FileIcon));
}

// --- Page -----------------------------------------------------------------

struct CPhotoFileBrowserPage::Tab {
  QWidget* page = nullptr;
  QStackedWidget* stack = nullptr;
  CListView* list = nullptr;
  ThumbThreadCache* grid = nullptr;
  CVerdictDelegate* verdictDelegate = nullptr;
  std::unique_ptr<FileListModel> model;
  std::unique_ptr<FileThumbnailModel> thumbs;
  bool thumbnails = false;
  bool search = false;
};

CPhotoFileBrowserPage::CPhotoFileBrowserPage(CDRRecModeController& controller, FileSystemTreePtr root,
                                             IStorageDev& device, const QString& deviceName, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      root_(std::move(root)),
      device_(device),
      sourcePath_(SourcePathOf(device)),
      deviceName_(deviceName),
      typeInfo_(std::make_shared<CDesktopFileTypeInfo>()) {
  setObjectName(QStringLiteral("FileBrowserPage"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(231, 235, 239));
  setPalette(pal);
  root_->RecountSelectionStats();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(6);

  // Commands.
  auto* commands = new QHBoxLayout;
  commands->setSpacing(6);
  search_ = Command(this, "SearchFiles", QStyle::SP_FileDialogContentsView, "edit-find");
  connect(search_, &QPushButton::clicked, this, [this] { SearchFiles(); });
  find_ = Command(this, "FindFile", QStyle::SP_FileDialogInfoView, "edit-find-replace");
  connect(find_, &QPushButton::clicked, this, [this] { FindFile(); });
  thumbnail_ = Command(this, "Thumbnail", QStyle::SP_FileDialogContentsView, "view-list-icons");
  thumbnail_->setCheckable(true);
  connect(thumbnail_, &QPushButton::clicked, this, [this] { ToggleThumbnails(); });
  up_ = Command(this, "Up", QStyle::SP_FileDialogToParent, "go-up");
  connect(up_, &QPushButton::clicked, this, [this] { GoUp(); });
  selectAll_ = Command(this, "SelectAll", QStyle::SP_DialogYesButton, "edit-select-all");
  connect(selectAll_, &QPushButton::clicked, this, [this] { SelectAllToggle(); });
  commands->addWidget(search_);
  commands->addWidget(find_);
  commands->addWidget(thumbnail_);
  commands->addWidget(up_);
  commands->addWidget(selectAll_);
  commands->addStretch(1);
  layout->addLayout(commands);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  auto* column = new QWidget(splitter);
  column->setAutoFillBackground(true);
  QPalette colPal = column->palette();
  colPal.setColor(QPalette::Window, QColor(82, 82, 82));
  column->setPalette(colPal);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  pathHeader_ = Header(column);
  columnLayout->addWidget(pathHeader_);
  folderTree_ = new QTreeWidget(column);
  folderTree_->setObjectName(QStringLiteral("FolderTree"));
  folderTree_->setHeaderHidden(true);
  // Deep folders and long names scroll sideways instead of being cut.
  folderTree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  folderTree_->header()->setStretchLastSection(false);
  columnLayout->addWidget(folderTree_, 3);
  typeHeader_ = Header(column);
  columnLayout->addWidget(typeHeader_);
  typeTree_ = new QTreeWidget(column);
  typeTree_->setObjectName(QStringLiteral("TypeTree"));
  typeTree_->setHeaderHidden(true);
  // Long type names go on in a second line where the column is narrow.
  typeNames_ = new CWrappedNamesDelegate(typeTree_);
  typeTree_->setItemDelegate(typeNames_);
  columnLayout->addWidget(typeTree_, 2);
  splitter->addWidget(column);

  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  tabs_ = new QTabWidget(right);
  tabs_->setObjectName(QStringLiteral("BrowserTabs"));
  tabs_->setDocumentMode(true);
  rightLayout->addWidget(tabs_, 1);
  status_ = new QLabel(right);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setMinimumHeight(25);
  status_->setWordWrap(true);  // a long summary takes a second line, never cut
  status_->setContentsMargins(8, 0, 8, 0);
  status_->setAutoFillBackground(true);
  QPalette statusPal = status_->palette();
  statusPal.setColor(QPalette::Window, QColor(246, 247, 249));
  status_->setPalette(statusPal);
  rightLayout->addWidget(status_);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({230, 720});
  splitter_ = splitter;
  // Where the user left the divider, kept between runs.
  {
    const QByteArray saved = ProgramSettings().value(QLatin1String(kSplitterKey)).toByteArray();
    if (!saved.isEmpty()) dividerPlaced_ = splitter->restoreState(saved);
  }
  connect(splitter, &QSplitter::splitterMoved, this,
          [this, splitter] {
            dividerPlaced_ = true;
            QSettings settings = ProgramSettings();
            settings.setValue(QLatin1String(kSplitterKey), splitter->saveState());
            SaveProgramSettings(settings);
          });
  // The names' column changes its width as folders open and close (once
  // the tree has laid out what it shows).
  for (QTreeWidget* tree : {folderTree_, typeTree_}) {
    connect(tree->header(), &QHeaderView::sectionResized, this, [this] { FitTreeColumn(); });
    for (auto signal : {&QTreeWidget::itemExpanded, &QTreeWidget::itemCollapsed})
      connect(tree, signal, this, [this] { QTimer::singleShot(0, this, [this] { FitTreeColumn(); }); });
  }
  layout->addWidget(splitter, 1);

  auto* bottom = new QHBoxLayout;
  hint_ = new QLabel(this);
  hint_->setForegroundRole(QPalette::PlaceholderText);
  hint_->setWordWrap(true);  // two lines in a narrow window, never cut
  bottom->addWidget(hint_, 1);
  back_ = new QPushButton(this);
  back_->setObjectName(QStringLiteral("Back"));
  back_->setMinimumSize(103, 29);
  connect(back_, &QPushButton::clicked, this, [this] { Back(); });
  home_ = new QPushButton(this);
  home_->setObjectName(QStringLiteral("Home"));
  home_->setMinimumSize(103, 29);
  connect(home_, &QPushButton::clicked, this, [this] { Home(); });
  recover_ = new QPushButton(this);
  recover_->setObjectName(QStringLiteral("Recover"));
  recover_->setMinimumSize(130, 29);
  recover_->setDefault(true);
  QFont bold = recover_->font();
  bold.setBold(true);
  recover_->setFont(bold);
  connect(recover_, &QPushButton::clicked, this, [this] { Recover(); });
  bottom->addWidget(back_);
  bottom->addWidget(home_);
  bottom->addWidget(recover_);
  layout->addLayout(bottom);

  auto* backspace = new QShortcut(QKeySequence(Qt::Key_Backspace), this);
  connect(backspace, &QShortcut::activated, this, [this] { GoUp(); });

  AddTab(QString());  // the folder view
  AddTab(QString());  // the type view
  BuildFolderTree();
  BuildTypeTree();
  connect(folderTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr) ShowFolder(static_cast<CFileNode*>(item->data(0, kNodeRole).value<void*>()));
  });
  connect(folderTree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (updatingChecks_) return;
    auto* node = static_cast<CFileNode*>(item->data(0, kNodeRole).value<void*>());
    ApplyCheckState(node, false, kCheckToggle);
    RepaintTree();
    RepaintLists();
    UpdateSelectionSummary();
  });
  connect(typeTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr && item->data(0, kTypeRole).toInt() > 0) ShowType(item->data(0, kTypeRole).toInt());
  });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    if (Tab* t = Current()) thumbnail_->setChecked(t->thumbnails);
    UpdateSelectAllCaption();
  });
  // Open the first folder that holds files.
  CFileNode* first = root_.get();
  while (first->firstChild != nullptr && first->firstChild->nextSibling == nullptr && IsFolderNode(first->firstChild) &&
         first->firstChild->firstChild != nullptr)
    first = first->firstChild;
  // Verdicts of the carved files, from here on, while the person browses.
  verdicts_ = VerdictJudge() ? std::make_unique<CarveVerdictJobs>(VerdictJudge(), CarvedFilesOf(*root_))
                             : std::make_unique<CarveVerdictJobs>(device_, CarvedFilesOf(*root_));
  verdictTimer_ = new QTimer(this);
  verdictTimer_->setInterval(kVerdictBatchMs);
  connect(verdictTimer_, &QTimer::timeout, this, [this] { ShowNewVerdicts(); });
  if (!verdicts_->Finished()) verdictTimer_->start();
  if (auto it = folderItems_.find(first); it != folderItems_.end()) folderTree_->setCurrentItem(it->second);
  Retranslate();
}

void CPhotoFileBrowserPage::StopVerdicts() {
  if (verdictTimer_ != nullptr) verdictTimer_->stop();
  if (verdicts_ != nullptr) {
    verdicts_->Cancel();
    verdicts_->Wait();
  }
}

void CPhotoFileBrowserPage::ShowNewVerdicts() {
  if (verdicts_ == nullptr) return;
  const bool finished = verdicts_->Finished();  // before taking, so that none is missed
  const std::vector<const CFileNode*> judged = verdicts_->TakeJudged();
  if (!judged.empty()) {
    // One change of the verdict column per list, one repaint per grid.
    for (const auto& t : tabList_) {
      if (CListModelAdapter* adapter = t->list->Adapter()) {
        for (int c = 0; c < adapter->columnCount(); ++c)
          if (adapter->ModelColumn(c) == kFileColumnVerdict) adapter->ColumnChanged(c);
      }
      if (t->thumbnails) t->grid->viewport()->update();
    }
  }
  if (finished) verdictTimer_->stop();
}

CPhotoFileBrowserPage::~CPhotoFileBrowserPage() {
  // Lists and grids ask the models and the tree; they go first (the grids
  // stop their loaders), then the models, then the tree with root_. Nothing
  // that goes may call back into the page on its way out. The verdict
  // workers read the tree: they stop first.
  StopVerdicts();
  previewLoader_.reset();
  folderTree_->disconnect(this);
  typeTree_->disconnect(this);
  tabs_->disconnect(this);
  for (const auto& t : tabList_) {
    t->list->disconnect(this);
    t->grid->SetActivateHandler({});
    t->grid->SetContextHandler({});
    t->grid->SetToggleHandler({});
  }
  delete tabs_;
  tabs_ = nullptr;
  tabList_.clear();
}

CPhotoFileBrowserPage::Tab& CPhotoFileBrowserPage::AddTab(const QString& title) {
  auto tab = std::make_unique<Tab>();
  Tab* t = tab.get();
  t->page = new QWidget;
  auto* l = new QVBoxLayout(t->page);
  l->setContentsMargins(0, 0, 0, 0);
  t->stack = new QStackedWidget(t->page);
  t->list = new CListView(t->stack);
  t->list->SetFitToView(true);
  t->list->setObjectName(QStringLiteral("FileList"));
  t->list->setContextMenuPolicy(Qt::CustomContextMenu);
  t->verdictDelegate = new CVerdictDelegate(t->list);
  t->grid = new ThumbThreadCache(&device_, t->stack);
  t->grid->SetIconProvider([](int icon, bool folder) { return CDesktopFileTypeInfo::IconFor(icon, folder); });
  t->stack->addWidget(t->list);
  t->stack->addWidget(t->grid);
  l->addWidget(t->stack);
  connect(t->list, &QTreeView::doubleClicked, this, [this, t](const QModelIndex& index) {
    if (t->list->Adapter() != nullptr) ActivateRow(t->list->Adapter()->ModelRow(index.row()));
  });
  connect(t->list, &QWidget::customContextMenuRequested, this, [this, t](QPoint pos) {
    const QModelIndex index = t->list->indexAt(pos);
    if (index.isValid() && t->list->Adapter() != nullptr)
      ContextMenu(*t, t->list->Adapter()->ModelRow(index.row()), t->list->viewport()->mapToGlobal(pos));
  });
  t->grid->SetActivateHandler([this](int index) { ActivateRow(index); });
  t->grid->SetContextHandler([this, t](int index, QPoint global) { ContextMenu(*t, index, global); });
  t->grid->SetToggleHandler([this](int) { UpdateSelectionSummary(); });
  tabs_->addTab(t->page, title);
  tabList_.push_back(std::move(tab));
  return *t;
}

CPhotoFileBrowserPage::Tab* CPhotoFileBrowserPage::Current() const {
  const int index = tabs_ != nullptr ? tabs_->currentIndex() : -1;
  return index >= 0 && index < static_cast<int>(tabList_.size()) ? tabList_[static_cast<std::size_t>(index)].get()
                                                                 : nullptr;
}

CListView* CPhotoFileBrowserPage::CurrentList() const { return Current() ? Current()->list : nullptr; }
ThumbThreadCache* CPhotoFileBrowserPage::CurrentGrid() const { return Current() ? Current()->grid : nullptr; }
FileListModel* CPhotoFileBrowserPage::CurrentModel() const { return Current() ? Current()->model.get() : nullptr; }
bool CPhotoFileBrowserPage::ShowsThumbnails() const { return Current() != nullptr && Current()->thumbnails; }

void CPhotoFileBrowserPage::SetRows(Tab& tab, std::unique_ptr<FileListModel> model) {
  std::vector<ListColumn> columns;
  static const FileCountCustomType kCount;
  static const VerdictCustomType kVerdict(InterfaceTexts());
  for (const FileListColumnInfo& c : FileListColumns()) {
    if (!c.shown) continue;
    const ICustomDataType* custom =
        c.kind != kColumnCustom ? nullptr : c.column == kFileColumnVerdict ? static_cast<const ICustomDataType*>(&kVerdict) : &kCount;
    columns.push_back({LoadText(c.titleText), c.kind, c.width, custom, c.column});
  }
  // The verdict right after the type, where it is seen without scrolling
  // (carved files have no times to show).
  const auto at = [&columns](int column) {
    return std::find_if(columns.begin(), columns.end(), [column](const ListColumn& c) { return c.modelColumn == column; });
  };
  if (auto verdict = at(kFileColumnVerdict), type = at(kFileColumnType); verdict != columns.end() && type != columns.end())
    std::rotate(type + 1, verdict, verdict + 1);
  model->SetVerdicts(verdicts_.get());
  auto thumbs = std::make_unique<FileThumbnailModel>(*model, InterfaceTexts());
  tab.grid->SetModel(thumbs.get());
  CListModelAdapter* adapter = tab.list->SetListModel(model.get(), columns);
  for (int c = 0; c < adapter->columnCount(); ++c)
    if (adapter->ModelColumn(c) == kFileColumnVerdict) tab.list->setItemDelegateForColumn(c, tab.verdictDelegate);
  adapter->SetGroupFolders(true);
  adapter->SetIconProvider([](int icon) { return CDesktopFileTypeInfo::IconFor(icon, false); });
  tab.list->FitColumns();  // the names with their icons
  // A folder opens in its own order; the list sorts when a title is
  // clicked (CListView).
  tab.model = std::move(model);
  tab.thumbs = std::move(thumbs);
  UpdateSelectAllCaption();
}

void CPhotoFileBrowserPage::BuildFolderTree() {
  updatingChecks_ = true;
  folderTree_->clear();
  folderItems_.clear();
  struct Pending {
    CFileNode* node;
    QTreeWidgetItem* parent;
  };
  std::vector<Pending> pending{{root_.get(), nullptr}};
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    auto* item = p.parent != nullptr ? new QTreeWidgetItem(p.parent) : new QTreeWidgetItem(folderTree_);
    item->setText(0, NameOf(p.node));
    item->setIcon(0, FolderIcon(p.node));
    item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(p.node)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, QtCheck(p.node));
    folderItems_[p.node] = item;
    // Children in list order: pushed backwards onto the stack.
    std::vector<CFileNode*> folders;
    for (CFileNode* c = p.node->firstChild; c != nullptr; c = c->nextSibling)
      if (IsFolderNode(c)) folders.push_back(c);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) pending.push_back({*it, item});
  }
  folderTree_->expandToDepth(1);
  updatingChecks_ = false;
}

void CPhotoFileBrowserPage::BuildTypeTree() {
  typeTree_->clear();
  const bool media = controller_.GetMode() == kModeMedia;
  struct Category {
    int list;
    const char* sample;
  };
  static constexpr Category kCategories[] = {{kListGraphics, "bmp"}, {kListMultimedia, "wav"}, {kListDocuments, "doc"},
                                             {kListArchives, "cab"}, {kListEmail, "pst"},      {kListDatabases, "mdb"}};
  for (const Category& c : kCategories) {
    if (media && c.list != kListGraphics && c.list != kListMultimedia) continue;
    auto* top = new QTreeWidgetItem(typeTree_);
    top->setText(0, LoadText(CategoryTextId(c.list)));
    top->setIcon(0, CDesktopFileTypeInfo::IconFor(
                        typeInfo_->Icon(QString::fromLatin1(c.sample).toStdU16String(), false), false));
    top->setData(0, kTypeRole, 0);
    for (const FileTypeEntry& t : FileTypeRegistry()) {
      if (t.list != c.list) continue;
      auto* item = new QTreeWidgetItem(top);
      const QString description =
          t.textId != 0 ? LoadText(t.textId) : QString::fromStdU16String(std::u16string(t.description));
      // The description names the extension already.
      item->setText(0, description.isEmpty() ? QString::fromStdU16String(std::u16string(t.description)) : description);
      item->setData(0, kTypeRole, t.type);
    }
  }
}

void CPhotoFileBrowserPage::ShowFolder(CFileNode* folder) {
  if (folder == nullptr) return;
  currentFolder_ = folder;
  Tab& tab = *tabList_[0];
  // The rows, in the list and in the thumbnails, until the user sorts: the
  // order the folder's entries were added in (its child list holds the
  // newest first), folders first.
  std::vector<CFileNode*> rows;
  for (CFileNode* c = folder->firstChild; c != nullptr; c = c->nextSibling) rows.push_back(c);
  std::reverse(rows.begin(), rows.end());
  std::stable_partition(rows.begin(), rows.end(), [](const CFileNode* n) {
    return n->properties != nullptr && n->properties->IsDirectory();
  });
  SetRows(tab, std::make_unique<FileListModel>(std::move(rows), typeInfo_, this));
  tabs_->setCurrentIndex(0);
  if (auto it = folderItems_.find(folder); it != folderItems_.end() && folderTree_->currentItem() != it->second)
    folderTree_->setCurrentItem(it->second);
}

void CPhotoFileBrowserPage::ShowType(int type) {
  std::vector<CFileNode*> files;
  std::vector<CFileNode*> pending{root_.get()};
  while (!pending.empty()) {
    CFileNode* n = pending.back();
    pending.pop_back();
    for (CFileNode* c = n->firstChild; c != nullptr; c = c->nextSibling) {
      if (IsFolderNode(c)) {
        pending.push_back(c);
        continue;
      }
      if (c->properties == nullptr) continue;
      const FileTypeEntry* t = FindFileTypeOfName(c->properties->GetNameView());
      if (t != nullptr && t->type == type) files.push_back(c);
    }
  }
  SetRows(*tabList_[1], std::make_unique<FileListModel>(std::move(files), typeInfo_, this));
  tabs_->setCurrentIndex(1);
}

void CPhotoFileBrowserPage::ToggleThumbnails() {
  Tab* t = Current();
  if (t == nullptr) return;
  t->thumbnails = !t->thumbnails;
  t->stack->setCurrentWidget(t->thumbnails ? static_cast<QWidget*>(t->grid) : t->list);
  thumbnail_->setChecked(t->thumbnails);
}

void CPhotoFileBrowserPage::GoUp() {
  QTreeWidgetItem* item = folderTree_->currentItem();
  if (item != nullptr && item->parent() != nullptr) folderTree_->setCurrentItem(item->parent());
}

void CPhotoFileBrowserPage::SelectAllToggle() {
  Tab* t = Current();
  if (t == nullptr || t->model == nullptr || t->model->GetRowCount() == 0) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int firstRow = t->list->Adapter() != nullptr ? t->list->Adapter()->ModelRow(0) : 0;
  const int state = t->model->GetCheckState(firstRow) == kListChecked ? kCheckNone : kCheckSelected;
  if (t == tabList_[0].get() && currentFolder_ != nullptr) {
    ApplyCheckState(currentFolder_, false, state);
  } else {
    for (int row = 0; row < t->model->GetRowCount(); ++row) ApplyCheckState(t->model->Node(row), false, state);
  }
  RepaintTree();
  RepaintLists();
  UpdateSelectionSummary();
  QApplication::restoreOverrideCursor();
}

void CPhotoFileBrowserPage::Recover() {
  RecoverySource source{root_.get(), &device_, sourcePath_};
  ChooseDestinationAndRecover(this, source);
}

void CPhotoFileBrowserPage::SearchFiles() {
  // Every folder of the tree, by its path, is a place to search.
  std::vector<std::pair<QString, CFileNode*>> locations;
  std::vector<std::pair<QTreeWidgetItem*, QString>> pending;
  for (int i = folderTree_->topLevelItemCount() - 1; i >= 0; --i)
    pending.emplace_back(folderTree_->topLevelItem(i), folderTree_->topLevelItem(i)->text(0));
  while (!pending.empty()) {
    auto [item, path] = pending.back();
    pending.pop_back();
    locations.emplace_back(path, static_cast<CFileNode*>(item->data(0, kNodeRole).value<void*>()));
    for (int i = item->childCount() - 1; i >= 0; --i)
      pending.emplace_back(item->child(i), path + QLatin1Char('/') + item->child(i)->text(0));
  }
  CSearchFilesDlg dialog(std::move(locations), this);
  if (ExecDialog(dialog) == QDialog::Accepted) RunSearchCriteria(dialog.Criteria());
}

bool CPhotoFileBrowserPage::RunSearchCriteria(SearchCriteria criteria) {
  if (!IsValidNameText(criteria.name)) {
    ShowMessage(LoadText(kTextNoFilesMatching), MessageIcon::Information, this);
    return false;
  }
  criteria.verdicts = verdicts_.get();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SearchResult result = RunSearch(*root_, criteria);
  QApplication::restoreOverrideCursor();
  if (result.refused || result.files.empty()) {
    ShowMessage(LoadText(kTextNoFilesMatching), MessageIcon::Information, this);
    return false;
  }
  Tab& tab = AddTab(QString::fromStdU16String(SearchTabTitle(criteria.name, LoadText(kTextSearchFiles).toStdU16String())));
  tab.search = true;
  SetRows(tab, std::make_unique<FileListModel>(std::move(result.files), typeInfo_, this));
  tabs_->setCurrentIndex(tabs_->count() - 1);
  RepaintTree();
  UpdateSelectionSummary();
  return true;
}

void CPhotoFileBrowserPage::FindFile() {
  CFindFileDlg dialog([this](const QString& text, bool matchCase, bool wholeWord,
                             bool /*restart*/) { return FindNextFile(text, matchCase, wholeWord); },
                      this);
  ExecDialog(dialog);
}

bool CPhotoFileBrowserPage::FindNextFile(const QString& text, bool matchCase, bool wholeWord) {
  FindPosition from;
  from.folder = currentFolder_;
  from.file = tabs_->currentIndex() == 0 ? SelectedFile() : nullptr;
  const FindResult found = FindNext(*root_, from, text.toStdU16String(), matchCase, wholeWord);
  if (found.refused || !found.found) {
    ShowMessage(LoadText(kTextNoMatch), MessageIcon::Information, this);
    return false;
  }
  SelectFile(found.position.folder, found.position.file);
  return true;
}

CFileNode* CPhotoFileBrowserPage::SelectedFile() const {
  Tab* t = Current();
  if (t == nullptr || t->model == nullptr || t->list->Adapter() == nullptr) return nullptr;
  const QModelIndex index = t->list->currentIndex();
  if (!index.isValid()) return nullptr;
  CFileNode* node = t->model->Node(t->list->Adapter()->ModelRow(index.row()));
  return IsFolderNode(node) ? nullptr : node;
}

void CPhotoFileBrowserPage::SelectFile(CFileNode* folder, CFileNode* file) {
  if (folder == nullptr) return;
  ShowFolder(folder);
  Tab& tab = *tabList_[0];
  if (tab.model == nullptr || tab.list->Adapter() == nullptr) return;
  for (int display = 0; display < tab.model->GetRowCount(); ++display) {
    const int row = tab.list->Adapter()->ModelRow(display);
    if (tab.model->Node(row) != file) continue;
    SelectRow(tab, display, row);
    return;
  }
}

void CPhotoFileBrowserPage::SelectRow(Tab& tab, int displayRow, int modelRow) {
  const QModelIndex index = tab.list->Adapter()->index(displayRow, 0);
  tab.list->setCurrentIndex(index);
  tab.list->scrollTo(index);
  tab.grid->SetSelected(modelRow);
}

void CPhotoFileBrowserPage::Back() {
  if (CanLeave()) controller_.PopPage();  // destroys this page
}

void CPhotoFileBrowserPage::Home() {
  if (CanLeave()) controller_.GoHome();
}

bool CPhotoFileBrowserPage::CanLeave() {
  if (root_ == nullptr || root_->firstChild == nullptr) return true;
  return AskYesNo(LoadText(kTextLeaveResults), GetConfig().GetProductName(), this);
}

void CPhotoFileBrowserPage::ActivateRow(int modelRow) {
  Tab* t = Current();
  if (t == nullptr || t->model == nullptr || modelRow < 0 || modelRow >= t->model->GetRowCount()) return;
  CFileNode* node = t->model->Node(modelRow);
  if (IsFolderNode(node)) {
    ShowFolder(node);
    return;
  }
  Preview(*t, modelRow);
}

void CPhotoFileBrowserPage::Preview(Tab& tab, int modelRow) {
  if (tab.model == nullptr) return;
  CListModelAdapter* adapter = tab.list->Adapter();
  const bool sorted = !tab.thumbnails && adapter != nullptr;  // the grid shows the model's order
  const int rows = sorted ? adapter->rowCount() : tab.model->GetRowCount();
  std::vector<const CFileNode*> files;
  std::vector<int> modelRows;
  int index = -1;
  for (int i = 0; i < rows; ++i) {
    const int row = sorted ? adapter->ModelRow(i) : i;
    const CFileNode* node = tab.model->Node(row);
    if (IsFolderNode(node)) continue;
    if (row == modelRow) index = static_cast<int>(files.size());
    files.push_back(node);
    modelRows.push_back(row);
  }
  if (index < 0) return;
  if (previewLoader_ == nullptr) previewLoader_ = std::make_unique<CPreviewLoader>(device_);
  // The list and the grid follow the file shown, so that the user finds it
  // there when the dialog closes.
  const auto shown = [this, &tab, &modelRows](int i) {
    const int row = modelRows[static_cast<std::size_t>(i)];
    if (tab.list->Adapter() == nullptr) return;
    for (int display = 0; display < tab.list->Adapter()->rowCount(); ++display)
      if (tab.list->Adapter()->ModelRow(display) == row) SelectRow(tab, display, row);
  };
  PreviewFile(this, *previewLoader_, std::move(files), index, shown);
}

void CPhotoFileBrowserPage::ContextMenu(Tab& tab, int modelRow, QPoint global) {
  if (tab.model == nullptr || modelRow < 0 || modelRow >= tab.model->GetRowCount()) return;
  CFileNode* node = tab.model->Node(modelRow);
  if (IsFolderNode(node)) return;
  QMenu menu(this);
  QAction* recover = menu.addAction(LoadText(kTextRecoverFile));
  QAction* preview = menu.addAction(LoadText(kTextPreviewFile));
  QAction* locate = tab.search ? menu.addAction(LoadText(kTextLocate)) : nullptr;
  QAction* chosen = menu.exec(global);
  if (chosen == recover) {
    RecoverOneFile(this, RecoverySource{root_.get(), &device_, sourcePath_}, *node);
  } else if (chosen == preview) {
    Preview(tab, modelRow);
  } else if (chosen != nullptr && chosen == locate) {
    SelectFile(node->parent, node);
  }
}

void CPhotoFileBrowserPage::RefreshChecks(QTreeWidgetItem* item) {
  const auto* node = static_cast<const CFileNode*>(item->data(0, kNodeRole).value<void*>());
  if (item->checkState(0) != QtCheck(node)) item->setCheckState(0, QtCheck(node));
  for (int i = 0; i < item->childCount(); ++i) RefreshChecks(item->child(i));
}

void CPhotoFileBrowserPage::RepaintTree() {
  updatingChecks_ = true;
  for (int i = 0; i < folderTree_->topLevelItemCount(); ++i) RefreshChecks(folderTree_->topLevelItem(i));
  updatingChecks_ = false;
  RepaintLists();
}

void CPhotoFileBrowserPage::RepaintLists() {
  for (const auto& t : tabList_) {
    t->list->viewport()->update();
    t->grid->viewport()->update();
  }
  UpdateSelectAllCaption();
}

void CPhotoFileBrowserPage::UpdateSelectionSummary() {
  SelectionStats s;
  root_->GetSelectionStats(s);
  const auto size = [](std::int64_t n) {
    return ShownSize(static_cast<std::uint64_t>(std::max<std::int64_t>(0, n)));
  };
  QString total = FormatText(LoadText(kTextTotalStatus), size(s.totalSize));
  total.replace(total.indexOf(QStringLiteral("%d")), 2, QString::number(s.files));
  QString selected = FormatText(LoadText(kTextSelectedStatus), size(s.selectedSize));
  selected.replace(selected.indexOf(QStringLiteral("%d")), 2, QString::number(s.selectedFiles));
  status_->setText(total + selected);
}

void CPhotoFileBrowserPage::UpdateSelectAllCaption() {
  Tab* t = Current();
  bool allChecked = false;
  if (t != nullptr && t->model != nullptr && t->model->GetRowCount() > 0) {
    const int firstRow = t->list->Adapter() != nullptr ? t->list->Adapter()->ModelRow(0) : 0;
    allChecked = t->model->GetCheckState(firstRow) == kListChecked;
  }
  selectAll_->setText(LoadText(allChecked ? kTextDeselectAll : kTextSelectAll));
  selectAll_->setToolTip(LoadText(allChecked ? kTextDeselectAllTip : kTextSelectAllTip));
}

void CPhotoFileBrowserPage::Retranslate() {
  pathHeader_->setText(LoadText(kTextByPath));
  typeHeader_->setText(LoadText(kTextByType));
  tabs_->setTabText(0, LoadText(kTextFolderTab));
  tabs_->setTabText(1, LoadText(kTextTypeTab));
  search_->setText(LoadText(kTextSearchFiles));
  search_->setToolTip(LoadText(kTextSearchFilesTip));
  find_->setText(LoadText(kTextFindFile));
  find_->setToolTip(LoadText(kTextFindFileTip));
  thumbnail_->setText(LoadText(kTextThumbnail));
  thumbnail_->setToolTip(LoadText(kTextThumbnailTip));
  up_->setText(LoadText(kTextUp));
  up_->setToolTip(LoadText(kTextUpTip));
  hint_->setText(LoadText(kTextHint));
  back_->setText(LoadText(kTextBack));
  home_->setText(LoadText(kTextHome));
  recover_->setText(LoadText(kTextRecover));
  recover_->setToolTip(LoadText(kTextRecoverTip));
  // The lists' titles, type names and sizes, the made-up folders' names and
  // the type tree follow the language too.
  for (const auto& t : tabList_) {
    CListModelAdapter* adapter = t->list->Adapter();
    if (adapter == nullptr || t->model == nullptr) continue;
    t->model->ForgetTypeNames();
    // A shown column may stand elsewhere than in the table (the verdict):
    // each title is found by the model's column behind it.
    for (int section = 0; section < adapter->columnCount(); ++section)
      for (const FileListColumnInfo& c : FileListColumns())
        if (c.column == adapter->ModelColumn(section)) adapter->setHeaderData(section, Qt::Horizontal, LoadText(c.titleText));
    adapter->Refresh();
  }
  updatingChecks_ = true;  // a new text is not a click on the check box
  for (const auto& [node, item] : folderItems_) item->setText(0, NameOf(node));
  updatingChecks_ = false;
  BuildTypeTree();
  UpdateSelectAllCaption();
  UpdateSelectionSummary();
}

void CPhotoFileBrowserPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitTreeColumn();
}

void CPhotoFileBrowserPage::FitTreeColumn() {
  if (dividerPlaced_ || splitter_ == nullptr || splitter_->count() != 2) return;
  // What the names need in one line (the folder tree's column is as wide
  // as its names; the type tree's names are measured), with room for the
  // scroll bar a longer tree shows.
  int typeNames = 0;
  for (QTreeWidgetItemIterator it(typeTree_); *it != nullptr; ++it) {
    bool shown = true;
    for (QTreeWidgetItem* p = (*it)->parent(); p != nullptr; p = p->parent()) shown = shown && p->isExpanded();
    if (shown) typeNames = std::max(typeNames, typeNames_->OneLineWidth(typeTree_->indexFromItem(*it)));
  }
  int wanted = 0;
  for (auto [tree, names] : {std::pair{folderTree_, folderTree_->header()->sectionSize(0)}, std::pair{typeTree_, typeNames}})
    wanted = std::max(wanted, names + 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width() + 4);
  const QList<int> sizes = splitter_->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  if (total <= 0) return;
  const int left = std::max(sizes.value(0), std::min(wanted, total * 9 / 20));
  if (left != sizes.value(0)) splitter_->setSizes({left, total - left});
}

}  // namespace tarnwick::app
