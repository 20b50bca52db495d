// Saves pictures of the window filled with fixture tracks, in a light palette and switched live to
// the dark one a dark desktop preference brings, without
// the open panel: window_shots OUTPUT_DIR [WIDTHxHEIGHT], 900x820 by default (720x620 is the window's
// smallest). Runs on any Qt platform (offscreen needs no display).
#include "app/main_window.h"
#include "engine/player_manager.h"
#include "fake_audio_output.h"
#include "fixtures.h"
#include "palettes.h"
#include "ui/desktop_palette.h"
#include "ui/window/content_view.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    auto state = std::make_shared<FakeOutputState>();
    state->durations.insert(QStringLiteral("tagged.mp3"), 185);
    PlayerManager engine(std::make_unique<FakeOutputFactory>(state),
                         std::make_unique<FakeFileAccess>(std::make_shared<FakeAccessState>()));
    QList<QUrl> urls;
    for (const char *name : {"tagged.mp3", "tagged.flac", "untagged.ogg", "live.2019.flac", "tagged.opus"})
        urls.append(fixtureUrl(QString::fromLatin1(name)));
    engine.addFiles(urls);
    engine.load(*std::find_if(engine.playlist().begin(), engine.playlist().end(), [](const Track &t) {
        return t.url().fileName() == QLatin1String("tagged.mp3");
    }));
    state->latest()->setPosition(64);
    engine.seek(64);
    engine.setIsShuffling(true);
    engine.setVolume(0.6);

    QSize size(900, 820);
    if (argc > 2) {
        const QList<QByteArray> sides = QByteArray(argv[2]).split('x');
        if (sides.size() == 2)
            size = QSize(sides.at(0).toInt(), sides.at(1).toInt());
    }
    MainWindow window(engine);
    window.resize(size);
    window.show();
    const auto shoot = [&](const QString &name) {
        QApplication::processEvents();
        QApplication::processEvents();
        const QString path = out.filePath(name);
        window.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };
    QApplication::setPalette(lightPalette());
    shoot(QStringLiteral("window-light.png"));
    // The desktop asks for dark while the window is open: the player's own dark palette.
    DesktopPalette desktop;
    desktop.preferDark(true);
    shoot(QStringLiteral("window-dark.png"));
    engine.load(engine.playlist().first(), false);
    shoot(QStringLiteral("window-no-cover-dark.png"));
    engine.clearPlaylist();
    desktop.preferDark(false);
    shoot(QStringLiteral("window-empty-light.png"));
    return 0;
}
