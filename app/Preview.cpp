#include "app/Preview.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Languages.h"
#include "app/MediaDecoders.h"
#include "app/Messages.h"
#include "app/RecoverDialogs.h"
#include "platform/Log.h"
#include "recovery/RecoveryWriter.h"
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
    : QAbstractScrollArea(parent), data_(bytes), lines_(BuildLineIndex(bytes.data(), bytes.size())) {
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
    : QDialog(parent), data_(std::move(bytes)) {
  setObjectName(QStringLiteral("FilePreview"));
  setWindowTitle(LoadText(kTextPreviewTitle) + name);
  setSizeGripEnabled(true);
  resize(760, 540);
  const MediaKind kind = MediaKindOfName(name.toStdU16String());
  if (kind != MediaKind::kPicture) {
    // HEIF, a raw's preview, a video's first frame: at their own size, up to
    // a screen's.
    const FitSize fit = [](QSize full) {
      return full.width() <= kPreviewPictureMaxWidth && full.height() <= kPreviewPictureMaxHeight
                 ? full
                 : full.scaled(kPreviewPictureMaxWidth, kPreviewPictureMaxHeight, Qt::KeepAspectRatio);
    };
    image_ = DecodeMediaBytes(kind, data_.data(), data_.size(), fit);
  } else {
    const QByteArray raw =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data_.data()), static_cast<qsizetype>(data_.size()));
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    image_ = reader.read();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  tabs_ = new QTabWidget(this);
  hex_ = new DRHexViewer(data_, tabs_);
  if (LooksBinary(data_.data(), data_.size())) {
    // Its bytes drawn as text would be noise.
    auto* note = new QLabel(LoadText(kTextBinaryFile));
    note->setObjectName(QStringLiteral("BinaryNote"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    tabs_->addTab(note, LoadText(kTextPreviewTabText));
  } else {
    text_ = new DRTextViewer(data_, tabs_);
    tabs_->addTab(text_, LoadText(kTextPreviewTabText));
  }
  tabs_->addTab(hex_, LoadText(kTextPreviewTabHex));
  QWidget* picture = nullptr;
  if (!image_.isNull()) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("Picture"));
    label->setAlignment(Qt::AlignCenter);
    // Larger pictures are shown whole, scaled down to the window.
    const QSize room(720, 450);  // the picture tab of the dialog at its first size
    const QImage shown = image_.width() > room.width() || image_.height() > room.height()
                             ? image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : image_;
    label->setPixmap(QPixmap::fromImage(shown));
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
  tabs_->setCurrentIndex(image_.isNull() ? 0 : 2);
  layout->addWidget(tabs_);
}

bool PreviewFile(QWidget* parent, IStorageDev& device, const CFileNode& node) {
  if (const int refusal = PreviewRefusal(&node); refusal != 0) {
    ShowMessage(LoadText(refusal), MessageIcon::Information, parent);
    return false;
  }
  std::vector<std::uint8_t> bytes;
  RecoveryContext context;
  context.device = &device;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool read = RecoverFileToMemory(context, node, bytes);
  QApplication::restoreOverrideCursor();
  if (!read) {
    for (const RecoveryFailure& f : context.report.failures) WriteLog(2, "preview: %s", f.reason.c_str());
    ShowMessage(LoadText(kTextPreviewFailed), MessageIcon::Information, parent);
    return false;
  }
  const QString name = QString::fromStdU16String(std::u16string(node.properties->GetNameView()));
  DRFilePreviewDlg dialog(std::move(bytes), name, parent);
  ExecDialog(dialog);
  return true;
}

}  // namespace tarnwick::app
