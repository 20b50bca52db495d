// The Debian package as a user's machine gets it: built from the release preset, unpacked into a
// throw-away root, its files where the desktop looks for them, the unpacked program playing a
// file, and (where the test may touch the system's packages) installed and purged with apt-get.
#include "child_process.h"
#include "fixtures.h"
#include "private_pulse_server.h"
#include "private_session_bus.h"
#include "sink_recorder.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <unistd.h>

namespace {

// The build passes this path in as a macro. It locates the presets and the package, and it is also
// the text that must not turn up in the shipped program.
const QString sourceDir = QStringLiteral(ORVELLA_SOURCE_DIR);
const QString appId = QStringLiteral("org.orvella.Orvella");
const QString mprisName = QStringLiteral("org.mpris.MediaPlayer2.orvella");

// The outcome of one child process. A process that never started, ran out of time or crashed has
// finished == false, so its exit code must not be relied on.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error, merged

    bool ok() const { return finished && exitCode == 0; }
    // Keeps the last 6000 characters, because a long build log tends to end with the error that
    // stopped it.
    QString describe(const QString &what) const
    {
        return what +
               (finished ? QStringLiteral(" exited with ") + QString::number(exitCode)
                         : QStringLiteral(" did not finish")) +
               QStringLiteral(":\n") + output.right(6000);
    }
};

// Runs a program to its end and blocks meanwhile, for two minutes unless the caller allows more.
// It reports failure through the result instead of failing the test, so callers can choose between
// a failure, a skip and an expected error.
Run run(const QString &program, const QStringList &arguments, const QString &workingDir = QString(),
        int timeoutMs = 120000, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    endWithThisProcess(process);
    process.start(program, arguments);
    Run result;
    // The wait returns false on a timeout and also when the program could not start. A crashed
    // process does end the wait, so the exit status has to be checked as well.
    result.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    // After a timeout the child is still running. It is killed and waited for, so that its output
    // is complete and no running process is left when the QProcess object goes away.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// The AppStream file's untranslated summary, as the project ships it.
QString appStreamSummary()
{
    // A file that can't be opened, broken XML and a missing summary all lead to an empty string,
    // which the caller has to check for.
    QFile file(sourceDir + QStringLiteral("/data/") + appId + QStringLiteral(".metainfo.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        // Translated summaries carry an xml:lang attribute and are passed over. The first one
        // without it is returned.
        if (xml.isStartElement() && xml.name() == QLatin1String("summary") &&
            !xml.attributes().hasAttribute(QStringLiteral("xml:lang")))
            return xml.readElementText();
    }
    return QString();
}

// Every file and directory below `root`, relative to it, directories with a trailing slash.
QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    // Hidden entries and broken links must show up too, otherwise a stray one in the package would
    // go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        // A link to a folder is listed like a file, without the slash. The iterator does not
        // follow such links, so nothing behind them is listed either.
        entries.append(info.isDir() && !info.isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    entries.sort();
    return entries;
}

// The packages dpkg knows as installed, one "name:arch version" each.
QSet<QString> installedPackages()
{
    // The doubled backslash passes "\n" on to dpkg-query, which turns it into a line end itself.
    const Run query =
        run(QStringLiteral("dpkg-query"),
            {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev} ${binary:Package} ${Version}\\n")});
    QSet<QString> packages;
    // The status takes three characters, "ii" and a blank, and the format adds another blank. "ii
    // orvella 1.0" therefore becomes "orvella 1.0" after dropping four. Packages removed with
    // their settings kept have the status "rc" and don't count.
    for (const QString &line : query.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("ii")))
            packages.insert(line.mid(4));
    return packages;
}

// Every path below the folders a package may write to, for a before-and-after comparison.
QSet<QString> systemFiles()
{
    // Collects paths and not contents, so two such sets tell what appeared or vanished between
    // them but not what was rewritten.
    QSet<QString> files;
    for (const QString &top : {QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/opt")}) {
        QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.insert(it.next());
    }
    return files;
}

} // namespace

// Qt Test runs initTestCase first and skips the remaining tests if it fails, so they can rely on a
// built package, its unpacked tree and its parsed control fields. They read these members without
// changing them.
class TstPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void control_namesThePlayerAndWhatItNeeds();
    void lintian_findsNoErrorsOrWarnings();
    void files_landWhereTheDesktopLooks();
    void program_isStrippedAndFreeOfTheBuildTree();
    void desktopFiles_passTheDesktopsCheckers();
    void unpackedProgram_playsAFileAndQuits();
    void aptInstallThenPurge_leavesNothingBehind();

private:
    QString unpacked(const QString &path) const { return m_root.filePath(path); }
    // A field that is absent gives an empty string, so a comparison with it fails plainly.
    QString controlField(const QString &name) const { return m_control.value(name); }

    QString m_deb;
    // The folder is removed with the test object, which keeps the unpacked tree available to all
    // the tests.
    QTemporaryDir m_root;
    // Control fields by name. A field of several lines holds them joined by line ends, with the
    // leading blank of each continuation line kept.
    QMap<QString, QString> m_control;
};

// Builds the package and prepares what the other tests look at. The order matters: the package
// must exist before it can be unpacked and its control data read.
void TstPackage::initTestCase()
{
    QVERIFY(m_root.isValid());
    // `make deb`, without its dependency check: the release preset, built incrementally.
    const Run configure =
        run(QStringLiteral("cmake"), {QStringLiteral("--preset"), QStringLiteral("release")}, sourceDir);
    QVERIFY2(configure.ok(), qPrintable(configure.describe(QStringLiteral("cmake --preset release"))));
    // A first build from nothing can take far longer than the usual two minutes, so this call may
    // run for thirty.
    const Run build = run(QStringLiteral("cmake"),
                          {QStringLiteral("--build"), QStringLiteral("--preset"), QStringLiteral("release"),
                           QStringLiteral("--target"), QStringLiteral("package")},
                          sourceDir, 30 * 60 * 1000);
    QVERIFY2(build.ok(), qPrintable(build.describe(QStringLiteral("building the package"))));

    const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY2(arch.ok(), qPrintable(arch.describe(QStringLiteral("dpkg --print-architecture"))));
    // The architecture is part of the package's file name, so on an amd64 machine the name ends in
    // "_amd64.deb". The output of dpkg ends with a line break, hence the trimming.
    m_deb = sourceDir + QStringLiteral("/build/release/orvella_") + QStringLiteral(ORVELLA_VERSION) +
            QLatin1Char('_') + arch.output.trimmed() + QStringLiteral(".deb");
    // The build can succeed and still write a package under another name, for instance with a
    // different version. The end of the build log then helps to find it.
    QVERIFY2(QFile::exists(m_deb),
             qPrintable(m_deb + QStringLiteral(" was not built:\n") + build.output.right(3000)));

    // This only extracts the files. Nothing is registered with dpkg and no maintainer script runs,
    // so it needs no root and leaves the system as it was.
    const Run unpack = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, m_root.path()});
    QVERIFY2(unpack.ok(), qPrintable(unpack.describe(QStringLiteral("dpkg -x"))));

    // Without field names after the file, dpkg-deb prints all the control fields.
    const Run control = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb});
    QVERIFY2(control.ok(), qPrintable(control.describe(QStringLiteral("dpkg-deb -f"))));
    QString field;
    for (const QString &line : control.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line that starts with a blank continues the field before it, so "field" has to keep
        // its value from one round to the next.
        if (line.startsWith(QLatin1Char(' '))) {
            m_control[field] += QLatin1Char('\n') + line;
        } else {
            // The split is at the first colon, because values may contain more of them: in
            // "Depends: foo (>= 1:2.0)" the epoch stays part of the value.
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            field = line.left(colon);
            m_control[field] = line.mid(colon + 1).trimmed();
        }
    }
}

void TstPackage::control_namesThePlayerAndWhatItNeeds()
{
    QCOMPARE(controlField(QStringLiteral("Package")), QStringLiteral("orvella"));
    QCOMPARE(controlField(QStringLiteral("Version")), QStringLiteral(ORVELLA_VERSION));
    QCOMPARE(controlField(QStringLiteral("Section")), QStringLiteral("sound"));
    QCOMPARE(controlField(QStringLiteral("Priority")), QStringLiteral("optional"));
    QVERIFY2(controlField(QStringLiteral("Maintainer")).contains(QLatin1Char('@')),
             qPrintable(controlField(QStringLiteral("Maintainer"))));

    // The synopsis is the AppStream summary; an extended description follows.
    const QStringList description = controlField(QStringLiteral("Description")).split(QLatin1Char('\n'));
    const QString summary = appStreamSummary();
    // If both the summary and the package's description were empty, the comparison below would
    // pass without having checked anything.
    QVERIFY(!summary.isEmpty());
    QCOMPARE(description.first(), summary);
    // The first line is the synopsis, so more than two lines means an extended description of at
    // least two.
    QVERIFY2(description.size() > 2, qPrintable(description.join(QLatin1Char('\n'))));
    for (const QString &line : description)
        QVERIFY2(line.size() <= 80, qPrintable(QStringLiteral("too wide: ") + line));

    // Reduces the dependencies to bare package names. From "libc6 (>= 2.38), foo | bar" come
    // "libc6", "foo" and "bar", so a package offered as one of several alternatives counts as
    // present too.
    QSet<QString> depends;
    for (const QString &alternatives : controlField(QStringLiteral("Depends")).split(QLatin1Char(',')))
        for (const QString &dependency : alternatives.split(QLatin1Char('|')))
            depends.insert(dependency.trimmed().section(QLatin1Char(' '), 0, 0));
    // What no linker sees: decoders and demuxers for every format the player opens, the sinks for
    // a sound server, Qt's window-system plugins and its Spanish texts; and, found by
    // dpkg-shlibdeps, the libraries the program links.
    const QStringList needed = {QStringLiteral("gstreamer1.0-plugins-base"),
                                QStringLiteral("gstreamer1.0-plugins-good"),
                                QStringLiteral("gstreamer1.0-plugins-ugly"),
                                QStringLiteral("gstreamer1.0-libav"),
                                QStringLiteral("gstreamer1.0-pulseaudio"),
                                QStringLiteral("qt6-qpa-plugins"),
                                QStringLiteral("qt6-translations-l10n"),
                                QStringLiteral("libc6"),
                                QStringLiteral("libqt6widgets6"),
                                QStringLiteral("libqt6svg6"),
                                QStringLiteral("libqt6dbus6"),
                                QStringLiteral("libgstreamer1.0-0"),
                                QStringLiteral("libtag1v5")};
    for (const QString &package : needed)
        QVERIFY2(depends.contains(package), qPrintable(package + QStringLiteral(" is not in Depends: ") +
                                                       controlField(QStringLiteral("Depends"))));
}

// Checks the findings before the exit code, so that a failure shows the offending tags and not
// just a number.
void TstPackage::lintian_findsNoErrorsOrWarnings()
{
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        QSKIP("lintian is not installed (scripts/install-deps installs it)");
    const Run lintian = run(QStringLiteral("lintian"), {m_deb}, QString(), 300000);
    // A program that did run but reported errors may well exit with a code other than zero, so at
    // this point only its having finished matters.
    QVERIFY2(lintian.finished, qPrintable(lintian.describe(QStringLiteral("lintian"))));
    QStringList findings;
    // The prefixes stand for errors and warnings. Lines of lesser weight, such as informational
    // tags, are ignored.
    for (const QString &line : lintian.output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
            findings.append(line);
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    // With no findings left, a failing exit code means that lintian itself had trouble, for
    // example with opening the package.
    QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.describe(QStringLiteral("lintian"))));
}

// Compares the complete tree, then the mode and size of each entry, and last the contents of the
// compressed documents. An extra file fails the test just as a missing one does.
void TstPackage::files_landWhereTheDesktopLooks()
{
    // The program, what the desktop reads about it, and what Debian wants in every package.
    const QString changelogFile = QStringLiteral("usr/share/doc/orvella/changelog.gz");
    const QStringList manualPages = {QStringLiteral("usr/share/man/man1/orvella.1.gz"),
                                     QStringLiteral("usr/share/man/es/man1/orvella.1.gz")};
    const QStringList files = {
        QStringLiteral("usr/bin/orvella"),
        // What the program loads when first needed: the sound output and the tag reader.
        QStringLiteral("usr/lib/orvella/modules/orvella_gstreamer.so"),
        QStringLiteral("usr/lib/orvella/modules/orvella_taglib.so"),
        QStringLiteral("usr/share/applications/") + appId + QStringLiteral(".desktop"),
        changelogFile,
        QStringLiteral("usr/share/doc/orvella/copyright"),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/") + appId + QStringLiteral(".svg"),
        QStringLiteral("usr/share/icons/hicolor/symbolic/apps/") + appId + QStringLiteral("-symbolic.svg"),
        manualPages[0],
        manualPages[1],
        QStringLiteral("usr/share/metainfo/") + appId + QStringLiteral(".metainfo.xml"),
        // The screenshots the AppStream file names.
        QStringLiteral("usr/share/orvella/screenshots/window-dark.png"),
        QStringLiteral("usr/share/orvella/screenshots/window-light.png"),
    };
    QStringList expected = files;
    // Adds the parent folders of each file, since the actual list holds those too. For
    // "usr/bin/orvella" the inner loop yields "usr/bin", then "usr", and stops at the empty
    // string. Parents shared by several files are added once.
    for (const QString &file : files)
        for (QString dir = file.section(QLatin1Char('/'), 0, -2); !dir.isEmpty();
             dir = dir.section(QLatin1Char('/'), 0, -2))
            if (!expected.contains(dir + QLatin1Char('/')))
                expected.append(dir + QLatin1Char('/'));
    // Both lists must be sorted in the same way for the comparison, and entriesBelow() has already
    // sorted the other one.
    expected.sort();
    const QStringList actual = entriesBelow(m_root.path());
    QCOMPARE(actual, expected);

    for (const QString &entry : actual) {
        const QFileInfo info(unpacked(entry));
        // Folders need the execute bit to be entered, and the program to be run. The loadable
        // modules do without it, as the dynamic loader only reads and maps them.
        const bool executable = entry.endsWith(QLatin1Char('/')) || entry == QLatin1String("usr/bin/orvella");
        // In octal this is 0755 for folders and the program and 0644 for the rest.
        const QFile::Permissions wanted =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther |
            (executable ? QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther : QFile::Permissions());
        // Qt also reports what the current user may do, in the User bits. These depend on who runs
        // the test, so they are masked out before the comparison.
        const QFile::Permissions mode =
            info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QVERIFY2(mode == wanted,
                 qPrintable(entry + QStringLiteral(": mode ") + QString::number(int(mode), 16)));
        QVERIFY2(info.isDir() || info.size() > 0, qPrintable(entry + QStringLiteral(" is empty")));
    }

    // The compressed documents open, and the changelog's latest entry is this version.
    const Run changelog = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), unpacked(changelogFile)});
    QVERIFY2(changelog.ok(), qPrintable(changelog.describe(QStringLiteral("gzip -dc changelog.gz"))));
    // The changelog has its newest entry first, so a version raised without a new entry fails at
    // the very start of the text.
    QVERIFY2(changelog.output.startsWith(QStringLiteral("orvella (" ORVELLA_VERSION ") ")),
             qPrintable(changelog.output));
    for (const QString &page : manualPages) {
        const Run manual = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), unpacked(page)});
        // The version is looked for in the first line alone, the page's title line. A mention
        // further down would not do.
        QVERIFY2(manual.ok() && manual.output.startsWith(QLatin1String(".TH ORVELLA 1 ")) &&
                     manual.output.section(QLatin1Char('\n'), 0, 0)
                         .contains(QStringLiteral("\"Orvella " ORVELLA_VERSION "\"")),
                 qPrintable(page + QStringLiteral(":\n") + manual.output.left(500)));
    }
}

void TstPackage::program_isStrippedAndFreeOfTheBuildTree()
{
    const QString program = unpacked(QStringLiteral("usr/bin/orvella"));
    // The modules are separate binaries with their own sections and library paths, so each is
    // examined like the program itself.
    for (const QString &binary :
         {program, unpacked(QStringLiteral("usr/lib/orvella/modules/orvella_gstreamer.so")),
          unpacked(QStringLiteral("usr/lib/orvella/modules/orvella_taglib.so"))}) {
        // One call lists both the sections and the dynamic entries. The wide format keeps readelf
        // from breaking or shortening the lines searched below.
        const Run sections = run(QStringLiteral("readelf"),
                                 {QStringLiteral("-W"), QStringLiteral("-S"), QStringLiteral("-d"), binary});
        QVERIFY2(sections.ok(), qPrintable(sections.describe(QStringLiteral("readelf"))));
        QVERIFY2(!sections.output.contains(QLatin1String(".debug_")),
                 qPrintable(binary + " still holds debug info"));
        // The dynamic symbol table is called ".dynsym" and does not match, which is right, as the
        // loader needs it even in a stripped binary.
        QVERIFY2(!sections.output.contains(QLatin1String(".symtab")),
                 qPrintable(binary + " still holds its symbol table"));
        // Either entry would make the loader look in a folder recorded at build time before the
        // system's own.
        QVERIFY2(!sections.output.contains(QLatin1String("(RPATH)")) &&
                     !sections.output.contains(QLatin1String("(RUNPATH)")),
                 qPrintable(binary + " searches libraries on a path of its own"));
    }

    // No path into the source or build tree is compiled in (data, fixtures, plugins).
    QFile file(program);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes of the program, with the path in the encoding used for file names, so
    // that a string compiled in anywhere is found.
    QVERIFY2(!file.readAll().contains(QFile::encodeName(sourceDir)),
             qPrintable(QStringLiteral("the program names ") + sourceDir));
}

void TstPackage::desktopFiles_passTheDesktopsCheckers()
{
    // Both tools are looked up before either is used, so a missing one skips the whole test
    // instead of leaving it half done.
    for (const QString &tool : {QStringLiteral("desktop-file-validate"), QStringLiteral("appstreamcli")})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed (scripts/install-deps installs it)")));
    const QString entry =
        unpacked(QStringLiteral("usr/share/applications/") + appId + QStringLiteral(".desktop"));
    const Run desktop = run(QStringLiteral("desktop-file-validate"), {entry});
    // The validator can print a warning or a hint and still exit with zero, so its output must be
    // empty as well.
    QVERIFY2(desktop.ok() && desktop.output.trimmed().isEmpty(),
             qPrintable(desktop.describe(QStringLiteral("desktop-file-validate"))));
    // With --no-net the addresses named in the file are not contacted, so the result does not
    // depend on a connection.
    const Run appstream =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"),
             unpacked(QStringLiteral("usr/share/metainfo/") + appId + QStringLiteral(".metainfo.xml"))});
    QVERIFY2(appstream.ok(), qPrintable(appstream.describe(QStringLiteral("appstreamcli validate"))));

    // The entry starts the program the package installs, under its icon's name.
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // Whole lines are compared. A search for "Exec=orvella" in the text would also match inside
    // "TryExec=orvella".
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("TryExec=orvella")));
    QVERIFY(lines.contains(QStringLiteral("Exec=orvella %U")));
    QVERIFY(lines.contains(QStringLiteral("Icon=") + appId));
}

// Runs the unpacked program from start to exit in a session made for it: a sound server, a session
// bus and a home of its own. It waits for the player's name on the bus, then for playback, listens
// to the sound, asks the player to quit, and checks its exit code, its error output and the
// silence that follows.
void TstPackage::unpackedProgram_playsAFileAndQuits()
{
    PrivatePulseServer sound;
    QString why;
    // A machine without a usable sound server skips the test, while a session bus that doesn't
    // start is a failure.
    if (!sound.start(&why))
        QSKIP(qPrintable(why));
    // The recorder is started before the player, so it is already attached to the server when the
    // sound begins.
    SinkRecorder recorder;
    if (!recorder.start(sound, &why))
        QSKIP(qPrintable(why));
    PrivateSessionBus bus;
    QVERIFY2(bus.start(&why), qPrintable(why));
    QDBusConnection client = bus.connect(QStringLiteral("package-test"));

    // A session as a user's login makes it, built from nothing: no variable of the build or of
    // this test's own environment reaches the program.
    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(home.isValid() && runtime.isValid());
    // A runtime folder must be open to its owner alone. Qt can print a warning about other
    // permissions, and any text on standard error fails this test later.
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Música")));
    // The accented folder name also checks that a path beyond ASCII reaches the program intact as
    // an argument.
    const QString song = home.filePath(QStringLiteral("Música/tono.mp3"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("long.mp3")), song));
    // This object starts empty, unlike systemEnvironment(), so the program sees the variables
    // inserted below and no others.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The unpacked tree comes first, so that its data is found before that of a player installed
    // on the machine.
    env.insert(QStringLiteral("XDG_DATA_DIRS"),
               unpacked(QStringLiteral("usr/share")) + QStringLiteral(":/usr/share"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("PULSE_SERVER"), sound.address());
    env.insert(QStringLiteral("PULSE_SINK"), QLatin1String(PrivatePulseServer::sinkName));
    // The offscreen platform draws into memory, so no display is needed.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess player;
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(home.path());
    endWithThisProcess(player);
    player.start(unpacked(QStringLiteral("usr/bin/orvella")), {song});
    QVERIFY2(player.waitForStarted(), qPrintable(player.errorString()));
    // A failing check returns from the function at once. This guard then ends the player, which
    // would otherwise go on running beyond the test.
    auto failed = qScopeGuard([&] {
        player.kill();
        player.waitForFinished();
    });

    // The name on the bus is the first outside sign that the player is up. Asking for its status
    // earlier would get an error.
    QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(mprisName), 15000);
    // Asks the player afresh on each call, as the waiting macro evaluates it repeatedly. If the
    // call fails, the chain of conversions ends in an empty string, so the wait goes on.
    auto status = [&] {
        QDBusMessage get = QDBusMessage::createMethodCall(
            mprisName, QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("PlaybackStatus");
        return client.call(get, QDBus::Block, 5000)
            .arguments()
            .value(0)
            .value<QDBusVariant>()
            .variant()
            .toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), 10000);

    // Everything the running program mapped comes from the system or the unpacked root.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(player.processId()));
    // The map exists only while the process runs, so it has to be read before the player is asked
    // to quit.
    QVERIFY(maps.open(QIODevice::ReadOnly));
    // The slash after the source folder keeps a neighbour such as "orvella-old" from matching.
    // Lines within the unpacked root are allowed, in case the temporary folder itself lies below
    // the source tree.
    for (const QByteArray &line : maps.readAll().split('\n'))
        QVERIFY2(!line.contains(QFile::encodeName(sourceDir + QLatin1Char('/'))) ||
                     line.contains(QFile::encodeName(m_root.path())),
                 line.constData());

    // The file's 440 Hz tone reaches the sound server (a person listens for a moment).
    QTest::qWait(400);
    const SinkRecorder::Capture heard = recorder.record(800);
    // Of the 800 ms asked for, at least half a second must have arrived, or the measurements below
    // would rest on too little sound.
    QVERIFY2(heard.samples.size() > SinkRecorder::sampleRate / 2,
             qPrintable(QString::number(heard.samples.size())));
    // The level is checked before the pitch, since the strongest frequency of near silence would
    // mean nothing.
    QVERIFY2(heard.rms() > 0.05, qPrintable(QStringLiteral("rms ") + QString::number(heard.rms())));
    const double frequency = heard.dominantFrequency(380, 500);
    // The search covers 380 to 500 Hz, and the result may be off by 3: 438 passes and 444 does
    // not.
    QVERIFY2(qAbs(frequency - 440) <= 3, qPrintable(QString::number(frequency)));

    QDBusMessage quit =
        QDBusMessage::createMethodCall(mprisName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                       QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
    client.call(quit, QDBus::Block, 5000);
    // If the player ignores the request, this fails while the guard is still active, and the guard
    // ends the process.
    QVERIFY2(player.waitForFinished(10000), "the player did not quit");
    // The process has ended, so the guard has nothing left to do.
    failed.dismiss();
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    // Nothing missing (a plugin, a library) and nothing to complain about.
    const QString complaints = QString::fromLocal8Bit(player.readAllStandardError()).trimmed();
    // Anything at all on standard error counts as a failure, even if the program played and quit
    // normally.
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // What the server still held plays out, then silence.
    QTest::qWait(300);
    // The server and the recorder outlive the player, which makes it possible to hear whether
    // sound goes on without it.
    const double after = recorder.record(400).rms();
    QVERIFY2(after < 0.001, qPrintable(QStringLiteral("sound goes on after the player quit: rms ") +
                                       QString::number(after)));
}

// Records the packages and paths of the system, installs and purges the package, and compares the
// records in both directions. The checks before that make sure it runs only where changing the
// system is wanted.
void TstPackage::aptInstallThenPurge_leavesNothingBehind()
{
    // Installing changes the machine: only as root, and only where that is wanted (CI, or a
    // developer who asks for it).
    if (::geteuid() != 0)
        QSKIP("installing the package needs root");
    if (qgetenv("CI") != "true" && qgetenv("ORVELLA_TEST_APT_INSTALL") != "1")
        QSKIP("installs the package only when CI=true or ORVELLA_TEST_APT_INSTALL=1");
    // If the package were already there, the purge at the end would remove something the test did
    // not install.
    if (run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("orvella")}).ok())
        QSKIP("a package named orvella is already known to dpkg: leaving it alone");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps package scripts from asking questions, which nobody would answer.
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    // Another process may hold the package lock. apt waits up to 600 seconds for it, well within
    // the fifteen minutes after which run() gives up. The working directory is the package's
    // folder, so the package can be named by a relative path.
    auto apt = [&](const QStringList &arguments) {
        return run(QStringLiteral("apt-get"),
                   QStringList{QStringLiteral("-o"), QStringLiteral("DPkg::Lock::Timeout=600"),
                               QStringLiteral("-y"), QStringLiteral("--no-install-recommends")} +
                       arguments,
                   QFileInfo(m_deb).path(), 15 * 60 * 1000, env);
    };

    // Both records must be taken before the installation, as the later comparisons count from
    // them.
    const QSet<QString> packagesBefore = installedPackages();
    const QSet<QString> filesBefore = systemFiles();

    // The "./" makes apt-get take the argument as a file. A bare name would be looked up among the
    // packages it knows.
    const Run install = apt({QStringLiteral("install"), QStringLiteral("./") + QFileInfo(m_deb).fileName()});
    // Set before the result is checked, so that an installation that failed halfway is purged too.
    auto purge = qScopeGuard([&] { apt({QStringLiteral("purge"), QStringLiteral("orvella")}); });
    QVERIFY2(install.ok(), qPrintable(install.describe(QStringLiteral("apt-get install"))));

    // Installed, it holds exactly the files the package unpacked to.
    const Run listed = run(QStringLiteral("dpkg-query"), {QStringLiteral("-L"), QStringLiteral("orvella")});
    QVERIFY2(listed.ok(), qPrintable(listed.describe(QStringLiteral("dpkg-query -L"))));
    QStringList installedFiles;
    // dpkg lists folders along with files, and these are dropped. Without its leading slash
    // "/usr/bin/orvella" becomes "usr/bin/orvella", the form entriesBelow() gives.
    for (const QString &path : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!QFileInfo(path).isDir())
            installedFiles.append(path.mid(1));
    installedFiles.sort();
    QStringList unpackedFiles;
    // The entries arrive sorted, and leaving out the folders keeps that order, so this list needs
    // no sorting of its own.
    for (const QString &entry : entriesBelow(m_root.path()))
        if (!entry.endsWith(QLatin1Char('/')))
            unpackedFiles.append(entry);
    QCOMPARE(installedFiles, unpackedFiles);
    // The list above is what dpkg has on record. This checks that the files are really on the
    // disk.
    for (const QString &file : installedFiles)
        QVERIFY2(QFile::exists(QLatin1Char('/') + file), qPrintable(file));
    // Whatever apt brought along for it (nothing, where scripts/install-deps ran) goes too.
    const QSet<QString> pulledIn = installedPackages() - packagesBefore;

    // From here the purge is done openly and its result checked. Left active, the guard would
    // purge a second time on leaving the function.
    purge.dismiss();
    const Run purged = apt({QStringLiteral("purge"), QStringLiteral("orvella")});
    QVERIFY2(purged.ok(), qPrintable(purged.describe(QStringLiteral("apt-get purge"))));
    QStringList alongside;
    // The entries read "name version" or "name:arch version", and the part before the blank is
    // kept. The player itself is among the new packages but has just been purged, so it is left
    // out in both spellings.
    for (const QString &package : pulledIn) {
        const QString name = package.section(QLatin1Char(' '), 0, 0);
        if (name != QLatin1String("orvella") && !name.startsWith(QLatin1String("orvella:")))
            alongside.append(name);
    }
    if (!alongside.isEmpty()) {
        qInfo("apt-get brought along %s; purging them too", qPrintable(alongside.join(QLatin1Char(' '))));
        const Run others = apt(QStringList{QStringLiteral("purge")} + alongside);
        QVERIFY2(others.ok(), qPrintable(others.describe(QStringLiteral("apt-get purge (what came along)"))));
    }

    // dpkg-query fails for a package it does not know, so here the failing call is the wanted
    // result.
    QVERIFY2(!run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("orvella")}).ok(),
             "dpkg still knows the package after the purge");
    QCOMPARE(installedPackages(), packagesBefore);
    // The files dpkg keeps about a package are named after it, with the architecture added for
    // some packages, hence the two patterns.
    QVERIFY2(QDir(QStringLiteral("/var/lib/dpkg/info"))
                 .entryList({QStringLiteral("orvella.*"), QStringLiteral("orvella:*")})
                 .isEmpty(),
             "dpkg keeps files of the package");

    // Every file is gone, and nothing new stays but the caches the desktop's triggers rebuild,
    // which then name the player nowhere.
    const QSet<QString> filesAfter = systemFiles();
    QStringList left;
    for (const QString &path : filesAfter - filesBefore) {
        QFile file(path);
        const bool cache = path.endsWith(QLatin1String("/mimeinfo.cache")) ||
                           path.endsWith(QLatin1String("/icon-theme.cache"));
        // A new cache is accepted only if it can be read and does not mention the player. Any
        // other new path, and a cache that can't be opened, counts as left behind.
        if (!cache || !file.open(QIODevice::ReadOnly) || file.readAll().contains("orvella"))
            left.append(path);
    }
    // These caches may have existed before the installation and are then missing from the
    // difference above, so their contents are checked here in any case.
    for (const QString &path : {QStringLiteral("/usr/share/applications/mimeinfo.cache"),
                                QStringLiteral("/usr/share/icons/hicolor/icon-theme.cache")}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("orvella"))
            left.append(path + QStringLiteral(" (names orvella)"));
    }
    // A QSet has no fixed order, so sorting keeps the failure message the same from one run to the
    // next.
    left.sort();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left behind:\n") + left.join(QLatin1Char('\n'))));
    QStringList lost;
    // The opposite difference finds paths that existed before and are gone now, so a purge that
    // removes too much fails as well.
    for (const QString &path : filesBefore - filesAfter)
        lost.append(path);
    QVERIFY2(lost.isEmpty(),
             qPrintable(QStringLiteral("gone after the purge:\n") + lost.join(QLatin1Char('\n'))));
}

// No GUI is needed in this process, as the player runs as a separate program with a platform
// setting of its own.
QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
