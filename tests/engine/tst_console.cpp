// The player's console lines, and the capture the other tests read them with.
#include "child_process.h"
#include "console_capture.h"
#include "engine/console.h"

#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Runs this program again in one of the roles below and returns what it wrote to standard output.
QString runAs(const QString &role)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The role travels in the environment, not on the command line, so main can choose it before
    // Qt Test reads any arguments.
    env.insert(QStringLiteral("ORVELLA_CONSOLE_ROLE"), role);
    child.setProcessEnvironment(env);
    endWithThisProcess(child);
    child.start(QCoreApplication::applicationFilePath(), {});
    // A child that cannot start or runs past 60 seconds yields a text that no caller expects, so
    // the caller's check fails and shows it.
    if (!child.waitForFinished(60000))
        return QStringLiteral("(did not finish)");
    return QString::fromUtf8(child.readAllStandardOutput());
}

} // namespace

// Run as a child: a check that fails while the console is captured.
class FailingInsideCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_failsWhileCapturing()
    {
        ConsoleCapture console;
        writeConsoleLine(QStringLiteral("captured line"));
        // Fails on purpose, since the capture holds "captured line\n". QCOMPARE reports the
        // failure and then returns from the slot, so the report is made while the capture is still
        // in place.
        QCOMPARE(console.text(), QStringLiteral("something else\n"));
    }
};

class TestConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_reachesStandardOutputAtOnce();
    void capture_takesLinesInsteadOfStandardOutput();
    void capture_nests_andPutsBackWhatItReplaced();
    void capture_linesFromOtherThreads_arriveWhole();
    void failingCheckInsideCapture_printsItsFailLine();
};

void TestConsole::line_reachesStandardOutputAtOnce()
{
    // The child ends without flushing anything: the line is there only if it was flushed at once.
    QCOMPARE(runAs(QStringLiteral("line")), QStringLiteral("No se pudo reproducir el archivo: ñ\n"));
}

void TestConsole::capture_takesLinesInsteadOfStandardOutput()
{
    // The child writes "before" under a capture and "after" once it is restored, so a leaked line
    // would come first in this output.
    QCOMPARE(runAs(QStringLiteral("captured")), QStringLiteral("after\n"));
}

void TestConsole::capture_nests_andPutsBackWhatItReplaced()
{
    ConsoleCapture outer;
    writeConsoleLine(QStringLiteral("one"));
    {
        // The block ends the inner capture by its destructor, after which "three" has to land in
        // the outer one again.
        ConsoleCapture inner;
        writeConsoleLine(QStringLiteral("two"));
        QCOMPARE(inner.text(), QStringLiteral("two\n"));
    }
    writeConsoleLine(QStringLiteral("three"));
    outer.restore();
    outer.restore(); // twice is harmless
    QCOMPARE(outer.text(), QStringLiteral("one\nthree\n"));
}

void TestConsole::capture_linesFromOtherThreads_arriveWhole()
{
    ConsoleCapture console;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                writeConsoleLine(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    }
    // Joining before restore means that no thread is still writing when the capture ends.
    for (std::thread &writer : writers)
        writer.join();
    console.restore();
    const QStringList lines = console.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // 4 threads of 200 lines make 800. Two lines run together, or one cut in half, would upset
    // this count or the filters below.
    QCOMPARE(lines.size(), 800);
    for (int t = 0; t < 4; ++t) {
        const QStringList mine = lines.filter(QStringLiteral("thread %1 ").arg(t));
        QCOMPARE(mine.size(), 200);
        QCOMPARE(mine.last(), QStringLiteral("thread %1 line 199").arg(t)); // in order
    }
}

void TestConsole::failingCheckInsideCapture_printsItsFailLine()
{
    const QString log = runAs(QStringLiteral("failing"));
    QVERIFY2(log.contains(QStringLiteral("FAIL!  : FailingInsideCapture::check_failsWhileCapturing()")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Compared values are not the same")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("tst_console.cpp(")), qPrintable(log)); // where it failed
    // Compares whole lines, because the failure report itself quotes the captured text as the
    // actual value. A plain search for "captured line" would find that quotation.
    QVERIFY2(!log.split(QLatin1Char('\n')).contains(QStringLiteral("captured line")), qPrintable(log));
}

int main(int argc, char **argv)
{
    // Created before the roles are looked at: runAs needs the application object for
    // applicationFilePath.
    QCoreApplication app(argc, argv);
    const QByteArray role = qgetenv("ORVELLA_CONSOLE_ROLE");
    if (role == "line") {
        writeConsoleLine(QStringLiteral("No se pudo reproducir el archivo: ñ"));
        // _Exit runs no destructors and flushes no stdio buffers, so a line still held in a buffer
        // would be lost and the parent would read nothing.
        std::_Exit(0);
    }
    if (role == "captured") {
        ConsoleCapture console;
        writeConsoleLine(QStringLiteral("before"));
        console.restore();
        writeConsoleLine(QStringLiteral("after"));
        std::_Exit(0);
    }
    if (role == "failing") {
        FailingInsideCapture failing;
        // Passes the program name alone, so Qt Test writes its plain text log to standard output,
        // where runAs reads it.
        return QTest::qExec(&failing, {QString::fromLocal8Bit(argv[0])});
    }
    TestConsole test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console.moc"
