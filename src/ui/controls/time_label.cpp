/*
 * Paints an optional window backdrop beneath a label's text; until a backdrop is given, painting
 * is that of a plain QLabel.
 */
#include "ui/controls/time_label.h"

#include "ui/style.h"

#include <QPaintEvent>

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
    // The base class goes first, so the attribute is put back only after the polish or style
    // change is done.
    const bool handled = QLabel::event(event);
    // A style may clear the attribute when it polishes the label.
    if (m_backdrop && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange))
        setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
}

void TimeLabel::paintEvent(QPaintEvent *event)
{
    if (m_backdrop)
        Style::paintBackdropUnder(*this, *m_backdrop, event->rect());
    QLabel::paintEvent(event);
}
