#pragma once

#include <QPointer>
#include <QSlider>

// A position slider whose every user interaction is start, value changes, end, in that order: a
// press (on the handle or anywhere on the groove, which jumps there), the drag, the release; or one
// key press. The wheel is left to the window, so scrolling past the slider never seeks.
class ProgressSlider final : public QSlider
{
    Q_OBJECT

public:
    explicit ProgressSlider(QWidget *parent = nullptr);

    // Makes the slider opaque: it paints the window backdrop `ancestor` paints (Style::paintBackdrop
    // over the whole of `ancestor`) under itself, so its repaints leave the widgets behind it alone.
    // Nothing between the two may draw where the slider is.
    void setBackdrop(QWidget *ancestor);

    // Where the style draws the handle at the current value.
    QRect handleRect() const;

Q_SIGNALS:
    void interactionStarted();
    void valueEdited(int value);
    void interactionEnded();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // A new value repaints the span between the handle as last painted and the handle now, not
    // the whole slider: playback moves it a few pixels at a time, several times a second. A value
    // that leaves the handle where it was painted repaints nothing.
    void sliderChange(SliderChange change) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int valueAt(const QPoint &position) const;

    bool m_pressed = false;
    QPointer<QWidget> m_backdrop;
    QRect m_paintedHandle; // where the last paint drew the handle; null before the first
};
