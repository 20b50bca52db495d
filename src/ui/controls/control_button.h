#pragma once

#include <QAbstractButton>
#include <QPointer>

class QAction;

// The transport row's round buttons. A button is pressed by a click or, when focused, by Return or
// Enter; Space is left to the window, where it always means play/pause.
class RoundButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit RoundButton(QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

    // Makes the button a view of `action`: a press triggers it, and the button shows its tooltip,
    // also as the name screen readers say (the face is only a symbol). The symbol and the enabled
    // state stay the button's own.
    void setAction(QAction *action);
    QAction *action() const { return m_action; }

protected:
    // Shows the action's state; called on every change the action announces.
    virtual void showAction();
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintFocusRing(QPainter &painter, qreal diameter);

    QString m_symbol;
    bool m_keyboardFocus = false;
    QPointer<QAction> m_action;
};

// A 36-point round icon button: the symbol in the primary colour at 82 %, or in the accent colour on
// a faint accent circle while it is active (its action, when checkable, is checked); the whole at
// 40 % while disabled.
class ControlButton final : public RoundButton
{
    Q_OBJECT

public:
    static constexpr int side = 36;

    ControlButton(const QString &symbol, int symbolSize, QWidget *parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    int symbolSize() const { return m_symbolSize; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showAction() override;

private:
    int m_symbolSize;
    bool m_active = false;
};

// The large play/pause button: the symbol in the window colour on a 58-point circle of the
// primary colour; "play.fill" sits 1.5 points right of centre so that it looks centred.
class PlayPauseButton final : public RoundButton
{
    Q_OBJECT

public:
    static constexpr int side = 58;
    static constexpr int symbolSize = 23;

    explicit PlayPauseButton(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }
    // Horizontal offset of the symbol from the centre, in points.
    qreal symbolOffset() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
