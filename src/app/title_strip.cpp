/*
 * Draws the window's own buttons and lines them up beside a menu bar kept inside the window.
 * Clicks act directly on the window given to the strip, and the maximise button picks its
 * direction from the window's state at that moment. A click leaves that button's picture and texts
 * as they are: they change only through setMaximized(), so it must be called whenever the window's
 * state changes, whatever caused it.
 */
#include "app/title_strip.h"

#include "ui/icons/symbols.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QMenuBar>
#include <QPainter>

WindowButton::WindowButton(const QString &symbol, const QString &help, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setToolTip(help);
    setAccessibleName(help);
    // Neither a click nor the Tab key moves the keyboard focus here, so it stays with the content
    // in use.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

void WindowButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void WindowButton::enterEvent(QEnterEvent *event)
{
    // Kept by hand for paintEvent(), which runs later: update() only schedules the repaint.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = Style::primary(palette());
    if (m_hovered || isDown()) {
        painter.setPen(Qt::NoPen);
        // Pressed wins over hovered: 0.16 while the button is down, 0.09 under the pointer alone.
        painter.setBrush(Style::withOpacity(primary, isDown() ? 0.16 : 0.09));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
    }
    // In the fixed 34 by 26 button the symbol starts at (9, 5). It is rendered for the screen's
    // pixel ratio, so it stays sharp when scaled.
    const int side = 16;
    painter.drawPixmap(
        QPointF((width() - side) / 2.0, (height() - side) / 2.0),
        Symbols::pixmap(m_symbol, side, Style::withOpacity(primary, 0.8), devicePixelRatioF()));
}

TitleStrip::TitleStrip(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("titleStrip"));
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    // Keeps the menus in this strip even on a desktop that would move them to a global menu bar.
    m_menuBar->setNativeMenuBar(false);
    // The window's background shows through the bar; only the menus themselves are drawn. Only the
    // bar's background roles are pinned, so its text follows the desktop palette, light or dark.
    QPalette clear = m_menuBar->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Button, Qt::transparent);
    m_menuBar->setPalette(clear);

    auto *minimize = new WindowButton(QStringLiteral("window.minimize"), tr("Minimizar"), this);
    minimize->setObjectName(QStringLiteral("minimizeButton"));
    connect(minimize, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    m_maximize = new WindowButton(QStringLiteral("window.maximize"), tr("Maximizar"), this);
    m_maximize->setObjectName(QStringLiteral("maximizeButton"));
    connect(m_maximize, &QAbstractButton::clicked, window, [window] {
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
    });
    auto *close = new WindowButton(QStringLiteral("window.close"), tr("Cerrar"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QAbstractButton::clicked, window, &QWidget::close);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 0);
    row->setSpacing(2);
    row->addWidget(m_menuBar, 0, Qt::AlignVCenter);
    // Takes all the spare width, which holds the menus left and the buttons right.
    row->addStretch(1);
    row->addWidget(minimize);
    row->addWidget(m_maximize);
    row->addWidget(close);
}

void TitleStrip::setMaximized(bool maximized)
{
    // The symbol names what the next click does, not the present state: a maximised window offers
    // to restore.
    m_maximize->setSymbol(maximized ? QStringLiteral("window.restore") : QStringLiteral("window.maximize"));
    const QString tip = maximized ? tr("Restaurar") : tr("Maximizar");
    m_maximize->setToolTip(tip);
    m_maximize->setAccessibleName(tip);
}
