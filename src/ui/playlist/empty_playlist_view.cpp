/*
 * Fills the panel with a symbol, a headline, a hint and one button, held in the middle by equal
 * stretches above and below. A click on the button only asks the player to show its file importer;
 * no dialog is opened and no track added here. The button takes its colours from the palette
 * through a style sheet, which is written once during construction and again on each palette
 * change.
 */
#include "ui/playlist/empty_playlist_view.h"

#include "engine/player_manager.h"
#include "ui/icons/symbol_label.h"
#include "ui/style.h"
#include "ui/tones.h"

#include <QEvent>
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
    // applyAccent() writes to m_choose, so the member has to be set before that call.
    m_choose = choose;
    applyAccent();
    // The lambda keeps a reference to the player, which must outlive this widget; with `this` as
    // context the connection ends when the widget does.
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

void EmptyPlaylistView::applyAccent()
{
    // The prominent look: filled with the accent colour. A style sheet reads the palette only when
    // it is set, so the colours are written out and set again whenever the palette changes.
    const QPalette &pal = palette();
    const QString accent = Style::accent(pal).name(QColor::HexArgb);
    // The Active group is named outright, so the text keeps one colour whether or not the window
    // is in front.
    const QString text = pal.color(QPalette::Active, QPalette::HighlightedText).name(QColor::HexArgb);
    // darker(120) divides the colour's HSV value by 1.2: a value of 240 becomes 200.
    const QString pressed = Style::accent(pal).darker(120).name(QColor::HexArgb);
    m_choose->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                       " padding: 5px 14px; font-size: 13px; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { outline: none; border: 2px solid %2; }")
            .arg(accent, text, pressed));
}

void EmptyPlaylistView::changeEvent(QEvent *event)
{
    // The sheet is set on the button and not on this widget, so rewriting it does not bring
    // another palette change back here.
    if (event->type() == QEvent::PaletteChange)
        applyAccent();
    QWidget::changeEvent(event);
}
