/*
 * Lays out five buttons and ties each to a shared QAction, which a click triggers. The play/pause
 * symbol follows that action's changed signal, while the enabled state follows the playlist and
 * moves only when refresh() is called. The constructor runs both updates once, so the row starts
 * out in step with the engine.
 */
#include "ui/controls/transport_controls.h"

#include "engine/player_manager.h"
#include "ui/controls/control_button.h"
#include "ui/controls/transport_actions.h"

#include <QAction>
#include <QHBoxLayout>

// Both references are kept, not copied: the player and the actions must outlive the use of the
// row.
TransportControls::TransportControls(PlayerManager &player, TransportActions &actions, QWidget *parent)
    : QWidget(parent), m_player(player), m_actions(actions)
{
    setObjectName(QStringLiteral("transportControls"));
    m_shuffle = controlButton(QStringLiteral("shuffle"), 16, actions.shuffle());
    m_shuffle->setObjectName(QStringLiteral("shuffleButton"));
    m_previous = controlButton(QStringLiteral("backward.end.fill"), 23, actions.previous());
    m_previous->setObjectName(QStringLiteral("previousButton"));
    m_playPause = new PlayPauseButton(this);
    m_playPause->setObjectName(QStringLiteral("playPauseButton"));
    m_playPause->setAction(actions.playPause());
    // The signal comes for other changes of the action too, which is harmless: the slot just reads
    // pauses(), stored before the label changes.
    connect(actions.playPause(), &QAction::changed, this, &TransportControls::showPlayPauseSymbol);
    m_next = controlButton(QStringLiteral("forward.end.fill"), 23, actions.next());
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_repeat = controlButton(QStringLiteral("repeat"), 16, actions.repeat());
    m_repeat->setObjectName(QStringLiteral("repeatButton"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    row->addWidget(m_shuffle);
    // Equal stretches on both sides keep the middle three buttons centred between shuffle and
    // repeat.
    row->addStretch(1);
    row->addWidget(m_previous);
    row->addWidget(m_playPause);
    row->addWidget(m_next);
    row->addStretch(1);
    row->addWidget(m_repeat);
    // The signal reports later changes only, and the engine may be playing already.
    showPlayPauseSymbol();
    refresh();
}

ControlButton *TransportControls::controlButton(const QString &symbol, int size, QAction *action)
{
    auto *button = new ControlButton(symbol, size, this);
    button->setAction(action);
    return button;
}

void TransportControls::showPlayPauseSymbol()
{
    m_playPause->setSymbol(m_actions.pauses() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
}

void TransportControls::refresh()
{
    // The menus offer the commands with an empty playlist too; the row shows them faded and
    // disabled then.
    const bool enabled = !m_player.playlist().isEmpty();
    // The casts give the list one element type; the two button classes would not deduce one.
    for (QAbstractButton *button :
         {static_cast<QAbstractButton *>(m_shuffle), static_cast<QAbstractButton *>(m_previous),
          static_cast<QAbstractButton *>(m_playPause), static_cast<QAbstractButton *>(m_next),
          static_cast<QAbstractButton *>(m_repeat)}) {
        if (button->isEnabled() != enabled)
            button->setEnabled(enabled);
    }
}
