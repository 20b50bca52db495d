#include "time_label.h"

#include "style.h"

#include <QPaintEvent>
#include <QPainter>

TimeLabel::TimeLabel(QWidget *parent) : QLabel(parent)
{
}

void TimeLabel::setBackdrop(QWidget *ancestor)
{
    Q_ASSERT(ancestor && ancestor->isAncestorOf(this));
    m_backdrop = ancestor;
    setAttribute(Qt::WA_OpaquePaintEvent);
    update();
}

bool TimeLabel::event(QEvent *event)
{
    const bool handled = QLabel::event(event);
    // A style may clear the attribute when it polishes the label.
    if (m_backdrop && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange))
        setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
}

void TimeLabel::paintEvent(QPaintEvent *event)
{
    if (m_backdrop) {
        QPainter painter(this);
        const QPoint offset = mapTo(m_backdrop, QPoint(0, 0));
        painter.translate(-offset);
        Style::paintBackdrop(painter, event->rect().translated(offset), m_backdrop->rect(),
                             m_backdrop->palette());
    }
    QLabel::paintEvent(event);
}
