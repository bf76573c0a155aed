#include "app/Thumbnails.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>

#include "app/QuitCallback.h"
#include "platform/Log.h"
#include "recovery/FileRangeReader.h"
#include "recovery/RecoveryWriter.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick::app {

namespace {

constexpr QEvent::Type kReadyEventType = static_cast<QEvent::Type>(QEvent::User + kThumbReadyMessage);

class ThumbReadyEvent : public QEvent {
 public:
  explicit ThumbReadyEvent(int row) : QEvent(kReadyEventType), row_(row) {}
  int Row() const { return row_; }

 private:
  int row_;
};

QColor FromRgb(Rgb c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

int ThumbnailColumns(int clientWidth) {
  return std::max(1, (clientWidth - 2 * kThumbMargin + (kThumbColumnPitch - kThumbCellWidth)) / kThumbColumnPitch);
}

int ThumbnailContentHeight(int count, int columns) {
  const int rows = (count + std::max(1, columns) - 1) / std::max(1, columns);
  return rows * kThumbRowPitch + kThumbMargin;
}

QRect ThumbnailCellRect(int index, int columns) {
  const int c = std::max(1, columns);
  return {kThumbMargin + (index % c) * kThumbColumnPitch, kThumbMargin + (index / c) * kThumbRowPitch, kThumbCellWidth,
          kThumbCellHeight};
}

QSize ThumbnailTargetSize(int width, int height) {
  const double w = std::max(1, width);
  const double h = std::max(1, height);
  if (w < kThumbCellWidth && h < kThumbImageHeight) return {static_cast<int>(w), static_cast<int>(h)};
  const double r = w / h;
  const double box = static_cast<double>(kThumbCellWidth) / kThumbImageHeight;
  if (r > box) return {kThumbCellWidth, std::max(1, static_cast<int>(std::lround(kThumbCellWidth / r)))};
  return {std::max(1, static_cast<int>(std::lround(r * kThumbImageHeight))), kThumbImageHeight};
}

QImage DecodeThumbnail(const std::vector<std::uint8_t>& bytes) { return DecodeThumbnail(MediaKind::kPicture, bytes); }

namespace {

QSize ThumbnailFit(QSize full) { return ThumbnailTargetSize(full.width(), full.height()); }

// Painted on the interface thread; premultiplied draws fastest.
QImage ForCell(const QImage& image) {
  return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage DecodeThumbnail(MediaKind kind, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  QImage image = ForCell(DecodeMediaBytes(kind, bytes.data(), bytes.size(), ThumbnailFit));
  if (kind == MediaKind::kVideo) DrawPlayMark(image);
  return image;
}

QImage DecodeThumbnail(MediaKind kind, IMediaSource& source) {
  QImage image;
  if (kind == MediaKind::kCameraRaw) image = ForCell(DecodeRawPreview(source, ThumbnailFit));
  if (kind == MediaKind::kVideo) image = ForCell(DecodeVideoFrame(source, ThumbnailFit));
  if (kind == MediaKind::kVideo) DrawPlayMark(image);
  return image;
}

void DrawPlayMark(QImage& image) {
  if (image.isNull()) return;
  // A round mark in the bottom-left corner, small beside the picture.
  const int d = std::clamp(std::min(image.width(), image.height()) / 3, 8, 22);
  const QRectF circle(3, image.height() - d - 3, d, d);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(255, 255, 255, 230), 1.2));
  p.setBrush(QColor(0, 0, 0, 150));
  p.drawEllipse(circle);
  const QPointF c = circle.center();
  const double r = d * 0.22;
  const QPointF triangle[] = {{c.x() - r * 0.7, c.y() - r}, {c.x() - r * 0.7, c.y() + r}, {c.x() + r * 1.1, c.y()}};
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPolygon(triangle, 3);
}

// --- Model adapter -----------------------------------------------------------

int FileThumbnailModel::GetIcon(int index, int* icon) const {
  const int n = list_.GetIcon(index);
  if (icon != nullptr) *icon = n;
  return n;
}

int FileThumbnailModel::GetStateMark(int index) const {
  const CFileNode* node = list_.Node(index);
  if (node == nullptr || node->properties == nullptr) return kMarkNone;
  const std::uint8_t s = node->properties->GetStatus();
  if ((s & kStatusLostFolder) != 0) return kMarkLost;
  if ((s & kStatusDeleted) != 0) return kMarkDeleted;
  if ((s & (kStatusCarved | 0x02)) != 0) return kMarkCarved;
  return kMarkNone;
}

int FileThumbnailModel::GetVerdictMark(int index) const { return VerdictMarkOf(list_.Verdict(index)); }

std::u16string FileThumbnailModel::GetVerdictText(int index) const {
  const std::optional<CarveVerdict> v = list_.Verdict(index);
  return v ? VerdictText(*v, texts_) : std::u16string();
}

Rgb FileThumbnailModel::GetTextColor(int index) const {
  const CFileNode* node = list_.Node(index);
  if (node != nullptr && node->properties != nullptr &&
      (node->properties->GetAttributes() & (kAttrCompressed | kAttrEncrypted)) != 0)
    return list_.GetTextColor(index);
  return MakeRgb(80, 80, 80);
}

// --- Loader ----------------------------------------------------------------

struct ThumbThreadCache::Shared {
  mutable std::mutex lock;
  std::condition_variable wake;
  std::map<int, QImage> cache;  // a null image: the load failed
  std::deque<std::pair<int, CFileNode*>> queue;
  std::atomic<std::uint64_t> generation{0};  // moves on with every model
  std::atomic<bool> pause{false};
  std::atomic<bool> hold{false};
  std::atomic<bool> quit{false};
  std::atomic<bool> done{false};
  IStorageDev* device = nullptr;
  QObject* target = nullptr;
};

namespace {

// A found file as a decoder's source: pieces read from the device.
class FoundFileSource : public IMediaSource {
 public:
  explicit FoundFileSource(FileRangeReader& reader) : reader_(reader) {}
  std::uint64_t Size() const override { return reader_.Size(); }
  std::int64_t Read(std::uint64_t offset, void* out, std::size_t length) override {
    return reader_.Read(offset, out, length);
  }
  bool Stopped() const override { return reader_.Stopped(); }

 private:
  FileRangeReader& reader_;
};

// One file's thumbnail, read and decoded on the loader thread.
QImage LoadThumbnail(IStorageDev& device, const CFileNode& node, IFileRecoverCallback& callback) {
  const MediaKind kind = MediaKindOfName(node.properties->GetNameView());
  if (ReadsInPieces(kind)) {
    FileRangeReader reader(device, node, &callback, kThumbMaxPieceBytes);
    if (!reader.IsOpen()) return {};
    FoundFileSource source(reader);
    return DecodeThumbnail(kind, source);
  }
  std::vector<std::uint8_t> bytes;
  RecoveryContext context;
  context.callback = &callback;
  context.device = &device;
  if (!RecoverFileToMemory(context, node, bytes)) return {};
  return DecodeThumbnail(kind, bytes);
}

}  // namespace

ThumbThreadCache::ThumbThreadCache(IStorageDev* device, QWidget* parent)
    : QAbstractScrollArea(parent), device_(device), shared_(std::make_shared<Shared>()) {
  setObjectName(QStringLiteral("ThumbnailGrid"));
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(true);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Base, Qt::white);
  viewport()->setPalette(pal);
  verticalScrollBar()->setSingleStep(kThumbRowPitch / 5);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  shared_->device = device;
  shared_->target = this;
  std::shared_ptr<Shared> s = shared_;
  loader_ = std::thread([s] {
    while (true) {
      std::unique_lock<std::mutex> guard(s->lock);
      if (!s->pause.load() && !s->hold.load() && !s->queue.empty()) {
        const auto [row, node] = s->queue.front();
        s->queue.pop_front();
        const std::uint64_t generation = s->generation;
        guard.unlock();
        QImage image;
        try {
          QuitCallback callback(s->quit, s->generation, generation);
          if (s->device != nullptr && node->properties != nullptr) image = LoadThumbnail(*s->device, *node, callback);
        } catch (...) {
          image = QImage();
        }
        guard.lock();
        if (s->quit.load()) break;
        if (generation != s->generation) continue;  // another folder by now
        s->cache[row] = image;
        if (!image.isNull()) QCoreApplication::postEvent(s->target, new ThumbReadyEvent(row));
        continue;
      }
      if (s->quit.load()) break;
      s->wake.wait_for(guard, std::chrono::milliseconds(100));
    }
    s->done = true;
  });
}

ThumbThreadCache::~ThumbThreadCache() {
  shared_->pause = true;
  shared_->quit = true;
  shared_->wake.notify_all();
  JoinLoader(loader_, "thumbnail");
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->cache.clear();
  shared_->queue.clear();
}

void ThumbThreadCache::SetModel(IDRThumbnailModel* model) {
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->cache.clear();
    shared_->queue.clear();
    ++shared_->generation;
  }
  model_ = model;
  selected_ = -1;
  verticalScrollBar()->setValue(0);
  Layout();
  viewport()->update();
}

void ThumbThreadCache::RequestThumbnail(int index) {
  if (model_ == nullptr || index < 0 || index >= model_->GetCount()) return;
  CFileNode* node = model_->GetNode(index);
  if (node == nullptr || node->properties == nullptr) return;
  const std::uint16_t attributes = node->properties->GetAttributes();
  const std::int64_t size = node->properties->GetSize();
  if ((attributes & (kAttrDirectory | kAttrEncrypted)) != 0) return;
  // Raws and videos are read in pieces, whatever their size.
  if (size > kThumbMaxFileBytes && !ReadsInPieces(MediaKindOfName(node->properties->GetNameView()))) return;
  shared_->pause = true;
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    const bool queued =
        std::any_of(shared_->queue.begin(), shared_->queue.end(), [index](const auto& e) { return e.first == index; });
    if (shared_->cache.count(index) == 0 && !queued) {
      shared_->queue.emplace_back(index, node);
      if (shared_->queue.size() > static_cast<std::size_t>(kThumbMaxQueue)) shared_->queue.pop_front();
    }
  }
  shared_->pause = false;
  shared_->wake.notify_all();
}

std::optional<QImage> ThumbThreadCache::CachedImage(int index) const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  const auto it = shared_->cache.find(index);
  if (it == shared_->cache.end()) return std::nullopt;
  return it->second;
}

std::vector<int> ThumbThreadCache::QueuedRows() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  std::vector<int> rows;
  for (const auto& e : shared_->queue) rows.push_back(e.first);
  return rows;
}

bool ThumbThreadCache::LoaderRunning() const { return !shared_->done.load(); }

void ThumbThreadCache::HoldLoader(bool hold) {
  shared_->hold = hold;
  shared_->wake.notify_all();
}

// --- Drawing and input ---------------------------------------------------------

void ThumbThreadCache::Layout() {
  columns_ = ThumbnailColumns(viewport()->width());
  const int count = model_ != nullptr ? model_->GetCount() : 0;
  const int content = ThumbnailContentHeight(count, columns_);
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

QRect ThumbThreadCache::CellRect(int index) const {
  return ThumbnailCellRect(index, columns_).translated(0, -verticalScrollBar()->value());
}

QRect ThumbThreadCache::CheckBoxRect(int index) const {
  const QRect cell = CellRect(index);
  return {cell.right() + 1 - 18, cell.bottom() + 1 - 18, 13, 13};
}

int ThumbThreadCache::IndexAt(QPoint pos) const {
  if (model_ == nullptr) return -1;
  const int y = pos.y() + verticalScrollBar()->value() - kThumbMargin;
  const int x = pos.x() - kThumbMargin;
  if (x < 0 || y < 0) return -1;
  const int column = x / kThumbColumnPitch;
  const int row = y / kThumbRowPitch;
  if (column >= columns_ || x % kThumbColumnPitch >= kThumbCellWidth || y % kThumbRowPitch >= kThumbCellHeight)
    return -1;
  const int index = row * columns_ + column;
  return index < model_->GetCount() ? index : -1;
}

void ThumbThreadCache::SetSelected(int index) {
  selected_ = index;
  if (index >= 0) {
    const QRect r = ThumbnailCellRect(index, columns_);
    QScrollBar* bar = verticalScrollBar();
    if (r.top() < bar->value())
      bar->setValue(r.top() - kThumbMargin);
    else if (r.bottom() > bar->value() + viewport()->height())
      bar->setValue(r.bottom() - viewport()->height() + 4);
  }
  viewport()->update();
}

void ThumbThreadCache::DrawCell(QPainter& p, int index, const QRect& cell) {
  const bool selected = index == selected_;
  p.fillRect(cell, selected ? QColor(204, 228, 247) : QColor(246, 247, 249));
  p.setPen(selected ? QColor(38, 120, 208) : QColor(222, 225, 230));
  p.drawRect(cell.adjusted(0, 0, -1, -1));
  const QRect imageArea(cell.left(), cell.top(), kThumbCellWidth, kThumbImageHeight);
  CFileNode* node = model_->GetNode(index);
  const bool folder = node != nullptr && node->properties != nullptr && node->properties->IsDirectory();
  std::optional<QImage> image;
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    const auto it = shared_->cache.find(index);
    if (it != shared_->cache.end()) image = it->second;
  }
  if (image && !image->isNull()) {
    const QRect r(imageArea.left() + (imageArea.width() - image->width()) / 2,
                  imageArea.top() + (imageArea.height() - image->height()) / 2, image->width(), image->height());
    p.drawImage(r, *image);
  } else {
    if (!image) RequestThumbnail(index);
    int icon = -1;
    model_->GetIcon(index, &icon);
    const QIcon qicon = icons_ ? icons_(icon, folder) : QIcon();
    const QRect r(imageArea.center().x() - 15, imageArea.center().y() - 15, 32, 32);
    qicon.paint(&p, r);
  }
  // The name, in the file's colour.
  const QRect nameArea(cell.left() + 4, cell.top() + kThumbImageHeight, kThumbCellWidth - 26, 25);
  p.setPen(FromRgb(model_->GetTextColor(index)));
  const QString name = QString::fromStdU16String(model_->GetName(index));
  p.drawText(nameArea, Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(name, Qt::ElideMiddle, nameArea.width()));
  // The check box, 18 in from the right and bottom edges.
  QStyleOptionButton box;
  box.rect = QRect(cell.right() + 1 - 18, cell.bottom() + 1 - 18, 13, 13);
  const int state = model_->GetCheckState(index);
  box.state = QStyle::State_Enabled | (state == kListChecked         ? QStyle::State_On
                                       : state == kListPartlyChecked ? QStyle::State_NoChange
                                                                     : QStyle::State_Off);
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, this);
  // The state badge, top left.
  const int mark = model_->GetStateMark(index);
  if (mark != kMarkNone) {
    static const QColor kColors[] = {QColor(120, 120, 120), QColor(214, 69, 65), QColor(232, 150, 30)};
    static const char* kLetters[] = {"L", "D", "R"};
    const QRect badge(cell.left() + 4, cell.top() + 4, 14, 14);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(kColors[mark]);
    p.setPen(Qt::NoPen);
    p.drawEllipse(badge);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.save();
    p.setFont(f);
    p.drawText(badge, Qt::AlignCenter, QString::fromLatin1(kLetters[mark]));
    p.restore();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
  }
  DrawVerdictBadge(p, model_->GetVerdictMark(index), VerdictBadgeRect(cell));
}

void ThumbThreadCache::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(viewport());
  if (model_ == nullptr) return;
  const int count = model_->GetCount();
  const int top = verticalScrollBar()->value();
  const int firstRow = std::max(0, (top - kThumbMargin) / kThumbRowPitch);
  const int lastRow = (top + viewport()->height()) / kThumbRowPitch;
  for (int row = firstRow; row <= lastRow; ++row)
    for (int column = 0; column < columns_; ++column) {
      const int index = row * columns_ + column;
      if (index >= count) return;
      DrawCell(p, index, CellRect(index));
    }
}

void ThumbThreadCache::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Layout();
}

void ThumbThreadCache::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int index = IndexAt(pos);
  if (index < 0) return;
  if (event->button() == Qt::LeftButton && CheckBoxRect(index).adjusted(-2, -2, 2, 2).contains(pos)) {
    model_->ToggleCheck(index);
    viewport()->update(CheckBoxRect(index).adjusted(-2, -2, 2, 2));
    if (onToggle_) onToggle_(index);
    return;
  }
  SetSelected(index);
}

void ThumbThreadCache::mouseDoubleClickEvent(QMouseEvent* event) {
  const int index = IndexAt(event->position().toPoint());
  if (index >= 0 && !CheckBoxRect(index).contains(event->position().toPoint()) && onActivate_) onActivate_(index);
}

void ThumbThreadCache::contextMenuEvent(QContextMenuEvent* event) {
  const int index = IndexAt(event->pos());
  if (index < 0) return;
  SetSelected(index);
  if (onContext_) onContext_(index, event->globalPos());
}

void ThumbThreadCache::keyPressEvent(QKeyEvent* event) {
  if (model_ == nullptr || model_->GetCount() == 0) return QAbstractScrollArea::keyPressEvent(event);
  const int count = model_->GetCount();
  int next = selected_;
  switch (event->key()) {
    case Qt::Key_Left:
      next = std::max(0, selected_ - 1);
      break;
    case Qt::Key_Right:
      next = std::min(count - 1, selected_ + 1);
      break;
    case Qt::Key_Up:
      next = std::max(0, selected_ - columns_);
      break;
    case Qt::Key_Down:
      next = std::min(count - 1, selected_ < 0 ? 0 : selected_ + columns_);
      break;
    case Qt::Key_Home:
      next = 0;
      break;
    case Qt::Key_End:
      next = count - 1;
      break;
    case Qt::Key_Space:
      if (selected_ >= 0) {
        model_->ToggleCheck(selected_);
        viewport()->update();
        if (onToggle_) onToggle_(selected_);
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (selected_ >= 0 && onActivate_) onActivate_(selected_);
      return;
    default:
      return QAbstractScrollArea::keyPressEvent(event);
  }
  SetSelected(next);
}

bool ThumbThreadCache::event(QEvent* event) {
  if (event->type() == kReadyEventType) {
    const int row = static_cast<ThumbReadyEvent*>(event)->Row();
    if (model_ != nullptr && row < model_->GetCount()) viewport()->update(CellRect(row));
    return true;
  }
  return QAbstractScrollArea::event(event);
}

QString ThumbThreadCache::ToolTipOf(int index) const {
  if (model_ == nullptr || index < 0 || index >= model_->GetCount()) return {};
  return QString::fromStdU16String(model_->GetVerdictText(index));
}

QRect ThumbThreadCache::VerdictBadgeRect(const QRect& cell) {
  return QRect(cell.right() + 1 - 4 - kVerdictBadgeSize, cell.top() + 4, kVerdictBadgeSize, kVerdictBadgeSize);
}

bool ThumbThreadCache::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && model_ != nullptr) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = IndexAt(help->pos());
    const QString text = ToolTipOf(index);
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, viewport(), CellRect(index));
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace tarnwick::app
