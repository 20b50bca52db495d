#pragma once

#include <QLabel>
#include <QPointer>

// The elapsed or total time under the position slider. It changes every second while a track
// plays; once given a backdrop it is opaque, so those repaints stay within the label.
class TimeLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit TimeLabel(QWidget *parent = nullptr);

    // Makes the label opaque: it paints the window backdrop `ancestor` paints (Style::paintBackdrop
    // over the whole of `ancestor`) under its text. Nothing between the two may draw where the
    // label is.
    void setBackdrop(QWidget *ancestor);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_backdrop;
};
