#include "app/SearchDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <chrono>

#include "app/Languages.h"
#include "core/Texts.h"
#include "platform/Log.h"
#include "raw/FileTypeRegistry.h"

namespace tarnwick::app {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

FileTime FromDateTime(const QDateTime& t) {
  const std::int64_t seconds = t.toSecsSinceEpoch() + kEpochDifference;
  return seconds <= 0 ? 0 : static_cast<FileTime>(seconds) * 10'000'000ull;
}

}  // namespace

FileTime FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10;
  return static_cast<FileTime>(ticks) + static_cast<FileTime>(kEpochDifference) * 10'000'000ull;
}

// --- Search files --------------------------------------------------------------

CSearchFilesDlg::CSearchFilesDlg(std::vector<std::pair<QString, CFileNode*>> locations, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("SearchFiles"));
  setWindowTitle(LoadText(kTextSearchFiles));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(LoadText(kTextNameOrMask), this));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("SearchName"));
  name_->setMaxLength(static_cast<int>(kMaxSearchNameLength));
  layout->addWidget(name_);
  autoSelect_ = new QCheckBox(LoadText(kTextAutoSelect), this);
  layout->addWidget(autoSelect_);
  auto* where = new QHBoxLayout;
  where->addWidget(new QLabel(LoadText(kTextSearchLocation), this));
  location_ = new QComboBox(this);
  location_->addItem(LoadText(kTextAnywhere));
  locations_.push_back(nullptr);
  for (auto& [title, node] : locations) {
    location_->addItem(title);
    locations_.push_back(node);
  }
  where->addWidget(location_, 1);
  layout->addLayout(where);

  typePanel_ = new QGroupBox(LoadText(kTextTypePanel), this);
  typePanel_->setCheckable(true);
  typePanel_->setChecked(false);
  auto* typeLayout = new QVBoxLayout(typePanel_);
  types_ = new QComboBox(typePanel_);
  types_->addItem(LoadText(kTextAllFilesType), QStringLiteral("*"));
  for (const FileTypeEntry& t : FileTypeRegistry()) {
    const QString ext = QString::fromStdU16String(std::u16string(t.extension)).toLower();
    QString masks = QStringLiteral("*.") + ext;
    if (ext == QLatin1String("jpg")) masks += QStringLiteral(";*.jpeg");
    if (ext == QLatin1String("tif")) masks += QStringLiteral(";*.tiff");
    if (ext == QLatin1String("htm")) masks += QStringLiteral(";*.html");
    const QString description =
        t.textId != 0 ? LoadText(t.textId) : QString::fromStdU16String(std::u16string(t.description));
    types_->addItem(QStringLiteral("%1 (%2)").arg(description, masks), masks);
  }
  typeLayout->addWidget(types_);
  layout->addWidget(typePanel_);

  datePanel_ = new QGroupBox(LoadText(kTextDatePanel), this);
  datePanel_->setCheckable(true);
  datePanel_->setChecked(false);
  auto* dateLayout = new QGridLayout(datePanel_);
  dateKind_ = new QComboBox(datePanel_);
  dateKind_->addItem(LoadText(kTextModified), kDateModified);
  dateKind_->addItem(LoadText(kTextCreated), kDateCreated);
  dateKind_->addItem(LoadText(kTextAccessed), kDateAccessed);
  // When a photo was taken; its "from" and "up to" are the camera's own
  // clock, as the pickers read them (no time zone).
  dateKind_->addItem(LoadText(kTextColumnTaken), kDateTaken);
  dateLayout->addWidget(dateKind_, 0, 0, 1, 4);
  lastMonths_ = new QRadioButton(LoadText(kTextInLast), datePanel_);
  months_ = new QSpinBox(datePanel_);
  months_->setRange(1, 120);
  dateLayout->addWidget(lastMonths_, 1, 0);
  dateLayout->addWidget(months_, 1, 1);
  dateLayout->addWidget(new QLabel(LoadText(kTextMonths), datePanel_), 1, 2);
  lastDays_ = new QRadioButton(LoadText(kTextInLast), datePanel_);
  days_ = new QSpinBox(datePanel_);
  days_->setRange(1, 31);
  dateLayout->addWidget(lastDays_, 2, 0);
  dateLayout->addWidget(days_, 2, 1);
  dateLayout->addWidget(new QLabel(LoadText(kTextDays), datePanel_), 2, 2);
  range_ = new QRadioButton(LoadText(kTextFrom), datePanel_);
  from_ = new QDateTimeEdit(QDateTime::currentDateTimeUtc().addDays(-30), datePanel_);
  upTo_ = new QDateTimeEdit(QDateTime::currentDateTimeUtc(), datePanel_);
  for (QDateTimeEdit* e : {from_, upTo_}) {
    e->setTimeSpec(Qt::UTC);
    e->setCalendarPopup(true);
    e->setDisplayFormat(ShownDateTimeFormat());  // as the list shows dates
  }
  dateLayout->addWidget(range_, 3, 0);
  dateLayout->addWidget(from_, 3, 1);
  dateLayout->addWidget(new QLabel(LoadText(kTextUpTo), datePanel_), 3, 2);
  dateLayout->addWidget(upTo_, 3, 3);
  lastMonths_->setChecked(true);
  layout->addWidget(datePanel_);

  sizePanel_ = new QGroupBox(LoadText(kTextSizePanel), this);
  sizePanel_->setCheckable(true);
  sizePanel_->setChecked(false);
  auto* sizeLayout = new QHBoxLayout(sizePanel_);
  sizeKind_ = new QComboBox(sizePanel_);
  sizeKind_->addItem(LoadText(kTextSmallerThan), kSizeSmallerThan);
  sizeKind_->addItem(LoadText(kTextBiggerThan), kSizeBiggerThan);
  kilobytes_ = new QSpinBox(sizePanel_);
  kilobytes_->setRange(0, static_cast<int>(kMaxSearchSizeKilobytes));
  sizeLayout->addWidget(sizeKind_);
  sizeLayout->addWidget(kilobytes_, 1);
  sizeLayout->addWidget(new QLabel(LoadText(kTextKilobytes), sizePanel_));
  layout->addWidget(sizePanel_);

  verdictPanel_ = new QGroupBox(LoadText(kTextVerdictPanel), this);
  verdictPanel_->setObjectName(QStringLiteral("VerdictPanel"));
  verdictPanel_->setCheckable(true);
  verdictPanel_->setChecked(false);
  auto* verdictLayout = new QHBoxLayout(verdictPanel_);
  const std::pair<int, CarveVerdictKind> kVerdicts[] = {{kTextIntact, CarveVerdictKind::kIntact},
                                                        {kTextReassembled, CarveVerdictKind::kReassembled},
                                                        {kTextDamaged, CarveVerdictKind::kDamaged}};
  for (const auto& [text, kind] : kVerdicts) {
    auto* box = new QCheckBox(LoadText(text), verdictPanel_);
    box->setChecked(true);
    verdictLayout->addWidget(box);
    verdictBoxes_.emplace_back(box, kind);
  }
  verdictLayout->addStretch(1);
  layout->addWidget(verdictPanel_);

  otherPanel_ = new QGroupBox(LoadText(kTextOtherPanel), this);
  otherPanel_->setCheckable(true);
  otherPanel_->setChecked(false);
  auto* otherLayout = new QVBoxLayout(otherPanel_);
  caseSensitive_ = new QCheckBox(LoadText(kTextCaseSensitive), otherPanel_);
  otherLayout->addWidget(caseSensitive_);
  layout->addWidget(otherPanel_);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(LoadText(kTextSearch), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(LoadText(2040), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

SearchCriteria CSearchFilesDlg::Criteria(FileTime now) const {
  SearchCriteria c;
  c.name = name_->text().toStdU16String();
  c.autoSelect = autoSelect_->isChecked();
  c.location = locations_[static_cast<std::size_t>(std::max(0, location_->currentIndex()))];
  if (typePanel_->isChecked()) {
    const std::u16string list = types_->currentData().toString().toStdU16String();
    if (list.size() > kMaxSearchTypeListLength) {
      WriteLog(2, "ext name is too more.");
    } else {
      c.flags |= kCriterionType;
      c.typeList = list;
    }
  }
  if (datePanel_->isChecked()) {
    c.flags |= kCriterionDate;
    c.dateKind = dateKind_->currentData().toInt();
    if (range_->isChecked()) {
      c.dateFrom = FromDateTime(from_->dateTime());
      c.dateTo = FromDateTime(upTo_->dateTime());
    } else {
      const FileTime span = lastDays_->isChecked() ? static_cast<FileTime>(days_->value()) * kFileTimeDay
                                                   : static_cast<FileTime>(months_->value()) * kFileTimeMonth;
      c.dateTo = now;
      c.dateFrom = now > span ? now - span : 0;
    }
  }
  if (sizePanel_->isChecked()) {
    c.flags |= kCriterionSize;
    c.sizeKind = sizeKind_->currentData().toInt();
    c.sizeLimit = static_cast<std::uint64_t>(kilobytes_->value()) * 1024u;
  }
  if (verdictPanel_->isChecked()) {
    c.flags |= kCriterionVerdict;
    for (const auto& [box, kind] : verdictBoxes_)
      if (box->isChecked()) c.verdictKinds |= VerdictKindBit(kind);
  }
  if (otherPanel_->isChecked()) {
    c.flags |= kCriterionOther;
    c.caseSensitive = caseSensitive_->isChecked();
    c.includeEncrypted = false;  // the box is hidden: encrypted files stay out
  }
  return c;
}

// --- Find ------------------------------------------------------------------------

CFindFileDlg::CFindFileDlg(FindHandler onFind, QWidget* parent) : QDialog(parent), onFind_(std::move(onFind)) {
  setObjectName(QStringLiteral("FindFile"));
  setWindowTitle(LoadText(kTextFindTitle));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(LoadText(kTextFindName), this), 0, 0);
  name_ = new QLineEdit(this);
  name_->setMinimumWidth(240);
  layout->addWidget(name_, 0, 1);
  matchCase_ = new QCheckBox(LoadText(kTextMatchCase), this);
  wholeWord_ = new QCheckBox(LoadText(kTextWholeWord), this);
  layout->addWidget(matchCase_, 1, 1);
  layout->addWidget(wholeWord_, 2, 1);
  auto* next = new QPushButton(LoadText(kTextFindNext), this);
  next->setDefault(true);
  auto* close = new QPushButton(LoadText(2024), this);
  layout->addWidget(next, 0, 2);
  layout->addWidget(close, 1, 2);
  connect(next, &QPushButton::clicked, this, [this] { FindNextMatch(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  const auto reset = [this] { restart_ = true; };
  connect(name_, &QLineEdit::textChanged, this, reset);
  connect(matchCase_, &QCheckBox::toggled, this, reset);
  connect(wholeWord_, &QCheckBox::toggled, this, reset);
}

bool CFindFileDlg::FindNextMatch() {
  const bool found = onFind_ && onFind_(name_->text(), matchCase_->isChecked(), wholeWord_->isChecked(), restart_);
  restart_ = false;
  return found;
}

}  // namespace tarnwick::app
