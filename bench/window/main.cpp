// The real window, engine and GStreamer output playing a file for 30 s: CPU of one core and how
// often each part of the window painted. Needs a display (run it under xvfb-run).
// usage: bench_window [FILE] [SECONDS]
// With BENCH_HIDDEN set the window is never shown: what playback alone costs, for comparison.
#include "gst_audio_output.h"
#include "main_window.h"
#include "orvella_app.h"
#include "player_manager.h"
#include "private_pulse_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMap>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts paint events by the widget's object name (its class when it has none).
class PaintCounter : public QObject
{
public:
    QMap<QString, int> counts;
    bool counting = false;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (counting && event->type() == QEvent::Paint) {
            const QString name = object->objectName().isEmpty()
                                     ? QString::fromLatin1(object->metaObject()->className())
                                     : object->objectName();
            ++counts[name];
        }
        return false;
    }
};

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    PrivatePulseServer pulse;
    QString why;
    const bool havePulse = pulse.start(&why);
    if (havePulse)
        pulse.becomeDefaultForThisProcess();
    const QString sink = havePulse ? QStringLiteral("autoaudiosink") : QStringLiteral("fakesink sync=true");

    OrvellaApp app(argc, argv, [sink] { return std::make_unique<GstAudioOutputFactory>(sink); });
    const QStringList args = QCoreApplication::arguments();
    const QString file = args.size() > 1 && !args.at(1).isEmpty()
                             ? QFileInfo(args.at(1)).absoluteFilePath()
                             : QStringLiteral(ORVELLA_FIXTURES "/long.mp3");
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 30;

    PaintCounter paints;
    qApp->installEventFilter(&paints);
    const bool hidden = qEnvironmentVariableIsSet("BENCH_HIDDEN");
    if (!hidden) {
        MainWindow &window = app.showWindow();
        window.resize(900, 820);
    }
    PlayerManager &engine = app.engine();
    engine.addFiles({QUrl::fromLocalFile(file)});
    engine.setIsRepeating(true);
    engine.play();
    idle(2000); // past the first frames and the start of playback

    paints.counting = true;
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    idle(seconds * 1000);
    const double cpu = cpuSeconds() - before;
    const double elapsed = double(wall.elapsed()) / 1000;
    paints.counting = false;
    engine.pause();

    std::printf("window: %s\n", hidden ? "not shown" : "shown, 900 x 820");
    std::printf("sink: %s%s\n", qPrintable(sink), havePulse ? " (private PulseAudio server, null sink)" : "");
    std::printf("file: %s\n", qPrintable(file));
    std::printf("cpu: %.2f %% of one core (%.3f s over %.1f s)\n", 100 * cpu / elapsed, cpu, elapsed);
    std::printf("progress ticks: %.0f\n", elapsed * 4);
    std::printf("paint events by part:\n");
    QList<QPair<int, QString>> sorted;
    for (auto it = paints.counts.cbegin(); it != paints.counts.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (const auto &[count, name] : sorted)
        std::printf("  %6d  %s\n", count, qPrintable(name));
    return 0;
}
