#pragma once

#include <QWidget>

class PlayerManager;
class PlaylistButtons;
class QLabel;
class QSlider;
class SymbolLabel;

// The symbol for a volume: none at 0, then one, two or three waves for [0, 0.34), [0.34, 0.67)
// and 0.67 up.
QString volumeSymbol(double volume);
// The volume as a whole percentage, the fraction dropped: "28 %" for 0.29.
QString volumePercentText(double volume);

// The row under the position slider: the playlist's buttons on the left, the volume as symbol,
// slider and percentage on the right.
class VolumeRow final : public QWidget
{
    Q_OBJECT

public:
    VolumeRow(PlayerManager &player, QWidget *parent = nullptr);

    void refresh();

    static constexpr int sliderSteps = 1000;

private:
    PlayerManager &m_player;
    PlaylistButtons *m_buttons;
    SymbolLabel *m_symbol;
    QSlider *m_slider;
    QLabel *m_percent;
    bool m_refreshing = false;
};
