#pragma once

#include "child_process.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

// A PulseAudio server of the process's own, with one null sink, reached through a socket in a
// temporary folder: sound that really goes through PulseAudio, without a sound card or a desktop
// session. Started on demand, stopped with the object.
class PrivatePulseServer
{
public:
    static constexpr const char *sinkName = "orvella_test";

    ~PrivatePulseServer() { stop(); }

    static QString name() { return QStringLiteral("PulseAudio"); }

    // Starts the server and waits until it answers; on failure says why.
    bool start(QString *why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
            *why = QStringLiteral("pulseaudio is not installed (scripts/install-deps installs it)");
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Everything of the server's stays in its own folder, away from any desktop session.
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        endWithThisProcess(m_server);
        m_server.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
             QStringLiteral("--log-target=stderr"),
             QStringLiteral("--load=module-null-sink rate=44100 sink_name=") + QLatin1String(sinkName),
             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket()});
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
            if (answers())
                return true;
            QThread::msleep(50);
        }
        m_server.waitForFinished(0);
        *why = QStringLiteral("the private PulseAudio server did not start: ") +
               QString::fromUtf8(m_server.readAll()).trimmed();
        stop();
        return false;
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(3000))
            m_server.kill();
        m_server.waitForFinished();
    }

    // The process that serves the stream: what a test stops (SIGSTOP) to stall the server.
    qint64 serverProcessId() const { return m_server.processId(); }

    // What PULSE_SERVER or --server= takes.
    QString address() const { return QStringLiteral("unix:") + socket(); }
    QString socket() const { return m_dir.filePath(QStringLiteral("native")); }

    // Points every PulseAudio client of this process (GStreamer's pulsesink among them) at it.
    void becomeDefaultForThisProcess() const
    {
        qputenv("PULSE_SERVER", address().toUtf8());
        qputenv("PULSE_SINK", sinkName);
    }

private:
    bool answers() const
    {
        QProcess pactl;
        endWithThisProcess(pactl);
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("--server=") + address(), QStringLiteral("info")});
        return pactl.waitForFinished(2000) && pactl.exitStatus() == QProcess::NormalExit &&
               pactl.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QProcess m_server;
};
