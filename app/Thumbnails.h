// The thumbnail grid of the file browser: an adapter that shows a folder's
// FileListModel as cells, the grid's geometry, and ThumbThreadCache, the
// grid control with its loader thread. Found files lie on no mounted file
// system, so each picture is read back from the scanned device through its
// extents (the recovery reader), decoded from memory, scaled into its cell
// and cached; only the scaled copies are kept.
#pragma once

#include <QAbstractScrollArea>
#include <QIcon>
#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/MediaDecoders.h"
#include "app/VerdictBadge.h"
#include "results/CarveVerdicts.h"
#include "results/FileListModel.h"

namespace tarnwick {
class IStorageDev;
}

namespace tarnwick::app {

// Grid geometry, in pixels.
inline constexpr int kThumbCellWidth = 157;
inline constexpr int kThumbCellHeight = 118;
inline constexpr int kThumbImageHeight = 93;   // the bottom 25 carry the name
inline constexpr int kThumbColumnPitch = 172;  // cell and 15 between
inline constexpr int kThumbRowPitch = 125;
inline constexpr int kThumbMargin = 3;
// Loading limits.
inline constexpr int kThumbMaxQueue = 40;  // newest requests kept
inline constexpr std::int64_t kThumbMaxFileBytes = 15 * 1024 * 1024;  // files decoded whole
// Raws and videos are read in pieces (a raw's preview; a video's index and
// first frame), at most this many bytes per file, whatever its size.
inline constexpr std::uint64_t kThumbMaxPieceBytes = 8 * 1024 * 1024;
// The event the loader posts when a row's image is ready.
inline constexpr int kThumbReadyMessage = 6696;

int ThumbnailColumns(int clientWidth);
int ThumbnailContentHeight(int count, int columns);
// A cell's rectangle in content coordinates.
QRect ThumbnailCellRect(int index, int columns);
// The size a w x h picture is drawn at inside the 157 x 93 image area:
// never enlarged, the aspect kept, rounded to whole pixels.
QSize ThumbnailTargetSize(int width, int height);
// Decodes a picture from memory and scales it for its cell; null when the
// bytes are not a picture Qt can read.
QImage DecodeThumbnail(const std::vector<std::uint8_t>& bytes);
// A file of the given kind, whole in memory or read through a source.
// Videos get a play mark.
QImage DecodeThumbnail(MediaKind kind, const std::vector<std::uint8_t>& bytes);
QImage DecodeThumbnail(MediaKind kind, IMediaSource& source);
// The small mark that tells a video's picture from a photo.
void DrawPlayMark(QImage& image);

// Badge of a cell, from the file's status byte.
enum ThumbStateMark : int { kMarkNone = -1, kMarkLost = 0, kMarkDeleted = 1, kMarkCarved = 2 };


class IDRThumbnailModel {
 public:
  virtual ~IDRThumbnailModel() = default;
  virtual int GetCount() const = 0;
  virtual std::u16string GetName(int index) const = 0;
  virtual int GetCheckState(int index) const = 0;
  virtual std::int64_t GetSize(int index) const = 0;
  virtual int GetIcon(int index, int* icon) const = 0;
  virtual int GetStateMark(int index) const = 0;
  virtual void ToggleCheck(int index) = 0;
  virtual Rgb GetTextColor(int index) const = 0;
  virtual CFileNode* GetNode(int index) const = 0;
  // The verdict badge and its tooltip (empty: no verdict to tell).
  virtual int GetVerdictMark(int /*index*/) const { return kVerdictMarkNone; }
  virtual std::u16string GetVerdictText(int /*index*/) const { return {}; }
};

// The cells of a FileListModel (not owned; it must outlive the adapter).
class FileThumbnailModel : public IDRThumbnailModel {
 public:
  // texts: the interface's texts for the verdict tooltips (English without).
  explicit FileThumbnailModel(FileListModel& list, TextLoader texts = {}) : list_(list), texts_(std::move(texts)) {}
  int GetCount() const override { return list_.GetRowCount(); }
  std::u16string GetName(int index) const override { return list_.GetText(index, kFileColumnName); }
  int GetCheckState(int index) const override { return list_.GetCheckState(index); }
  std::int64_t GetSize(int index) const override { return list_.GetNumber(index, kFileColumnSize); }
  int GetIcon(int index, int* icon) const override;
  int GetStateMark(int index) const override;
  void ToggleCheck(int index) override { list_.ToggleCheck(index, kCheckToggle); }
  Rgb GetTextColor(int index) const override;
  CFileNode* GetNode(int index) const override { return list_.Node(index); }
  int GetVerdictMark(int index) const override;
  std::u16string GetVerdictText(int index) const override;
  FileListModel& List() const { return list_; }

 private:
  FileListModel& list_;
  TextLoader texts_;
};

// The grid control and its loader. The loader takes the newest requests
// first out of a queue of at most kThumbMaxQueue, skips what is not worth
// loading (folders, encrypted files, files above 15 MiB that are decoded
// whole; raws and videos are read in pieces of at most kThumbMaxPieceBytes,
// and a read stops when the control goes or shows another folder), remembers failed
// decodes, and tells the control through a queued event; the control is
// never touched from the loader, and the lock is held only to move entries
// in and out of the queue and the cache, never while a file is read or
// decoded, so painting never waits for a load.
class ThumbThreadCache : public QAbstractScrollArea {
 public:
  ThumbThreadCache(IStorageDev* device, QWidget* parent = nullptr);
  ~ThumbThreadCache() override;

  // Shows model (not owned; null shows nothing): the cache and the queue
  // are emptied, the selection cleared, the cells laid out again.
  void SetModel(IDRThumbnailModel* model);
  IDRThumbnailModel* Model() const { return model_; }
  void SetIconProvider(std::function<QIcon(int icon, bool folder)> icons) { icons_ = std::move(icons); }
  void SetActivateHandler(std::function<void(int index)> f) { onActivate_ = std::move(f); }
  void SetContextHandler(std::function<void(int index, QPoint global)> f) { onContext_ = std::move(f); }
  void SetToggleHandler(std::function<void(int index)> f) { onToggle_ = std::move(f); }

  // Queues a cell's file for loading when it is eligible and not cached.
  void RequestThumbnail(int index);
  int Columns() const { return columns_; }
  int Selected() const { return selected_; }
  void SetSelected(int index);
  QRect CellRect(int index) const;  // in viewport coordinates
  QRect CheckBoxRect(int index) const;
  // The tooltip a cell gives (its verdict; empty when none).
  QString ToolTipOf(int index) const;

  // For tests: the cache entry of a row (nothing when none; a null image
  // when its load failed), the rows queued, whether the loader is running.
  std::optional<QImage> CachedImage(int index) const;
  std::vector<int> QueuedRows() const;
  bool LoaderRunning() const;
  // Holds the loader (tests that fill the queue): it takes no request
  // while held.
  void HoldLoader(bool hold);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Shared;
  void Layout();
  int IndexAt(QPoint viewportPos) const;
  void DrawCell(QPainter& p, int index, const QRect& cell);
  static QRect VerdictBadgeRect(const QRect& cell);

  IStorageDev* device_;
  IDRThumbnailModel* model_ = nullptr;
  std::shared_ptr<Shared> shared_;
  std::thread loader_;
  int columns_ = 1;
  int selected_ = -1;
  std::function<QIcon(int, bool)> icons_;
  std::function<void(int)> onActivate_;
  std::function<void(int, QPoint)> onContext_;
  std::function<void(int)> onToggle_;
};

}  // namespace tarnwick::app
