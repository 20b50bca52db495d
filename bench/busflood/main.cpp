// A flood on the media-player bus: CLIENTS clients (5), each on a connection of its own, make
// CALLS (4,000) mixed calls one after another (open a file, add a track, a refused address, next,
// play/pause, seek, volume, read the metadata and the status) to the real engine and window
// (offscreen) playing into a fakesink, on a private bus. Prints the calls answered per client, the
// time, the longest the main thread went without turning its event loop, and the peak memory.
// usage: bench_busflood [CLIENTS] [CALLS]        (pin to two cores: taskset -c 0,1)
#include "app/main_window.h"
#include "desktop/desktop_ids.h"
#include "desktop/mpris_service.h"
#include "engine/gst_audio_output.h"
#include "engine/import_queue.h"
#include "engine/player_manager.h"
#include "model/freed_memory.h"
#include "private_session_bus.h"
#include "stall_watch.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString trackListInterface = QStringLiteral("org.mpris.MediaPlayer2.TrackList");

QDBusMessage callOf(const QString &interface, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                                       interface, method);
    call.setArguments(arguments);
    return call;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program itself sets it (src/app/main.cpp): how the threads share the allocator is
    // much of what an import costs. MALLOC_ARENA_MAX, when set, says otherwise.
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX"))
        limitAllocatorArenas();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 5;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 4000;
    // BENCH_ONLY=N makes every call the N-th kind: what one kind costs on its own.
    const int only =
        qEnvironmentVariableIsSet("BENCH_ONLY") ? qEnvironmentVariableIntValue("BENCH_ONLY") : -1;

    PrivateSessionBus bus;
    QString why;
    if (!bus.start(&why)) {
        std::fprintf(stderr, "no bus: %s\n", qPrintable(why));
        return 1;
    }
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=true")),
                         std::make_unique<LocalFileAccess>());
    MainWindow window(engine);
    window.show();
    qsizetype alerts = 0;
    MprisService service(
        engine, bus.connect(QStringLiteral("player")),
        {[] {}, [] {}, [&alerts](const QStringList &problems) { alerts += problems.size(); }});
    if (!service.publish()) {
        std::fprintf(stderr, "could not publish\n");
        return 1;
    }
    QApplication::processEvents();
    const double baseMiB = peakResidentMiB();

    const QStringList files = {QStringLiteral("tagged.mp3"), QStringLiteral("untagged.mp3"),
                               QStringLiteral("tagged.ogg"), QStringLiteral("tagged.flac"),
                               QStringLiteral("seq1.wav"),   QStringLiteral("long.ogg")};
    std::vector<std::atomic<int>> answered(static_cast<size_t>(clients));
    std::atomic<int> finished{0};
    std::vector<QThread *> threads;
    QElapsedTimer clock;
    clock.start();
    for (int c = 0; c < clients; ++c) {
        QThread *thread = QThread::create([&, c] {
            QDBusConnection connection = bus.connect(QStringLiteral("client%1").arg(c));
            for (int i = 0; i < calls; ++i) {
                const QString file = QUrl::fromLocalFile(QStringLiteral(ORVELLA_FIXTURES "/") +
                                                         files.at((i + c) % files.size()))
                                         .toString();
                QDBusMessage call;
                switch (only >= 0 ? only : i % 10) {
                case 0:
                    call = callOf(playerInterface, QStringLiteral("OpenUri"), {file});
                    break;
                case 1:
                    call = callOf(trackListInterface, QStringLiteral("AddTrack"),
                                  {file, QVariant::fromValue(MprisService::noTrackPath()), false});
                    break;
                case 2:
                    call = callOf(playerInterface, QStringLiteral("OpenUri"),
                                  {QStringLiteral("media/c%1.ogg").arg(i)});
                    break;
                case 3:
                    call = callOf(playerInterface, QStringLiteral("Next"));
                    break;
                case 4:
                    call = callOf(playerInterface, QStringLiteral("PlayPause"));
                    break;
                case 5:
                    call = callOf(playerInterface, QStringLiteral("Seek"), {qlonglong(500000)});
                    break;
                case 6:
                    call = callOf(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                                  {playerInterface, QStringLiteral("Volume"),
                                   QVariant::fromValue(QDBusVariant(0.5 + 0.01 * (i % 50)))});
                    break;
                case 7:
                    call = callOf(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                  {playerInterface, QStringLiteral("Metadata")});
                    break;
                case 8:
                    call = callOf(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                  {playerInterface, QStringLiteral("PlaybackStatus")});
                    break;
                default:
                    call = callOf(playerInterface, QStringLiteral("Play"));
                    break;
                }
                const QDBusMessage reply = connection.call(call, QDBus::Block, 30000);
                if (reply.type() == QDBusMessage::ReplyMessage)
                    ++answered[size_t(c)];
                else if (clock.elapsed() > 120000)
                    break;
            }
            ++finished;
        });
        threads.push_back(thread);
        thread->start();
    }

    StallWatch stalls;
    stalls.onTick([&] {
        if (finished == clients)
            QApplication::quit();
    });
    QApplication::exec();
    const double answeredSeconds = double(clock.nsecsElapsed()) / 1e9;
    // What was asked is carried out in turn: until the last of it is done.
    while (!engine.imports().isIdle())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double doneSeconds = double(clock.nsecsElapsed()) / 1e9;
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    for (int c = 0; c < clients; ++c)
        std::printf("client %d: %d of %d calls answered\n", c, answered[size_t(c)].load(), calls);
    std::printf(
        "all answered in %.2f s, all carried out in %.2f s; longest main-thread stall %lld ms; peak %.0f "
        "MiB (window and bus alone %.0f MiB); %lld entries, %lld refusals shown in one alert\n",
        answeredSeconds, doneSeconds, qlonglong(stalls.longestMs()), peakResidentMiB(), baseMiB,
        qlonglong(engine.playlist().size()), qlonglong(alerts));
    return 0;
}
