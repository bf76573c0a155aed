#include "app/PartitionPages.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/BuildTreeDialog.h"
#include "app/Config.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/ModeController.h"
#include "app/ScanFlows.h"
#include "app/ShownDeviceTexts.h"
#include "app/WizardTexts.h"
#include "core/Text.h"
#include "flows/FullFlow.h"
#include "flows/PartitionFlow.h"
#include "partition/PartitionTable.h"
#include "platform/Log.h"

namespace tarnwick::app {

namespace {

constexpr int kPartitionRowHeight = 26;

QFont TitleFont(const QWidget* w) {
  QFont font = w->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setWeight(QFont::DemiBold);
  return font;
}

QLabel* WrappedLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  return label;
}

QColor RowColor(Rgb rgb) { return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

// Back and Next at the bottom right, Next at the edge.
WizardButtons AddWizardButtons(QWidget* page, QBoxLayout* row) {
  WizardButtons buttons;
  buttons.back = new QPushButton(page);
  buttons.back->setObjectName(QStringLiteral("Back"));
  buttons.back->setMinimumSize(103, 29);
  buttons.next = new QPushButton(page);
  buttons.next->setObjectName(QStringLiteral("Next"));
  buttons.next->setMinimumSize(103, 29);
  buttons.next->setDefault(true);
  row->addStretch(1);
  row->addWidget(buttons.back);
  row->addSpacing(17 - row->spacing());
  row->addWidget(buttons.next);
  return buttons;
}

void TranslateWizardButtons(const WizardButtons& buttons) {
  buttons.back->setText(LoadText(kTextBack));
  buttons.back->setToolTip(LoadText(kTextBackTip));
  buttons.next->setText(LoadText(kTextNext));
  buttons.next->setToolTip(LoadText(kTextNextTip));
}

QHBoxLayout* TitleRow(QLabel*& title, QWidget* page) {
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  auto* icon = new QLabel(page);
  QPixmap pixmap =
      QIcon::fromTheme(QStringLiteral("drive-harddisk"), page->style()->standardIcon(QStyle::SP_DriveHDIcon))
          .pixmap(40, 40);
  // A small stock icon is scaled up to the title's size.
  if (pixmap.width() < 40) pixmap = pixmap.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  icon->setPixmap(pixmap);
  row->addWidget(icon, 0, Qt::AlignTop);
  title = new QLabel(page);
  title->setFont(TitleFont(title));
  row->addWidget(title, 1);
  return row;
}

}  // namespace

// --- Disk layout -------------------------------------------------------------------

CDiskLayoutView::CDiskLayoutView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DiskLayout"));
  setMinimumHeight(64);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CDiskLayoutView::sizeHint() const { return {600, 72}; }

void CDiskLayoutView::SetLayout(std::uint64_t deviceSectors, std::vector<Block> blocks) {
  deviceSectors_ = deviceSectors;
  blocks_ = std::move(blocks);
  if (selected_ >= static_cast<int>(blocks_.size())) selected_ = -1;
  update();
}

void CDiskLayoutView::SetSelected(int block) {
  selected_ = (block >= 0 && block < static_cast<int>(blocks_.size())) ? block : -1;
  update();
}

void CDiskLayoutView::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF band = QRectF(rect()).adjusted(1.5, 8.5, -1.5, -8.5);
  const QPalette& pal = palette();
  p.setPen(QPen(pal.color(QPalette::Mid), 1));
  p.setBrush(pal.color(QPalette::AlternateBase));
  p.drawRoundedRect(band, 4, 4);
  if (deviceSectors_ == 0) return;
  const double scale = (band.width() - 2) / static_cast<double>(deviceSectors_);
  auto blockRect = [&](const Block& b) {
    const double first = static_cast<double>(std::min(b.first, deviceSectors_));
    const double last = static_cast<double>(std::min(b.first + b.count, deviceSectors_));
    // A tiny partition stays visible.
    const double width = std::max(4.0, (last - first) * scale);
    return QRectF(band.left() + 1 + first * scale, band.top() + 4, width, band.height() - 8);
  };
  const QFont normal = font();
  QFont bold = normal;
  bold.setWeight(QFont::DemiBold);
  for (int i = 0; i < static_cast<int>(blocks_.size()); ++i) {
    const Block& b = blocks_[static_cast<std::size_t>(i)];
    const QRectF r = blockRect(b);
    QColor fill = b.color;
    fill.setAlpha(i == selected_ ? 170 : 70);
    p.setPen(QPen(b.color.darker(130), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 3, 3);
    if (r.width() > 30) {
      p.setFont(i == selected_ ? bold : normal);
      p.setPen(pal.color(QPalette::WindowText));
      const QString text = p.fontMetrics().elidedText(b.caption, Qt::ElideRight, static_cast<int>(r.width()) - 6);
      p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignCenter, text);
    }
  }
  if (selected_ >= 0) {
    const QRectF r = blockRect(blocks_[static_cast<std::size_t>(selected_)]);
    p.setPen(QPen(pal.color(QPalette::Highlight), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(-2, -2, 2, 2), 4, 4);
  }
}

// --- Lost-partition page -------------------------------------------------------------

CDRLostPartitionPage::CDRLostPartitionPage(CDRRecModeController& controller, IStorageDev& disk, const QString& diskName,
                                           LostPartitionList found, QWidget* parent)
    : QWidget(parent), controller_(controller), disk_(disk), diskName_(diskName), found_(std::move(found)) {
  setObjectName(QStringLiteral("LostPartitionPage"));
  std::vector<LostPartitionRow> rows;
  std::vector<CDiskLayoutView::Block> blocks;
  for (const LostPartitionRecord& r : found_) {
    LostPartitionRow row;
    row.label = r.label;
    row.fileSystemName = tarnwick::FromUtf8(CPartitionTableAnalyze::GetFileSystemName(r.type));
    row.sectors = r.sectorCount;
    rows.push_back(row);
    blocks.push_back({r.firstSector, r.sectorCount, QString(), QColor(40, 110, 190)});
  }
  model_ = std::make_unique<LostPartitionListModel>(std::move(rows));
  for (int i = 0; i < model_->GetRowCount(); ++i)
    blocks[static_cast<std::size_t>(i)].caption = QString::fromStdU16String(model_->GetText(i, 0));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 14);
  layout->setSpacing(8);
  layout->addLayout(TitleRow(title_, this));
  header_ = WrappedLabel(this);
  layout->addWidget(header_);
  list_ = new CListView(this);
  list_->setObjectName(QStringLiteral("LostPartitions"));
  list_->setSortingEnabled(false);
  layout->addWidget(list_, 1);
  layout_ = new CDiskLayoutView(this);
  layout_->SetLayout(disk_.GetSectorCount(), std::move(blocks));
  layout->addWidget(layout_);
  tip_ = WrappedLabel(this);
  tip_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(tip_);

  auto* fullScanRow = new QHBoxLayout;
  fullScanRow->setSpacing(12);
  fullScan_ = new QPushButton(this);
  fullScan_->setObjectName(QStringLiteral("FullScan"));
  fullScan_->setIcon(
      QIcon::fromTheme(QStringLiteral("edit-find"), style()->standardIcon(QStyle::SP_FileDialogContentsView)));
  connect(fullScan_, &QPushButton::clicked, this, &CDRLostPartitionPage::RunFullScan);
  fullScanRow->addWidget(fullScan_, 0, Qt::AlignTop);
  explanation_ = WrappedLabel(this);
  fullScanRow->addWidget(explanation_, 1);
  layout->addLayout(fullScanRow);

  auto* buttonRow = new QHBoxLayout;
  buttons_ = AddWizardButtons(this, buttonRow);
  layout->addLayout(buttonRow);
  connect(buttons_.back, &QPushButton::clicked, this, [this] { controller_.PopPage(); });
  connect(buttons_.next, &QPushButton::clicked, this, &CDRLostPartitionPage::Next);
  Retranslate();
  connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { Next(); });
}

CDRLostPartitionPage::~CDRLostPartitionPage() {
  delete list_;
  list_ = nullptr;
}

void CDRLostPartitionPage::Retranslate() {
  title_->setText(LoadText(kTextLostPartitionsTitle));
  header_->setText(LoadText(kTextLostPartitionsFound));
  tip_->setText(LoadText(kTextFullScanTip));
  fullScan_->setText(LoadText(kTextFullScanButton));
  explanation_->setText(LoadText(kTextFullScanButtonTip));
  fullScan_->setToolTip(LoadText(kTextFullScanButtonTip));
  TranslateWizardButtons(buttons_);
  buttons_.next->setToolTip(LoadText(kTextLostNextTip));
  const int selected = SelectedRow();
  list_->SetListModel(model_.get(),
                      {{LoadText(kTextColumnLostPartition), kColumnText, 320, nullptr},
                       {LoadText(kTextColumnLostCapacity), kColumnSize, 140, nullptr}},
                      kPartitionRowHeight);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            layout_->SetSelected(current.isValid() ? list_->Adapter()->ModelRow(current.row()) : -1);
          });
  if (selected >= 0) SelectRow(selected);
}

void CDRLostPartitionPage::SelectRow(int row) {
  for (int display = 0; display < list_->Adapter()->rowCount(); ++display) {
    if (list_->Adapter()->ModelRow(display) != row) continue;
    list_->setCurrentIndex(list_->Adapter()->index(display, 0));
    return;
  }
}

int CDRLostPartitionPage::SelectedRow() const {
  if (list_ == nullptr || list_->Adapter() == nullptr || list_->selectionModel() == nullptr) return -1;
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  return list_->Adapter()->ModelRow(rows.front().row());
}

void CDRLostPartitionPage::Next() {
  const int row = SelectedRow();
  if (row < 0) {
    ShowMessage(LoadText(kTextSelectPartition), MessageIcon::Warning, window());
    return;
  }
  auto it = found_.begin();
  std::advance(it, row);
  const LostPartitionRecord& record = *it;
  QWidget* mainWindow = window();
  FlowResult result;
  const bool cancelled = RunBuildWithDialog(mainWindow, BuildProgressKind::kTree, [&](IDIRBuildCallback& callback) {
    result = BuildLostPartition(disk_, record, &callback);
  });
  if (cancelled || result.status == FlowStatus::kCancelled) return;
  if (result.status == FlowStatus::kUnrecognised) {
    ShowMessage(LoadText(kTextUnknownFileSystem), MessageIcon::Information, mainWindow);
    return;
  }
  if (result.status != FlowStatus::kDone || result.root == nullptr) {
    if (!result.message.empty()) ShowMessage(ScanFailureText(result), MessageIcon::Warning, mainWindow);
    return;
  }
  ShowFlowResult(controller_, mainWindow, std::move(result.root), disk_, diskName_, kTextNoFilesFound);
}

void CDRLostPartitionPage::RunFullScan() { ShowScanResults(controller_, window(), disk_, diskName_); }

// --- Full-scan partition page ------------------------------------------------------------

std::u16string CFullScanPartitionRows::GetText(int row, int column) const {
  std::u16string text = FullScanPartitionListModel::GetText(row, column);
  if (column != kPartitionColumnOptions) return text;
  // The options come as "\tFAT1\tFAT2": shown as "FAT1, FAT2".
  std::u16string shown;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t tab = std::min(text.find(u'\t', start), text.size());
    if (tab > start) {
      if (!shown.empty()) shown += u", ";
      shown += text.substr(start, tab - start);
    }
    start = tab + 1;
  }
  return shown;
}

CFullScanPartitionPage::CFullScanPartitionPage(CDRRecModeController& controller,
                                               std::shared_ptr<FullScanSession> session, const QString& deviceName,
                                               QWidget* parent)
    : QWidget(parent), controller_(controller), session_(std::move(session)), deviceName_(deviceName) {
  setObjectName(QStringLiteral("FullScanPartitionPage"));
  model_ = std::make_unique<CFullScanPartitionRows>(session_->Candidates());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 14);
  layout->setSpacing(8);
  layout->addLayout(TitleRow(title_, this));
  hint_ = WrappedLabel(this);
  layout->addWidget(hint_);
  list_ = new CListView(this);
  list_->setObjectName(QStringLiteral("FoundPartitions"));
  list_->setSortingEnabled(false);
  layout->addWidget(list_, 1);
  layoutCaption_ = new QLabel(this);
  layout->addWidget(layoutCaption_);
  layout_ = new CDiskLayoutView(this);
  layout->addWidget(layout_);

  auto* tools = new QHBoxLayout;
  tools->setSpacing(8);
  checkAll_ = new QPushButton(this);
  checkAll_->setObjectName(QStringLiteral("CheckAll"));
  connect(checkAll_, &QPushButton::clicked, this, [this] { CheckAll(true); });
  tools->addWidget(checkAll_);
  uncheckAll_ = new QPushButton(this);
  uncheckAll_->setObjectName(QStringLiteral("UncheckAll"));
  connect(uncheckAll_, &QPushButton::clicked, this, [this] { CheckAll(false); });
  tools->addWidget(uncheckAll_);
  showMore_ = new QPushButton(this);
  showMore_->setObjectName(QStringLiteral("ShowMore"));
  showMore_->setCheckable(true);
  connect(showMore_, &QPushButton::toggled, this, &CFullScanPartitionPage::SetShowMore);
  tools->addWidget(showMore_);
  tools->addStretch(1);
  layout->addLayout(tools);

  auto* buttonRow = new QHBoxLayout;
  buttons_ = AddWizardButtons(this, buttonRow);
  layout->addLayout(buttonRow);
  connect(buttons_.back, &QPushButton::clicked, this, [this] {
    if (CanLeave()) controller_.PopPage();
  });
  connect(buttons_.next, &QPushButton::clicked, this, [this] { Next(); });
  Retranslate();
}

CFullScanPartitionPage::~CFullScanPartitionPage() {
  delete list_;
  list_ = nullptr;
}

bool CFullScanPartitionPage::CanLeave() {
  if (model_->GetRowCount() == 0) return true;
  return AskYesNo(LoadText(kTextLeavePage), GetConfig().GetProductName(), window());
}

void CFullScanPartitionPage::Retranslate() {
  title_->setText(LoadText(kTextFoundPartitionsTitle));
  hint_->setText(LoadText(kTextSelectPartitionsHint));
  layoutCaption_->setText(LoadText(kTextDiskLayout));
  checkAll_->setText(LoadText(kTextCheckAll));
  uncheckAll_->setText(LoadText(kTextUncheckAll));
  showMore_->setText(LoadText(kTextShowMore));
  showMore_->setToolTip(LoadText(kTextShowMoreTip));
  TranslateWizardButtons(buttons_);
  buttons_.next->setToolTip(LoadText(kTextSelectPartitionsNextHint));
  ShowRows();
}

void CFullScanPartitionPage::ShowRows() {
  std::vector<ListColumn> columns;
  static constexpr int kWidths[kFullScanPartitionColumnCount] = {150, 90, 90, 90, 80, 110, 90, 100};
  for (const FullScanPartitionColumnInfo& c : FullScanPartitionColumns()) {
    QString title = LoadText(c.titleText);
    if (title.isEmpty()) title = QString::fromStdU16String(std::u16string(c.title));
    columns.push_back({title, c.kind, kWidths[c.column], nullptr});
  }
  list_->SetListModel(model_.get(), std::move(columns), kPartitionRowHeight);
  list_->header()->setSectionResizeMode(kPartitionColumnName, QHeaderView::Stretch);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            layout_->SetSelected(current.isValid() ? list_->Adapter()->ModelRow(current.row()) : -1);
          });
  std::vector<CDiskLayoutView::Block> blocks;
  for (int row = 0; row < model_->GetRowCount(); ++row) {
    const ScoredCandidate& c = session_->Candidates()[model_->Rows()[static_cast<std::size_t>(row)].candidate];
    const std::int64_t start = c.partition ? FullScanPartitionStart(*c.partition) : 0;
    const std::int64_t count = c.partition ? c.partition->sectorCount : 0;
    blocks.push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(0, start)),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(0, count)),
                      QString::fromStdU16String(model_->GetText(row, kPartitionColumnName)),
                      RowColor(model_->GetTextColor(row))});
  }
  layout_->SetLayout(session_->Device().GetSectorCount(), std::move(blocks));
}

void CFullScanPartitionPage::CheckAll(bool checked) {
  for (int row = 0; row < model_->GetRowCount(); ++row)
    if ((model_->GetCheckState(row) == kListChecked) != checked)
      model_->ToggleCheck(row, checked ? kListChecked : kListUnchecked);
  list_->viewport()->update();
}

void CFullScanPartitionPage::SetShowMore(bool on) {
  if (showMore_->isChecked() != on) showMore_->setChecked(on);  // comes back here through toggled
  if (model_->ShowMore() == on) return;
  model_->SetShowMore(on);
  ShowRows();
}

void CFullScanPartitionPage::SelectRow(int row) {
  for (int display = 0; display < list_->Adapter()->rowCount(); ++display) {
    if (list_->Adapter()->ModelRow(display) != row) continue;
    list_->setCurrentIndex(list_->Adapter()->index(display, 0));
    return;
  }
}

CFullScanPartitionPage::NextOutcome CFullScanPartitionPage::Next() {
  QWidget* mainWindow = window() == this ? nullptr : window();
  const std::size_t checked = model_->CheckedCount();
  if (checked == 0) {
    ShowMessage(LoadText(kTextCheckPartitions), MessageIcon::Warning, mainWindow);
    return NextOutcome::kNoneChecked;
  }
  if (checked > kMaxCheckedPartitions) {
    ShowMessage(LoadText(kTextTooManyPartitions).replace(QStringLiteral("%d"), QString::number(kMaxCheckedPartitions)),
                MessageIcon::Information, mainWindow);
    return NextOutcome::kTooMany;
  }
  const std::vector<std::size_t> indexes = model_->CheckedCandidates();
  FlowResult result;
  const bool cancelled = RunBuildWithDialog(mainWindow, BuildProgressKind::kTree, [&](IDIRBuildCallback& callback) {
    result = session_->BuildCandidates(indexes, &callback);
  });
  if (cancelled || result.status == FlowStatus::kCancelled) {
    WriteLog(2, "building the checked partitions of %s cancelled", deviceName_.toUtf8().constData());
    return NextOutcome::kCancelled;
  }
  if (result.status != FlowStatus::kDone || result.root == nullptr) {
    ShowMessage(LoadText(kTextNoFilesFound), MessageIcon::Information, mainWindow);
    return NextOutcome::kNoFiles;
  }
  return ShowFlowResult(controller_, mainWindow, std::move(result.root), session_->Device(), deviceName_,
                        kTextNoFilesFound, session_)
             ? NextOutcome::kShown
             : NextOutcome::kNoFiles;
}

}  // namespace tarnwick::app
