#pragma once

#include "audio_output.h"

#include <QApplication>
#include <QTranslator>

#include <functional>
#include <memory>

class MainWindow;
class PlayerManager;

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
    int exec();

private:
    QApplication m_app;
    QTranslator m_qtTexts;
    OutputFactoryMaker m_makeOutputs;
    std::unique_ptr<PlayerManager> m_engine;
    std::unique_ptr<MainWindow> m_window;
};
