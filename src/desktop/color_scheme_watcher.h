#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <functional>

// The desktop's light or dark preference, as the desktop portal publishes it (GNOME and others set
// it from their appearance settings; Qt 6.4 does not read it by itself). Reads it once and follows
// its changes; without a portal on the bus, reports nothing.
class ColorSchemeWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Preference { None, Dark, Light };

    ColorSchemeWatcher(QDBusConnection bus, std::function<void(Preference)> changed,
                       QObject *parent = nullptr);

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void report(const QVariant &value);

    QDBusConnection m_bus;
    std::function<void(Preference)> m_changed;
};
