// How a carved photograph's verdict is drawn: a small disc (green check:
// intact; blue join: reassembled; red "!": damaged) on the thumbnail grid's
// cell and in the list's verdict column, where a delegate draws it before
// the verdict's words. The verdicts themselves are the engine's.
#pragma once

#include <QStyledItemDelegate>
#include <optional>

#include "raw/CarveVerdict.h"

namespace tarnwick::app {

// Verdict badge of a file; none for files not checked or not judged yet.
enum ThumbVerdictMark : int { kVerdictMarkNone = -1, kVerdictMarkIntact = 0, kVerdictMarkReassembled = 1,
                              kVerdictMarkDamaged = 2 };
int VerdictMarkOf(const std::optional<CarveVerdict>& verdict);

inline constexpr int kVerdictBadgeSize = 16;
void DrawVerdictBadge(QPainter& p, int mark, const QRect& badge);

// The list's verdict column: the badge, then the cell's text, left-aligned.
// The verdict comes from the cell's number (kListValueRole).
class CVerdictDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tarnwick::app
