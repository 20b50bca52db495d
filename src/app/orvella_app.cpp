#include "orvella_app.h"

OrvellaApp::OrvellaApp(int &argc, char **argv, OutputFactoryMaker makeOutputs)
    : m_app(argc, argv), m_makeOutputs(std::move(makeOutputs))
{
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvella"));
    QApplication::setDesktopFileName(QStringLiteral("orvella"));
}

OrvellaApp::~OrvellaApp()
{
    // The window reads the engine: it goes first.
    m_window.reset();
    m_engine.reset();
}

PlayerManager &OrvellaApp::engine()
{
    if (!m_engine)
        m_engine = std::make_unique<PlayerManager>(m_makeOutputs(), std::make_unique<LocalFileAccess>());
    return *m_engine;
}

int OrvellaApp::exec()
{
    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Orvella"));
    m_window->setMinimumSize(720, 620);
    engine();
    m_window->show();
    return QApplication::exec();
}
