#pragma once

#include "engine/audio_output.h"

#include <QApplication>
#include <QTranslator>

#include <functional>
#include <memory>

class ApplicationService;
class ColorSchemeWatcher;
class DesktopPalette;
class MainWindow;
class MprisService;
class PlayerManager;
class QDBusConnection;

// The composition root: owns the application, builds the one engine the first time it is needed
// and the main window, and keeps both for the whole run.
class OrvellaApp
{
public:
    using OutputFactoryMaker = std::function<std::unique_ptr<AudioOutputFactory>()>;

    // The longest the files of the command line wait for the window's first frame (a window
    // started minimised may never draw one).
    static constexpr int launchFilesLatestMs = 1000;

    OrvellaApp(int &argc, char **argv, OutputFactoryMaker makeOutputs);
    ~OrvellaApp();

    PlayerManager &engine();
    // Builds and shows the window (once).
    MainWindow &showWindow();
    // Brings the window to the front, shown and not minimised.
    void raiseWindow();
    // Shows the window and runs until it closes, without the session bus.
    int exec();

    // The player as the desktop launches it: `arguments` (the command line without the program's
    // name, as the system passed it) name files, folders or playlists to open. When another launch
    // already runs in this session, hands it the addresses, brings its window to the front and
    // returns 0 at once; otherwise opens them (the first file plays), takes its place on `bus` and
    // runs until the window closes. Without a bus the player runs on its own, silently.
    int run(const QList<QByteArray> &arguments, QDBusConnection bus);
    // The session bus, connected on a thread of its own while this one lists the desktop's fonts
    // and opens the window's faces: the connection mostly waits on the bus's answers, and the
    // window's first frame needs the fonts anyway. Call it on the main thread, once the
    // application exists.
    static QDBusConnection connectSessionBus();
    // All of run() but the event loop: false when the addresses went to another launch. Shows the
    // window at once; the addresses are opened (and the media-player interface published) on the
    // turn after its first frame, or sooner when another launch hands over files of its own. The
    // file that will play, when plain files come first, is opened ahead while the window draws.
    bool start(const QList<QByteArray> &arguments, QDBusConnection bus);
    // Opens what the command line named now, if start() has not done it yet.
    void openLaunchFiles();

    // Shows what one hand-over from the desktop could not open (lines as on standard error) in the
    // window's import alert, shown and in front; nothing when `problems` is empty.
    void showProblems(const QStringList &problems);

private:
    void publishMprisOn(QDBusConnection bus);
    void followDesktopOn(QDBusConnection bus);

    QApplication m_app;
    QTranslator m_qtTexts;
    OutputFactoryMaker m_makeOutputs;
    std::unique_ptr<PlayerManager> m_engine;
    AudioOutputFactory *m_outputs = nullptr; // the engine's
    std::unique_ptr<MainWindow> m_window;
    // What start() still has to open, until the window has drawn its first frame.
    std::function<void()> m_launch;
    std::unique_ptr<ApplicationService> m_application;
    std::unique_ptr<MprisService> m_mpris;
    std::unique_ptr<DesktopPalette> m_palette;
    std::unique_ptr<ColorSchemeWatcher> m_colorScheme;
    // What the open import alert says, from every hand-over since it opened.
    QStringList m_alertProblems;
    qsizetype m_unshownProblems = 0;
};
