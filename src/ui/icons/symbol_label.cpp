/*
 * Draws a named symbol through Symbols, taking its colour from the palette at each paint, so a new
 * symbol or palette needs only a repaint.
 */
#include "ui/icons/symbol_label.h"

#include "ui/icons/symbols.h"
#include "ui/style.h"

#include <QEvent>
#include <QPainter>

SymbolLabel::SymbolLabel(const QString &symbol, int symbolSize, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_symbolSize(symbolSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolLabel::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

QSize SymbolLabel::sizeHint() const
{
    return {m_symbolSize, m_symbolSize};
}

void SymbolLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap pixmap =
        Symbols::pixmap(m_symbol, m_symbolSize, Style::secondary(palette()), devicePixelRatioF());
    // Divided as reals, so an odd difference is not cut: a 16 symbol in a width of 19 starts at
    // 1.5.
    painter.drawPixmap(QPointF((width() - m_symbolSize) / 2.0, (height() - m_symbolSize) / 2.0), pixmap);
}

void SymbolLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
