#include "app/Preview.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Languages.h"
#include "app/MediaDecoders.h"
#include "app/Messages.h"
#include "app/PreviewLoader.h"
#include "app/RecoverDialogs.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick::app {

namespace {

constexpr std::size_t kLineIndexChunk = 1 << 20;

QFont ViewFont(bool fixed) {
  QFont font(fixed ? QStringLiteral("Monospace") : QStringLiteral("Arial"));
  font.setStyleHint(fixed ? QFont::Monospace : QFont::SansSerif);
  font.setPointSize(fixed ? 10 : 12);
  return font;
}

// The picture tab of the dialog at its first size: larger pictures are
// shown whole, scaled down to it.
constexpr QSize kPictureRoom(720, 450);

// Single-byte text, as the system's 8-bit code page would show it.
QString ByteText(const std::uint8_t* data, std::size_t size) {
  return QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace

int PreviewRefusal(const CFileNode* node) {
  if (node == nullptr || node->properties == nullptr) return kTextCannotPreview;
  const IFileProperties& p = *node->properties;
  const int fields = p.GetAvailableFields();
  if ((fields & kFieldSize) != 0 && p.GetSize() == 0) return kTextCannotPreview;
  if ((fields & kFieldAttributes) != 0) {
    if ((p.GetAttributes() & kAttrDirectory) != 0) return kTextCannotPreviewFolder;
    if ((p.GetAttributes() & kAttrEncrypted) != 0) return kTextCannotPreviewEncrypted;
  }
  if ((fields & kFieldSize) != 0 && p.GetSize() > kMaxPreviewBytes) return kTextPreviewTooBig;
  return 0;
}

std::vector<std::size_t> BuildLineIndex(const std::uint8_t* data, std::size_t size) {
  std::vector<std::size_t> lines{0};
  for (std::size_t chunk = 0; chunk < size; chunk += kLineIndexChunk) {
    const std::size_t end = std::min(size, chunk + kLineIndexChunk);
    for (std::size_t i = chunk; i < end; ++i) {
      if (data[i] != '\n') continue;
      if (i > 0 && data[i - 1] >= 0x80) continue;
      if (i + 1 < size) lines.push_back(i + 1);
    }
  }
  return lines;
}

bool LooksBinary(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = std::min(size, kBinaryCheckBytes);
  return std::find(data, data + n, std::uint8_t{0}) != data + n;
}

PreviewContent MakePreviewContent(std::vector<std::uint8_t> bytes, const QString& name,
                                  const std::function<bool()>& stop) {
  const auto stopped = [&stop] { return stop && stop(); };
  PreviewContent c;
  c.bytes = std::move(bytes);
  c.binary = LooksBinary(c.bytes.data(), c.bytes.size());
  if (stopped()) return c;
  QImage image;
  const MediaKind kind = MediaKindOfName(name.toStdU16String());
  if (kind != MediaKind::kPicture) {
    // HEIF, a raw's preview, a video's first frame: at their own size, up to
    // a screen's.
    const FitSize fit = [](QSize full) {
      return full.width() <= kPreviewPictureMaxWidth && full.height() <= kPreviewPictureMaxHeight
                 ? full
                 : full.scaled(kPreviewPictureMaxWidth, kPreviewPictureMaxHeight, Qt::KeepAspectRatio);
    };
    image = DecodeMediaBytes(kind, c.bytes.data(), c.bytes.size(), fit);
  } else {
    const QByteArray raw =
        QByteArray::fromRawData(reinterpret_cast<const char*>(c.bytes.data()), static_cast<qsizetype>(c.bytes.size()));
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    image = reader.read();
  }
  if (stopped()) return c;
  if (!c.binary) c.lines = BuildLineIndex(c.bytes.data(), c.bytes.size());
  if (stopped()) return c;
  // Only the copy drawn is kept: a photo of many megapixels goes here, on
  // the thread that made it.
  c.pictureSize = image.size();
  if (image.width() > kPictureRoom.width() || image.height() > kPictureRoom.height())
    c.shown = image.scaled(kPictureRoom, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  else
    c.shown = std::move(image);
  return c;
}

HexRow MakeHexRow(const std::uint8_t* data, std::size_t size, std::size_t row) {
  HexRow out;
  const std::size_t first = row * 16;
  out.offset = QString::asprintf("%08X", static_cast<unsigned>(first));
  for (std::size_t i = first; i < std::min(size, first + 16); ++i) {
    out.bytes += QString::asprintf("%02X ", data[i]);
    if (i - first == 7) out.bytes += QLatin1Char(' ');
    const QChar c(data[i]);
    out.characters += data[i] < 30 || !c.isPrint() ? QChar(u'.') : c;
  }
  return out;
}

// --- Text view -----------------------------------------------------------------

DRTextViewer::DRTextViewer(const std::vector<std::uint8_t>& bytes, QWidget* parent)
    : DRTextViewer(bytes, BuildLineIndex(bytes.data(), bytes.size()), parent) {}

DRTextViewer::DRTextViewer(const std::vector<std::uint8_t>& bytes, std::vector<std::size_t> lines, QWidget* parent)
    : QAbstractScrollArea(parent), data_(bytes), lines_(std::move(lines)) {
  if (lines_.empty()) lines_.push_back(0);
  setObjectName(QStringLiteral("TextView"));
  viewport()->setFont(ViewFont(false));
  setFont(ViewFont(false));
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
}

QString DRTextViewer::Line(int index) const {
  const std::size_t start = lines_[static_cast<std::size_t>(index)];
  std::size_t end =
      static_cast<std::size_t>(index) + 1 < lines_.size() ? lines_[static_cast<std::size_t>(index) + 1] : data_.size();
  while (end > start && (data_[end - 1] == '\n' || data_[end - 1] == '\r')) --end;
  // Very long lines are cut where the view can no longer show them.
  end = std::min(end, start + 4096);
  QString text = ByteText(data_.data() + start, end - start);
  text.replace(QLatin1Char('\t'), QStringLiteral("    "));
  // Control characters, and the others no font draws, show as dots.
  for (QChar& c : text)
    if (c.unicode() < 0x20 || (!c.isPrint() && !c.isSurrogate())) c = QLatin1Char('.');
  return text;
}

void DRTextViewer::Layout() {
  const int lineHeight = QFontMetrics(font()).lineSpacing();
  const int visible = std::max(1, viewport()->height() / lineHeight);
  verticalScrollBar()->setRange(0, std::max(0, LineCount() - visible));
  verticalScrollBar()->setPageStep(visible);
}

void DRTextViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Layout();
}

void DRTextViewer::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(viewport());
  p.setFont(font());
  const QFontMetrics fm(font());
  const int first = verticalScrollBar()->value();
  const int lineHeight = fm.lineSpacing();
  p.setPen(QColor(30, 30, 30));
  for (int i = first, y = 2; i < LineCount() && y < viewport()->height(); ++i, y += lineHeight)
    p.drawText(6, y + fm.ascent(), Line(i));
}

// --- Hex view -----------------------------------------------------------------

DRHexViewer::DRHexViewer(const std::vector<std::uint8_t>& bytes, QWidget* parent)
    : QAbstractScrollArea(parent), data_(bytes) {
  setObjectName(QStringLiteral("HexView"));
  setFont(ViewFont(true));
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
}

int DRHexViewer::RowCount() const { return static_cast<int>((data_.size() + 15) / 16); }

void DRHexViewer::Layout() {
  const int lineHeight = QFontMetrics(font()).lineSpacing();
  const int visible = std::max(1, viewport()->height() / lineHeight - 1);
  verticalScrollBar()->setRange(0, std::max(0, RowCount() - visible));
  verticalScrollBar()->setPageStep(visible);
}

void DRHexViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Layout();
}

void DRHexViewer::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(viewport());
  p.setFont(font());
  const QFontMetrics fm(font());
  const int lineHeight = fm.lineSpacing();
  const int offsetX = 6;
  const int bytesX = offsetX + fm.horizontalAdvance(QStringLiteral("00000000")) + 16;
  const int charsX = bytesX + fm.horizontalAdvance(QString(16 * 3 + 1, QLatin1Char('0'))) + 16;
  p.fillRect(QRect(0, 0, viewport()->width(), lineHeight + 4), QColor(238, 240, 243));
  p.setPen(QColor(100, 100, 100));
  p.drawText(0, fm.ascent() + 2, LoadText(kTextHexOffset));
  QString header;
  for (int i = 0; i < 16; ++i) {
    header += QString::asprintf("%02X ", i);
    if (i == 7) header += QLatin1Char(' ');
  }
  p.drawText(bytesX, fm.ascent() + 2, header);
  const int first = verticalScrollBar()->value();
  for (int row = first, y = lineHeight + 6; row < RowCount() && y < viewport()->height(); ++row, y += lineHeight) {
    const HexRow r = MakeHexRow(data_.data(), data_.size(), static_cast<std::size_t>(row));
    p.setPen(QColor(100, 100, 100));
    p.drawText(offsetX, y + fm.ascent(), r.offset);
    p.setPen(QColor(50, 50, 50));
    p.drawText(bytesX, y + fm.ascent(), r.bytes);
    p.drawText(charsX, y + fm.ascent(), r.characters);
  }
}

// --- Dialog -----------------------------------------------------------------

DRFilePreviewDlg::DRFilePreviewDlg(std::vector<std::uint8_t> bytes, const QString& name, QWidget* parent)
    : QDialog(parent) {
  Build(false);
  setWindowTitle(LoadText(kTextPreviewTitle) + name);
  ShowContent(std::make_shared<PreviewContent>(MakePreviewContent(std::move(bytes), name)));
}

DRFilePreviewDlg::DRFilePreviewDlg(CPreviewLoader& loader, std::vector<const CFileNode*> files, int index,
                                   QWidget* parent)
    : QDialog(parent), loader_(&loader), files_(std::move(files)) {
  Build(files_.size() > 1);
  ShowFile(index);
}

DRFilePreviewDlg::~DRFilePreviewDlg() {
  // Nothing more is delivered to the dialog once it has cancelled.
  if (loader_ != nullptr) loader_->Cancel();
  ClearViews();
}

void DRFilePreviewDlg::Build(bool navigation) {
  setObjectName(QStringLiteral("FilePreview"));
  setSizeGripEnabled(true);
  resize(760, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  stack_ = new QStackedWidget(this);
  tabs_ = new QTabWidget(stack_);
  statusLabel_ = new QLabel(stack_);
  statusLabel_->setObjectName(QStringLiteral("PreviewStatus"));
  statusLabel_->setAlignment(Qt::AlignCenter);
  statusLabel_->setWordWrap(true);
  stack_->addWidget(tabs_);
  stack_->addWidget(statusLabel_);
  layout->addWidget(stack_);
  if (!navigation) return;
  auto* row = new QHBoxLayout;
  previous_ = new QPushButton(LoadText(kTextPreviewPrevious), this);
  previous_->setObjectName(QStringLiteral("PreviousFile"));
  next_ = new QPushButton(LoadText(kTextPreviewNext), this);
  next_->setObjectName(QStringLiteral("NextFile"));
  // Shortcuts of their own: a button's shortcut clicks it with a 100 ms
  // animation and drops the presses that come meanwhile.
  const QKeySequence back(Qt::ALT | Qt::Key_Left);
  const QKeySequence forward(Qt::ALT | Qt::Key_Right);
  previous_->setToolTip(back.toString(QKeySequence::NativeText));
  next_->setToolTip(forward.toString(QKeySequence::NativeText));
  connect(new QShortcut(back, this), &QShortcut::activated, this, [this] { ShowFile(current_ - 1); });
  connect(new QShortcut(forward, this), &QShortcut::activated, this, [this] { ShowFile(current_ + 1); });
  // Enter in a view is no press of either.
  previous_->setAutoDefault(false);
  next_->setAutoDefault(false);
  position_ = new QLabel(this);
  position_->setObjectName(QStringLiteral("FilePosition"));
  row->addWidget(previous_);
  row->addWidget(position_);
  row->addWidget(next_);
  row->addStretch(1);
  layout->addLayout(row);
  connect(previous_, &QPushButton::clicked, this, [this] { ShowFile(current_ - 1); });
  connect(next_, &QPushButton::clicked, this, [this] { ShowFile(current_ + 1); });
}

void DRFilePreviewDlg::ClearViews() {
  // The views draw the content's bytes: they go before it.
  while (tabs_->count() > 0) {
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    delete page;
  }
  text_ = nullptr;
  hex_ = nullptr;
}

void DRFilePreviewDlg::ShowStatus(int text) {
  status_ = text;
  statusLabel_->setText(LoadText(text));
  stack_->setCurrentWidget(statusLabel_);
}

void DRFilePreviewDlg::UpdateNavigation() {
  if (previous_ == nullptr) return;
  const int count = static_cast<int>(files_.size());
  previous_->setEnabled(current_ > 0);
  next_->setEnabled(current_ + 1 < count);
  position_->setText(QStringLiteral("%1 / %2").arg(current_ + 1).arg(count));
}

void DRFilePreviewDlg::ShowFile(int index) {
  if (loader_ == nullptr || index < 0 || index >= static_cast<int>(files_.size())) return;
  current_ = index;
  const CFileNode* node = files_[static_cast<std::size_t>(index)];
  const QString name = node != nullptr && node->properties != nullptr
                           ? QString::fromStdU16String(std::u16string(node->properties->GetNameView()))
                           : QString();
  setWindowTitle(LoadText(kTextPreviewTitle) + name);
  UpdateNavigation();
  if (onShown_) onShown_(index);
  ClearViews();
  content_.reset();
  if (const int refusal = PreviewRefusal(node); refusal != 0) {
    loader_->Cancel();
    ticket_ = 0;  // no answer is wanted (tickets start at 1)
    loading_ = false;
    ShowStatus(refusal);
    return;
  }
  loading_ = true;
  ShowStatus(kTextPreviewLoading);
  // Queued to this dialog: what is still on its way when the dialog goes is
  // never delivered.
  ticket_ = loader_->Load(*node, name, this, [this](std::uint64_t ticket, std::shared_ptr<PreviewContent> content) {
    if (ticket != ticket_) return;  // the answer for a file shown before
    loading_ = false;
    ShowContent(std::move(content));
  });
}

void DRFilePreviewDlg::ShowContent(std::shared_ptr<PreviewContent> content) {
  ClearViews();
  content_ = std::move(content);
  if (content_->failure != 0) {
    ShowStatus(content_->failure);
    return;
  }
  const std::vector<std::uint8_t>& bytes = content_->bytes;
  hex_ = new DRHexViewer(bytes, tabs_);
  if (content_->binary) {
    // Its bytes drawn as text would be noise.
    auto* note = new QLabel(LoadText(kTextBinaryFile));
    note->setObjectName(QStringLiteral("BinaryNote"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    tabs_->addTab(note, LoadText(kTextPreviewTabText));
  } else {
    text_ = new DRTextViewer(bytes, std::move(content_->lines), tabs_);
    tabs_->addTab(text_, LoadText(kTextPreviewTabText));
  }
  tabs_->addTab(hex_, LoadText(kTextPreviewTabHex));
  QWidget* picture = nullptr;
  if (!content_->shown.isNull()) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("Picture"));
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(QPixmap::fromImage(content_->shown));
    auto* scroll = new QScrollArea;
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    picture = scroll;
  } else {
    auto* label = new QLabel(LoadText(kTextNotAPicture));
    label->setObjectName(QStringLiteral("Picture"));
    label->setAlignment(Qt::AlignCenter);
    picture = label;
  }
  tabs_->addTab(picture, LoadText(kTextPreviewTabPicture));
  tabs_->setCurrentIndex(content_->shown.isNull() ? 0 : 2);
  status_ = 0;
  stack_->setCurrentWidget(tabs_);
}

bool PreviewFile(QWidget* parent, CPreviewLoader& loader, std::vector<const CFileNode*> files, int index,
                 const std::function<void(int index)>& shown) {
  if (index < 0 || index >= static_cast<int>(files.size())) return false;
  if (const int refusal = PreviewRefusal(files[static_cast<std::size_t>(index)]); refusal != 0) {
    ShowMessage(LoadText(refusal), MessageIcon::Information, parent);
    return false;
  }
  DRFilePreviewDlg dialog(loader, std::move(files), index, parent);
  dialog.SetShownHandler(shown);
  ExecDialog(dialog);
  return true;
}

}  // namespace tarnwick::app
