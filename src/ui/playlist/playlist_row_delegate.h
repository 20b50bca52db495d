#pragma once

#include <QStyledItemDelegate>

// Paints one playlist row: the position (or, on the current row, a playing or paused symbol), the
// 42-point thumbnail, title and artist, the track's length and the "ellipsis" menu button, on the
// accent highlight when the row is current. Rows cost nothing until they are painted.
class PlaylistRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 58; // 8 + 42 + 8
    static constexpr int rowSpacing = 4;
    static constexpr int thumbnailSide = 42;
    static constexpr int indicatorWidth = 28;
    static constexpr int menuButtonSide = 26;

    explicit PlaylistRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The row's own rectangle inside the item's (the gap to the next row left out).
    static QRect rowRect(const QRect &itemRect);
    // Where the row's menu button stands.
    static QRect menuButtonRect(const QRect &itemRect);

    // Whether the focused row gets its ring: only while the keyboard moves in the list.
    void setFocusRingVisible(bool visible) { m_focusRing = visible; }

private:
    bool m_focusRing = false;
    QFont m_title;
    QFont m_currentTitle;
    QFont m_small;
    QFont m_digits;
};
