#pragma once

#include "audio_output.h"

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
    // name) name files to open. When another launch already runs in this session, hands it the
    // files, brings its window to the front and returns 0 at once; otherwise opens the files (the
    // first starts playing when nothing plays), takes its place on `bus` and runs until the window
    // closes. Without a bus the player runs on its own, silently.
    int run(const QStringList &arguments, QDBusConnection bus);

private:
    void publishOn(QDBusConnection bus);

    QApplication m_app;
    QTranslator m_qtTexts;
    OutputFactoryMaker m_makeOutputs;
    std::unique_ptr<PlayerManager> m_engine;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ApplicationService> m_application;
    std::unique_ptr<MprisService> m_mpris;
    std::unique_ptr<DesktopPalette> m_palette;
    std::unique_ptr<ColorSchemeWatcher> m_colorScheme;
};
