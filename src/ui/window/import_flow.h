#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class PlayerManager;
class QFileDialog;
class QMessageBox;
class QWidget;

// The window's import flow: the open panel follows the engine's showFileImporter flag both ways, the
// chosen files go to addFiles in one call (playlists read for the files they list), and a failed
// import is shown in an alert until it is dismissed. It keeps no engine state of its own: the
// window's refresh calls sync(), which opens or closes what the engine and the last error ask for.
class ImportFlow final : public QObject
{
    Q_OBJECT

public:
    // What the open panel returns: the chosen files, or why it failed.
    struct Result
    {
        QList<QUrl> urls;
        std::optional<QString> error;
    };

    // The panel and the alert are window-modal over the window `host` is in at the time they open.
    // `requestRefresh` asks for the window's next refresh, which calls sync() again: after an error
    // came in, and after the alert was dismissed.
    ImportFlow(PlayerManager &player, QWidget *host, std::function<void()> requestRefresh);
    ~ImportFlow() override;

    void handleResult(const Result &result);
    // Opens or closes the open panel as the engine's flag says, and shows an error not yet shown.
    void sync();

    const std::optional<QString> &error() const { return m_error; }
    QFileDialog *fileImporter() const { return m_importer; }
    QMessageBox *alert() const { return m_alert; }

    // Where the open panel starts the first time: the user's music folder, else home. Afterwards it
    // starts in the folder the last files were chosen from.
    static QString musicFolder();
    QString lastImportFolder() const { return m_lastImportFolder; }

    // The name filter of the open panel: every file type the desktop knows as audio.
    static QString audioFileFilter();

private:
    void syncImporter();
    void syncAlert();

    PlayerManager &m_player;
    QWidget *m_host;
    std::function<void()> m_requestRefresh;
    std::optional<QString> m_error;
    QPointer<QFileDialog> m_importer;
    QPointer<QMessageBox> m_alert;
    QString m_lastImportFolder;
};
