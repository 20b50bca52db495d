#pragma once

#include <QImage>
#include <QWidget>

class PlayerManager;
class ProgressSection;
class TrackInformation;
class TransportActions;
class TransportControls;
struct SliderDragState;

// The now-playing panel: track information, transport controls and the progress section, with the
// cover tile's soft shadow drawn behind it.
class PlayerSection final : public QWidget
{
    Q_OBJECT

public:
    PlayerSection(PlayerManager &player, TransportActions &transport, SliderDragState &drag,
                  QWidget *parent = nullptr);

    void refresh();
    ProgressSection *progressSection() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect shadowRect() const;

    TrackInformation *m_trackInformation;
    TransportControls *m_transport;
    ProgressSection *m_progress;
    QImage m_shadow;
};
