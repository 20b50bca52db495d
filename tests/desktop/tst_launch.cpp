#include "child_process.h"
#include "command_line.h"
#include "desktop_ids.h"
#include "file_intake.h"
#include "fixtures.h"
#include "id3_tag.h"
#include "private_pulse_server.h"
#include "private_session_bus.h"
#include "time_limits.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        QVERIFY(m_scratch.isValid());
        const QByteArray scratch = QFile::encodeName(m_scratch.path());
        QCOMPARE(::mkfifo((scratch + "/pipe.mp3").constData(), 0600), 0);
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")),
                            m_scratch.filePath(QStringLiteral("locked.mp3"))));
        QCOMPARE(::chmod((scratch + "/locked.mp3").constData(), 0), 0);
        const int fd = ::open((scratch + "/caf\xe9.mp3").constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    // Every way in (this command line, a second launch, the bus) passes the one intake filter.
    void commandLine_passesTheOneFilter_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("reasons");

        auto bytes = [](const QString &text) { return text.toUtf8(); };
        const QString odd = QStringLiteral("Canción #1 100% ¿qué? 日本 'a' \"b\".mp3");
        const QString scratch = m_scratch.path();
        // clang-format off
        QTest::newRow("absolute path") << QByteArrayList{bytes(fixturePath(QStringLiteral("tagged.mp3")))}
                                       << QStringList{fixturePath(QStringLiteral("tagged.mp3"))} << QStringList{};
        QTest::newRow("relative path") << QByteArrayList{"./tagged.flac"}
                                       << QStringList{fixturePath(QStringLiteral("tagged.flac"))} << QStringList{};
        QTest::newRow("file address, encoded")
            << QByteArrayList{bytes(fixtureUrl(odd).toString(QUrl::FullyEncoded))} << QStringList{fixturePath(odd)} << QStringList{};
        QTest::newRow("odd name as a path") << QByteArrayList{bytes(odd)} << QStringList{fixturePath(odd)} << QStringList{};
        QTest::newRow("files sorted by name") << QByteArrayList{"untagged.ogg", "tagged.ogg"}
                                              << QStringList{fixturePath(QStringLiteral("tagged.ogg")),
                                                             fixturePath(QStringLiteral("untagged.ogg"))}
                                              << QStringList{};
        QTest::newRow("not files") << QByteArrayList{"--help", "missing.mp3", "pictures", "https://example.org/a.mp3", ""}
                                   << QStringList{}
                                   << QStringList{QStringLiteral("«--help»: no existe"), QStringLiteral("«missing.mp3»: no existe"),
                                                  QStringLiteral("«pictures»: la carpeta no contiene archivos de audio"),
                                                  QStringLiteral("«https://example.org/a.mp3»: no es un archivo de este equipo"),
                                                  QStringLiteral("«»: no es un archivo de este equipo")};
        QTest::newRow("pipe, device, kernel files")
            << QByteArrayList{bytes(scratch + QStringLiteral("/pipe.mp3")), "/dev/zero", "/proc/self/status", "/proc/self", "/sys/kernel"}
            << QStringList{}
            << QStringList{QStringLiteral("pipe.mp3»: no es un archivo normal"), QStringLiteral("«/dev/zero»: no es un archivo normal"),
                           QStringLiteral("«/proc/self/status»: es un archivo del sistema"),
                           QStringLiteral("«/proc/self»: es una carpeta del sistema"), QStringLiteral("«/sys/kernel»: es una carpeta del sistema")};
        QTest::newRow("other machines, relative addresses")
            << QByteArrayList{"file://otherhost/music/a.mp3", "file:tagged.mp3", bytes(QStringLiteral("file://localhost") + fixturePath(QStringLiteral("tagged.wav")))}
            << QStringList{fixturePath(QStringLiteral("tagged.wav"))}
            << QStringList{QStringLiteral("«file://otherhost/music/a.mp3»: está en otro equipo («otherhost»)"),
                           QStringLiteral("«file:tagged.mp3»: es una dirección relativa")};
        QTest::newRow("name not UTF-8")
            << QByteArrayList{QFile::encodeName(scratch) + "/caf\xe9.mp3",
                              bytes(QUrl::fromLocalFile(scratch).toString(QUrl::FullyEncoded)) + "/caf%E9.mp3"}
            << QStringList{}
            << QStringList{QStringLiteral("su nombre no es texto UTF-8 válido"), QStringLiteral("su nombre no es texto UTF-8 válido")};
        // clang-format on
        if (::geteuid() != 0) {
            // The superuser reads any file, so only an ordinary user can see this refusal.
            QTest::newRow("unreadable")
                << QByteArrayList{bytes(scratch + QStringLiteral("/locked.mp3"))} << QStringList{}
                << QStringList{QStringLiteral("locked.mp3»: no se puede leer: permiso denegado")};
        }
    }

    void commandLine_passesTheOneFilter()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(QStringList, files);
        QFETCH(QStringList, reasons);
        const CommandLine parsed = CommandLine::parse(arguments, QStringLiteral(ORVELLA_FIXTURES));
        QCOMPARE(parsed.arguments.size(), arguments.size());
        FileIntake intake;
        for (const CommandLine::Argument &argument : parsed.arguments) {
            intake.add(argument.url, argument.shown);
            // A launch that hands its files on says the same, without reading folders.
            const std::optional<QString> refusal = FileIntake::refusal(argument.url, argument.shown);
            if (refusal)
                QVERIFY2(intake.problems().contains(*refusal), qPrintable(*refusal));
        }
        QStringList paths;
        for (const QUrl &url : intake.takeFiles())
            paths.append(url.toLocalFile());
        QCOMPARE(paths, files);
        QCOMPARE(intake.problems().size(), reasons.size());
        for (qsizetype i = 0; i < reasons.size(); ++i) {
            const QString &line = intake.problems().at(i);
            QVERIFY2(line.startsWith(QStringLiteral("orvella: se ignora «")) && line.contains(reasons.at(i)),
                     qPrintable(line));
        }
    }

    void secondLaunch_handsItsFilesToTheFirst_andExits()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        QDBusConnection client = bus.connect(QStringLiteral("client"));

        QProcess first;
        // 12-s files: no end of track falls into the hand-over, however loaded the machine.
        start(first, bus, {fixturePath(QStringLiteral("long.mp3")), QStringLiteral("not-a-file")});
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(DesktopIds::mprisBusName()), 10000);
        QCOMPARE(trackCount(client), 1);
        // Opened from outside: the file plays at once.
        QTRY_COMPARE_WITH_TIMEOUT(property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                           QStringLiteral("PlaybackStatus"))
                                      .toString(),
                                  QStringLiteral("Playing"), 5000);
        QVERIFY(first.readAllStandardError().contains("se ignora «not-a-file»"));

        QProcess second;
        start(second, bus,
              {fixturePath(QStringLiteral("tagged.ogg")), fixturePath(QStringLiteral("long.ogg"))});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(trackCount(client), 3, 5000);
        const QVariantMap metadata = qdbus_cast<QVariantMap>(
            property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Metadata"))
                .value<QDBusArgument>());
        // The first of the files handed over (in name order) plays now; the song before gives way.
        QCOMPARE(QUrl(metadata.value(QStringLiteral("xesam:url")).toString()),
                 fixtureUrl(QStringLiteral("long.ogg")));

        // Without files, a launch only brings the running window forward.
        QProcess third;
        start(third, bus, {});
        QVERIFY(third.waitForFinished(10000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(trackCount(client), 3);
        QCOMPARE(first.state(), QProcess::Running);

        // Quit from the bus ends the player cleanly and gives the names back.
        QDBusMessage quit =
            QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                           QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
        client.call(quit, QDBus::Block, 5000);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!client.interface()->isServiceRegistered(DesktopIds::mprisBusName()));
        QVERIFY(!client.interface()->isServiceRegistered(DesktopIds::applicationId()));
        // Its cover files went with it.
        QVERIFY(QDir(m_runtime.path())
                    .entryList({QStringLiteral("orvella-covers-*")}, QDir::AllEntries)
                    .isEmpty());
    }

    void secondLaunch_whileTheFirstIsBusyOnAFile_stillHandsItsFilesOver()
    {
        // A title frame repeated 100,000 times keeps GStreamer's tag parsing busy for minutes; the
        // player gives the file up after its time limit, without waiting for GStreamer to finish.
        QList<QPair<QByteArray, QByteArray>> frames;
        frames.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            frames.append({QByteArray("TIT2"), QByteArray("\x03title ") + QByteArray::number(i)});
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("titles.mp3")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(id3Tag(frames) + mpegFramesOf(fixturePath(QStringLiteral("long.mp3"))));
        file.close();

        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        QDBusConnection client = bus.connect(QStringLiteral("client"));
        QProcess first;
        start(first, bus, {file.fileName()});
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(DesktopIds::applicationId()), 20000);

        // A launch waits a while for a busy player before it opens a window of its own.
        QProcess second;
        start(second, bus, {fixturePath(QStringLiteral("tagged.flac"))});
        QVERIFY2(second.waitForFinished(40000),
                 "the second launch did not hand over: it opened its own window");
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(trackCount(client), 2, 10000);

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    void withoutABus_thePlayerRunsAndSaysNothingAboutIt()
    {
        QProcess player;
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        player.setProcessEnvironment(env);
        endWithThisProcess(player);
        player.start(program(), {fixturePath(QStringLiteral("tagged.mp3"))});
        QVERIFY(player.waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(player.state(), QProcess::Running);
        player.terminate();
        QVERIFY(player.waitForFinished(5000));
        QCOMPARE(QString::fromLocal8Bit(player.readAllStandardError()).trimmed(), QString());
    }

    // The program installs its Spanish texts before it reads its files: a count of one reads in the
    // singular, which tr() gives only through a loaded translation with plural forms.
    void countedTexts_ofTheRealProgram_takeTheirSingular()
    {
        const QString list = m_scratch.filePath(QStringLiteral("one-missing.m3u"));
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QFile::encodeName(fixturePath(QStringLiteral("tagged.mp3"))) + "\nmissing.mp3\n");
        file.close();
        QProcess player;
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        player.setProcessEnvironment(env);
        endWithThisProcess(player);
        player.start(program(), {list});
        QVERIFY(player.waitForStarted());
        QByteArray errors;
        QTRY_VERIFY2_WITH_TIMEOUT((errors += player.readAllStandardError()).contains('\n'),
                                  errors.constData(), hangLimitMs(10000));
        player.terminate();
        QVERIFY(player.waitForFinished(5000));
        QCOMPARE(
            QString::fromUtf8(errors).trimmed(),
            QStringLiteral("orvella: de la lista «%1» se omite 1 entrada que no es un archivo de este equipo "
                           "que se pueda leer: «%2».")
                .arg(list, m_scratch.filePath(QStringLiteral("missing.mp3"))));
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // A sound server of the test's own: the player never plays into a silent sink, so without
        // one nothing would play.
        if (!m_soundStarted) {
            QString why;
            m_soundStarted = m_sound.start(&why);
            if (!m_soundStarted)
                qWarning("no private sound server: %s", qPrintable(why));
        }
        env.insert(QStringLiteral("PULSE_SERVER"), m_sound.address());
        env.insert(QStringLiteral("PULSE_SINK"), QLatin1String(PrivatePulseServer::sinkName));
        return env;
    }

    void start(QProcess &process, const PrivateSessionBus &bus, const QStringList &arguments)
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(env);
        endWithThisProcess(process);
        process.start(program(), arguments);
        QVERIFY(process.waitForStarted());
    }

    static QVariant property(QDBusConnection &client, const QString &interface, const QString &name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = client.call(get, QDBus::Block, 5000);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    static int trackCount(QDBusConnection &client)
    {
        const QVariant tracks =
            property(client, QStringLiteral("org.mpris.MediaPlayer2.TrackList"), QStringLiteral("Tracks"));
        return int(qdbus_cast<QList<QDBusObjectPath>>(tracks.value<QDBusArgument>()).size());
    }

    QTemporaryDir m_runtime;
    mutable PrivatePulseServer m_sound;
    mutable bool m_soundStarted = false;
    // Files no test fixture can be: a pipe, a file nobody may read, a name that is not UTF-8.
    QTemporaryDir m_scratch;
};

QTEST_GUILESS_MAIN(TstLaunch)
#include "tst_launch.moc"
