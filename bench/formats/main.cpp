// Resident memory while each format plays, with a library in the playlist: the real window, engine
// and GStreamer output, through a private PulseAudio server with a null sink, as the player runs on
// a desktop. Needs a display (run it under xvfb-run).
// usage: bench_formats LIBRARY_DIR
// Each of mp3, flac, m4a and ogg plays in a process of its own (a format's decoder stays loaded
// once it has played): resident and anonymous memory and the number of mappings after 3 s of its
// first track. Then one process plays the four in turn and changes track 40 times more, cycling
// through the formats: memory after the first four and after them all, which is what a pipeline
// left behind when it was replaced.
// `bench_formats --play LIBRARY_DIR EXT...` runs one such process.
#include "app/main_window.h"
#include "app/orvella_app.h"
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "private_pulse_server.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// "resident R MiB, anonymous A MiB, M mappings" of this process.
QString memoryNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    double rss = 0, anon = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "VmRSS:")
            rss = fields[1].toDouble() / 1024;
        else if (fields.size() >= 2 && fields[0] == "RssAnon:")
            anon = fields[1].toDouble() / 1024;
    }
    QFile maps(QStringLiteral("/proc/self/maps"));
    maps.open(QIODevice::ReadOnly);
    const qsizetype mappings = maps.readAll().count('\n');
    return QStringLiteral("resident %1 MiB, anonymous %2 MiB, %3 mappings")
        .arg(rss, 0, 'f', 1)
        .arg(anon, 0, 'f', 1)
        .arg(mappings);
}

int play(int argc, char **argv)
{
    PrivatePulseServer pulse;
    QString why;
    if (!pulse.start(&why)) {
        std::fprintf(stderr, "bench_formats: %s\n", qPrintable(why));
        return 1;
    }
    pulse.becomeDefaultForThisProcess();
    // Left out of argv for the application: --play DIR EXT...
    int appArgc = 1;
    OrvellaApp app(appArgc, argv, [] { return std::make_unique<GstAudioOutputFactory>(); });
    const QString library = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QStringList formats;
    for (int i = 3; i < argc; ++i)
        formats.append(QString::fromLatin1(argv[i]));

    app.showWindow().resize(900, 820);
    PlayerManager &engine = app.engine();
    QStringList files;
    for (QDirIterator it(library, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    files.sort();
    QList<QUrl> urls;
    for (const QString &path : files)
        urls.append(QUrl::fromLocalFile(path));
    engine.addFiles(urls);
    // The import is done when the playlist has stopped growing.
    qsizetype count = -1;
    while (engine.playlist().isEmpty() || engine.playlist().size() != count) {
        count = engine.playlist().size();
        idle(1000);
    }
    engine.pause();
    idle(500);

    QHash<QString, QList<Track>> byFormat;
    for (const Track &track : engine.playlist())
        byFormat[track.url().fileName().section(QLatin1Char('.'), -1).toLower()].append(track);
    for (const QString &format : formats) {
        if (byFormat.value(format).isEmpty()) {
            std::fprintf(stderr, "bench_formats: no .%s file in %s\n", qPrintable(format),
                         qPrintable(library));
            return 1;
        }
    }

    const auto playOne = [&](const Track &track) {
        engine.load(track, true);
        idle(3000);
    };
    if (formats.size() == 1) {
        playOne(byFormat.value(formats.first()).first());
        std::printf("%s: %s (%lld tracks)\n", qPrintable(formats.first()), qPrintable(memoryNow()),
                    qlonglong(engine.playlist().size()));
        return 0;
    }
    for (const QString &format : formats)
        playOne(byFormat.value(format).first());
    std::printf("after %s: %s\n", qPrintable(formats.join(QLatin1Char(' '))), qPrintable(memoryNow()));
    for (int change = 0; change < 40; ++change) {
        const QList<Track> &tracks = byFormat.value(formats.at(change % formats.size()));
        engine.load(tracks.at((change / formats.size() + 1) % tracks.size()), true);
        idle(700);
    }
    idle(2300);
    std::printf("after 40 track changes more: %s\n", qPrintable(memoryNow()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--play") == 0)
        return play(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_formats LIBRARY_DIR\n");
        return 2;
    }
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    const QString library = QString::fromLocal8Bit(argv[1]);
    const QStringList formats{QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a"),
                              QStringLiteral("ogg")};
    std::printf("while playing, with every file of %s in the playlist:\n", qPrintable(library));
    std::fflush(stdout);
    const auto run = [&](const QStringList &what) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(self, QStringList{QStringLiteral("--play"), library} + what);
        child.waitForFinished(-1);
        return child.exitCode();
    };
    int status = 0;
    for (const QString &format : formats)
        status |= run({format});
    status |= run(formats);
    return status;
}
