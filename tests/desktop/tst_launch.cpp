#include "command_line.h"
#include "desktop_ids.h"
#include "fixtures.h"
#include "private_session_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QString program()
{
    return QStringLiteral(ORVELLA_EXECUTABLE);
}

} // namespace

class TstLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
    }

    void commandLine_keepsReadableFilesOnly_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("complaints");

        const QString odd = QStringLiteral("Canción #1 100% ¿qué? 日本 'a' \"b\".mp3");
        QTest::newRow("absolute path") << QStringList{fixturePath(QStringLiteral("tagged.mp3"))}
                                       << QStringList{fixturePath(QStringLiteral("tagged.mp3"))} << 0;
        QTest::newRow("relative path") << QStringList{QStringLiteral("./tagged.flac")}
                                       << QStringList{fixturePath(QStringLiteral("tagged.flac"))} << 0;
        QTest::newRow("file address, encoded")
            << QStringList{fixtureUrl(odd).toString(QUrl::FullyEncoded)} << QStringList{fixturePath(odd)} << 0;
        QTest::newRow("odd name as a path") << QStringList{odd} << QStringList{fixturePath(odd)} << 0;
        QTest::newRow("order kept") << QStringList{QStringLiteral("untagged.ogg"), QStringLiteral("tagged.ogg")}
                                    << QStringList{fixturePath(QStringLiteral("untagged.ogg")),
                                                   fixturePath(QStringLiteral("tagged.ogg"))}
                                    << 0;
        QTest::newRow("not files") << QStringList{QStringLiteral("--help"), QStringLiteral("missing.mp3"),
                                                  QStringLiteral("pictures"), QStringLiteral("https://example.org/a.mp3"),
                                                  QString()}
                                   << QStringList{} << 5;
        QTest::newRow("mixed") << QStringList{QStringLiteral("-v"), QStringLiteral("tagged.wav")}
                               << QStringList{fixturePath(QStringLiteral("tagged.wav"))} << 1;
    }

    void commandLine_keepsReadableFilesOnly()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(int, complaints);
        const CommandLine parsed = CommandLine::parse(arguments, QStringLiteral(ORVELLA_FIXTURES));
        QStringList paths;
        for (const QUrl &url : parsed.files)
            paths.append(url.toLocalFile());
        QCOMPARE(paths, files);
        QCOMPARE(parsed.complaints.size(), complaints);
        for (const QString &line : parsed.complaints)
            QVERIFY(line.startsWith(QStringLiteral("orvella: se ignora «")));
    }

    void secondLaunch_handsItsFilesToTheFirst_andExits()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        QDBusConnection client = bus.connect(QStringLiteral("client"));

        QProcess first;
        // A 12-s track: it is still the one playing however long a loaded machine takes for the
        // second launch (a 1-s one ends meanwhile and playback moves on to the handed-over files).
        start(first, bus, {fixturePath(QStringLiteral("long.mp3")), QStringLiteral("not-a-file")});
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(DesktopIds::mprisBusName()), 10000);
        QCOMPARE(trackCount(client), 1);
        // Opened from outside: the file plays at once.
        QTRY_COMPARE_WITH_TIMEOUT(property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlaybackStatus")).toString(),
                                  QStringLiteral("Playing"), 5000);
        QVERIFY(first.readAllStandardError().contains("se ignora «not-a-file»"));

        QProcess second;
        start(second, bus, {fixturePath(QStringLiteral("tagged.flac")), fixturePath(QStringLiteral("tagged.ogg"))});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(trackCount(client), 3, 5000);
        const QVariantMap metadata =
            qdbus_cast<QVariantMap>(property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Metadata")).value<QDBusArgument>());
        QCOMPARE(QUrl(metadata.value(QStringLiteral("xesam:url")).toString()),
                 fixtureUrl(QStringLiteral("long.mp3")));

        // Without files, a launch only brings the running window forward.
        QProcess third;
        start(third, bus, {});
        QVERIFY(third.waitForFinished(10000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(trackCount(client), 3);
        QCOMPARE(first.state(), QProcess::Running);

        // Quit from the bus ends the player cleanly and gives the names back.
        QDBusMessage quit = QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                                           QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
        client.call(quit, QDBus::Block, 5000);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!client.interface()->isServiceRegistered(DesktopIds::mprisBusName()));
        QVERIFY(!client.interface()->isServiceRegistered(DesktopIds::applicationId()));
        // Its cover files went with it.
        QVERIFY(QDir(m_runtime.path()).entryList({QStringLiteral("orvella-covers-*")}, QDir::AllEntries).isEmpty());
    }

    void withoutABus_thePlayerRunsAndSaysNothingAboutIt()
    {
        QProcess player;
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        player.setProcessEnvironment(env);
        player.start(program(), {fixturePath(QStringLiteral("tagged.mp3"))});
        QVERIFY(player.waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(player.state(), QProcess::Running);
        player.terminate();
        QVERIFY(player.waitForFinished(5000));
        QCOMPARE(QString::fromLocal8Bit(player.readAllStandardError()).trimmed(), QString());
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // No sound server of the session's: GStreamer falls back to a silent sink.
        env.insert(QStringLiteral("PULSE_SERVER"), m_runtime.filePath(QStringLiteral("no-such-server")));
        return env;
    }

    void start(QProcess &process, const PrivateSessionBus &bus, const QStringList &arguments)
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(env);
        process.start(program(), arguments);
        QVERIFY(process.waitForStarted());
    }

    static QVariant property(QDBusConnection &client, const QString &interface, const QString &name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = client.call(get, QDBus::Block, 5000);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    static int trackCount(QDBusConnection &client)
    {
        const QVariant tracks = property(client, QStringLiteral("org.mpris.MediaPlayer2.TrackList"), QStringLiteral("Tracks"));
        return int(qdbus_cast<QList<QDBusObjectPath>>(tracks.value<QDBusArgument>()).size());
    }

    QTemporaryDir m_runtime;
};

QTEST_GUILESS_MAIN(TstLaunch)
#include "tst_launch.moc"
