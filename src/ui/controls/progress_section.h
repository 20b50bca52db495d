#pragma once

#include <QWidget>

class PlayerManager;
class ProgressSlider;
class TimeLabel;
class VolumeRow;

// The slider's interaction state, kept by the window: while the user drags, the slider and the
// elapsed time show `temporaryProgress` and the engine is told nothing until the release.
struct SliderDragState
{
    bool isDraggingSlider = false;
    double temporaryProgress = 0;
};

// The position slider with elapsed and total time under it, then the volume and options row.
class ProgressSection final : public QWidget
{
    Q_OBJECT

public:
    ProgressSection(PlayerManager &player, SliderDragState &drag, QWidget *parent = nullptr);

    // The whole section: the position row, then the volume row.
    void refresh();
    // The position row alone (slider and times), all that a tick of playback changes.
    void refreshPosition();
    // Makes the slider and the two times opaque over the backdrop `ancestor` paints (see
    // ProgressSlider::setBackdrop): their repaints while a track plays leave the widgets behind
    // them alone.
    void setBackdrop(QWidget *ancestor);

    // The position the slider and the elapsed time show, in seconds.
    double displayedPosition() const;
    // Upper end of the slider's range in seconds: the track's length, never below 0.01.
    double rangeEnd() const;

    static constexpr int unitsPerSecond = 1000;

private:
    void startInteraction();
    void editValue(int units);
    void endInteraction();

    PlayerManager &m_player;
    SliderDragState &m_drag;
    ProgressSlider *m_slider;
    TimeLabel *m_elapsed;
    TimeLabel *m_total;
    VolumeRow *m_volumeRow;
};
