#include "app/VerdictBadge.h"

#include <QApplication>
#include <QPainter>

#include "app/ListView.h"
#include "results/CarveVerdicts.h"

namespace tarnwick::app {

int VerdictMarkOf(const std::optional<CarveVerdict>& verdict) {
  if (!verdict) return kVerdictMarkNone;
  switch (verdict->kind) {
    case CarveVerdictKind::kIntact:
      return kVerdictMarkIntact;
    case CarveVerdictKind::kReassembled:
      return kVerdictMarkReassembled;
    case CarveVerdictKind::kDamaged:
      return kVerdictMarkDamaged;
    case CarveVerdictKind::kNotChecked:
      break;
  }
  return kVerdictMarkNone;
}

void DrawVerdictBadge(QPainter& p, int mark, const QRect& badge) {
  if (mark == kVerdictMarkNone) return;
  static const QColor kColors[] = {QColor(46, 160, 67), QColor(38, 120, 208), QColor(214, 69, 65)};
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(Qt::white, 1.2));
  p.setBrush(kColors[mark]);
  p.drawEllipse(QRectF(badge).adjusted(0.5, 0.5, -0.5, -0.5));
  const QPointF o = badge.topLeft();
  p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (mark == kVerdictMarkIntact) {
    // A check mark.
    const QPointF points[] = {o + QPointF(4.5, 8.5), o + QPointF(7.0, 11.0), o + QPointF(11.5, 5.5)};
    p.drawPolyline(points, 3);
  } else if (mark == kVerdictMarkReassembled) {
    // Two pieces joined.
    const QPointF points[] = {o + QPointF(4.5, 6.0), o + QPointF(8.0, 6.0), o + QPointF(8.0, 10.0),
                              o + QPointF(11.5, 10.0)};
    p.drawPolyline(points, 4);
  } else {
    // An exclamation mark.
    p.drawLine(o + QPointF(8.0, 4.0), o + QPointF(8.0, 9.0));
    p.drawPoint(o + QPointF(8.0, 12.0));
  }
  p.restore();
}

void CVerdictDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  opt.text.clear();
  QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  const QVariant value = index.data(kListValueRole);
  const int mark = value.isValid() ? VerdictMarkOf(VerdictOfCellValue(value.toLongLong())) : kVerdictMarkNone;
  QRect area = opt.rect.adjusted(4, 0, -4, 0);
  if (mark != kVerdictMarkNone) {
    const QRect badge(area.left(), area.center().y() - kVerdictBadgeSize / 2 + 1, kVerdictBadgeSize, kVerdictBadgeSize);
    DrawVerdictBadge(*painter, mark, badge);
  }
  area.setLeft(area.left() + kVerdictBadgeSize + 5);
  painter->save();
  painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.color(QPalette::HighlightedText)
                                                     : opt.palette.color(QPalette::Text));
  painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, opt.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
  painter->restore();
}

QSize CVerdictDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(size.width() + kVerdictBadgeSize + 5);
  size.setHeight(std::max(size.height(), kVerdictBadgeSize + 2));
  return size;
}

}  // namespace tarnwick::app
