// Start-up time: from the start of a process to the window's first frame, median of 5 runs.
// usage: bench_startup         (needs a display: run it under xvfb-run)
// Each run is a fresh process of this program started with --child, which builds the application
// as main() does, shows the window and says "shown" once its first frame is painted.
#include "gst_audio_output.h"
#include "main_window.h"
#include "orvella_app.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(std::function<void()> done) : m_done(std::move(done)) {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->objectName() == QLatin1String("contentView") &&
            m_done) {
            // Reported on the next turn, once the frame has been handed to the window system.
            QTimer::singleShot(0, qApp, std::exchange(m_done, {}));
        }
        return false;
    }

private:
    std::function<void()> m_done;
};

int child(int argc, char **argv, std::chrono::steady_clock::time_point start)
{
    OrvellaApp app(argc, argv, [] { return std::make_unique<GstAudioOutputFactory>(); });
    FirstPaint probe([start] {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("shown %.1f\n", ms);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    qApp->installEventFilter(&probe);
    return app.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv, start);

    std::vector<double> whole, inside;
    for (int run = 0; run < 5; ++run) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--child")});
        if (!process.waitForReadyRead(10000)) {
            std::fprintf(stderr, "the window did not show: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const QByteArray line = process.readAllStandardOutput();
        process.waitForFinished(5000);
        whole.push_back(ms);
        inside.push_back(line.mid(6).trimmed().toDouble());
    }
    std::printf("start to first frame, median of 5: %.1f ms from process start (%.1f ms from main())\n",
                median(whole), median(inside));
    return 0;
}
