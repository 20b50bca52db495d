#include "ui/window/import_flow.h"

#include "engine/import_queue.h"
#include "engine/player_manager.h"
#include "model/audio_types.h"
#include "model/file_intake.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// The open panel. Qt's own panel keeps a folder marked, out of sight, when its path was typed into
// the name field to go there, or when the field's list of quoted names was misread (a name holding
// a double quote): Abrir then takes the choice for a folder to open, goes there and empties the
// field, and the files the user marked never come through. Only what the panel shows counts here.
class ImportDialog final : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // The files chosen, once the panel was accepted.
    QList<QUrl> chosenUrls() const { return m_chosen; }

    void accept() override
    {
        const QString here = QDir::cleanPath(directory().absolutePath());
        QList<QUrl> chosen;
        bool onlyFiles = true;
        for (const QString &path : selectedFiles()) {
            const QFileInfo info(path);
            if (QDir::cleanPath(info.absolutePath()) != here)
                continue; // marked out of sight
            onlyFiles = onlyFiles && info.isFile();
            chosen.append(QUrl::fromLocalFile(info.absoluteFilePath()));
        }
        if (chosen.isEmpty() || !onlyFiles) {
            // A folder to open, a typed name, or nothing: the panel's own handling.
            QFileDialog::accept();
            return;
        }
        m_chosen = chosen;
        QDialog::accept();
    }

    // Qt's own handling accepts from inside its accept(), and the panel's finished signal goes out
    // from here: what it accepted (a typed path to a file in another folder) is taken before that.
    void done(int result) override
    {
        if (result == QDialog::Accepted && m_chosen.isEmpty())
            m_chosen = selectedUrls();
        QFileDialog::done(result);
    }

private:
    QList<QUrl> m_chosen;
};

} // namespace

ImportFlow::ImportFlow(PlayerManager &player, QWidget *host, std::function<void()> requestRefresh)
    : m_player(player), m_host(host), m_requestRefresh(std::move(requestRefresh))
{
}

ImportFlow::~ImportFlow()
{
    delete m_importer;
    delete m_alert;
}

QString ImportFlow::audioFileFilter()
{
    return tr("Archivos de audio") + QStringLiteral(" (") +
           AudioTypes::filePatterns().join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString ImportFlow::musicFolder()
{
    // The user's music folder (XDG_MUSIC_DIR) where there is one, else the home folder.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return !music.isEmpty() && QDir(music).exists() ? music : QDir::homePath();
}

void ImportFlow::handleResult(const Result &result)
{
    if (result.error) {
        m_error = *result.error;
        m_requestRefresh();
        return;
    }
    // Read off the main thread, in turn with every other way in: the files chosen are sorted by
    // name among themselves, playlists give the files they list in their order, and the list
    // grows as they are read. What could not be added is said in the alert.
    QList<ImportQueue::Item> items;
    items.reserve(result.urls.size());
    for (const QUrl &url : result.urls)
        items.append({url, url.isLocalFile() ? url.toLocalFile() : url.toString()});
    m_player.imports().enqueue({std::move(items), false,
                                [flow = QPointer<ImportFlow>(this)](const QStringList &problems, qsizetype) {
                                    if (!flow || problems.isEmpty())
                                        return;
                                    flow->m_error = FileIntake::alertText(problems);
                                    flow->m_requestRefresh();
                                }});
}

void ImportFlow::sync()
{
    syncImporter();
    syncAlert();
}

void ImportFlow::syncImporter()
{
    if (m_player.showFileImporter() == (m_importer != nullptr))
        return;
    if (!m_player.showFileImporter()) {
        // The flag was cleared from elsewhere: the panel closes, as a cancel.
        m_importer->reject();
        return;
    }
    auto *dialog = new ImportDialog(m_host->window(), tr("Añadir música"));
    dialog->setObjectName(QStringLiteral("fileImporter"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(audioFileFilter());
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setSupportedSchemes({QStringLiteral("file")});
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setDirectory(m_lastImportFolder.isEmpty() ? musicFolder() : m_lastImportFolder);
    connect(dialog, &QDialog::finished, this, [this, dialog](int code) {
        const QList<QUrl> urls = code == QDialog::Accepted ? dialog->chosenUrls() : QList<QUrl>();
        if (code == QDialog::Accepted)
            m_lastImportFolder = dialog->directory().absolutePath();
        m_importer = nullptr;
        dialog->deleteLater();
        m_player.setShowFileImporter(false); // the panel writes its flag back when it closes
        if (code == QDialog::Accepted)
            handleResult({urls, std::nullopt});
    });
    m_importer = dialog;
    dialog->open();
}

void ImportFlow::syncAlert()
{
    if (!m_error || m_alert)
        return;
    const QString title = tr("No se pudieron importar los archivos");
    auto *box = new QMessageBox(m_host->window());
    box->setObjectName(QStringLiteral("importAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(m_error ? *m_error : tr("Error desconocido"));
    QPushButton *ok = box->addButton(tr("Aceptar"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setWindowModality(Qt::WindowModal);
    // However it is dismissed, the error is gone with it and the alert does not come back.
    connect(box, &QDialog::finished, this, [this, box] {
        m_alert = nullptr;
        box->deleteLater();
        m_error.reset();
        m_requestRefresh();
    });
    m_alert = box;
    box->open();
}
