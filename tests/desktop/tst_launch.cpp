/*
 * Tests the built player from the outside, as real processes, and the parsing behind its command
 * line from the inside. The process tests mostly build an environment, launch the program against
 * a session bus of their own and watch the result from a separate client connection: track list,
 * playback state, names on the bus, exit codes and console output. Launches share one runtime
 * directory and one sound server, which is started when the first environment is built. Scratch
 * files that fixtures cannot hold are made before anything else runs, and both the intake table
 * and the playlist test rely on that folder. The in-process tests feed raw argument bytes to the
 * parser, the intake filter and the usage reader, and compare the help text with the manual pages.
 */
#include "app/command_line.h"
#include "app/usage.h"
#include "child_process.h"
#include "desktop/application_service.h"
#include "desktop/desktop_ids.h"
#include "fixtures.h"
#include "id3_tag.h"
#include "model/file_intake.h"
#include "private_pulse_server.h"
#include "private_session_bus.h"
#include "time_limits.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString program()
{
    // QStringLiteral takes only a string literal, so the build has to define ORVELLA_EXECUTABLE
    // with its quotes.
    return QStringLiteral(ORVELLA_EXECUTABLE);
}

} // namespace

// QTest runs the private slots in the order they are declared, after initTestCase(), and takes a
// slot ending in `_data` as the table for the test of the same name. The helpers further down
// stand under plain `private:`, so they are not run as tests.
class TstLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failed check here stops the whole test case, so the tests can count on these files being
    // there.
    void initTestCase()
    {
        // Qt prints a warning when the runtime directory is open to others, and some tests below
        // demand an empty error output, so the mode is set outright to owner only.
        QVERIFY(m_runtime.isValid());
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        QVERIFY(m_scratch.isValid());
        // Kept as bytes, because one of the names made below cannot be written as a QString and
        // turned back into the same bytes.
        const QByteArray scratch = QFile::encodeName(m_scratch.path());
        // Opening a pipe for reading blocks until somebody writes to it, so a filter that opened
        // this one to look inside would hang the test instead of failing it.
        QCOMPARE(::mkfifo((scratch + "/pipe.mp3").constData(), 0600), 0);
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")),
                            m_scratch.filePath(QStringLiteral("locked.mp3"))));
        // The mode is taken away after the copy, since the file has to be written first. The audio
        // inside is good, which leaves the permission as the one reason to refuse it.
        QCOMPARE(::chmod((scratch + "/locked.mp3").constData(), 0), 0);
        // The byte E9 is "é" in Latin-1. In UTF-8 it opens a three-byte sequence, and the "."
        // after it cannot continue one, so the name is not valid text. The kernel takes it all the
        // same, as it does any bytes but "/" and NUL.
        const int fd = ::open((scratch + "/caf\xe9.mp3").constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    // Every way in (this command line, a second launch, the bus) passes the one intake filter.
    void commandLine_passesTheOneFilter_data()
    {
        // Arguments are bytes, as the system hands them over, because some rows are not valid
        // UTF-8 and would be altered by a QString.
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QStringList>("files");
        // Fragments of the expected refusals, in the order of the arguments they belong to. Rows
        // with a scratch path leave its changing folder out, as in "pipe.mp3»: ...".
        QTest::addColumn<QStringList>("reasons");

        auto bytes = [](const QString &text) { return text.toUtf8(); };
        // "#", "?" and "%" mean something in an address: taken as one, this name would end at "#"
        // and "100%" would read as a broken escape. The spaces, quotes and Japanese letters try
        // the rest of the path handling.
        const QString odd = QStringLiteral("Canción #1 100% ¿qué? 日本 'a' \"b\".mp3");
        const QString scratch = m_scratch.path();
        // clang-format off
        QTest::newRow("absolute path") << QByteArrayList{bytes(fixturePath(QStringLiteral("tagged.mp3")))}
                                       << QStringList{fixturePath(QStringLiteral("tagged.mp3"))} << QStringList{};
        // Relative names are resolved against the folder given to CommandLine::parse(), here the
        // fixtures, and not against the directory the test happens to run in.
        QTest::newRow("relative path") << QByteArrayList{"./tagged.flac"}
                                       << QStringList{fixturePath(QStringLiteral("tagged.flac"))} << QStringList{};
        // The same odd name with "#" as %23 and "?" as %3F has to decode to the same path as the
        // plain name in the next row.
        QTest::newRow("file address, encoded")
            << QByteArrayList{bytes(fixtureUrl(odd).toString(QUrl::FullyEncoded))} << QStringList{fixturePath(odd)} << QStringList{};
        QTest::newRow("odd name as a path") << QByteArrayList{bytes(odd)} << QStringList{fixturePath(odd)} << QStringList{};
        // Given in reverse, so a result in argument order would fail.
        QTest::newRow("files sorted by name") << QByteArrayList{"untagged.ogg", "tagged.ogg"}
                                              << QStringList{fixturePath(QStringLiteral("tagged.ogg")),
                                                             fixturePath(QStringLiteral("untagged.ogg"))}
                                              << QStringList{};
        // "--ayuda" counts as a missing file because options are read by Usage::read(), not by
        // this parser. The empty argument is kept and gets a refusal of its own, so five arguments
        // give five reasons.
        QTest::newRow("not files") << QByteArrayList{"--ayuda", "missing.mp3", "pictures", "https://example.org/a.mp3", ""}
                                   << QStringList{}
                                   << QStringList{QStringLiteral("«--ayuda»: no existe"), QStringLiteral("«missing.mp3»: no existe"),
                                                  QStringLiteral("«pictures»: la carpeta no contiene archivos de audio"),
                                                  QStringLiteral("«https://example.org/a.mp3»: no es un archivo de este equipo"),
                                                  QStringLiteral("«»: no nombra ningún archivo")};
        // /proc/self/status calls itself a regular file, so the check that stops the pipe and the
        // device does not stop it. It needs the refusal for system files, and the two folders have
        // their own wording.
        QTest::newRow("pipe, device, kernel files")
            << QByteArrayList{bytes(scratch + QStringLiteral("/pipe.mp3")), "/dev/zero", "/proc/self/status", "/proc/self", "/sys/kernel"}
            << QStringList{}
            << QStringList{QStringLiteral("pipe.mp3»: no es un archivo normal"), QStringLiteral("«/dev/zero»: no es un archivo normal"),
                           QStringLiteral("«/proc/self/status»: es un archivo del sistema"),
                           QStringLiteral("«/proc/self»: es una carpeta del sistema"), QStringLiteral("«/sys/kernel»: es una carpeta del sistema")};
        // One row with both outcomes: "localhost" is this machine, so the third address passes
        // while the two before it are refused. A refusal must not take the accepted file with it.
        QTest::newRow("other machines, relative addresses")
            << QByteArrayList{"file://otherhost/music/a.mp3", "file:tagged.mp3", bytes(QStringLiteral("file://localhost") + fixturePath(QStringLiteral("tagged.wav")))}
            << QStringList{fixturePath(QStringLiteral("tagged.wav"))}
            << QStringList{QStringLiteral("«file://otherhost/music/a.mp3»: está en otro equipo («otherhost»)"),
                           QStringLiteral("«file:tagged.mp3»: es una dirección relativa")};
        // The first address decodes to "tagged.mp3", a NUL and ".mp3". A C file call stops at the
        // NUL and would open the real tagged.mp3, so the name has to be refused before it gets
        // that far. The second carries a raw 01 byte in a plain path.
        QTest::newRow("control characters")
            << QByteArrayList{QUrl::fromLocalFile(fixturePath(QStringLiteral("tagged.mp3"))).toEncoded() + "%00.mp3",
                              QFile::encodeName(fixturePath(QStringLiteral("tagged.mp3"))) + "\x01.mp3"}
            << QStringList{}
            << QStringList{QStringLiteral("caracteres de control"), QStringLiteral("caracteres de control")};
        // The same file by both routes, as a raw E9 byte in a path and as %E9 in an address. Both
        // have to give the same reason, not a name with a replacement character that then "does
        // not exist".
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

    // Puts one row through parsing and intake together, then checks the accepted paths and the
    // refusals apart, so an argument that vanished without a word fails as well.
    void commandLine_passesTheOneFilter()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(QStringList, files);
        QFETCH(QStringList, reasons);
        const CommandLine parsed = CommandLine::parse(arguments, QStringLiteral(ORVELLA_FIXTURES));
        // Parsing drops nothing: bad and empty arguments stay in the list, and the intake is what
        // explains them.
        QCOMPARE(parsed.arguments.size(), arguments.size());
        FileIntake intake;
        for (const CommandLine::Argument &argument : parsed.arguments) {
            intake.add(argument.url, argument.shown);
            // A launch that hands its files on says the same, without reading folders.
            const std::optional<QString> refusal = FileIntake::refusal(argument.url, argument.shown);
            // Checked in one direction only. What the static refusal() says must be among the
            // intake's problems, but the intake may say more: that "pictures" holds no audio is
            // known only after reading the folder.
            if (refusal)
                QVERIFY2(intake.problems().contains(*refusal), qPrintable(*refusal));
        }
        // Compared as decoded local paths, so it makes no difference how an address was escaped.
        QStringList paths;
        for (const QUrl &url : intake.takeFiles())
            paths.append(url.toLocalFile());
        QCOMPARE(paths, files);
        // The counts are compared before the loop, which indexes the problems by the position of
        // the expected reasons.
        QCOMPARE(intake.problems().size(), reasons.size());
        for (qsizetype i = 0; i < reasons.size(); ++i) {
            const QString &line = intake.problems().at(i);
            QVERIFY2(line.startsWith(QStringLiteral("orvella: se ignora «")) && line.contains(reasons.at(i)),
                     qPrintable(line));
        }
    }

    void usage_readsItsQuestions_beforeAnyDoubleDash_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        // The request travels as an int, and the test casts the parsed one the same way to compare
        // them.
        QTest::addColumn<int>("request");
        QTest::addColumn<QByteArrayList>("files");
        const int run = int(Usage::Request::Run);
        const int help = int(Usage::Request::Help);
        const int version = int(Usage::Request::Version);
        // clang-format off
        QTest::newRow("files only") << QByteArrayList{"a.mp3", "-x.mp3"} << run << QByteArrayList{"a.mp3", "-x.mp3"};
        QTest::newRow("--help") << QByteArrayList{"--help"} << help << QByteArrayList{};
        QTest::newRow("-h") << QByteArrayList{"-h"} << help << QByteArrayList{};
        QTest::newRow("--version") << QByteArrayList{"--version"} << version << QByteArrayList{};
        // A question anywhere before "--" wins over the files, and the file list comes back empty
        // so that nothing can be opened by mistake.
        QTest::newRow("after a file") << QByteArrayList{"a.mp3", "--version"} << version << QByteArrayList{};
        QTest::newRow("first one wins") << QByteArrayList{"--version", "--help"} << version << QByteArrayList{};
        // Only the first "--" is a separator and is dropped. After it "--help" is a file name, and
        // so is the second "--".
        QTest::newRow("after --, a file") << QByteArrayList{"a.mp3", "--", "--help", "--"} << run
                                          << QByteArrayList{"a.mp3", "--help", "--"};
        // clang-format on
    }

    void usage_readsItsQuestions_beforeAnyDoubleDash()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(int, request);
        QFETCH(QByteArrayList, files);
        const Usage::Reading reading = Usage::read(arguments);
        QCOMPARE(int(reading.request), request);
        QCOMPARE(reading.files, files);
    }

    // What --help prints is what the manual page says: its synopsis and every option it lists.
    void help_matchesTheManualPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("spanish");
        QTest::newRow("Spanish") << QStringLiteral("orvella.es.1.in") << true;
        QTest::newRow("English") << QStringLiteral("orvella.1.in") << false;
    }

    void help_matchesTheManualPage()
    {
        QFETCH(QString, page);
        QFETCH(bool, spanish);
        QFile file(QStringLiteral(ORVELLA_PACKAGING) + QLatin1Char('/') + page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString manual = QString::fromUtf8(file.readAll());
        // The options section (".SH OPTIONS", ".SH OPCIONES") up to the next section.
        const QString options =
            manual.section(QStringLiteral("\n.SH OP"), 1).section(QStringLiteral("\n.SH "), 0, 0);
        // The first section() call gives what follows the heading, the second cuts it at the next
        // one. Both give an empty text when the heading is not found, which this reports before
        // the lists are compared. ".SH OP" fits the English and the Spanish heading alike.
        QVERIFY(!options.isEmpty());
        const QString help = Usage::helpText();
        if (spanish) {
            // ".RI [ OPCIÓN ...]" and ".RI [ ARCHIVO ...]" read "[OPCIÓN…] [ARCHIVO…]".
            const QRegularExpression synopsisLine(QStringLiteral("^\\.RI \\[ ([^ ]+) \\.\\.\\.\\]$"),
                                                  QRegularExpression::MultilineOption);
            // Only the Spanish page can be held against the usage line, which is in Spanish. The
            // option names are the same in both languages and are compared for both pages.
            QStringList synopsis;
            for (const QRegularExpressionMatch &match : synopsisLine.globalMatch(manual))
                synopsis.append(QStringLiteral("[%1…]").arg(match.captured(1)));
            QCOMPARE(synopsis.size(), 2);
            QVERIFY2(help.startsWith(QStringLiteral("Uso: orvella ") + synopsis.join(QLatin1Char(' ')) +
                                     QLatin1Char('\n')),
                     qPrintable(help));
        }
        // Each option the page lists (".BR \-h ", " \-\-help", ".B \-\-version") is in the usage.
        const QRegularExpression optionLine(QStringLiteral("^\\.TP\n\\.BR? (.+)$"),
                                            QRegularExpression::MultilineOption);
        // The line `.BR \-h ", " \-\-help` is captured as `\-h ", " \-\-help`. Without backslashes
        // and quotes it reads `-h ,  --help`, and splitting at the comma and trimming gives "-h"
        // and "--help".
        QStringList pageOptions;
        for (const QRegularExpressionMatch &match : optionLine.globalMatch(options)) {
            QString names = match.captured(1);
            names.remove(QStringLiteral("\\")).remove(QLatin1Char('"'));
            for (const QString &option : names.split(QLatin1Char(','), Qt::SkipEmptyParts))
                pageOptions.append(option.trimmed());
        }
        // A fixed list, so that patterns which stopped matching cannot leave two empty lists that
        // agree with each other.
        QCOMPARE(pageOptions, (QStringList{QStringLiteral("-h"), QStringLiteral("--help"),
                                           QStringLiteral("--version"), QStringLiteral("--")}));
        // Takes help lines that start with spaces and an option, with a second name after a comma
        // if there is one: "-h, --help" gives both names, "--" gives one.
        const QRegularExpression helpOption(QStringLiteral("^ +(-[^ ,]*(, -[^ ]+)?) "),
                                            QRegularExpression::MultilineOption);
        QStringList helpOptions;
        for (const QRegularExpressionMatch &match : helpOption.globalMatch(help))
            for (const QString &option : match.captured(1).split(QStringLiteral(", ")))
                helpOptions.append(option);
        // Equal lists in equal order: an option in the help that the page lacks fails just as one
        // missing from the help does.
        QCOMPARE(helpOptions, pageOptions);
    }

    // The real program answers and exits, leaving a running player exactly as it was: no files
    // handed over, no alert, no window brought forward.
    void helpAndVersion_printAndExit_withoutTouchingTheRunningPlayer_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << Usage::helpText();
        QTest::newRow("-h with a file")
            << QStringList{fixturePath(QStringLiteral("tagged.ogg")), QStringLiteral("-h")}
            << Usage::helpText();
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                                   << QStringLiteral("orvella " ORVELLA_VERSION "\n");
    }

    void helpAndVersion_printAndExit_withoutTouchingTheRunningPlayer()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        // Declared before the processes so that it outlives them. Locals are destroyed in reverse
        // order, and QProcess's destructor kills a program still running when a check returns
        // early.
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        QDBusConnection client = bus.connect(QStringLiteral("client"));
        QProcess first;
        start(first, bus, {fixturePath(QStringLiteral("long.mp3"))});
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(DesktopIds::mprisBusName()), 10000);
        // Not retried: by the time the MPRIS name is on the bus, the player's own files have to be
        // in its list already.
        QCOMPARE(trackCount(client), 1);

        // The question is answered even where there is no bus and no display at all.
        for (bool withBus : {true, false}) {
            // Started by hand and not through start(), which would put the bus address back into
            // the environment.
            QProcess asking;
            QProcessEnvironment env = environment();
            if (withBus)
                env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
            else
                env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            // environment() asks for the offscreen platform. Without it or a display, a graphical
            // program ends with an error as it starts up, so the answer has to come before any of
            // that is set up.
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            asking.setProcessEnvironment(env);
            asking.start(program(), arguments);
            QVERIFY(asking.waitForFinished(hangLimitMs(10000)));
            QCOMPARE(asking.exitStatus(), QProcess::NormalExit);
            QCOMPARE(asking.exitCode(), 0);
            // The full text, not a part of it, and nothing on the error output, where a warning
            // about the missing bus or display would show.
            QCOMPARE(QString::fromUtf8(asking.readAllStandardOutput()), output);
            QCOMPARE(asking.readAllStandardError(), QByteArray());
        }
        // A hand-over would have added the file and written its refusals to the first one's console.
        QTest::qWait(300);
        QCOMPARE(trackCount(client), 1);
        QCOMPARE(first.readAllStandardError(), QByteArray());
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    // The launcher gives a second launch its leave to bring a window forward (on Wayland the
    // compositor's activation token, on X11 a startup id); the launch passes it on to the running
    // player as the standard platform data, which keeps it for the raise that follows.
    void secondLaunch_passesItsActivationTokenOn_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("Wayland, no files") << QStringLiteral("XDG_ACTIVATION_TOKEN") << QStringList{};
        QTest::newRow("Wayland, a file") << QStringLiteral("XDG_ACTIVATION_TOKEN")
                                         << QStringList{fixturePath(QStringLiteral("tagged.ogg"))};
        QTest::newRow("X11, no files") << QStringLiteral("DESKTOP_STARTUP_ID") << QStringList{};
        QTest::newRow("none given") << QString() << QStringList{};
    }

    // The running player is played here by an ApplicationService in the test itself, so the token
    // can be read straight from it. Only the second launch is a real process.
    void secondLaunch_passesItsActivationTokenOn()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, arguments);
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        QDBusConnection running = bus.connect(QStringLiteral("running"));
        // Both hooks add one, so a launch raises the window once whether or not it brings files.
        // The second hook also keeps the files it was given.
        int raised = 0;
        QList<QUrl> opened;
        ApplicationService service(running, ApplicationService::Hooks{
                                                [&raised] { ++raised; },
                                                [&raised, &opened](const QList<QUrl> &files) {
                                                    opened = files;
                                                    ++raised;
                                                },
                                            });
        // Claimed before the launch starts. With no service to find, the launch would go on as the
        // player itself and never call either hook.
        QVERIFY(service.claim());

        QProcess second;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        // The session that runs the tests may carry these variables itself. Both are removed so
        // that the launch sees only the one its row sets, or neither.
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        const QString token = QStringLiteral("token-from-the-launcher_42");
        if (!variable.isEmpty())
            env.insert(variable, token);
        second.setProcessEnvironment(env);
        second.start(program(), arguments);
        // The waiting macro runs this thread's event loop, which the service needs to receive the
        // launch's call. A blocking waitForFinished() at this point would keep the call from being
        // answered.
        QTRY_COMPARE_WITH_TIMEOUT(raised, 1, 10000);
        QCOMPARE(service.takeActivationToken(), variable.isEmpty() ? QString() : token);
        QCOMPARE(service.takeActivationToken(), QString()); // taken once
        QCOMPARE(opened.size(), arguments.size());
        // It may have ended already, while the test waited for the raise.
        QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
    }

    // Launches started at the same moment (files opened from the file manager in one go, each a
    // launch): each connects to the bus on a thread of its own while its window's fonts load, so
    // which takes the name is a race. Exactly one keeps running, with every launch's files, and
    // the others show nothing and leave at once.
    void launchesAtOnce_oneRuns_withEveryLaunchsFiles()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        QDBusConnection client = bus.connect(QStringLiteral("client"));

        const QStringList files[] = {{fixturePath(QStringLiteral("long.mp3"))},
                                     {fixturePath(QStringLiteral("long.ogg"))},
                                     {fixturePath(QStringLiteral("tagged.ogg"))}};
        // QProcess can be neither copied nor moved, so the three are built in place in an array
        // and used by reference.
        std::array<QProcess, 3> launches;
        // start() waits only until the process exists, not for its name on the bus, so the
        // launches overlap.
        for (size_t i = 0; i < launches.size(); ++i)
            start(launches[i], bus, files[i]);
        // The two that lost the race hand their files over and end; the one that won runs on.
        QTRY_COMPARE_WITH_TIMEOUT(
            std::count_if(launches.begin(), launches.end(),
                          [](const QProcess &p) { return p.state() == QProcess::Running; }),
            1, hangLimitMs(20000));
        // Which two have ended differs from run to run, so each is judged by its state. They have
        // to have left normally with code 0, not crashed.
        for (QProcess &launch : launches) {
            if (launch.state() == QProcess::NotRunning) {
                QCOMPARE(launch.exitStatus(), QProcess::NormalExit);
                QCOMPARE(launch.exitCode(), 0);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(DesktopIds::mprisBusName()), 10000);
        // One file of its own and one from each of the others make three. It is retried because
        // the winner may still be adding what it was handed.
        QTRY_COMPARE_WITH_TIMEOUT(trackCount(client), 3, hangLimitMs(10000));

        // Sent to the bus name, so it reaches whichever process won.
        QDBusMessage quit =
            QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                           QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
        client.call(quit, QDBus::Block, 5000);
        // waitForFinished() returns false for a process that is no longer running, as the two
        // losers are by now, so the state is looked at first.
        for (QProcess &launch : launches)
            QVERIFY(launch.state() == QProcess::NotRunning || launch.waitForFinished(10000));
    }

    // Follows one player through its whole life: started with a file, given more by a second
    // launch, only raised by a third, and ended from the bus.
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
        // Two arguments but one track: "not-a-file" is refused and never enters the list.
        QCOMPARE(trackCount(client), 1);
        // Opened from outside: the file plays at once.
        QTRY_COMPARE_WITH_TIMEOUT(property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                           QStringLiteral("PlaybackStatus"))
                                      .toString(),
                                  QStringLiteral("Playing"), 5000);
        // Written before the player appeared on the bus; read here once it has come through the pipe.
        QByteArray firstErrors;
        // Reading empties the buffer and the text may come in pieces, so each try adds what is new
        // to what was already read.
        QTRY_VERIFY_WITH_TIMEOUT(
            (firstErrors += first.readAllStandardError()).contains("se ignora «not-a-file»"), 5000);

        QProcess second;
        start(second, bus,
              {fixturePath(QStringLiteral("tagged.ogg")), fixturePath(QStringLiteral("long.ogg"))});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // One track from before and two handed over. The second launch may end before the player
        // has added them, hence the retry.
        QTRY_COMPARE_WITH_TIMEOUT(trackCount(client), 3, 5000);
        const QVariantMap metadata = qdbus_cast<QVariantMap>(
            property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Metadata"))
                .value<QDBusArgument>());
        // The first of the files handed over (in name order) plays now; the song before gives way.
        QCOMPARE(QUrl(metadata.value(QStringLiteral("xesam:url")).toString()),
                 fixtureUrl(QStringLiteral("long.ogg")));

        // Without files, a launch only brings the running window forward.
        QProcess third;
        // An empty launch must add no track and must not start a player of its own, which would
        // never finish within the wait.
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
        // The names are looked up only after the process has ended, since the bus drops a
        // program's names when its connection closes.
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

    // An empty start maps neither GStreamer nor TagLib, nor their modules; the first file handed
    // over loads them: its tags are read and it plays.
    void emptyStart_mapsNoSoundOrTagLibrary_untilAFileIsOpened()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        QDBusConnection client = bus.connect(QStringLiteral("client"));
        // Matches inside a path and is not anchored at its end, so "/usr/lib/libtag.so.2" counts
        // as well as a bare "libtag.so".
        const QRegularExpression loadedWhenUsed(QStringLiteral(
            "/(libgstreamer-1\\.0|libgstapp-1\\.0|libtag|orvella_gstreamer|orvella_taglib)\\.so"));

        QProcess first;
        start(first, bus, {});
        // Published on the bus once the window has drawn its first frame: the start is over.
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(DesktopIds::mprisBusName()), 10000);
        // Read before any file is handed over. Libraries stay mapped once loaded, so a later look
        // could not tell when they came in.
        const QStringList atStart = mappedFiles(first.processId()).filter(loadedWhenUsed);
        QVERIFY2(atStart.isEmpty(), qPrintable(atStart.join(QLatin1Char(' '))));

        QProcess second;
        start(second, bus, {fixturePath(QStringLiteral("tagged.mp3"))});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                           QStringLiteral("PlaybackStatus"))
                                      .toString(),
                                  QStringLiteral("Playing"), 10000);
        const QVariantMap metadata = qdbus_cast<QVariantMap>(
            property(client, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Metadata"))
                .value<QDBusArgument>());
        // The title comes from the file's tags, which shows that the tag library did its work and
        // was not merely loaded.
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(),
                 QStringLiteral("Canción de prueba"));
        // The same process as before, now with all four libraries in it. This also shows that the
        // pattern used above names things that really get loaded.
        const QStringList mapped = mappedFiles(first.processId());
        for (const char *library :
             {"/libgstreamer-1.0.so", "/libtag.so", "/orvella_gstreamer.so", "/orvella_taglib.so"})
            QVERIFY2(!mapped.filter(QLatin1String(library)).isEmpty(), library);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
    }

    void secondLaunch_whileTheFirstIsBusyOnAFile_stillHandsItsFilesOver()
    {
        // A title frame repeated 100,000 times keeps GStreamer's tag parsing busy for minutes; the
        // player gives the file up after its time limit, without waiting for GStreamer to finish.
        QList<QPair<QByteArray, QByteArray>> frames;
        frames.reserve(100000);
        // Each title has its own number, so no two frames are equal. The leading 03 byte is
        // ID3v2's mark for UTF-8 text.
        for (int i = 0; i < 100000; ++i)
            frames.append({QByteArray("TIT2"), QByteArray("\x03title ") + QByteArray::number(i)});
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("titles.mp3")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(id3Tag(frames) + mpegFramesOf(fixturePath(QStringLiteral("long.mp3"))));
        // Closing writes out what is still buffered, so the player finds a complete file.
        file.close();

        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        QDBusConnection client = bus.connect(QStringLiteral("client"));
        QProcess first;
        start(first, bus, {file.fileName()});
        // Waits for the application's name and not for the MPRIS one. The track count further down
        // is retried, so the MPRIS side may appear later.
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(DesktopIds::applicationId()), 20000);

        // A launch waits a while for a busy player before it opens a window of its own.
        QProcess second;
        start(second, bus, {fixturePath(QStringLiteral("tagged.flac"))});
        // A launch that gave up waiting would open its own window and run on, so a hand-over that
        // failed shows up as this wait running out.
        QVERIFY2(second.waitForFinished(40000),
                 "the second launch did not hand over: it opened its own window");
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(trackCount(client), 2, 10000);

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    // Sets up its process by hand, because start() always gives a bus address.
    void withoutABus_thePlayerRunsAndSaysNothingAboutIt()
    {
        QProcess player;
        QProcessEnvironment env = environment();
        // Without an address D-Bus looks for a "bus" socket in the runtime directory, here the
        // test's own, and may then start a bus through the X display. Removing DISPLAY closes that
        // way too.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        player.setProcessEnvironment(env);
        endWithThisProcess(player);
        player.start(program(), {fixturePath(QStringLiteral("tagged.mp3"))});
        QVERIFY(player.waitForStarted());
        // Long enough for a start that ends in an early exit or a crash to show in the state
        // below.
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
        // The list holds one good entry and one missing, so exactly one is left out. "missing.mp3"
        // is relative to the list's own folder, which is why the message is expected to name it
        // inside the scratch folder.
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
        // Waits for a whole line, since the message may arrive in parts. Only that first line is
        // compared below.
        QTRY_VERIFY2_WITH_TIMEOUT((errors += player.readAllStandardError()).contains('\n'),
                                  errors.constData(), hangLimitMs(10000));
        player.terminate();
        QVERIFY(player.waitForFinished(5000));
        QCOMPARE(
            QString::fromUtf8(errors).section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("orvella: de la lista «%1» se omite 1 entrada que no es un archivo de este equipo "
                           "que se pueda leer: «%2».")
                .arg(list, m_scratch.filePath(QStringLiteral("missing.mp3"))));
    }

private:
    // The surroundings of every player launched here: the system's environment with the screen,
    // runtime directory and sound replaced. It sets no bus address, so callers put in their own or
    // remove the inherited one.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // A sound server of the test's own: the player never plays into a silent sink, so without
        // one nothing would play.
        if (!m_soundStarted) {
            // Started on the first call and kept for the rest of the run. A failure only warns,
            // and the next call tries again, so the tests that need no sound can still run.
            QString why;
            m_soundStarted = m_sound.start(&why);
            if (!m_soundStarted)
                qWarning("no private sound server: %s", qPrintable(why));
        }
        env.insert(QStringLiteral("PULSE_SERVER"), m_sound.address());
        env.insert(QStringLiteral("PULSE_SINK"), QLatin1String(PrivatePulseServer::sinkName));
        return env;
    }

    // A check that fails in here marks the test as failed but returns only from this helper, and
    // the caller carries on with its next step.
    void start(QProcess &process, const PrivateSessionBus &bus, const QStringList &arguments)
    {
        QProcessEnvironment env = environment();
        // Replaces any address inherited from the system, so a launch cannot reach the session bus
        // of whoever runs the tests.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(env);
        endWithThisProcess(process);
        process.start(program(), arguments);
        QVERIFY(process.waitForStarted());
    }

    // Reads one of the player's properties with a blocking call of up to 5 seconds. On an error or
    // a timeout the result is an invalid QVariant and not a failed check, so callers can repeat it
    // inside a waiting macro.
    static QVariant property(QDBusConnection &client, const QString &interface, const QString &name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = client.call(get, QDBus::Block, 5000);
        // Get wraps its answer in a D-Bus variant, so the value is unwrapped once here. Arrays and
        // maps still come out as a QDBusArgument for the caller to convert.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // The files mapped into process `pid`, each once.
    static QStringList mappedFiles(qint64 pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        // A process that has already ended has no maps file, which gives an empty list.
        if (!maps.open(QIODevice::ReadOnly))
            return {};
        QStringList files;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            // A line has addresses, rights, offset, device and inode before the path, none of them
            // with a slash, so the path starts at the first "/". Lines such as "[heap]" and
            // unnamed memory have none and are skipped.
            const qsizetype slash = line.indexOf('/');
            if (slash >= 0)
                files.append(QString::fromLocal8Bit(line.mid(slash)));
        }
        // A library is mapped in several pieces, each with a line of its own.
        files.removeDuplicates();
        return files;
    }

    // Counts the object paths in the Tracks property. A call that fails reads as 0 tracks, so a
    // retried comparison goes on until the player answers.
    static int trackCount(QDBusConnection &client)
    {
        const QVariant tracks =
            property(client, QStringLiteral("org.mpris.MediaPlayer2.TrackList"), QStringLiteral("Tracks"));
        return int(qdbus_cast<QList<QDBusObjectPath>>(tracks.value<QDBusArgument>()).size());
    }

    // Shared by all the launches of the run. A cover folder left in it by an earlier player would
    // fail the clean-up check in secondLaunch_handsItsFilesToTheFirst_andExits().
    QTemporaryDir m_runtime;
    // Mutable together with the flag below, because environment() is const and still starts the
    // server on first use.
    mutable PrivatePulseServer m_sound;
    mutable bool m_soundStarted = false;
    // Files no test fixture can be: a pipe, a file nobody may read, a name that is not UTF-8.
    QTemporaryDir m_scratch;
};

// A QCoreApplication is enough: the test itself shows no window, but the bus connections and
// processes need an event loop.
QTEST_GUILESS_MAIN(TstLaunch)
#include "tst_launch.moc"
