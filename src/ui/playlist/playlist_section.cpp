/*
 * Lays out a header above a stack whose page is either the track list or the invitation to add
 * music. refresh() is the one place that brings texts, page and current track in line with the
 * player, and it writes only what differs, so it can be called often. The pages are built on
 * demand by view() and invitation(), which add themselves to the stack and keep what they built
 * for later calls. Edits to the playlist only mark the total as unknown; the next refresh() with
 * tracks sums it again.
 */
#include "ui/playlist/playlist_section.h"

#include "engine/player_manager.h"
#include "ui/divider.h"
#include "ui/playlist/empty_playlist_view.h"
#include "ui/playlist/playlist_model.h"
#include "ui/playlist/playlist_view.h"
#include "ui/style.h"
#include "ui/tones.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

QString playlistSubtitle(qsizetype count)
{
    if (count == 0)
        return QCoreApplication::translate("PlaylistSection", "Sin canciones");
    // The source text has only the plural; a singular for 1 comes from the plural forms of a
    // loaded translation.
    return QCoreApplication::translate("PlaylistSection", "%n canciones", nullptr, int(count));
}

PlaylistSection::PlaylistSection(PlayerManager &player, QWidget *parent) : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("playlistSection"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *title = new QLabel(tr("Playlist"), this);
    title->setObjectName(QStringLiteral("playlistTitle"));
    title->setFont(Style::font(20, QFont::Bold));
    Tones::set(title, Tones::Primary);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("playlistSubtitle"));
    m_subtitle->setFont(Style::font(12, QFont::Normal));
    Tones::set(m_subtitle, Tones::Secondary);
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("playlistTotalTime"));
    m_total->setFont(Style::font(12, QFont::Normal, true));
    Tones::set(m_total, Tones::Secondary);

    auto *titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(3);
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 17, 24, 17);
    header->addLayout(titles);
    header->addStretch(1);
    header->addWidget(m_total, 0, Qt::AlignVCenter);

    // The running time changes only with the playlist: summed again after an edit, not on every
    // progress tick.
    for (auto signal : {&PlayerManager::playlistRowsInserted, &PlayerManager::playlistRowsRemoved,
                        &PlayerManager::playlistReset})
        connect(&player, signal, this, [this] { m_totalKnown = false; });
    m_content = new QStackedWidget(this);
    m_content->setMinimumHeight(0);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    auto *divider = new Divider(0.45, this);
    divider->setObjectName(QStringLiteral("playlistDivider"));
    column->addWidget(divider);
    column->addWidget(m_content, 1);
    // Comes last because refresh() uses both labels and the stack; it also builds the first page.
    refresh();
}

PlaylistModel *PlaylistSection::model()
{
    if (!m_model)
        m_model = new PlaylistModel(m_player, this);
    return m_model;
}

PlaylistView *PlaylistSection::view()
{
    if (!m_view) {
        // Going through model() means that m_model is set whenever m_view is, which refresh()
        // relies on.
        m_view = new PlaylistView(m_player, model(), this);
        m_view->setMinimumHeight(0);
        // Hidden behind what shows now, if anything does, until refresh() brings it forward.
        m_content->addWidget(m_view);
    }
    return m_view;
}

EmptyPlaylistView *PlaylistSection::emptyView()
{
    // The view is built together with its scroller, so both members are set after this call, or
    // were already.
    invitation();
    return m_empty;
}

QScrollArea *PlaylistSection::invitation()
{
    if (!m_emptyScroller) {
        m_empty = new EmptyPlaylistView(m_player, this);
        // Where the window is low, the invitation scrolls like the list does, rather than push the
        // now-playing panel together.
        m_emptyScroller = new QScrollArea(this);
        m_emptyScroller->setObjectName(QStringLiteral("emptyPlaylistScroller"));
        m_emptyScroller->setFrameShape(QFrame::NoFrame);
        // The invitation grows with the viewport, which lets its stretches centre it; scrolling
        // starts only once the viewport is lower than the invitation's minimum height.
        m_emptyScroller->setWidgetResizable(true);
        m_emptyScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_emptyScroller->setAutoFillBackground(false);
        m_emptyScroller->viewport()->setAutoFillBackground(false);
        // Ownership passes to the scroller here: setWidget() takes m_empty away from the section,
        // its first parent.
        m_emptyScroller->setWidget(m_empty);
        m_emptyScroller->setMinimumHeight(0);
        m_content->addWidget(m_emptyScroller);
    }
    return m_emptyScroller;
}

void PlaylistSection::refresh()
{
    const QList<Track> &playlist = m_player.playlist();
    const QString subtitle = playlistSubtitle(playlist.size());
    if (m_subtitle->text() != subtitle)
        m_subtitle->setText(subtitle);
    const bool empty = playlist.isEmpty();
    // An empty playlist skips the sum and leaves the old text in place, since the label is hidden
    // below. The flag then stays false, so the next tracks are summed.
    if (!empty && !m_totalKnown) {
        double total = 0;
        for (const Track &track : playlist)
            total += track.duration();
        // Formatted once from the full sum, so fractions of a second are not lost track by track:
        // two tracks of 61.6 count as 123.2.
        const QString text = PlayerManager::formattedTime(total);
        if (m_total->text() != text)
            m_total->setText(text);
        m_totalKnown = true;
    }
    // isVisibleTo() tells whether the label would show along with this panel, so it is right even
    // before the window is shown, when isVisible() would be false. Being equal to `empty` means
    // that the label is in the wrong state.
    if (m_total->isVisibleTo(this) == empty)
        m_total->setVisible(!empty);
    // Only the chosen branch runs, so the other page is not built. The cast gives both branches a
    // common type.
    QWidget *content = empty ? static_cast<QWidget *>(invitation()) : view();
    if (m_content->currentWidget() != content)
        m_content->setCurrentWidget(content);
    // This tests for a list that was built, not one that shows: behind the invitation it still
    // follows the player, so a track that is no longer current loses its mark there too.
    if (m_view) {
        m_model->refreshCurrent();
        m_view->followCurrentTrack();
    }
}

void PlaylistSection::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only the exposed part is filled, with the primary colour at 1.8 percent opacity.
    painter.fillRect(event->rect(), Style::withOpacity(Style::primary(palette()), 0.018));
}
