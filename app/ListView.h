// The one list control of the program: a stock QTreeView over an adapter
// that asks the engine's IListModel every question (texts, sizes, dates,
// check boxes, colours, icons) and sorts through SortRows, so the display
// order is the command line's too. Button columns draw a push button in
// the cell and report the row that was clicked.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <vector>

#include "results/ListModel.h"

namespace tarnwick::app {

// The role under which a size or custom cell gives its number as the model
// answered it (for delegates that draw it).
inline constexpr int kListValueRole = Qt::UserRole + 20;

struct ListColumn {
  QString title;
  ColumnKind kind = kColumnText;
  int width = 100;
  const ICustomDataType* custom = nullptr;  // kColumnCustom; null shows the count as it is
  // The model's column behind this one; -1: the same as its position.
  int modelColumn = -1;
};

class CListModelAdapter : public QAbstractTableModel {
 public:
  // model is not owned and must outlive the adapter (or be replaced first).
  CListModelAdapter(IListModel* model, std::vector<ListColumn> columns, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  // A column's title (DisplayRole): the titles follow the language.
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;
  // The texts of every cell may have changed (a new language).
  void Refresh();
  // The name cells of the rows of that kind (GetRowKind) are drawn moved
  // right, under the row before them (a disk's volumes); -1 = none.
  void SetIndentedRowKind(int kind) { indentedKind_ = kind; }
  // Which model rows have their buttons (all when not set): a row that
  // cannot be acted on shows none.
  void SetButtonShown(std::function<bool(int modelRow)> shown) { buttonShown_ = std::move(shown); }
  bool ButtonShown(int modelRow) const { return !buttonShown_ || buttonShown_(modelRow); }
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order) override;

  // Folders first, each group sorted by itself (the file lists).
  void SetGroupFolders(bool on) { groupFolders_ = on; }
  // The icon of an icon number (GetIcon); none by default.
  void SetIconProvider(std::function<QIcon(int)> provider) { icons_ = std::move(provider); }
  // The model's row shown at a display row.
  int ModelRow(int displayRow) const { return order_[static_cast<std::size_t>(displayRow)]; }
  const ListColumn& Column(int column) const { return columns_[static_cast<std::size_t>(column)]; }
  // The model's column shown as column.
  int ModelColumn(int column) const {
    const int c = Column(column).modelColumn;
    return c >= 0 ? c : column;
  }
  // Tells the view that every cell of a shown column changed (one signal).
  void ColumnChanged(int column);
  IListModel* Model() const { return model_; }

 private:
  QString CellText(int row, int column) const;

  IListModel* model_;
  std::vector<ListColumn> columns_;
  std::vector<int> order_;  // display row -> model row
  bool groupFolders_ = false;
  std::function<QIcon(int)> icons_;
  int indentedKind_ = -1;
  std::function<bool(int)> buttonShown_;
};

// For a tree whose names go on in further lines of their rows where the
// column is too narrow, never cut and never scrolled sideways: the rows as
// tall as their names at the column's width (the view's one column fills
// it).
class CWrappedNamesDelegate : public QStyledItemDelegate {
 public:
  // Sets itself up on tree (column filling the view, rows of their own
  // heights); install it with setItemDelegate.
  explicit CWrappedNamesDelegate(QTreeView* tree);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The width an item's name takes in one line, with its indentation.
  int OneLineWidth(const QModelIndex& index) const;

 private:
  int Indentation(const QModelIndex& index) const;
  QTreeView* tree_;
};

// The data role that gives a cell's indentation in pixels.
inline constexpr int kIndentRole = Qt::UserRole + 10;
inline constexpr int kIndentPixels = 28;

class CListView : public QTreeView {
 public:
  explicit CListView(QWidget* parent = nullptr);
  // Shows model through a new adapter (the old one is destroyed); the
  // column widths are the columns' own. rowHeight 0 keeps the style's.
  CListModelAdapter* SetListModel(IListModel* model, std::vector<ListColumn> columns, int rowHeight = 0);
  CListModelAdapter* Adapter() const { return adapter_; }
  // Called with the model row when the button of a button column is clicked.
  void SetButtonHandler(std::function<void(int modelRow, int column)> handler) { onButton_ = std::move(handler); }
  // Clicks the button of a model row (what a click on it does).
  void ClickButton(int modelRow, int column);
  // The rectangle of a model row's cell (for tests and screenshots).
  QRect CellRect(int modelRow, int column) const;
  // The columns' own widths (a date column at least as wide as a whole
  // date). With fitting on: widths that show the titles and the texts of
  // the rows, at least the columns' own, the room left over to the first
  // column, so the list fills the view at every size; once the user drags
  // a column border the widths are the user's.
  void FitColumns();
  void SetFitToView(bool on) { fitToView_ = on; }
  // Rows as tall as their texts need: a text that does not fit its column
  // goes on in further lines of its cell (broken between words, or inside
  // a word longer than the cell), never cut; the row height given to
  // SetListModel is the least. When the view is short of room for its
  // columns' own widths, the columns are made as narrow as their titles and
  // texts allow, so the stretching column keeps room.
  void SetRowsGrow(bool on);
  bool RowsGrow() const { return rowsGrow_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The width the texts of a column take, the widest row's.
  int TextsWidth(int column) const;

  CListModelAdapter* adapter_ = nullptr;
  std::function<void(int, int)> onButton_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  bool fitToView_ = false;
  bool fitting_ = false;
  bool userSized_ = false;  // the user dragged a column border
  bool rowsGrow_ = false;
};

}  // namespace tarnwick::app
