#include "ui/divider.h"

#include "ui/style.h"

#include <QPainter>

Divider::Divider(qreal opacity, QWidget *parent) : QWidget(parent), m_opacity(opacity)
{
    setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A standard separator is the text colour at about 18 %.
    painter.fillRect(rect(), Style::withOpacity(Style::primary(palette()), 0.18 * m_opacity));
}
