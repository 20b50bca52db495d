/*
 * Starts a private session bus and three sound processes in order of dependence, then polls the
 * PulseAudio side until the null sink is the default one. start() builds one environment that the
 * sound processes and each pactl call share through m_env, which keeps them on the same private
 * folder and bus. stop() ends only the sound processes, so start() can be called again on the same
 * bus; the destructor ends the bus too.
 */
#pragma once

#include "child_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

// A PipeWire of the process's own, as most desktops now run it: pipewire, its session manager
// wireplumber and its PulseAudio server pipewire-pulse, with one null sink, on a private runtime
// folder and a private session bus (wireplumber needs one). Players reach it through the pulse
// socket exactly as they reach PulseAudio. Same interface as PrivatePulseServer.
class PrivatePipeWireServer
{
public:
    static constexpr const char *sinkName = "orvella_test";

    ~PrivatePipeWireServer()
    {
        // The sound processes go first, since the session manager uses the bus.
        stop();
        stopProcess(m_bus);
    }

    static QString name() { return QStringLiteral("PipeWire"); }

    bool start(QString *why)
    {
        // Checked before anything is launched, so a missing program is named at once instead of
        // showing up as a timeout.
        for (const char *program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
                *why = QString::fromLatin1(program) +
                       QStringLiteral(" is not installed (scripts/install-deps installs it)");
                return false;
            }
        }
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        // The XDG rules require a runtime folder that only its owner can access.
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        // Inherited values of these could lead the children to the desktop's own sound server or
        // display.
        for (const char *name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "DISPLAY",
                                 "WAYLAND_DISPLAY", "PULSE_RUNTIME_PATH"})
            env.remove(QString::fromLatin1(name));
        // On a restart the bus is still running, and its remembered address is used again.
        if (m_bus.state() == QProcess::NotRunning) {
            m_bus.setProcessEnvironment(env);
            endWithThisProcess(m_bus);
            m_bus.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address"),
                         QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("bus"))});
            // The daemon prints its address once it listens, so the first output also serves as
            // the sign that it is ready.
            if (!m_bus.waitForReadyRead(5000)) {
                *why = QStringLiteral("the private session bus did not start");
                return false;
            }
            m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        }
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        m_env = env;

        // A started process may not have made its socket yet, and the next two programs connect to
        // that socket as clients.
        if (!launch(m_pipewire, QStringLiteral("pipewire")) ||
            !waitForFile(QStringLiteral("run/pipewire-0"))) {
            *why = QStringLiteral("pipewire did not start: ") + QString::fromUtf8(m_pipewire.readAll());
            stop();
            return false;
        }
        launch(m_sessionManager, QStringLiteral("wireplumber"));
        launch(m_pulse, QStringLiteral("pipewire-pulse"));
        // Checked only between passes: a pactl call that hangs can add up to its own 3 seconds to
        // the 15.
        const QDeadlineTimer deadline(15000);
        bool sinkLoaded = false;
        while (!deadline.hasExpired()) {
            const QString info = pactl({QStringLiteral("info")});
            // The first non-empty answer shows that pipewire-pulse takes commands. The sink is
            // loaded only once, as each further load would add another; this pass's info predates
            // it, so success normally comes on a later pass.
            if (!sinkLoaded && !info.isEmpty()) {
                pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=") + QLatin1String(sinkName), QStringLiteral("rate=44100")});
                sinkLoaded = true;
            }
            // The session manager links new streams; it is ready once it has picked the sink.
            if (info.contains(QStringLiteral("Default Sink: ") + QLatin1String(sinkName)))
                return true;
            QThread::msleep(50);
        }
        *why = QStringLiteral("the private PipeWire did not become ready: ") +
               QString::fromUtf8(m_sessionManager.readAll()).right(2000) +
               QString::fromUtf8(m_pulse.readAll()).right(2000);
        stop();
        return false;
    }

    // Stops the sound server; the session bus stays for a restart.
    void stop()
    {
        // Clients stop before the pipewire process they are connected to.
        stopProcess(m_pulse);
        stopProcess(m_sessionManager);
        stopProcess(m_pipewire);
        // A socket left behind by a killed pipewire would make waitForFile() succeed too early on
        // the next start.
        QFile::remove(m_dir.filePath(QStringLiteral("run/pipewire-0")));
    }

    // The process that serves the PulseAudio clients' streams: what a test stops (SIGSTOP) to
    // stall the server.
    qint64 serverProcessId() const { return m_pulse.processId(); }

    QString address() const
    {
        return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("run/pulse/native"));
    }

    void becomeDefaultForThisProcess() const
    {
        // Changes this process's own environment, so it must run before a PulseAudio client here
        // connects; children started later inherit it as well.
        qputenv("PULSE_SERVER", address().toUtf8());
        qputenv("PULSE_SINK", sinkName);
    }

private:
    bool launch(QProcess &process, const QString &program)
    {
        process.setProcessEnvironment(m_env);
        // Error output joins standard output, so readAll() in start() can quote it in the failure
        // message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        endWithThisProcessAsSoundServer(process);
        process.start(program, {});
        return process.waitForStarted(5000);
    }

    bool waitForFile(const QString &relative) const
    {
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(m_dir.filePath(relative)))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    QString pactl(const QStringList &arguments) const
    {
        QProcess process;
        endWithThisProcess(process);
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral("pactl"),
                      QStringList{QStringLiteral("--server=") + address()} + arguments);
        // A timeout, a crash and a non-zero exit code all give an empty string, which start()
        // takes as "not ready yet".
        if (!process.waitForFinished(3000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode())
            return {};
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    static void stopProcess(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        // Collects the process after a kill; if it has already finished, this returns at once.
        process.waitForFinished();
    }

    // Declared first and so destroyed last: the folder is removed only after the processes that
    // use it are gone.
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_bus;
    QString m_busAddress;
    QProcess m_pipewire;
    QProcess m_sessionManager;
    QProcess m_pulse;
};
