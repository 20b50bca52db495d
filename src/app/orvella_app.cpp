#include "app/orvella_app.h"

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/player_style.h"
#include "desktop/application_service.h"
#include "desktop/color_scheme_watcher.h"
#include "desktop/desktop_ids.h"
#include "desktop/mpris_service.h"
#include "desktop/open_files.h"
#include "engine/import_queue.h"
#include "engine/player_manager.h"
#include "model/file_intake.h"
#include "model/freed_memory.h"
#include "texts/player_texts.h"
#include "ui/desktop_palette.h"
#include "ui/style.h"
#include "ui/window/content_view.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <future>

namespace {

// Runs a task once, on the turn of the event loop after `watched` first painted.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *watched, std::function<void()> task) : QObject(watched), m_task(std::move(task))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            object->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_task();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_task;
};

// The file that opening `commandLine` will play, when the files it names come first, one by one:
// the first of them in the intake's order. Nothing when a folder or a playlist comes first (their
// files are known only once read), or when there are too many files to look at now.
std::optional<QUrl> firstFileOf(const CommandLine &commandLine)
{
    constexpr qsizetype mostLooked = 64;
    FileIntake intake;
    qsizetype looked = 0;
    for (const CommandLine::Argument &argument : commandLine.arguments) {
        if (FileIntake::isPlaylist(argument.url) ||
            (argument.url.isLocalFile() && QFileInfo(argument.url.toLocalFile()).isDir()))
            break;
        if (++looked > mostLooked)
            return std::nullopt;
        intake.add(argument.url, argument.shown);
    }
    const QList<QUrl> files = intake.takeFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.first();
}

} // namespace

OrvellaApp::OrvellaApp(int &argc, char **argv, OutputFactoryMaker makeOutputs)
    : m_app(argc, argv), m_makeOutputs(std::move(makeOutputs))
{
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvella"));
    // Wayland compositors and docks match the window to its desktop entry (and icon) by this name.
    QApplication::setDesktopFileName(DesktopIds::applicationId());
    // The style the desktop (or -style, or QT_STYLE_OVERRIDE) chose, reading its pictures cheaply.
    QApplication::setStyle(new PlayerStyle(QApplication::style()->name()));
    // The player speaks Spanish whatever the session's language; so do Qt's own dialogs and menus.
    if (m_qtTexts.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&m_qtTexts);
    // The player's own texts where a count chooses the words, before any window shows one.
    PlayerTexts::install();
}

OrvellaApp::~OrvellaApp()
{
    // The bus services and the window read the engine: they go first.
    m_colorScheme.reset();
    m_mpris.reset();
    m_application.reset();
    m_window.reset();
    m_engine.reset();
}

PlayerManager &OrvellaApp::engine()
{
    if (!m_engine) {
        std::unique_ptr<AudioOutputFactory> outputs = m_makeOutputs();
        m_outputs = outputs.get();
        m_engine = std::make_unique<PlayerManager>(std::move(outputs), std::make_unique<LocalFileAccess>());
    }
    return *m_engine;
}

MainWindow &OrvellaApp::showWindow()
{
    if (!m_window) {
        m_window = std::make_unique<MainWindow>(engine());
        // The window's own icon, for window systems that do not take it from the desktop entry:
        // the installed theme's when there is one, else the copy built into the program. Looking
        // it up and rendering it takes longer than drawing the whole window, so it comes after.
        new AfterFirstPaint(m_window->contentView(), [] {
            QApplication::setWindowIcon(QIcon::fromTheme(
                DesktopIds::applicationId(), QIcon(QStringLiteral(":/app/org.orvella.Orvella.svg"))));
            // The last of the start: what building and drawing the window freed (pictures drawn
            // once, the icon's renderings) goes back to the system rather than stay with the
            // process for the rest of the run.
            releaseFreedMemory();
        });
        m_window->show();
    }
    return *m_window;
}

void OrvellaApp::raiseWindow()
{
    // The leave to come forward the second launch or the file manager brought, when it did.
    showWindow().bringForward(m_application ? m_application->takeActivationToken() : QString());
}

int OrvellaApp::exec()
{
    showWindow();
    return QApplication::exec();
}

int OrvellaApp::run(const QList<QByteArray> &arguments, QDBusConnection bus)
{
    return start(arguments, std::move(bus)) ? exec() : 0;
}

QDBusConnection OrvellaApp::connectSessionBus()
{
    // Connected from another thread, the bus delivers what comes in at once rather than from the
    // main thread's first event loop: nothing can come before the player is on it (the
    // launch's name is taken only after its object is registered).
    std::future<QDBusConnection> bus =
        std::async(std::launch::async, [] { return QDBusConnection::sessionBus(); });
    Style::prepareFonts();
    return bus.get();
}

bool OrvellaApp::start(const QList<QByteArray> &arguments, QDBusConnection bus)
{
    const CommandLine commandLine = CommandLine::parse(arguments, QDir::currentPath());

    m_application = std::make_unique<ApplicationService>(
        bus, ApplicationService::Hooks{
                 [this] { raiseWindow(); },
                 [this](const QList<QUrl> &files) {
                     // This launch's own files come first.
                     openLaunchFiles();
                     openAddresses(engine(), files,
                                   [this](const QStringList &problems) { showProblems(problems); });
                     raiseWindow();
                 },
             });
    if (bus.isConnected() && !m_application->claim()) {
        // Another launch holds the name. When it answers, it has the addresses, checks them and
        // shows what it left out; this terminal hears the same. When it does not answer (it is
        // hung, or went away just now), this launch runs on its own rather than lose them.
        QList<QUrl> urls;
        QStringList refused;
        for (const CommandLine::Argument &argument : commandLine.arguments) {
            urls.append(argument.url);
            if (const std::optional<QString> refusal = FileIntake::refusal(argument.url, argument.shown))
                refused.append(*refusal);
        }
        if (ApplicationService::handOff(bus, urls)) {
            writeProblems(refused);
            return false;
        }
    }

    // The window comes first: reading the files (tags and covers) and opening the first of them
    // take far longer than drawing it. They are opened on the turn after its first frame, and the
    // media-player interface, which lists them, is published once they are in. A window that is
    // not drawn at all (started minimised, say) does not hold them back for long.
    m_launch = [this, commandLine, bus] {
        QList<ImportQueue::Item> items;
        for (const CommandLine::Argument &argument : commandLine.arguments)
            items.append({argument.url, argument.shown});
        if (!items.isEmpty())
            openItems(engine(), std::move(items),
                      [this](const QStringList &problems) { showProblems(problems); });
        // Published once they are in, so that whoever sees the player on the bus finds them listed.
        engine().imports().afterImports(m_window.get(), [this, bus] { publishMprisOn(bus); });
    };
    followDesktopOn(bus);
    ContentView *content = showWindow().contentView();
    // The file that will play is opened meanwhile, beside the window's first frame, and the engine
    // takes that output when it opens the file. (Beside the building of the window, on two cores,
    // it would hold back the first frame about as much as it brings the sound forward.)
    if (const std::optional<QUrl> first = firstFileOf(commandLine))
        m_outputs->openAhead(*first);
    new AfterFirstPaint(content, [this] { openLaunchFiles(); });
    QTimer::singleShot(launchFilesLatestMs, content, [this] { openLaunchFiles(); });
    return true;
}

void OrvellaApp::openLaunchFiles()
{
    if (std::function<void()> launch = std::exchange(m_launch, {}))
        launch();
}

void OrvellaApp::showProblems(const QStringList &problems)
{
    if (problems.isEmpty())
        return;
    ContentView *content = showWindow().contentView();
    // One alert for every hand-over while it is open: its text keeps the first lines and counts
    // the rest, however many calls came.
    QMessageBox *open = content->importAlert();
    if (!open) {
        m_alertProblems.clear();
        m_unshownProblems = 0;
    }
    for (const QString &line : problems) {
        if (m_alertProblems.size() < FileIntake::maxAlertLines)
            m_alertProblems.append(line);
        else
            ++m_unshownProblems;
    }
    const QString text = FileIntake::alertText(m_alertProblems, m_unshownProblems);
    if (open) {
        open->setInformativeText(text);
        return;
    }
    content->handleImportResult({{}, text});
}

void OrvellaApp::publishMprisOn(QDBusConnection bus)
{
    if (!bus.isConnected())
        return;
    m_mpris =
        std::make_unique<MprisService>(engine(), bus,
                                       MprisService::Hooks{
                                           [this] { raiseWindow(); },
                                           [] { QApplication::quit(); },
                                           [this](const QStringList &problems) { showProblems(problems); },
                                       });
    m_mpris->publish();
}

void OrvellaApp::followDesktopOn(QDBusConnection bus)
{
    if (!bus.isConnected())
        return;
    m_palette = std::make_unique<DesktopPalette>();
    m_colorScheme =
        std::make_unique<ColorSchemeWatcher>(bus, [this](ColorSchemeWatcher::Preference preference) {
            m_palette->preferDark(preference == ColorSchemeWatcher::Preference::Dark);
        });
}
