#include "app/AdvancedSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/Config.h"
#include "app/Languages.h"
#include "raw/FileTypeRegistry.h"

namespace tarnwick::app {

namespace {

constexpr std::int64_t kDefaultMaxRawFileSize = 50000000;

// The category roots in their order, with the file name whose icon each
// shows.
struct Category {
  int list;
  const char* iconName;
};
constexpr Category kCategories[] = {
    {kListGraphics, "file.bmp"},   {kListDocuments, "file.doc"}, {kListArchives, "file.cab"},
    {kListMultimedia, "file.wav"}, {kListEmail, "file.pst"},     {kListDatabases, "file.mdb"},
};

// By the name alone; the file does not exist.
QIcon IconForName(const QFileIconProvider& provider, const QString& name) { return provider.icon(QFileInfo(name)); }

}  // namespace

std::int64_t ReadSizeText(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    digits = true;
    value = std::min<std::int64_t>(value * 10 + (text[i].unicode() - u'0'),
                                   std::numeric_limits<std::int32_t>::max() + std::int64_t{1});
  }
  if (!digits || negative) return 0;
  return std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max());
}

CAdvancedSettingsDlg::CAdvancedSettingsDlg(QWidget* parent, bool photoEdition)
    : QDialog(parent), copy_(GetScanOptions()) {
  setObjectName(QStringLiteral("AdvancedSettings"));
  setWindowTitle(LoadText(kTextAdvancedSettings));
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  auto* page = new QWidget(tabs);
  tabs->addTab(page, LoadText(kTextRawTab));
  layout->addWidget(tabs, 1);

  auto* form = new QVBoxLayout(page);
  form->setSpacing(8);
  recoverRaw_ = new QCheckBox(LoadText(kTextRecoverRaw), page);
  QFont bold = recoverRaw_->font();
  bold.setWeight(QFont::DemiBold);
  recoverRaw_->setFont(bold);
  form->addWidget(recoverRaw_);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->setContentsMargins(22, 0, 0, 0);
  sizeRow->addWidget(new QLabel(LoadText(kTextMaxFileSize), page));
  size_ = new QLineEdit(page);
  size_->setMaximumWidth(140);
  sizeRow->addWidget(size_);
  sizeRow->addWidget(new QLabel(LoadText(kTextBytes), page));
  sizeRow->addStretch(1);
  form->addLayout(sizeRow);
  // What the size bounds: only the files whose end is searched for.
  auto* sizeHelp = new QLabel(LoadText(kTextMaxFileSizeHelp), page);
  sizeHelp->setObjectName(QStringLiteral("MaxFileSizeHelp"));
  sizeHelp->setWordWrap(true);
  sizeHelp->setContentsMargins(22, 0, 0, 0);
  sizeHelp->setForegroundRole(QPalette::PlaceholderText);
  form->addWidget(sizeHelp);
  size_->setToolTip(sizeHelp->text());
  rawOnly_ = new QCheckBox(LoadText(kTextRawOnly), page);
  rawOnly_->setFont(bold);
  form->addWidget(rawOnly_);
  form->addWidget(new QLabel(LoadText(kTextExtraSearch), page));
  tree_ = new QTreeWidget(page);
  tree_->setHeaderHidden(true);
  tree_->setMinimumSize(420, 300);
  form->addWidget(tree_, 1);

  const QFileIconProvider icons;
  for (const Category& c : kCategories) {
    if (photoEdition && c.list != kListGraphics && c.list != kListMultimedia) continue;
    auto* root = new QTreeWidgetItem(tree_, {LoadText(CategoryTextId(c.list))});
    root->setIcon(0, IconForName(icons, QString::fromLatin1(c.iconName)));
    root->setFlags(root->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    for (const FileTypeEntry& e : FileTypeRegistry()) {
      if (e.list != c.list) continue;
      const QString description =
          e.textId != 0 ? LoadText(e.textId) : QString::fromStdU16String(std::u16string(e.description));
      auto* item = new QTreeWidgetItem(root, {description});
      item->setIcon(
          0, IconForName(icons, QStringLiteral("File.") + QString::fromStdU16String(std::u16string(e.extension))));
      item->setData(0, Qt::UserRole, e.type);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      const bool on =
          std::find(copy_.rawFileTypes.begin(), copy_.rawFileTypes.end(), e.type) != copy_.rawFileTypes.end();
      item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
  }

  recoverRaw_->setChecked(copy_.recoverRawFiles != 0);
  rawOnly_->setChecked(copy_.rawFilesOnly != 0);
  size_->setText(QString::number(copy_.maxRawFileSize));
  connect(recoverRaw_, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) rawOnly_->setChecked(false);
    UpdateEnabled();
  });
  connect(size_, &QLineEdit::textEdited, this,
          [this](const QString& text) { size_->setText(QString::number(ReadSizeText(text))); });

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* defaults = buttons->addButton(LoadText(kTextDefault), QDialogButtonBox::ResetRole);
  defaults->setObjectName(QStringLiteral("Default"));
  buttons->addButton(LoadText(kTextOk), QDialogButtonBox::AcceptRole);
  buttons->addButton(LoadText(kTextCancel), QDialogButtonBox::RejectRole);
  connect(defaults, &QPushButton::clicked, this, &CAdvancedSettingsDlg::RestoreDefaults);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  tree_->expandAll();
  UpdateEnabled();
}

void CAdvancedSettingsDlg::UpdateEnabled() {
  const bool on = recoverRaw_->isChecked();
  size_->setEnabled(on);
  rawOnly_->setEnabled(on);
  tree_->setEnabled(on);
}

void CAdvancedSettingsDlg::RestoreDefaults() {
  size_->setText(QString::number(kDefaultMaxRawFileSize));
  recoverRaw_->setChecked(true);
  rawOnly_->setChecked(false);
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) tree_->topLevelItem(i)->setCheckState(0, Qt::Checked);
  UpdateEnabled();
}

void CAdvancedSettingsDlg::accept() {
  copy_.recoverRawFiles = recoverRaw_->isChecked() ? 1 : 0;
  copy_.rawFilesOnly = rawOnly_->isChecked() ? 1 : 0;
  copy_.maxRawFileSize = ReadSizeText(size_->text());
  copy_.rawFileTypes.clear();
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = tree_->topLevelItem(i);
    for (int j = 0; j < root->childCount(); ++j)
      if (root->child(j)->checkState(0) == Qt::Checked)
        copy_.rawFileTypes.push_back(root->child(j)->data(0, Qt::UserRole).toInt());
  }
  GetScanOptions() = copy_;
  QDialog::accept();
}

}  // namespace tarnwick::app
