#pragma once

#include <QWidget>

class PlayerManager;
class QAction;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class SymbolLabel;

// The symbol for a volume: none at 0, then one, two or three waves for [0, 0.34), [0.34, 0.67)
// and 0.67 up.
QString volumeSymbol(double volume);
// The volume as a whole percentage, the fraction dropped: "28 %" for 0.29.
QString volumePercentText(double volume);

// "Añadir música", the options menu, and the volume as symbol, slider and percentage.
class VolumeRow final : public QWidget
{
    Q_OBJECT

public:
    VolumeRow(PlayerManager &player, QWidget *parent = nullptr);

    void refresh();

    static constexpr int sliderSteps = 1000;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyIcons();

    PlayerManager &m_player;
    QPushButton *m_add;
    QToolButton *m_options;
    QAction *m_clear;
    SymbolLabel *m_symbol;
    QSlider *m_slider;
    QLabel *m_percent;
    bool m_refreshing = false;
};
