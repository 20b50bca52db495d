#pragma once

#include <QAbstractButton>
#include <QWidget>

class QMenuBar;

// One of the window's own minimise, maximise and close buttons.
class WindowButton final : public QAbstractButton
{
    Q_OBJECT

public:
    WindowButton(const QString &symbol, const QString &help, QWidget *parent);
    void setSymbol(const QString &symbol);
    QSize sizeHint() const override { return {34, 26}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_symbol;
    bool m_hovered = false;
};

// The thin strip along the top of the frameless window: the menu bar on the left and the window
// buttons on the right. Its empty part belongs to the background, so dragging it moves the window.
class TitleStrip final : public QWidget
{
    Q_OBJECT

public:
    explicit TitleStrip(QWidget *window);

    QMenuBar *menuBar() const { return m_menuBar; }
    // Follows the window between maximised and normal.
    void setMaximized(bool maximized);

private:
    QMenuBar *m_menuBar;
    WindowButton *m_maximize;
};
