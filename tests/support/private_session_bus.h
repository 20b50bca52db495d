#pragma once

#include "child_process.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// A session bus of the test's own (dbus-daemon on a socket in a temporary folder), so that what the
// player puts on the bus meets no desktop session and no other test. Stopped with the object.
class PrivateSessionBus
{
public:
    ~PrivateSessionBus() { stop(); }

    bool start(QString *why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            *why = QStringLiteral("dbus-daemon is not installed (scripts/install-deps installs it)");
            return false;
        }
        endWithThisProcess(m_daemon);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address"),
                        QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("bus"))});
        if (!m_daemon.waitForReadyRead(5000)) {
            *why = QStringLiteral("dbus-daemon did not start: ") +
                   QString::fromUtf8(m_daemon.readAllStandardError());
            stop();
            return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return true;
    }

    void stop()
    {
        for (const QString &name : std::as_const(m_connections))
            QDBusConnection::disconnectFromBus(name);
        m_connections.clear();
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }

    // What DBUS_SESSION_BUS_ADDRESS takes.
    QString address() const { return m_address; }

    // A connection of this process to the bus; each name is a separate peer on it.
    QDBusConnection connect(const QString &name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

    // Children started with this environment find this bus as their session bus.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        return env;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};
