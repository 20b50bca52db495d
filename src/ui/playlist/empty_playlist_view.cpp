#include "empty_playlist_view.h"

#include "player_manager.h"
#include "style.h"
#include "symbol_label.h"
#include "tones.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyPlaylistView::EmptyPlaylistView(PlayerManager &player, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyPlaylistView"));
    auto *symbol = new SymbolLabel(QStringLiteral("music.note.list"), 42, this);
    symbol->setObjectName(QStringLiteral("emptyPlaylistSymbol"));
    auto *headline = new QLabel(tr("La playlist está vacía"), this);
    headline->setObjectName(QStringLiteral("emptyPlaylistHeadline"));
    headline->setFont(Style::font(13, QFont::Bold));
    headline->setAlignment(Qt::AlignHCenter);
    Tones::set(headline, Tones::Primary);
    auto *hint = new QLabel(tr("Añade archivos MP3, M4A, AAC, WAV u otros formatos compatibles."), this);
    hint->setObjectName(QStringLiteral("emptyPlaylistHint"));
    hint->setFont(Style::font(13, QFont::Normal));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    Tones::set(hint, Tones::Secondary);
    auto *choose = new QPushButton(tr("Seleccionar música…"), this);
    choose->setObjectName(QStringLiteral("selectMusicButton"));
    choose->setAutoDefault(true);
    choose->setDefault(true);
    choose->setFocusPolicy(Qt::TabFocus);
    choose->setCursor(Qt::PointingHandCursor);
    // The prominent look: filled with the accent colour.
    choose->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 6px; padding: 5px 14px; font-size: 13px; }"
        "QPushButton:pressed { background: palette(dark); }"
        "QPushButton:focus { outline: none; border: 2px solid palette(highlighted-text); }"));
    connect(choose, &QPushButton::clicked, this, [&player] { player.setShowFileImporter(true); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(14);
    column->addStretch(1);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(headline);
    column->addWidget(hint);
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
}
