#pragma once

#include "tone_power.h"

#include "child_process.h"

#include "private_pulse_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <vector>

// Records what reaches the private server's null sink (its monitor, through parec), so a test can
// tell that a program's sound really came out and what it was.
class SinkRecorder
{
public:
    static constexpr int sampleRate = 44100;
    // How long past its stretch a recording waits for parec to hand the rest of it over.
    static constexpr int lateRecordingMs = 5000;

    struct Capture
    {
        std::vector<double> samples; // -1..1, mono

        double rms() const
        {
            double sum = 0;
            for (double s : samples)
                sum += s * s;
            return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
        }

        // The strongest frequency between `low` and `high` Hz, by a Goertzel scan in 0.25 Hz steps.
        double dominantFrequency(double low, double high) const
        {
            double best = 0, bestPower = -1;
            for (double f = low; f <= high; f += 0.25) {
                const double power = tonePower(samples, f, sampleRate);
                if (power > bestPower) {
                    bestPower = power;
                    best = f;
                }
            }
            return best;
        }
    };

    ~SinkRecorder() { stop(); }

    bool start(const PrivatePulseServer &server, QString *why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
            *why = QStringLiteral("parec is not installed (scripts/install-deps installs pulseaudio-utils)");
            return false;
        }
        endWithThisProcess(m_parec);
        m_parec.start(QStringLiteral("parec"),
                      {QStringLiteral("--server=") + server.address(),
                       QStringLiteral("--device=") + QLatin1String(PrivatePulseServer::sinkName) +
                           QStringLiteral(".monitor"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                       QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                       QStringLiteral("--latency-msec=20")});
        if (!m_parec.waitForStarted() || !m_parec.waitForReadyRead(5000)) {
            *why = QStringLiteral("parec recorded nothing: ") +
                   QString::fromUtf8(m_parec.readAllStandardError());
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_parec.state() == QProcess::NotRunning)
            return;
        m_parec.kill();
        m_parec.waitForFinished();
    }

    // Records `ms` milliseconds of the sink's sound, after dropping what was recorded before. Counted
    // in samples, not by the clock: on a busy machine parec hands its recording over late, and a
    // wait of `ms` alone may bring back only part of that stretch.
    Capture record(int ms)
    {
        m_parec.readAllStandardOutput();
        const qsizetype wanted = qsizetype(sampleRate) * ms / 1000 * 2;
        QTest::qWait(ms);
        QByteArray raw = m_parec.readAllStandardOutput();
        QElapsedTimer late;
        late.start();
        while (raw.size() < wanted && late.elapsed() < lateRecordingMs) {
            QTest::qWait(10);
            raw += m_parec.readAllStandardOutput();
        }
        raw.truncate(wanted);
        Capture capture;
        capture.samples.reserve(size_t(raw.size() / 2));
        for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
            const auto sample = qint16(quint16(quint8(raw[i])) | quint16(quint8(raw[i + 1]) << 8));
            capture.samples.push_back(sample / 32768.0);
        }
        return capture;
    }

private:
    QProcess m_parec;
};
