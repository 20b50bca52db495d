#include "orvella_app.h"

#include "main_window.h"
#include "player_manager.h"

#include <QLibraryInfo>

OrvellaApp::OrvellaApp(int &argc, char **argv, OutputFactoryMaker makeOutputs)
    : m_app(argc, argv), m_makeOutputs(std::move(makeOutputs))
{
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvella"));
    QApplication::setDesktopFileName(QStringLiteral("orvella"));
    // The player speaks Spanish whatever the session's language; so do Qt's own dialogs and menus.
    if (m_qtTexts.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&m_qtTexts);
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

MainWindow &OrvellaApp::showWindow()
{
    if (!m_window) {
        m_window = std::make_unique<MainWindow>(engine());
        m_window->show();
    }
    return *m_window;
}

int OrvellaApp::exec()
{
    showWindow();
    return QApplication::exec();
}
