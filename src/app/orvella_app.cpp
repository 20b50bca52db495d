#include "orvella_app.h"

#include "application_service.h"
#include "color_scheme_watcher.h"
#include "command_line.h"
#include "content_view.h"
#include "desktop_palette.h"
#include "desktop_ids.h"
#include "main_window.h"
#include "mpris_service.h"
#include "open_files.h"
#include "player_manager.h"

#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QTimer>

#include <cstdio>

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

} // namespace

OrvellaApp::OrvellaApp(int &argc, char **argv, OutputFactoryMaker makeOutputs)
    : m_app(argc, argv), m_makeOutputs(std::move(makeOutputs))
{
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvella"));
    // Wayland compositors and docks match the window to its desktop entry (and icon) by this name.
    QApplication::setDesktopFileName(DesktopIds::applicationId());
    // The player speaks Spanish whatever the session's language; so do Qt's own dialogs and menus.
    if (m_qtTexts.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&m_qtTexts);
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
    if (!m_engine)
        m_engine = std::make_unique<PlayerManager>(m_makeOutputs(), std::make_unique<LocalFileAccess>());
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
        });
        m_window->show();
    }
    return *m_window;
}

void OrvellaApp::raiseWindow()
{
    MainWindow &window = showWindow();
    if (window.isMinimized())
        window.showNormal();
    window.raise();
    window.activateWindow();
}

int OrvellaApp::exec()
{
    showWindow();
    return QApplication::exec();
}

int OrvellaApp::run(const QStringList &arguments, QDBusConnection bus)
{
    const CommandLine commandLine = CommandLine::parse(arguments, QDir::currentPath());
    for (const QString &complaint : commandLine.complaints)
        std::fprintf(stderr, "%s\n", complaint.toLocal8Bit().constData());

    m_application = std::make_unique<ApplicationService>(
        bus, ApplicationService::Hooks{
                 [this] { raiseWindow(); },
                 [this](const QList<QUrl> &files) {
                     openFiles(engine(), files);
                     raiseWindow();
                 },
             });
    if (bus.isConnected() && !m_application->claim()) {
        // Another launch holds the name. When it answers, it has the files; when it does not (it is
        // hung, or went away just now), this launch runs on its own rather than lose them.
        if (ApplicationService::handOff(bus, commandLine.files))
            return 0;
    }

    openFiles(engine(), commandLine.files);
    publishOn(bus);
    return exec();
}

void OrvellaApp::publishOn(QDBusConnection bus)
{
    if (!bus.isConnected())
        return;
    m_mpris = std::make_unique<MprisService>(engine(), bus,
                                             MprisService::Hooks{
                                                 [this] { raiseWindow(); },
                                                 [] { QApplication::quit(); },
                                             });
    m_mpris->publish();

    m_palette = std::make_unique<DesktopPalette>();
    m_colorScheme = std::make_unique<ColorSchemeWatcher>(bus, [this](ColorSchemeWatcher::Preference preference) {
        m_palette->preferDark(preference == ColorSchemeWatcher::Preference::Dark);
    });
}
