#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <functional>

// The desktop's light or dark preference, as the desktop portal publishes it (GNOME and others set
// it from their appearance settings; Qt 6.4 does not read it by itself). Reads it at start and
// follows its changes. At login the portal often starts after the applications and answers late:
// the watcher waits for its answer however long it takes (asking again when a wait runs out) and
// reads it again whenever the portal's name appears on the bus. Without a portal, reports nothing.
class ColorSchemeWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Preference { None, Dark, Light };

    // `answerWaitMs` bounds one wait for the portal's answer; a wait that runs out asks again.
    ColorSchemeWatcher(QDBusConnection bus, std::function<void(Preference)> changed,
                       QObject *parent = nullptr, int answerWaitMs = 20000);

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read();
    void report(const QVariant &value);

    QDBusConnection m_bus;
    std::function<void(Preference)> m_changed;
    int m_answerWaitMs;
    bool m_reading = false;
};
