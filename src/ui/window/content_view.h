#pragma once

#include "ui/controls/progress_section.h"
#include "ui/window/import_flow.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

#include <memory>
#include <optional>

class EngineObserver;
class PlayerManager;
class PlayerSection;
class PlaylistSection;
class TransportActions;

// The window's content: the background, the now-playing panel, a divider and the playlist panel.
// Its refresh drives the window's import flow (ImportFlow: the open panel and the import alert),
// reached through it.
//
// The views keep no copy of engine state: every announcement of the engine schedules one refresh
// on the next turn of the event loop, which re-reads the engine and touches only what changed.
class ContentView final : public QWidget
{
    Q_OBJECT

public:
    // The transport row shows and triggers `transport`, which the window's menus share.
    ContentView(PlayerManager &player, TransportActions &transport, QWidget *parent = nullptr);
    ~ContentView() override;

    ImportFlow *importFlow() const { return m_import.get(); }
    void handleImportResult(const ImportFlow::Result &result) { m_import->handleResult(result); }
    const std::optional<QString> &importerError() const { return m_import->error(); }
    QFileDialog *fileImporter() const { return m_import->fileImporter(); }
    QMessageBox *importAlert() const { return m_import->alert(); }

    const SliderDragState &dragState() const { return m_drag; }
    PlayerSection *playerSection() const { return m_playerSection; }
    PlaylistSection *playlistSection() const { return m_playlistSection; }

Q_SIGNALS:
    // After every whole refresh, for the window around it and for tests; a turn that moved only
    // the position refreshes the progress row alone and says positionRefreshed() instead.
    void refreshed();
    void positionRefreshed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    SliderDragState m_drag;
    EngineObserver *m_observer;
    PlayerSection *m_playerSection;
    QWidget *m_divider;
    PlaylistSection *m_playlistSection;
    // Its panel and alert go with the view, before the window they are shown over.
    std::unique_ptr<ImportFlow> m_import;
};
