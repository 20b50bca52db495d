#pragma once

#include "audio_output.h"
#include "player_manager.h"

#include <QApplication>
#include <QMainWindow>

#include <functional>
#include <memory>

// The composition root: owns the application, builds the one engine the first time it is needed
// and the main window, and keeps both for the whole run.
class OrvellaApp
{
public:
    using OutputFactoryMaker = std::function<std::unique_ptr<AudioOutputFactory>()>;

    OrvellaApp(int &argc, char **argv, OutputFactoryMaker makeOutputs);
    ~OrvellaApp();

    PlayerManager &engine();
    int exec();

private:
    QApplication m_app;
    OutputFactoryMaker m_makeOutputs;
    std::unique_ptr<PlayerManager> m_engine;
    std::unique_ptr<QMainWindow> m_window;
};
