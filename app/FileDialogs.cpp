#include "app/FileDialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "app/Languages.h"
#include "app/RecoverDialogs.h"
#include "app/UserFolders.h"
#include "core/Texts.h"

namespace tarnwick::app {

namespace {

// The columns of Qt's file model.
enum : int { kNameColumn = 0, kSizeColumn = 1, kTypeColumn = 2, kDateColumn = 3 };

// The file model's texts as the program's lists write them; the model
// itself uses the system's locale and Qt's English words.
class ShownFileModel : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr || role != Qt::DisplayRole || !index.isValid()) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
      case kSizeColumn:
        return files->isDir(source) ? QString() : ShownSize(static_cast<std::uint64_t>(std::max<qint64>(0, files->size(source))));
      case kTypeColumn:
        return files->isDir(source) ? LoadText(kTextFileFolder) : QIdentityProxyModel::data(index, role);
      case kDateColumn: {
        const QDateTime time = files->lastModified(source);
        return time.isValid() ? ShownDateTime(time) : QString();
      }
      default:
        return QIdentityProxyModel::data(index, role);
    }
  }
};

// Columns as wide as their texts (the list scrolls sideways when they do
// not fit), the places list as wide as its names.
void FitViews(QFileDialog& dialog) {
  if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = tree->header();
    header->setStretchLastSection(true);
    for (int c = kNameColumn; c <= kDateColumn; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    tree->setTextElideMode(Qt::ElideRight);
  }
  auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
  if (places != nullptr && splitter != nullptr && splitter->count() == 2) {
    const int wanted = places->sizeHintForColumn(0) + 2 * places->frameWidth() + 8;
    QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (sizes.value(0) < wanted && total > 2 * wanted) splitter->setSizes({wanted, total - wanted});
  }
}

}  // namespace

void PrepareFileDialog(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);  // "Disk images", not its twelve patterns
  dialog.setProxyModel(new ShownFileModel(&dialog));
  if (QWidget* parent = dialog.parentWidget(); parent != nullptr && parent->window() != nullptr) {
    const QSize least = dialog.minimumSizeHint();
    const QSize main = parent->window()->size();
    dialog.resize(std::clamp(main.width(), least.width(), std::max(least.width(), 960)),
                  std::clamp(main.height(), least.height(), std::max(least.height(), 700)));
  }
  FitViews(dialog);
  // The places list knows its names once the dialog is laid out.
  QTimer::singleShot(0, &dialog, [&dialog] { FitViews(dialog); });
}

QString AskFileToOpen(QWidget* parent, const QString& title, const QString& folder, const QString& filters) {
  const CQtSettingsOfAskingUser qtSettings;  // goes after the dialog
  QFileDialog dialog(parent, title, folder, filters);
  dialog.setObjectName(QStringLiteral("OpenFile"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  PrepareFileDialog(dialog);
  if (ExecDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace tarnwick::app
