#include "app/ListView.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/Languages.h"

namespace tarnwick::app {

namespace {

QString DateText(const ListDateTime& t) {
  if (t == ListDateTime{}) return {};
  const QDateTime time(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second), Qt::UTC);
  if (!time.isValid())
    return QString::asprintf("%04d-%02u-%02u %02u:%02u:%02u", t.year, unsigned{t.month}, unsigned{t.day},
                             unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return ShownDateTime(time);
}

QColor ToColor(Rgb rgb) { return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }

// The lines of a text broken to a width: at blanks when every part
// between them fits ("CARD" over "(/dev/sdb1)"), else also after a "/" or
// "-" and, in a part wider than the width, anywhere. Returns the height.
qreal LayOutLines(QTextLayout& layout, const QString& text, qreal width) {
  QString shown = text;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  const QFontMetricsF metrics(layout.font());
  QString blanks = shown;
  blanks.replace(QChar::LineSeparator, QLatin1Char(' '));
  const QStringList parts = blanks.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const bool partsFit =
      std::all_of(parts.begin(), parts.end(), [&](const QString& part) { return metrics.horizontalAdvance(part) <= width; });
  if (partsFit) {
    QString joined = shown;
    joined.replace(QLatin1Char('/'), QStringLiteral("/\u2060")).replace(QLatin1Char('-'), QStringLiteral("-\u2060"));
    layout.setText(joined);  // a word joiner after each: no break there
  } else {
    layout.setText(shown);
  }
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max<qreal>(width, 1));
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return height;
}

// Space between the wrapped text and its cell's edges.
constexpr int kWrapMarginV = 4;

// Where the style puts a cell's text (opt initialised for the cell), less
// its margins.
QRect WrapTextRect(const QStyleOptionViewItem& opt, const QWidget* view) {
  const int margin = QApplication::style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  return QApplication::style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, view).adjusted(margin, 0, -margin, 0);
}

// The height of opt's text broken to the width of opt.rect, with margin
// above and below.
int WrappedHeight(const QStyleOptionViewItem& opt, const QWidget* view, int margin) {
  QTextLayout layout(QString(), opt.font);
  return static_cast<int>(std::ceil(LayOutLines(layout, opt.text, WrapTextRect(opt, view).width()))) + 2 * margin;
}

// A cell (opt initialised for it) whose text goes on in further lines
// where it is too long; its icon and check box moved right by indent.
void PaintWrapped(QPainter* painter, const QStyleOptionViewItem& cell, const QWidget* view, int indent) {
  QStyleOptionViewItem opt = cell;
  const QString text = opt.text;
  opt.text.clear();
  QStyleOptionViewItem background = opt;
  background.icon = QIcon();
  background.features &= ~(QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator);
  QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);
  opt.rect.setLeft(opt.rect.left() + indent);
  opt.backgroundBrush = Qt::NoBrush;
  opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
  QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);  // icon and check box
  const QRect area = WrapTextRect(opt, view);
  QTextLayout layout(QString(), opt.font);
  const qreal height = LayOutLines(layout, text, area.width());
  const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                                           : QPalette::Inactive;
  painter->save();
  painter->setPen(cell.state & QStyle::State_Selected ? opt.palette.color(group, QPalette::HighlightedText)
                                                      : opt.palette.color(group, QPalette::Text));
  painter->setClipRect(cell.rect);
  layout.draw(painter, QPointF(area.left(), area.top() + std::max<qreal>(0, (area.height() - height) / 2)));
  painter->restore();
}

// Draws a push button in the cells of button columns and reports clicks.
class ButtonDelegate : public QStyledItemDelegate {
 public:
  ButtonDelegate(CListView* view, std::function<void(int, int)> clicked)
      : QStyledItemDelegate(view), view_(view), clicked_(std::move(clicked)) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* adapter = view_->Adapter();
    const int indent = index.data(kIndentRole).toInt();
    if (adapter != nullptr && view_->RowsGrow() && adapter->Column(index.column()).kind == kColumnText) {
      QStyleOptionViewItem opt = option;
      initStyleOption(&opt, index);
      PaintWrapped(painter, opt, view_, indent);
      return;
    }
    if (adapter == nullptr || (adapter->Column(index.column()).kind != kColumnButton && indent == 0)) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, view_);
    if (indent > 0) {
      // A row that belongs to the one above it: its cell moved right.
      QStyleOptionViewItem moved = option;
      moved.rect.setLeft(option.rect.left() + indent);
      QStyledItemDelegate::paint(painter, moved, index);
      return;
    }
    // A row that cannot be acted on has no button.
    if (!adapter->ButtonShown(adapter->ModelRow(index.row()))) return;
    QStyleOptionButton button;
    button.rect = ButtonRect(option.rect);
    button.text = index.data(Qt::DisplayRole).toString();
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    if (pressed_ == index) button.state |= QStyle::State_Sunken;
    button.palette = option.palette;
    button.fontMetrics = option.fontMetrics;
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, view_);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* adapter = view_->Adapter();
    if (adapter == nullptr || !view_->RowsGrow() || adapter->Column(index.column()).kind != kColumnText)
      return QStyledItemDelegate::sizeHint(option, index);
    // The width the text takes in one line (what fitting the columns asks
    // for); the height its lines take in the column as wide as it is.
    QStyleOptionViewItem oneLine = option;
    oneLine.features &= ~QStyleOptionViewItem::WrapText;
    oneLine.rect = QRect();
    QSize size = QStyledItemDelegate::sizeHint(oneLine, index);
    size.setWidth(size.width() + index.data(kIndentRole).toInt());
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.rect = QRect(0, 0, view_->columnWidth(index.column()) - index.data(kIndentRole).toInt(), size.height());
    size.setHeight(std::max(size.height(), WrappedHeight(opt, view_, kWrapMarginV)));
    return size;
  }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    auto* adapter = view_->Adapter();
    if (adapter == nullptr || adapter->Column(index.column()).kind != kColumnButton)
      return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
    if (!adapter->ButtonShown(adapter->ModelRow(index.row()))) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const bool inside = ButtonRect(option.rect).contains(mouse->position().toPoint());
    if (event->type() == QEvent::MouseButtonPress) {
      pressed_ = inside ? QPersistentModelIndex(index) : QPersistentModelIndex();
      view_->viewport()->update();
      return inside;
    }
    const bool click = inside && pressed_ == index;
    pressed_ = QPersistentModelIndex();
    view_->viewport()->update();
    if (click) clicked_(adapter->ModelRow(index.row()), index.column());
    return click;
  }

  // The width of a cell whose button shows caption whole.
  static int CellWidthFor(const QFontMetrics& metrics, const QString& caption) {
    return std::min(metrics.horizontalAdvance(caption) + 2 * 14, 110) + 16;
  }

  static QRect ButtonRect(const QRect& cell) {
    const int height = std::min(cell.height() - 8, 30);
    const int width = std::min(cell.width() - 16, 110);
    return QRect(cell.left() + (cell.width() - width) / 2, cell.top() + (cell.height() - height) / 2, width, height);
  }

 private:
  CListView* view_;
  std::function<void(int, int)> clicked_;
  QPersistentModelIndex pressed_;
};

}  // namespace

CWrappedNamesDelegate::CWrappedNamesDelegate(QTreeView* tree) : QStyledItemDelegate(tree), tree_(tree) {
  tree->setUniformRowHeights(false);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree->header()->setStretchLastSection(true);
  tree->header()->setSectionResizeMode(QHeaderView::Stretch);
  // The rows' heights follow the column's width.
  connect(tree->header(), &QHeaderView::sectionResized, tree,
          [tree] { QMetaObject::invokeMethod(tree, [tree] { tree->doItemsLayout(); }, Qt::QueuedConnection); });
}

int CWrappedNamesDelegate::Indentation(const QModelIndex& index) const {
  int depth = tree_->rootIsDecorated() ? 1 : 0;
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++depth;
  return depth * tree_->indentation();
}

int CWrappedNamesDelegate::OneLineWidth(const QModelIndex& index) const {
  QStyleOptionViewItem opt;
  opt.initFrom(tree_);
  opt.font = tree_->font();
  opt.decorationSize = tree_->iconSize().isValid() ? tree_->iconSize() : QSize(16, 16);
  return QStyledItemDelegate::sizeHint(opt, index).width() + Indentation(index);
}

void CWrappedNamesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  PaintWrapped(painter, opt, tree_, 0);
}

QSize CWrappedNamesDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem oneLine = option;
  oneLine.features &= ~QStyleOptionViewItem::WrapText;
  oneLine.rect = QRect();
  QSize size = QStyledItemDelegate::sizeHint(oneLine, index);
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  opt.rect = QRect(0, 0, tree_->columnWidth(index.column()) - Indentation(index), size.height());
  size.setHeight(std::max(size.height(), WrappedHeight(opt, tree_, 1)));  // a tree's rows are close
  return size;
}

CListModelAdapter::CListModelAdapter(IListModel* model, std::vector<ListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), model_(model), columns_(std::move(columns)) {
  order_.resize(static_cast<std::size_t>(std::max(0, model_->GetRowCount())));
  std::iota(order_.begin(), order_.end(), 0);
}

int CListModelAdapter::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int CListModelAdapter::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString CListModelAdapter::CellText(int row, int position) const {
  const ListColumn& c = Column(position);
  const int column = ModelColumn(position);
  switch (c.kind) {
    case kColumnText:
    case kColumnButton:
      return QString::fromStdU16String(model_->GetText(row, column));
    case kColumnSize: {
      const std::int64_t n = model_->GetNumber(row, column);
      return n < 0 ? QString() : ShownSize(static_cast<std::uint64_t>(n));
    }
    case kColumnCustom: {
      const std::int64_t n = model_->GetFileCount(row, column);
      return c.custom != nullptr ? QString::fromStdU16String(c.custom->Format(n)) : QString::number(n);
    }
    case kColumnDate:
      return DateText(model_->GetTime(row, column));
  }
  return {};
}

QVariant CListModelAdapter::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = ModelRow(index.row());
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(row, column);
    case Qt::ToolTipRole:  // the whole text of a cell the column cuts
      return Column(column).kind == kColumnText ? CellText(row, column) : QVariant();
    case Qt::ForegroundRole:
      return ToColor(model_->GetTextColor(row));
    case Qt::TextAlignmentRole:
      if (Column(column).kind == kColumnSize || Column(column).kind == kColumnCustom)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::CheckStateRole: {
      if (column != 0) return {};
      const int state = model_->GetCheckState(row);
      if (state == kListNoCheckBox) return {};
      return state == kListChecked ? Qt::Checked : state == kListPartlyChecked ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    case Qt::DecorationRole: {
      if (column != 0 || !icons_) return {};
      const int icon = model_->GetIcon(row);
      return icon < 0 ? QVariant() : QVariant(icons_(icon));
    }
    case Qt::UserRole:
      return row;
    case kListValueRole:
      if (Column(column).kind == kColumnCustom) return QVariant::fromValue(model_->GetFileCount(row, ModelColumn(column)));
      if (Column(column).kind == kColumnSize) return QVariant::fromValue(model_->GetNumber(row, ModelColumn(column)));
      return {};
    case kIndentRole:
      return column == 0 && indentedKind_ >= 0 && model_->GetRowKind(row) == indentedKind_ ? kIndentPixels : 0;
    default:
      return {};
  }
}

QVariant CListModelAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return Column(section).title;
  if (role == Qt::TextAlignmentRole && (Column(section).kind == kColumnSize || Column(section).kind == kColumnCustom))
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool CListModelAdapter::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 || section >= columnCount()) return false;
  columns_[static_cast<std::size_t>(section)].title = value.toString();
  Q_EMIT headerDataChanged(orientation, section, section);
  return true;
}

void CListModelAdapter::Refresh() {
  if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

bool CListModelAdapter::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0) return false;
  const int row = ModelRow(index.row());
  if (model_->GetCheckState(row) == kListNoCheckBox) return false;
  const auto wanted = static_cast<Qt::CheckState>(value.toInt());
  model_->ToggleCheck(row, wanted == Qt::Checked ? kListChecked : kListUnchecked);
  // A check may change other rows too (a folder's files, a refused row).
  Q_EMIT dataChanged(this->index(0, 0), this->index(rowCount() - 1, columnCount() - 1), {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags CListModelAdapter::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0 && model_->GetCheckState(ModelRow(index.row())) != kListNoCheckBox)
    f |= Qt::ItemIsUserCheckable;
  return f;
}

void CListModelAdapter::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= columnCount()) return;
  const ListColumn& c = Column(column);
  if (c.kind == kColumnButton) return;
  SortOrder sorting;
  sorting.column = ModelColumn(column);
  sorting.kind = c.kind;
  sorting.descending = order == Qt::DescendingOrder;
  sorting.groupFolders = groupFolders_;
  sorting.custom = c.custom;
  Q_EMIT layoutAboutToBeChanged();
  order_ = SortRows(*model_, sorting);
  Q_EMIT layoutChanged();
}

void CListModelAdapter::ColumnChanged(int column) {
  if (rowCount() == 0 || column < 0 || column >= columnCount()) return;
  Q_EMIT dataChanged(index(0, column), index(rowCount() - 1, column), {Qt::DisplayRole});
}

CListView::CListView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAlternatingRowColors(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  sortColumn_ = -1;
  setItemDelegate(new ButtonDelegate(this, [this](int row, int column) { ClickButton(row, column); }));
  connect(header(), &QHeaderView::sectionResized, this, [this](int, int, int) {
    if (!fitting_ && header()->underMouse()) userSized_ = true;
    if (rowsGrow_) scheduleDelayedItemsLayout();  // the rows' heights follow their cells' widths
  });
  connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (adapter_ == nullptr || adapter_->Column(section).kind == kColumnButton) return;
    // A first click sorts up, a second on the same column down.
    sortOrder_ = sortColumn_ == section && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortColumn_ = section;
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(section, sortOrder_);
    adapter_->sort(section, sortOrder_);
  });
}

CListModelAdapter* CListView::SetListModel(IListModel* model, std::vector<ListColumn> columns, int rowHeight) {
  CListModelAdapter* old = adapter_;
  adapter_ = new CListModelAdapter(model, std::move(columns), this);
  setModel(adapter_);
  delete old;
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  sortColumn_ = -1;
  // A date is never cut: its column is at least as wide as a date in the
  // view's font, however narrow its width was chosen.
  if (rowHeight > 0) {
    if (rowHeight >= 48) setIconSize(QSize(40, 40));
    setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(rowHeight));
  }
  userSized_ = false;
  FitColumns();
  updateGeometries();
  return adapter_;
}

void CListView::SetRowsGrow(bool on) {
  rowsGrow_ = on;
  setUniformRowHeights(!on);
  setWordWrap(on);
  FitColumns();
  scheduleDelayedItemsLayout();
}

void CListView::FitColumns() {
  if (adapter_ == nullptr || userSized_) return;
  fitting_ = true;
  const QDateTime widest(QDate(2027, 12, 28), QTime(23, 58, 58), Qt::UTC);
  const int dateWidth = fontMetrics().horizontalAdvance(ShownDateTime(widest)) + 16;
  const int columns = adapter_->columnCount();
  std::vector<int> widths(static_cast<std::size_t>(columns));
  int total = 0;
  int firstTexts = 0;  // what the first column's title and texts need
  for (int i = 0; i < columns; ++i) {
    const ListColumn& column = adapter_->Column(i);
    int width = column.kind == kColumnDate ? std::max(column.width, dateWidth) : column.width;
    if (fitToView_ && header()->sectionResizeMode(i) != QHeaderView::Stretch && !header()->isSectionHidden(i)) {
      // The title, and the texts of the rows the view holds (the first
      // hundred: a long list is not measured row by row).
      int texts = header()->sectionSizeHint(i);
      if (column.kind != kColumnButton && adapter_->rowCount() <= 100) texts = std::max(texts, TextsWidth(i));
      width = std::max(width, texts);
      if (i == 0) firstTexts = texts;
    }
    widths[static_cast<std::size_t>(i)] = width;
    total += width;
  }
  const int room = viewport()->width();
  // Before the view is shown its width is not the one it will have.
  const bool shrink = fitToView_ && rowsGrow_ && isVisible() && room > 0;
  if (shrink) {
    // Short of room for the columns' own widths: the columns but the
    // stretching one as narrow as their titles and texts (which then take
    // more lines), a button column as its caption.
    int stretchOwn = 0;
    for (int i = 0; i < columns; ++i)
      if (header()->sectionResizeMode(i) == QHeaderView::Stretch) stretchOwn += adapter_->Column(i).width;
    if (total + stretchOwn > room) {
      total = 0;
      for (int i = 0; i < columns; ++i) {
        const ListColumn& column = adapter_->Column(i);
        int width = widths[static_cast<std::size_t>(i)];
        if (i > 0 && header()->sectionResizeMode(i) != QHeaderView::Stretch && !header()->isSectionHidden(i)) {
          width = header()->sectionSizeHint(i);
          if (column.kind == kColumnButton) {
            for (int r = 0; r < adapter_->rowCount() && r < 100; ++r)
              width = std::max(width, ButtonDelegate::CellWidthFor(fontMetrics(), adapter_->index(r, i).data().toString()));
          } else if (adapter_->rowCount() <= 100) {
            width = std::max(width, TextsWidth(i));
          }
          if (column.kind == kColumnDate) width = std::max(width, dateWidth);
        }
        widths[static_cast<std::size_t>(i)] = width;
        total += width;
      }
    }
  }
  // The first column takes the room the others leave (a list with a
  // stretching column gives that room to it instead); it shows its texts
  // whole when it can, and is never narrower than its own width.
  bool stretching = false;
  for (int i = 0; i < columns; ++i) stretching = stretching || header()->sectionResizeMode(i) == QHeaderView::Stretch;
  if (fitToView_ && columns > 0 && room > 0) {
    const int own = adapter_->Column(0).width;
    const int first = widths[0];
    if (shrink && stretching)  // a long name goes on in a second line
      widths[0] = std::min(std::max(own, first), room / 3);
    else
      widths[0] = stretching                        ? std::max(own, std::min(first, room / 3))
                  : room - (total - first) >= own ? room - (total - first)
                                                  // Short of room: the others are shown more.
                                                  : std::max(firstTexts, room - (total - first));
  }
  for (int i = 0; i < columns; ++i)
    if (header()->sectionResizeMode(i) != QHeaderView::Stretch) header()->resizeSection(i, widths[static_cast<std::size_t>(i)]);
  fitting_ = false;
}

int CListView::TextsWidth(int column) const {
  // Every row, not only those the view has laid out so far.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  int width = 0;
  for (int r = 0; r < adapter_->rowCount(); ++r) {
    const QModelIndex index = adapter_->index(r, column);
    width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
  }
  return width;
}

void CListView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  if (fitToView_) FitColumns();
}

void CListView::ClickButton(int modelRow, int column) {
  if (onButton_) onButton_(modelRow, column);
}

QRect CListView::CellRect(int modelRow, int column) const {
  if (adapter_ == nullptr) return {};
  for (int r = 0; r < adapter_->rowCount(); ++r)
    if (adapter_->ModelRow(r) == modelRow) return visualRect(adapter_->index(r, column));
  return {};
}

}  // namespace tarnwick::app
