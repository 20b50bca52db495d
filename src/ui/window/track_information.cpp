/*
 * Lays out the cover tile beside the text column and fills both from the engine's current track.
 * The constructor builds the widgets and ends with a first refresh; later refreshes read the
 * engine again and hand each widget its value. No track data is kept here, so what is shown is as
 * recent as the last refresh.
 */
#include "ui/window/track_information.h"

#include "engine/player_manager.h"
#include "ui/icons/symbol_label.h"
#include "ui/style.h"
#include "ui/tones.h"
#include "ui/window/artwork_view.h"
#include "ui/window/eliding_label.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QString trackPositionText(std::optional<qsizetype> currentIndex, qsizetype playlistCount)
{
    if (!currentIndex || playlistCount == 0)
        return QCoreApplication::translate("TrackInformation", "Sin canciones");
    // The index counts from zero: index 0 in a playlist of 5 reads "Canción 1 de 5".
    return QCoreApplication::translate("TrackInformation", "Canción %1 de %2")
        .arg(QString::number(*currentIndex + 1), QString::number(playlistCount));
}

TrackInformation::TrackInformation(PlayerManager &player, QWidget *parent) : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("trackInformation"));
    m_artwork = new ArtworkView(this);

    m_title = new ElidingLabel(2, this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setFont(Style::font(28, QFont::Bold));
    // Selectable text also turns on the label's own copy menu, which the artist and album labels
    // leave to QLabel.
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Tones::set(m_title, Tones::Primary);
    m_artist = new ElidingLabel(1, this);
    m_artist->setObjectName(QStringLiteral("artistLabel"));
    m_artist->setFont(Style::font(18, QFont::Medium));
    Tones::set(m_artist, Tones::Secondary);
    m_album = new ElidingLabel(1, this);
    m_album->setObjectName(QStringLiteral("albumLabel"));
    m_album->setFont(Style::font(14, QFont::Normal));
    Tones::set(m_album, Tones::Tertiary);

    auto *note = new SymbolLabel(QStringLiteral("music.note"), 13, this);
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("trackPositionLabel"));
    m_position->setFont(Style::font(13, QFont::Medium));
    Tones::set(m_position, Tones::Secondary);
    auto *positionRow = new QHBoxLayout;
    positionRow->setContentsMargins(0, 0, 0, 0);
    positionRow->setSpacing(9);
    positionRow->addWidget(note, 0, Qt::AlignVCenter);
    positionRow->addWidget(m_position, 1, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    column->addWidget(m_title);
    column->addWidget(m_artist);
    column->addWidget(m_album);
    // Takes the spare height, keeping the position row at the bottom of the column.
    column->addStretch(1);
    column->addLayout(positionRow);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(25);
    row->addWidget(m_artwork, 0, Qt::AlignCenter);
    // The column gets all the width the tile leaves; the eliding labels ignore their text's width,
    // so a long title is cut instead of widening the panel.
    row->addLayout(column, 1);
    setMinimumHeight(ArtworkView::side);
    // Must come last: it writes to every label and to the tile.
    refresh();
}

void TrackInformation::refresh()
{
    const std::optional<Track> &track = m_player.currentTrack();
    // The three texts fall back together, exactly when nothing is loaded.
    m_title->setFullText(track ? track->title() : tr("Sin reproducción"));
    // A loaded track without an artist shows an empty line, not this fallback, which depends only
    // on whether there is a track.
    m_artist->setFullText(track ? track->artist() : tr("Añade música para comenzar"));
    m_album->setFullText(track ? track->album() : tr("La playlist está vacía"));
    const QString position = trackPositionText(m_player.currentIndex(), m_player.playlist().size());
    if (m_position->text() != position)
        m_position->setText(position);
    // Without a track the tile gets a null id, no artwork and an empty URL.
    m_artwork->show(track ? track->id() : QUuid(), track ? track->artwork() : nullptr,
                    track ? track->url() : QUrl());
}
