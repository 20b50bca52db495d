#include "ui/controls/transport_actions.h"

#include "engine/engine_observer.h"
#include "engine/player_manager.h"

#include <QAction>

namespace {

// The tooltip is the label: the buttons show it, and screen readers say it for their symbols.
void setLabel(QAction *action, const QString &label)
{
    action->setToolTip(label);
    action->setText(label);
}

} // namespace

TransportActions::TransportActions(PlayerManager &player, QObject *parent) : QObject(parent), m_player(player)
{
    m_playPause = command(tr("Reproducir"));
    // Space is play/pause wherever the focus is in the window; only a text field keeps it.
    m_playPause->setShortcut(QKeySequence(Qt::Key_Space));
    connect(m_playPause, &QAction::triggered, this, [this] { m_player.togglePlayback(); });

    m_previous = command(tr("Canción anterior"));
    m_previous->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    connect(m_previous, &QAction::triggered, this, [this] { m_player.previous(); });

    m_next = command(tr("Canción siguiente"));
    m_next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    connect(m_next, &QAction::triggered, this, [this] { m_player.next(); });

    // A trigger flips the engine's flag, not the checked state: that may still show a value the
    // engine has since left (the bus changed it this turn), and the flag must flip from the value
    // the engine holds.
    m_shuffle = command(tr("Reproducción aleatoria"));
    m_shuffle->setCheckable(true);
    connect(m_shuffle, &QAction::triggered, this, [this] {
        m_player.setIsShuffling(!m_player.isShuffling());
        m_shuffle->setChecked(m_player.isShuffling());
    });

    m_repeat = command(tr("Repetir canción"));
    m_repeat->setCheckable(true);
    connect(m_repeat, &QAction::triggered, this, [this] {
        m_player.setIsRepeating(!m_player.isRepeating());
        m_repeat->setChecked(m_player.isRepeating());
    });

    // None of the actions shows the position: the ticks of playback leave them alone.
    m_observer = new EngineObserver(
        player, [this] { refresh(); }, nullptr, this);
    refresh();
}

QAction *TransportActions::command(const QString &label)
{
    auto *action = new QAction(this);
    setLabel(action, label);
    return action;
}

void TransportActions::refresh()
{
    // Only what changed is set: the menu bar shares these actions, and every change of one makes
    // the menus and the buttons look at it again.
    if (m_pauses != m_player.isPlaying()) {
        // Stored before the label changes, so a view reading it on that change sees the new state.
        m_pauses = m_player.isPlaying();
        setLabel(m_playPause, m_pauses ? tr("Pausar") : tr("Reproducir"));
    }
    if (m_shuffle->isChecked() != m_player.isShuffling())
        m_shuffle->setChecked(m_player.isShuffling());
    if (m_repeat->isChecked() != m_player.isRepeating())
        m_repeat->setChecked(m_player.isRepeating());
}
