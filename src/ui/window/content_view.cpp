#include "ui/window/content_view.h"

#include "engine/engine_observer.h"
#include "ui/controls/progress_section.h"
#include "ui/divider.h"
#include "ui/playlist/playlist_section.h"
#include "ui/style.h"
#include "ui/tones.h"
#include "ui/window/playback_announcements.h"
#include "ui/window/player_section.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

ContentView::ContentView(PlayerManager &player, TransportActions &transport, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("contentView"));
    // Takes the focus when the background is clicked, so no control looks focused until the
    // keyboard moves there.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(tr("Reproductor"));
    m_playerSection = new PlayerSection(player, transport, m_drag, this);
    // The ticks of playback write only the position and the length: the progress row alone
    // follows them, not both panels and the import flow.
    m_observer = new EngineObserver(
        player, [this] { refresh(); },
        [this] {
            m_playerSection->progressSection()->refreshPosition();
            Q_EMIT positionRefreshed();
        },
        this);
    m_divider = new Divider(0.55, this);
    m_divider->setObjectName(QStringLiteral("divider"));
    m_playlistSection = new PlaylistSection(player, this);
    m_import = std::make_unique<ImportFlow>(player, this, [this] { m_observer->schedule(); });
    new PlaybackAnnouncements(player, this);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_playerSection);
    stack->addWidget(m_divider);
    stack->addWidget(m_playlistSection, 1);
    // The position slider and the times repaint on every tick of playback: drawing this backdrop
    // under themselves, they leave the widgets behind them out of those repaints.
    m_playerSection->progressSection()->setBackdrop(this);
    Tones::applyAll(this);
    refresh();
}

ContentView::~ContentView() = default;

void ContentView::refresh()
{
    m_playerSection->refresh();
    m_playlistSection->refresh();
    m_import->sync();
    Q_EMIT refreshed();
}

void ContentView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Style::paintBackdrop(painter, event->rect(), rect(), palette());
}

void ContentView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        Tones::applyAll(this);
        update();
    }
    QWidget::changeEvent(event);
}
