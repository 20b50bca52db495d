#include "cover_files.h"
#include "desktop_ids.h"
#include "engine_rig.h"
#include "fixtures.h"
#include "mpris_service.h"
#include "open_files.h"
#include "private_session_bus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString trackListInterface = QStringLiteral("org.mpris.MediaPlayer2.TrackList");
const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");

// Values that arrive as D-Bus containers are turned into the Qt types they stand for.
QVariant plain(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
        if (argument.currentSignature() == QLatin1String("ao"))
            return QVariant::fromValue(qdbus_cast<QList<QDBusObjectPath>>(argument));
        if (argument.currentSignature() == QLatin1String("aa{sv}"))
            return QVariant::fromValue(qdbus_cast<QList<QVariantMap>>(argument));
    }
    return value;
}

} // namespace

// Collects the signals a listener on the bus receives.
class BusListener : public QObject
{
    Q_OBJECT

public:
    QList<QDBusMessage> messages;

    QList<QDBusMessage> named(const QString &member) const
    {
        QList<QDBusMessage> found;
        for (const QDBusMessage &message : messages) {
            if (message.member() == member)
                found.append(message);
        }
        return found;
    }

public Q_SLOTS:
    void record(const QDBusMessage &message) { messages.append(message); }
};

class TstMpris : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_bus.start(&why), qPrintable(why));
        qDBusRegisterMetaType<QList<QVariantMap>>();
        m_serviceBus = m_bus.connect(QStringLiteral("player"));
        m_client = m_bus.connect(QStringLiteral("client"));
        QVERIFY(m_serviceBus.isConnected() && m_client.isConnected());
        for (const QString &member :
             {QStringLiteral("PropertiesChanged"), QStringLiteral("Seeked"), QStringLiteral("TrackAdded"),
              QStringLiteral("TrackRemoved"), QStringLiteral("TrackListReplaced")}) {
            QVERIFY(m_client.connect(QString(), DesktopIds::mprisPath(), QString(), member, &m_listener,
                                     SLOT(record(QDBusMessage))));
        }
    }

    void init()
    {
        m_rig = std::make_unique<EngineRig>();
        m_raised = m_quits = 0;
        m_service = std::make_unique<MprisService>(
            *m_rig->engine, m_serviceBus, MprisService::Hooks{[this] { ++m_raised; }, [this] { ++m_quits; }});
        QVERIFY(m_service->publish());
        m_listener.messages.clear();
    }

    void cleanup()
    {
        m_service.reset();
        m_rig.reset();
    }

    void properties_afterAddingFixtures_describeTheLoadedTrack()
    {
        m_rig->engine->addFiles({fixtureUrl(QStringLiteral("untagged.mp3")), fixtureUrl(QStringLiteral("tagged.mp3"))});

        QCOMPARE(property(rootInterface, QStringLiteral("Identity")).toString(), QStringLiteral("Orvella"));
        QCOMPARE(property(rootInterface, QStringLiteral("DesktopEntry")).toString(), QStringLiteral("org.orvella.Orvella"));
        QVERIFY(property(rootInterface, QStringLiteral("SupportedMimeTypes")).toStringList().contains(QStringLiteral("audio/mpeg")));
        QCOMPARE(property(rootInterface, QStringLiteral("SupportedUriSchemes")).toStringList(), QStringList{QStringLiteral("file")});
        QCOMPARE(property(rootInterface, QStringLiteral("HasTrackList")).toBool(), true);

        // Loaded, not started.
        QCOMPARE(property(playerInterface, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QCOMPARE(property(playerInterface, QStringLiteral("CanPlay")).toBool(), true);
        QCOMPARE(property(playerInterface, QStringLiteral("CanSeek")).toBool(), true);
        QCOMPARE(property(playerInterface, QStringLiteral("LoopStatus")).toString(), QStringLiteral("None"));
        QCOMPARE(property(playerInterface, QStringLiteral("Volume")).toDouble(), 0.75);

        const QVariantMap metadata = property(playerInterface, QStringLiteral("Metadata")).toMap();
        const Track &tagged = m_rig->engine->playlist().first();
        QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(), MprisService::pathOf(tagged));
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Canción de prueba"));
        QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Orvella Ensemble")});
        QCOMPARE(metadata.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Pruebas"));
        // The fake output's length, the open file's, wins over the tags'.
        QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 180'000'000LL);
        QCOMPARE(QUrl(metadata.value(QStringLiteral("xesam:url")).toString()), fixtureUrl(QStringLiteral("tagged.mp3")));
        const QUrl art(metadata.value(QStringLiteral("mpris:artUrl")).toString());
        QVERIFY(art.isLocalFile());
        const QImage cover(art.toLocalFile());
        QVERIFY2(!cover.isNull(), qPrintable(art.toString()));
        QCOMPARE(cover.width(), cover.height());

        const auto tracks = property(trackListInterface, QStringLiteral("Tracks")).value<QList<QDBusObjectPath>>();
        QCOMPARE(tracks, (QList<QDBusObjectPath>{MprisService::pathOf(m_rig->engine->playlist().at(0)),
                                                 MprisService::pathOf(m_rig->engine->playlist().at(1))}));
    }

    void metadata_trackWithoutArtwork_hasNoArtAndNameForTitle()
    {
        m_rig->engine->addFiles({fixtureUrl(QStringLiteral("untagged.mp3"))});
        const QVariantMap metadata = property(playerInterface, QStringLiteral("Metadata")).toMap();
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("untagged"));
        QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{Track::unknownArtist()});
        QVERIFY(!metadata.contains(QStringLiteral("mpris:artUrl")));

        const QVariantMap none = (m_rig->engine->clearPlaylist(), property(playerInterface, QStringLiteral("Metadata")).toMap());
        QCOMPARE(none.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(), MprisService::noTrackPath());
    }

    void methods_driveTheEngineLikeTheWindowsControls()
    {
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
        PlayerManager &engine = *m_rig->engine;

        callPlayer(QStringLiteral("PlayPause"));
        QVERIFY(engine.isPlaying());
        QCOMPARE(property(playerInterface, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        callPlayer(QStringLiteral("Next"));
        QCOMPARE(m_rig->current(), QStringLiteral("b"));
        callPlayer(QStringLiteral("Previous"));
        QCOMPARE(m_rig->current(), QStringLiteral("a"));
        callPlayer(QStringLiteral("Previous")); // wraps
        QCOMPARE(m_rig->current(), QStringLiteral("c"));

        callPlayer(QStringLiteral("Seek"), {qlonglong(10'000'000)});
        QCOMPARE(engine.currentTime(), 10.0);
        callPlayer(QStringLiteral("Seek"), {qlonglong(-60'000'000)});
        QCOMPARE(engine.currentTime(), 0.0);
        // A position for another track than the current one is stale and ignored.
        const QDBusObjectPath current = MprisService::pathOf(*engine.currentTrack());
        callPlayer(QStringLiteral("SetPosition"), {QVariant::fromValue(MprisService::pathOf(engine.playlist().first())), qlonglong(30'000'000)});
        QCOMPARE(engine.currentTime(), 0.0);
        callPlayer(QStringLiteral("SetPosition"), {QVariant::fromValue(current), qlonglong(30'000'000)});
        QCOMPARE(engine.currentTime(), 30.0);
        callPlayer(QStringLiteral("SetPosition"), {QVariant::fromValue(current), qlonglong(500'000'000)}); // past the end
        QCOMPARE(engine.currentTime(), 30.0);
        // Seeking past the end goes on to the next entry (wrapping to the first).
        callPlayer(QStringLiteral("Seek"), {qlonglong(200'000'000)});
        QCOMPARE(m_rig->current(), QStringLiteral("a"));

        callPlayer(QStringLiteral("Pause"));
        QVERIFY(!engine.isPlaying());
        callPlayer(QStringLiteral("Play"));
        QVERIFY(engine.isPlaying());
        callPlayer(QStringLiteral("Stop"));
        QVERIFY(!engine.isPlaying());
        QCOMPARE(property(playerInterface, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));

        setProperty(playerInterface, QStringLiteral("Volume"), 0.3);
        QCOMPARE(engine.volume(), 0.3);
        setProperty(playerInterface, QStringLiteral("Volume"), 7.0);
        QCOMPARE(engine.volume(), 1.0);
        setProperty(playerInterface, QStringLiteral("Volume"), -1.0);
        QCOMPARE(engine.volume(), 0.0);
        setProperty(playerInterface, QStringLiteral("LoopStatus"), QStringLiteral("Track"));
        QVERIFY(engine.isRepeating());
        setProperty(playerInterface, QStringLiteral("LoopStatus"), QStringLiteral("Playlist"));
        QVERIFY(!engine.isRepeating());
        setProperty(playerInterface, QStringLiteral("Shuffle"), true);
        QVERIFY(engine.isShuffling());
    }

    void seeked_isSentForEveryJumpButNotForPlayback()
    {
        m_rig->add({QStringLiteral("a.mp3")});
        PlayerManager &engine = *m_rig->engine;
        engine.play();
        QTest::qWait(20);
        m_listener.messages.clear();

        // From the bus, from the window (the engine directly), and restarting the track.
        callPlayer(QStringLiteral("Seek"), {qlonglong(100'000)});
        engine.seek(40);
        QTRY_COMPARE(m_listener.named(QStringLiteral("Seeked")).size(), 2);
        m_rig->output()->setPosition(41);
        engine.previous();
        QTRY_COMPARE(m_listener.named(QStringLiteral("Seeked")).size(), 3);
        const QList<QDBusMessage> seeks = m_listener.named(QStringLiteral("Seeked"));
        QCOMPARE(seeks.at(0).arguments().value(0).toLongLong(), 100'000LL);
        QCOMPARE(seeks.at(1).arguments().value(0).toLongLong(), 40'000'000LL);
        QCOMPARE(seeks.at(2).arguments().value(0).toLongLong(), 0LL);

        // The position moving with playback (here: with the clock, as a real output's does) is no seek.
        QTest::qWait(50);
        m_listener.messages.clear();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1200) {
            QTest::qWait(20);
            m_rig->output()->setPosition(double(clock.elapsed()) / 1000.0);
        }
        QCOMPARE(m_listener.named(QStringLiteral("Seeked")).size(), 0);
    }

    void propertiesChanged_onTrackChange_carriesTheNewMetadataOnce()
    {
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        syncWithService(); // what adding announced is in, however slow the machine
        m_listener.messages.clear();

        m_rig->engine->next();
        QTRY_VERIFY(!m_listener.named(QStringLiteral("PropertiesChanged")).isEmpty());
        syncWithService(); // and anything else the step sent
        const QList<QDBusMessage> changes = m_listener.named(QStringLiteral("PropertiesChanged"));
        QCOMPARE(changes.size(), 1);
        const QList<QVariant> arguments = changes.first().arguments();
        QCOMPARE(arguments.at(0).toString(), playerInterface);
        const QVariantMap changed = plain(arguments.at(1)).toMap();
        QCOMPARE(changed.value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        const QVariantMap metadata = plain(changed.value(QStringLiteral("Metadata"))).toMap();
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("b"));
        QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
                 MprisService::pathOf(m_rig->engine->playlist().at(1)));
        // Unchanged properties are not repeated.
        QVERIFY(!changed.contains(QStringLiteral("Volume")));

        m_listener.messages.clear();
        m_rig->engine->setVolume(0.5);
        QTRY_COMPARE(m_listener.named(QStringLiteral("PropertiesChanged")).size(), 1);
        QCOMPARE(plain(m_listener.messages.first().arguments().at(1)).toMap(),
                 (QVariantMap{{QStringLiteral("Volume"), 0.5}}));
    }

    void trackList_followsAddsRemovesAndClearing()
    {
        PlayerManager &engine = *m_rig->engine;
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackAdded")).size(), 2);
        const QList<QDBusMessage> added = m_listener.named(QStringLiteral("TrackAdded"));
        QCOMPARE(plain(added.at(0).arguments().at(0)).toMap().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("a"));
        QCOMPARE(added.at(0).arguments().at(1).value<QDBusObjectPath>(), MprisService::noTrackPath());
        QCOMPARE(added.at(1).arguments().at(1).value<QDBusObjectPath>(), MprisService::pathOf(engine.playlist().at(0)));
        QTRY_VERIFY(invalidated(trackListInterface).contains(QStringLiteral("Tracks")));

        // From the bus: a file after the first entry, made current; a file at the top.
        const QDBusObjectPath first = MprisService::pathOf(engine.playlist().at(0));
        callTrackList(QStringLiteral("AddTrack"), {fixtureUrl(QStringLiteral("untagged.mp3")).toString(), QVariant::fromValue(first), true});
        QCOMPARE(m_rig->titles(), (QStringList{QStringLiteral("a"), QStringLiteral("untagged"), QStringLiteral("b")}));
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));
        QVERIFY(engine.isPlaying());
        callTrackList(QStringLiteral("AddTrack"), {fixtureUrl(QStringLiteral("tagged.mp3")).toString(), QVariant::fromValue(MprisService::noTrackPath()), false});
        QCOMPARE(m_rig->titles().first(), QStringLiteral("Canción de prueba"));
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));

        const QList<QDBusObjectPath> tracks = property(trackListInterface, QStringLiteral("Tracks")).value<QList<QDBusObjectPath>>();
        QCOMPARE(tracks.size(), 4);
        const QDBusMessage reply = callTrackList(QStringLiteral("GetTracksMetadata"), {QVariant::fromValue(QList<QDBusObjectPath>{tracks.at(0), tracks.at(3)})});
        const auto metadata = plain(reply.arguments().value(0)).value<QList<QVariantMap>>();
        QCOMPARE(metadata.size(), 2);
        QCOMPARE(metadata.at(0).value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Pruebas"));
        QVERIFY(metadata.at(0).contains(QStringLiteral("mpris:artUrl")));
        QCOMPARE(metadata.at(1).value(QStringLiteral("xesam:title")).toString(), QStringLiteral("b"));
        QCOMPARE(metadata.at(1).value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(), tracks.at(3));

        callTrackList(QStringLiteral("GoTo"), {QVariant::fromValue(tracks.at(3))});
        QCOMPARE(m_rig->current(), QStringLiteral("b"));

        m_listener.messages.clear();
        callTrackList(QStringLiteral("RemoveTrack"), {QVariant::fromValue(tracks.at(1))});
        QCOMPARE(m_rig->titles(), (QStringList{QStringLiteral("Canción de prueba"), QStringLiteral("untagged"), QStringLiteral("b")}));
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackRemoved")).size(), 1);
        QCOMPARE(m_listener.named(QStringLiteral("TrackRemoved")).first().arguments().at(0).value<QDBusObjectPath>(), tracks.at(1));
        // An unknown id changes nothing.
        callTrackList(QStringLiteral("RemoveTrack"), {QVariant::fromValue(tracks.at(1))});
        QCOMPARE(engine.playlist().size(), 3);

        m_listener.messages.clear();
        engine.clearPlaylist();
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackListReplaced")).size(), 1);
        const QDBusMessage replaced = m_listener.named(QStringLiteral("TrackListReplaced")).first();
        QVERIFY(plain(replaced.arguments().at(0)).value<QList<QDBusObjectPath>>().isEmpty());
        QVERIFY(property(trackListInterface, QStringLiteral("Tracks")).value<QList<QDBusObjectPath>>().isEmpty());
    }

    void trackList_largeImport_isOneReplacedList()
    {
        QStringList names;
        for (int i = 0; i < 200; ++i)
            names.append(QStringLiteral("t%1.mp3").arg(i));
        m_rig->add(names);
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackListReplaced")).size(), 1);
        QCOMPARE(m_listener.named(QStringLiteral("TrackAdded")).size(), 0);
        QCOMPARE(plain(m_listener.named(QStringLiteral("TrackListReplaced")).first().arguments().at(0))
                     .value<QList<QDBusObjectPath>>()
                     .size(),
                 200);
    }

    void raiseAndQuit_reachTheApplication()
    {
        call(rootInterface, QStringLiteral("Raise"));
        call(rootInterface, QStringLiteral("Quit"));
        QCOMPARE(m_raised, 1);
        QCOMPARE(m_quits, 1);
    }

    void openUri_andOpenedFiles_playTheFirstOpenedWhenNothingPlays()
    {
        PlayerManager &engine = *m_rig->engine;
        m_rig->add({QStringLiteral("a.mp3")});
        callPlayer(QStringLiteral("OpenUri"), {fixtureUrl(QStringLiteral("untagged.mp3")).toString()});
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));
        QVERIFY(engine.isPlaying());

        // While something plays, opening only adds.
        openFiles(engine, {fixtureUrl(QStringLiteral("tagged.mp3")), fixtureUrl(QStringLiteral("empty-title.mp3"))});
        QCOMPARE(engine.playlist().size(), 4);
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));

        // Opening a file already in the list plays that entry; addresses of other kinds do nothing.
        engine.pause();
        openFiles(engine, {QUrl::fromLocalFile(QStringLiteral("/music/./a.mp3"))});
        QCOMPARE(m_rig->current(), QStringLiteral("a"));
        QVERIFY(engine.isPlaying());
        callPlayer(QStringLiteral("OpenUri"), {QStringLiteral("https://example.org/song.mp3")});
        QCOMPARE(engine.playlist().size(), 4);
    }

    void coverFiles_oneFilePerPicture_removedWithTheirLastTrack()
    {
        QTemporaryDir runtime;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        {
            CoverFiles files;
            QImage red(40, 40, QImage::Format_RGB32), blue(40, 40, QImage::Format_RGB32);
            red.fill(Qt::red);
            blue.fill(Qt::blue);
            auto first = std::make_shared<const Artwork>(Artwork::fromImage(red));
            const QString url = files.urlFor(first);
            QCOMPARE(files.urlFor(first), url); // written once
            const QString path = QUrl(url).toLocalFile();
            QVERIFY(path.startsWith(runtime.path()));
            QVERIFY(QImage(path).pixelColor(20, 20).red() > 200);

            // Once no track holds the first picture, writing the next one takes its file away.
            first.reset();
            auto second = std::make_shared<const Artwork>(Artwork::fromImage(blue));
            const QString other = QUrl(files.urlFor(second)).toLocalFile();
            QVERIFY(other != path);
            QVERIFY(!QFile::exists(path));
            QVERIFY(QImage(other).pixelColor(20, 20).blue() > 200);
            QVERIFY(files.urlFor(nullptr).isEmpty());
        }
        // The folder goes with the object.
        QVERIFY(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        qputenv("XDG_RUNTIME_DIR", saved);
    }

    void publish_whenAnotherPlayerHoldsTheName_fails()
    {
        EngineRig other;
        MprisService second(*other.engine, m_client, {});
        QVERIFY(!second.publish());
        // The first one still answers.
        QCOMPARE(property(rootInterface, QStringLiteral("Identity")).toString(), QStringLiteral("Orvella"));
    }

private:
    // Returns when every signal the service has sent so far has reached the listener: the answer to
    // a call made after them travels the same way and comes after them.
    void syncWithService()
    {
        QCoreApplication::processEvents(); // the service announces on the turn after a change
        property(rootInterface, QStringLiteral("Identity"));
        QCoreApplication::processEvents(); // deliveries queued before the answer
    }
    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(), interface, method);
        message.setArguments(arguments);
        // The player answers on this thread: the call must keep the event loop turning.
        const QDBusMessage reply = m_client.call(message, QDBus::BlockWithGui, 5000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            qWarning() << method << reply.errorName() << reply.errorMessage();
        return reply;
    }
    QDBusMessage callPlayer(const QString &method, const QVariantList &arguments = {})
    {
        return call(playerInterface, method, arguments);
    }
    QDBusMessage callTrackList(const QString &method, const QVariantList &arguments = {})
    {
        return call(trackListInterface, method, arguments);
    }
    QVariant property(const QString &interface, const QString &name)
    {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
        return plain(reply.arguments().value(0));
    }
    void setProperty(const QString &interface, const QString &name, const QVariant &value)
    {
        call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
             {interface, name, QVariant::fromValue(QDBusVariant(value))});
    }
    QStringList invalidated(const QString &interface) const
    {
        QStringList names;
        for (const QDBusMessage &message : m_listener.named(QStringLiteral("PropertiesChanged"))) {
            if (message.arguments().value(0).toString() == interface)
                names += message.arguments().value(2).toStringList();
        }
        return names;
    }

    PrivateSessionBus m_bus;
    QDBusConnection m_serviceBus{QString()};
    QDBusConnection m_client{QString()};
    BusListener m_listener;
    std::unique_ptr<EngineRig> m_rig;
    std::unique_ptr<MprisService> m_service;
    int m_raised = 0;
    int m_quits = 0;
};

QTEST_GUILESS_MAIN(TstMpris)
#include "tst_mpris.moc"
