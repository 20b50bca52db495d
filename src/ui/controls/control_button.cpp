/*
 * Round symbol buttons that can stand for a QAction. A click triggers the action, and the action's
 * changed signal comes back through the virtual showAction, which copies its tooltip and check
 * state to the button; ControlButton derives its active look there too. Each subclass paints its
 * own face and symbol, then the shared focus ring, which shows only when the focus came by Tab or
 * Backtab.
 */
#include "ui/controls/control_button.h"

#include "ui/icons/symbols.h"
#include "ui/style.h"

#include <QAction>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

RoundButton::RoundButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void RoundButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void RoundButton::setAction(QAction *action)
{
    if (m_action) {
        // Both directions are cut, or a press would still trigger the old action and its changes
        // would still show here.
        disconnect(m_action, nullptr, this, nullptr);
        disconnect(this, nullptr, m_action, nullptr);
    }
    m_action = action;
    // Without an action the button keeps the last tooltip and check state it showed.
    if (!action)
        return;
    connect(this, &QAbstractButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, this, [this] { showAction(); });
    showAction();
}

// Needs a non-null m_action: setAction calls it after its null check, and after that the action's
// own signal does.
void RoundButton::showAction()
{
    const QString tip = m_action->toolTip();
    if (toolTip() != tip) {
        setToolTip(tip);
        setAccessibleName(tip);
    }
    // A checkable action makes a checkable button, whose state screen readers read ("marcada");
    // the state is the action's, never the button's own (nextCheckState does nothing).
    if (isCheckable() != m_action->isCheckable())
        setCheckable(m_action->isCheckable());
    // Comes after setCheckable, because setChecked does nothing on a button that is not checkable.
    if (isCheckable() && isChecked() != m_action->isChecked())
        setChecked(m_action->isChecked());
}

// The base class would toggle the button on a click. Left empty, the click only triggers the
// action, which toggles itself and announces it, and showAction copies the new state.
void RoundButton::nextCheckState()
{
}

void RoundButton::keyPressEvent(QKeyEvent *event)
{
    // Enter on the numeric keypad arrives with KeypadModifier set, so that modifier counts as
    // none.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            animateClick();
            return;
        }
        if (event->key() == Qt::Key_Space) {
            // An ignored key event travels on to the parent widget, which is how Space gets past a
            // focused button.
            event->ignore();
            return;
        }
    }
    QAbstractButton::keyPressEvent(event);
}

void RoundButton::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void RoundButton::changeEvent(QEvent *event)
{
    // The faces are painted by hand from the enabled state and the palette, so a change of either
    // needs a repaint.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
    QAbstractButton::changeEvent(event);
}

void RoundButton::focusInEvent(QFocusEvent *event)
{
    // The ring marks where the keyboard is, not where the focus landed on its own or by a click.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RoundButton::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void RoundButton::paintFocusRing(QPainter &painter, qreal diameter)
{
    if (!hasFocus() || !m_keyboardFocus)
        return;
    QPen pen(Style::withOpacity(Style::accent(palette()), 0.9), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on its path, so the path runs 1 inside the edge: for a
    // diameter of 36 in a 36 wide button it starts at 1 and is 34 across, and the stroke fills 0
    // to 36 without being clipped.
    const QRectF ring((width() - diameter) / 2 + 1, (height() - diameter) / 2 + 1, diameter - 2,
                      diameter - 2);
    painter.drawEllipse(ring);
}

ControlButton::ControlButton(const QString &symbol, int symbolSize, QWidget *parent)
    : RoundButton(parent), m_symbolSize(symbolSize)
{
    m_symbol = symbol;
    setFixedSize(side, side);
}

void ControlButton::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void ControlButton::showAction()
{
    RoundButton::showAction();
    // An action that is not checkable clears the active look at each change, whatever setActive
    // was given before.
    setActive(m_action->isCheckable() && m_action->isChecked());
}

void ControlButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled is the enabled look at 40 %, not the desktop's greyed colours at 40 %.
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QPalette pal = Style::enabledLook(palette());
    if (m_active) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::withOpacity(Style::accent(pal), 0.13));
        painter.drawEllipse(QRectF(0, 0, side, side));
    }
    // The painter's opacity multiplies with the colour's own: a disabled, inactive symbol comes
    // out at 0.82 * 0.4 = 0.328.
    const QColor color = m_active ? Style::accent(pal) : Style::withOpacity(Style::primary(pal), 0.82);
    const QPixmap symbol = Symbols::glyph(m_symbol, m_symbolSize, color, devicePixelRatioF());
    // Dividing by 2.0 keeps the half point: a symbol of 17 starts at 9.5, not 9.
    painter.drawPixmap(QPointF((side - m_symbolSize) / 2.0, (side - m_symbolSize) / 2.0), symbol);
    paintFocusRing(painter, side);
}

PlayPauseButton::PlayPauseButton(QWidget *parent) : RoundButton(parent)
{
    m_symbol = QStringLiteral("play.fill");
    setFixedSize(side, side);
}

qreal PlayPauseButton::symbolOffset() const
{
    return m_symbol == QLatin1String("play.fill") ? 1.5 : 0.0;
}

void PlayPauseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QPalette pal = Style::enabledLook(palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::primary(pal));
    painter.drawEllipse(QRectF(0, 0, side, side));
    const QPixmap symbol =
        Symbols::glyph(m_symbol, symbolSize, Style::windowBackground(pal), devicePixelRatioF());
    // With the play symbol, x is (58 - 23) / 2 + 1.5 = 19 and y is 17.5; any other symbol sits at
    // 17.5 both ways.
    painter.drawPixmap(QPointF((side - symbolSize) / 2.0 + symbolOffset(), (side - symbolSize) / 2.0),
                       symbol);
    paintFocusRing(painter, side + 0.0);
}
