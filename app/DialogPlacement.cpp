#include "app/DialogPlacement.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace tarnwick::app {

namespace {

// The visible window a dialog belongs to: its parent's window, or, when
// that is hidden (a progress window that has just made way), the next one
// up.
const QWidget* OwnerOf(const QWidget* dialog) {
  for (const QWidget* p = dialog->parentWidget(); p != nullptr; p = p->window()->parentWidget()) {
    if (p->window()->isVisible()) return p->window();
  }
  return nullptr;
}

// A dialog that grows or shrinks this soon after it was shown is sizing
// itself, and is centred again; later it is the user's. Before a window
// manager has framed a window its frame is not known, so where the framed
// window lands is checked when it moves (the manager framing or placing
// it, which a busy machine does late) and a few times soon after, and
// mended at most a few times.
constexpr qint64 kSettleMs = 1000;
constexpr qint64 kFramingMs = 3000;
constexpr int kMaxCorrections = 3;
constexpr const char* kShownAt = "tarnwickShownAt";
constexpr const char* kWantedAt = "tarnwickWantedAt";
constexpr const char* kCorrections = "tarnwickCorrections";

bool Settling(const QWidget* window, qint64 now) {
  const QVariant shownAt = window->property(kShownAt);
  return window->isVisible() && shownAt.isValid() && now - shownAt.toLongLong() <= kSettleMs;
}

bool Framing(const QWidget* window, qint64 now) {
  const QVariant shownAt = window->property(kShownAt);
  return window->isVisible() && shownAt.isValid() && now - shownAt.toLongLong() <= kFramingMs;
}

// Centres window again when the framed window did not land where it was
// asked to.
void Recheck(QWidget* window) {
  const int corrections = window->property(kCorrections).toInt();
  if (!window->isVisible() || corrections >= kMaxCorrections ||
      window->frameGeometry().topLeft() == window->property(kWantedAt).toPoint())
    return;
  window->setProperty(kCorrections, corrections + 1);
  if (const QWidget* owner = OwnerOf(window)) CentreOver(window, owner);
}

class CDialogPlacement : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Resize && type != QEvent::Move) || !object->isWidgetType())
      return false;
    auto* window = static_cast<QWidget*>(object);
    if (!window->isWindow() || (window->windowType() != Qt::Dialog && window->windowType() != Qt::Sheet)) return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (type == QEvent::Move) {
      // Checked once the events of the move are through: the frame the
      // manager gives arrives with it.
      if (Framing(window, now))
        QTimer::singleShot(0, window, [guard = QPointer<QWidget>(window)] {
          if (!guard.isNull()) Recheck(guard.data());
        });
      return false;
    }
    if (type == QEvent::Show) {
      if (event->spontaneous()) return false;
      window->setProperty(kShownAt, now);
      window->setProperty(kCorrections, 0);
      for (const int ms : {100, 400, 1500}) {
        QTimer::singleShot(ms, window, [guard = QPointer<QWidget>(window)] {
          if (!guard.isNull()) Recheck(guard.data());
        });
      }
    } else if (!Settling(window, now)) {
      return false;
    }
    if (const QWidget* owner = OwnerOf(window)) CentreOver(window, owner);
    return false;
  }
};

}  // namespace

void CentreOver(QWidget* window, const QWidget* over) {
  const QRect target = over->frameGeometry();
  // Before the window manager has framed the window, its frame is taken to
  // be as wide as the owner's (a borderless one has none).
  QSize frame = window->frameGeometry().size();
  if (frame == window->size() && !window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
    const QRect outer = over->frameGeometry();
    const QRect inner = over->geometry();
    frame += QSize(outer.width() - inner.width(), outer.height() - inner.height());
  }
  QPoint corner(target.x() + (target.width() - frame.width()) / 2, target.y() + (target.height() - frame.height()) / 2);
  if (const QScreen* screen = over->screen()) {
    const QRect room = screen->availableGeometry();
    corner.setX(std::clamp(corner.x(), room.left(), std::max(room.left(), room.right() + 1 - frame.width())));
    corner.setY(std::clamp(corner.y(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height())));
  }
  window->setProperty(kWantedAt, corner);
  window->move(corner);
}

void CentreDialogsOverParents(QApplication& application) {
  static CDialogPlacement* placement = nullptr;
  if (placement != nullptr) return;
  placement = new CDialogPlacement(&application);
  application.installEventFilter(placement);
}

}  // namespace tarnwick::app
