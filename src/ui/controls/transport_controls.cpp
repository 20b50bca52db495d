#include "transport_controls.h"

#include "control_button.h"
#include "player_manager.h"

#include <QHBoxLayout>

TransportControls::TransportControls(PlayerManager &player, QWidget *parent)
    : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("transportControls"));
    m_shuffle = controlButton(QStringLiteral("shuffle"), tr("Reproducción aleatoria"), 16,
                              [this] { m_player.setIsShuffling(!m_player.isShuffling()); });
    m_shuffle->setObjectName(QStringLiteral("shuffleButton"));
    m_previous = controlButton(QStringLiteral("backward.end.fill"), tr("Canción anterior"), 23,
                               [this] { m_player.previous(); });
    m_previous->setObjectName(QStringLiteral("previousButton"));
    m_playPause = new PlayPauseButton(this);
    m_playPause->setObjectName(QStringLiteral("playPauseButton"));
    connect(m_playPause, &QAbstractButton::clicked, this, [this] { m_player.togglePlayback(); });
    m_next = controlButton(QStringLiteral("forward.end.fill"), tr("Canción siguiente"), 23,
                           [this] { m_player.next(); });
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_repeat = controlButton(QStringLiteral("repeat"), tr("Repetir canción"), 16,
                             [this] { m_player.setIsRepeating(!m_player.isRepeating()); });
    m_repeat->setObjectName(QStringLiteral("repeatButton"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    row->addWidget(m_shuffle);
    row->addStretch(1);
    row->addWidget(m_previous);
    row->addWidget(m_playPause);
    row->addWidget(m_next);
    row->addStretch(1);
    row->addWidget(m_repeat);
    refresh();
}

ControlButton *TransportControls::controlButton(const QString &symbol, const QString &help, int size,
                                                std::function<void()> action)
{
    auto *button = new ControlButton(symbol, size, this);
    button->setToolTip(help);
    button->setAccessibleName(help); // what screen readers say: the face is only a symbol
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    return button;
}

void TransportControls::refresh()
{
    const bool enabled = !m_player.playlist().isEmpty();
    for (QAbstractButton *button :
         {static_cast<QAbstractButton *>(m_shuffle), static_cast<QAbstractButton *>(m_previous),
          static_cast<QAbstractButton *>(m_playPause), static_cast<QAbstractButton *>(m_next),
          static_cast<QAbstractButton *>(m_repeat)}) {
        if (button->isEnabled() != enabled)
            button->setEnabled(enabled);
    }
    m_shuffle->setActive(m_player.isShuffling());
    m_repeat->setActive(m_player.isRepeating());
    const bool playing = m_player.isPlaying();
    m_playPause->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    const QString tip = playing ? tr("Pausar") : tr("Reproducir");
    if (m_playPause->toolTip() != tip) {
        m_playPause->setToolTip(tip);
        m_playPause->setAccessibleName(tip);
    }
}
