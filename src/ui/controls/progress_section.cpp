#include "ui/controls/progress_section.h"

#include "engine/player_manager.h"
#include "ui/accessibility.h"
#include "ui/controls/progress_slider.h"
#include "ui/controls/time_label.h"
#include "ui/controls/volume_row.h"
#include "ui/style.h"
#include "ui/tones.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace {

int toUnits(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    return int(std::clamp(std::llround(seconds * ProgressSection::unitsPerSecond), 0LL, 2147483647LL));
}

TimeLabel *timeLabel(QWidget *parent, const QString &name)
{
    auto *label = new TimeLabel(parent);
    label->setObjectName(name);
    label->setFont(Style::font(11, QFont::Medium, true));
    Tones::set(label, Tones::Secondary);
    return label;
}

// The text with every digit made 0: times of one shape take the same room.
QString shapeOf(const QString &time)
{
    QString shape = time;
    for (QChar &c : shape) {
        if (c.isDigit())
            c = QLatin1Char('0');
    }
    return shape;
}

// Shows `time` without a relayout of the window: the label keeps a fixed size, that of the widest
// text of the same shape, so only a change of shape (9:59 becoming 10:00) changes its size.
void setTime(QLabel *label, const QString &time)
{
    if (label->text() == time)
        return;
    if (label->minimumSize() != label->maximumSize() || shapeOf(label->text()) != shapeOf(time)) {
        const QFontMetrics metrics = label->fontMetrics();
        QChar widest = QLatin1Char('0');
        for (char digit = '1'; digit <= '9'; ++digit) {
            if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
                widest = QLatin1Char(digit);
        }
        QString widestTime = shapeOf(time);
        widestTime.replace(QLatin1Char('0'), widest);
        label->setText(widestTime);
        label->setFixedSize(label->sizeHint());
    }
    label->setText(time);
}

} // namespace

ProgressSection::ProgressSection(PlayerManager &player, SliderDragState &drag, QWidget *parent)
    : QWidget(parent), m_player(player), m_drag(drag)
{
    setObjectName(QStringLiteral("progressSection"));
    m_slider = new ProgressSlider(this);
    m_slider->setObjectName(QStringLiteral("progressSlider"));
    // Read as "1:23 de 3:45", in seconds, not in the slider's units (before anything makes its
    // accessible interface, such as its name).
    Accessibility::speakValuesAs(m_slider,
                                 {[](int units) { return double(units) / unitsPerSecond; },
                                  [this](int units) {
                                      return tr("%1 de %2")
                                          .arg(PlayerManager::formattedTime(double(units) / unitsPerSecond),
                                               PlayerManager::formattedTime(m_player.duration()));
                                  }});
    m_slider->setAccessibleName(tr("Posición"));
    m_slider->setRange(0, toUnits(0.01));
    m_elapsed = timeLabel(this, QStringLiteral("elapsedTimeLabel"));
    m_total = timeLabel(this, QStringLiteral("totalTimeLabel"));
    m_volumeRow = new VolumeRow(player, this);

    connect(m_slider, &ProgressSlider::interactionStarted, this, &ProgressSection::startInteraction);
    connect(m_slider, &ProgressSlider::valueEdited, this, &ProgressSection::editValue);
    connect(m_slider, &ProgressSlider::interactionEnded, this, &ProgressSection::endInteraction);

    auto *times = new QHBoxLayout;
    times->setContentsMargins(0, 0, 0, 0);
    times->addWidget(m_elapsed);
    times->addStretch(1);
    times->addWidget(m_total);

    auto *progress = new QVBoxLayout;
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(5);
    progress->addWidget(m_slider);
    progress->addLayout(times);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addLayout(progress);
    column->addWidget(m_volumeRow);
    refresh();
}

void ProgressSection::setBackdrop(QWidget *ancestor)
{
    m_slider->setBackdrop(ancestor);
    m_elapsed->setBackdrop(ancestor);
    m_total->setBackdrop(ancestor);
}

double ProgressSection::displayedPosition() const
{
    return m_drag.isDraggingSlider ? m_drag.temporaryProgress : m_player.currentTime();
}

double ProgressSection::rangeEnd() const
{
    return std::max(m_player.duration(), 0.01);
}

void ProgressSection::startInteraction()
{
    m_drag.isDraggingSlider = true;
    m_drag.temporaryProgress = m_player.currentTime();
    refreshPosition();
}

void ProgressSection::editValue(int units)
{
    // Whatever the interaction state: the value only ever lands here, never in the engine.
    m_drag.temporaryProgress = double(units) / unitsPerSecond;
    refreshPosition();
}

void ProgressSection::endInteraction()
{
    // Seek first: when the flag clears and the display follows the engine again, the engine
    // already stands at the new position, so the thumb never jumps back.
    m_player.seek(m_drag.temporaryProgress);
    m_drag.isDraggingSlider = false;
    refreshPosition();
}

void ProgressSection::refresh()
{
    refreshPosition();
    m_volumeRow->refresh();
}

void ProgressSection::refreshPosition()
{
    const bool enabled = m_player.currentTrack().has_value();
    if (m_slider->isEnabled() != enabled)
        m_slider->setEnabled(enabled);
    const int maximum = toUnits(rangeEnd());
    if (m_slider->maximum() != maximum)
        m_slider->setMaximum(maximum);
    const double shown = displayedPosition();
    {
        // Playback moves the slider four times a second: a screen reader hears the user's moves only.
        const Accessibility::QuietValue quiet(m_drag.isDraggingSlider ? nullptr : m_slider);
        m_slider->setValue(toUnits(shown)); // a no-op, without a repaint, when the value is the same
    }
    setTime(m_elapsed, PlayerManager::formattedTime(shown));
    setTime(m_total, PlayerManager::formattedTime(m_player.duration()));
}
