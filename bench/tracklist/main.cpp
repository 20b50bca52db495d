// The bus's track list at scale: GetTracksMetadata of every id of a 10,000-entry playlist, and
// RemoveTrack of an entry that is not the current one at 50,000 entries, both as the player does
// the work (the adaptor called directly) and end to end over a private session bus.
// usage: bench_tracklist [ENTRIES_FOR_METADATA] [ENTRIES_FOR_REMOVAL]
#include "desktop/mpris_adaptors.h"
#include "desktop/mpris_service.h"
#include "engine/player_manager.h"
#include "no_outputs.h"
#include "private_session_bus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct NoAccess final : FileAccess
{
    bool startAccessing(const QUrl &) override { return false; }
    void stopAccessing(const QUrl &) override {}
};

// Entries for files that are not there: nothing is read, and every entry is distinct.
void fill(PlayerManager &engine, int count)
{
    QList<QUrl> urls;
    urls.reserve(count);
    for (int i = 0; i < count; ++i)
        urls.append(QUrl::fromLocalFile(QStringLiteral("/nonexistent/orvella-bench/%1.mp3").arg(i)));
    engine.addFiles(urls);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QDBusMessage trackListCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.mpris.MediaPlayer2.orvella"), QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.mpris.MediaPlayer2.TrackList"), method);
    call.setArguments(arguments);
    return call;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int metadataEntries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int removalEntries = argc > 2 ? std::atoi(argv[2]) : 50000;

    PrivateSessionBus bus;
    QString why;
    const bool haveBus = bus.start(&why);
    if (!haveBus)
        std::printf("no private bus (%s): end-to-end figures left out\n", qPrintable(why));
    QDBusConnection serviceBus = haveBus ? bus.connect(QStringLiteral("player")) : QDBusConnection(QString());
    QDBusConnection client = haveBus ? bus.connect(QStringLiteral("client")) : QDBusConnection(QString());

    // The console line for each failed load would be most of what is printed.
    auto quietEngine = [] {
        return std::make_unique<PlayerManager>(std::make_unique<NoOutputs>(), std::make_unique<NoAccess>());
    };

    {
        auto engine = quietEngine();
        fill(*engine, metadataEntries);
        MprisService service(*engine, serviceBus, {});
        if (haveBus)
            service.publish();
        auto *trackList = service.findChild<MprisTrackListAdaptor *>();
        const QList<QDBusObjectPath> ids = trackList->tracks();

        QElapsedTimer timer;
        timer.start();
        const TrackMetadataList metadata = trackList->GetTracksMetadata(ids);
        const double direct = double(timer.nsecsElapsed()) / 1e6;
        std::printf("GetTracksMetadata, %lld ids of %d entries: %.1f ms (player's work, %lld answers)\n",
                    qlonglong(ids.size()), metadataEntries, direct, qlonglong(metadata.size()));
        if (haveBus) {
            timer.restart();
            const QDBusMessage reply =
                client.call(trackListCall(QStringLiteral("GetTracksMetadata"), {QVariant::fromValue(ids)}),
                            QDBus::BlockWithGui, 120000);
            std::printf("GetTracksMetadata over the bus: %.1f ms (%s)\n", double(timer.nsecsElapsed()) / 1e6,
                        reply.type() == QDBusMessage::ReplyMessage ? "answered" : "failed");
        }
    }

    {
        auto engine = quietEngine();
        fill(*engine, removalEntries);
        MprisService service(*engine, serviceBus, {});
        if (haveBus)
            service.publish();
        auto *trackList = service.findChild<MprisTrackListAdaptor *>();
        // Entries from the middle, never the first (the loaded one, whose removal reloads).
        std::vector<QDBusObjectPath> victims;
        const QList<QDBusObjectPath> ids = trackList->tracks();
        for (int i = 0; i < 400; ++i)
            victims.push_back(ids.at(ids.size() / 2 + i * 7));
        std::vector<double> direct, overBus;
        QElapsedTimer timer;
        for (int i = 0; i < 200; ++i) {
            timer.restart();
            trackList->RemoveTrack(victims[size_t(i)]);
            direct.push_back(double(timer.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents(); // the bus hears of each removal on the next turn
        }
        std::printf("RemoveTrack at %d entries: median %.3f ms, worst %.3f ms (player's work)\n",
                    removalEntries, median(direct), *std::max_element(direct.begin(), direct.end()));
        if (haveBus) {
            for (int i = 200; i < 400; ++i) {
                timer.restart();
                client.call(
                    trackListCall(QStringLiteral("RemoveTrack"), {QVariant::fromValue(victims[size_t(i)])}),
                    QDBus::BlockWithGui, 120000);
                overBus.push_back(double(timer.nsecsElapsed()) / 1e6);
                QCoreApplication::processEvents();
            }
            std::printf("RemoveTrack over the bus: median %.3f ms\n", median(overBus));
        }
        std::printf("entries left: %lld\n", qlonglong(engine->playlist().size()));
    }
    return 0;
}
