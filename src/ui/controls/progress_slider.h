#pragma once

#include <QSlider>

// A position slider whose every user interaction is start, value changes, end, in that order: a
// press (on the handle or anywhere on the groove, which jumps there), the drag, the release; or one
// key press. The wheel is left to the window, so scrolling past the slider never seeks.
class ProgressSlider final : public QSlider
{
    Q_OBJECT

public:
    explicit ProgressSlider(QWidget *parent = nullptr);

Q_SIGNALS:
    void interactionStarted();
    void valueEdited(int value);
    void interactionEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int valueAt(const QPoint &position) const;

    bool m_pressed = false;
};
