#pragma once

#include "progress_section.h"

#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class EngineObserver;
class PlayerManager;
class PlayerSection;
class PlaylistSection;
class TransportActions;

// The window's content: the background, the now-playing panel, a divider and the playlist panel.
// It also runs the import flow: the open panel follows the engine's showFileImporter flag both
// ways, the chosen files go to addFiles in one call, and a failed import is shown in an alert.
//
// The views keep no copy of engine state: every announcement of the engine schedules one refresh
// on the next turn of the event loop, which re-reads the engine and touches only what changed.
class ContentView final : public QWidget
{
    Q_OBJECT

public:
    // What the open panel returns: the chosen files, or why it failed.
    struct ImportResult
    {
        QList<QUrl> urls;
        std::optional<QString> error;
    };

    // The transport row shows and triggers `transport`, which the window's menus share.
    ContentView(PlayerManager &player, TransportActions &transport, QWidget *parent = nullptr);
    ~ContentView() override;

    void handleImportResult(const ImportResult &result);

    const std::optional<QString> &importerError() const { return m_importerError; }
    const SliderDragState &dragState() const { return m_drag; }
    QFileDialog *fileImporter() const { return m_importer; }
    QMessageBox *importAlert() const { return m_alert; }
    PlayerSection *playerSection() const { return m_playerSection; }
    PlaylistSection *playlistSection() const { return m_playlistSection; }

    // Where the open panel starts the first time: the user's music folder, else home. Afterwards it
    // starts in the folder the last files were chosen from.
    static QString musicFolder();
    QString lastImportFolder() const { return m_lastImportFolder; }

    // The name filter of the open panel: every file type the desktop knows as audio.
    static QString audioFileFilter();

Q_SIGNALS:
    // After every refresh, for the window around it and for tests.
    void refreshed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void syncImporter();
    void syncAlert();

    PlayerManager &m_player;
    std::optional<QString> m_importerError;
    SliderDragState m_drag;
    EngineObserver *m_observer;
    PlayerSection *m_playerSection;
    QWidget *m_divider;
    PlaylistSection *m_playlistSection;
    QPointer<QFileDialog> m_importer;
    QPointer<QMessageBox> m_alert;
    QString m_lastImportFolder;
};
