#include "ui/controls/progress_slider.h"

#include "ui/style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

ProgressSlider::ProgressSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void ProgressSlider::setBackdrop(QWidget *ancestor)
{
    Q_ASSERT(ancestor && ancestor->isAncestorOf(this));
    m_backdrop = ancestor;
    setAttribute(Qt::WA_OpaquePaintEvent);
    update();
}

bool ProgressSlider::event(QEvent *event)
{
    const bool handled = QSlider::event(event);
    // Polishing the slider, its style clears the attribute.
    if (m_backdrop && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange))
        setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
}

void ProgressSlider::paintEvent(QPaintEvent *event)
{
    if (m_backdrop)
        Style::paintBackdropUnder(*this, *m_backdrop, event->rect());
    QSlider::paintEvent(event);
    m_paintedHandle = handleRect();
}

void ProgressSlider::sliderChange(SliderChange change)
{
    if (change != SliderValueChange || m_paintedHandle.isNull()) {
        QSlider::sliderChange(change);
        return;
    }
    // The handle and the end of the filled groove are all that move, within the span between the
    // two handles; a margin takes in what a style draws just outside the handle (its outline,
    // antialiased edges).
    constexpr int margin = 4;
    const QRect now = handleRect();
    // A long track moves its handle less than a pixel a tick: a value that leaves the handle where
    // it was last painted (any repaint still pending paints it there too) changes nothing shown.
    if (now == m_paintedHandle)
        return;
    const int left = std::min(m_paintedHandle.left(), now.left()) - margin;
    const int right = std::max(m_paintedHandle.right(), now.right()) + margin;
    update(QRect(QPoint(left, 0), QPoint(right, height() - 1)));
}

QRect ProgressSlider::handleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

int ProgressSlider::valueAt(const QPoint &position) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    const int offset = position.x() - groove.x() - handle.width() / 2;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), qBound(0, offset, qMax(0, span)),
                                           qMax(1, span), option.upsideDown);
}

void ProgressSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = true;
    setSliderDown(true);
    Q_EMIT interactionStarted();
    Q_EMIT valueEdited(valueAt(event->position().toPoint()));
    event->accept();
}

void ProgressSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        event->ignore();
        return;
    }
    Q_EMIT valueEdited(valueAt(event->position().toPoint()));
}

void ProgressSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    setSliderDown(false);
    Q_EMIT interactionEnded();
}

void ProgressSlider::keyPressEvent(QKeyEvent *event)
{
    if (m_pressed) {
        event->ignore();
        return;
    }
    int target = value();
    const int step = qMax(1, maximum() / 50); // about 2 % of the track per arrow press
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        target -= step;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        target += step;
        break;
    case Qt::Key_Home:
        target = minimum();
        break;
    case Qt::Key_End:
        target = maximum();
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    Q_EMIT interactionStarted();
    Q_EMIT valueEdited(qBound(minimum(), target, maximum()));
    Q_EMIT interactionEnded();
}

void ProgressSlider::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}
