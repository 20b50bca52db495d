/*
 * Builds the add button and the options menu and passes their use straight to the player: one asks
 * it to show the file importer, the other to clear the playlist. What depends on outside state is
 * set in two places, the icons by applyIcons at each palette change and the menu entry by refresh,
 * which the owner calls because nothing here listens to the playlist.
 */
#include "ui/controls/playlist_buttons.h"

#include "engine/player_manager.h"
#include "ui/icons/symbols.h"
#include "ui/style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

QString optionsSheet()
{
    // Hides the arrow Qt draws on a button that has a menu. Kept in one function because the
    // constructor and changeEvent must set the same sheet.
    return QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }");
}

// The "⋯" button: Return and Enter open its menu, as they press every other focused control
// (Space stays the window's play/pause).
class MenuButton final : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
        if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            // Does not return until the menu is closed, so a chosen entry has already run by then.
            showMenu();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

} // namespace

PlaylistButtons::PlaylistButtons(PlayerManager &player, QWidget *parent) : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("playlistButtons"));

    m_add = new QPushButton(tr("Añadir música"), this);
    m_add->setObjectName(QStringLiteral("addMusicButton"));
    m_add->setToolTip(tr("Añadir archivos de audio"));
    m_add->setAccessibleDescription(m_add->toolTip());
    m_add->setAutoDefault(true); // Return presses it when it has the focus
    m_add->setFocusPolicy(Qt::TabFocus);
    connect(m_add, &QPushButton::clicked, this, [this] { m_player.setShowFileImporter(true); });

    m_options = new MenuButton(this);
    m_options->setObjectName(QStringLiteral("optionsMenuButton"));
    m_options->setToolTip(tr("Más opciones"));
    // The button has only an icon, so its tooltip serves as the name; the add button has its text
    // for that and gives its tooltip as the description.
    m_options->setAccessibleName(m_options->toolTip());
    m_options->setAutoRaise(true);
    // The menu opens on the press itself, as the button has no action of its own.
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setFocusPolicy(Qt::TabFocus);
    m_options->setStyleSheet(optionsSheet());
    m_options->setMinimumWidth(20);
    // Made a child of the button because setMenu does not take ownership.
    auto *menu = new QMenu(m_options);
    menu->setObjectName(QStringLiteral("optionsMenu"));
    m_clear = menu->addAction(tr("Eliminar todas las canciones"));
    m_clear->setObjectName(QStringLiteral("clearPlaylistAction"));
    connect(m_clear, &QAction::triggered, this, [this] { m_player.clearPlaylist(); });
    m_options->setMenu(menu);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_add);
    row->addWidget(m_options);
    // Both calls use the buttons and the menu entry, so they come after all of these exist.
    applyIcons();
    refresh();
}

void PlaylistButtons::applyIcons()
{
    // The colour is fixed when the icon is made, so a new palette needs new icons.
    m_add->setIcon(Symbols::icon(QStringLiteral("plus"), Style::primary(palette())));
    m_options->setIcon(Symbols::icon(QStringLiteral("ellipsis"), Style::primary(palette())));
}

void PlaylistButtons::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        applyIcons();
        // A styled widget keeps the palette it had when its style sheet was set: set it again, or
        // the button's hover stays light in the dark palette.
        m_options->setStyleSheet(optionsSheet());
    }
    QWidget::changeEvent(event);
}

void PlaylistButtons::refresh()
{
    // An empty playlist disables the entry; one track is enough to enable it.
    const bool canClear = !m_player.playlist().isEmpty();
    if (m_clear->isEnabled() != canClear)
        m_clear->setEnabled(canClear);
}
