#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

// One player per user session. The first launch takes the application's name on the session bus
// and answers the desktop's standard application interface; a later launch finds the name taken and
// hands its files to the running player instead of opening a second window.
class ApplicationService : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        // Show the window in front.
        std::function<void()> activate;
        // Open files as if from a file manager, then show the window in front.
        std::function<void(const QList<QUrl> &)> open;
    };

    ApplicationService(QDBusConnection bus, Hooks hooks, QObject *parent = nullptr);
    ~ApplicationService() override;

    // Takes the name and puts the object on the bus. False when another launch holds the name, or
    // when there is no bus to take it on.
    bool claim();

    // Gives `files` to the player that holds the name and brings its window to the front (without
    // files, only the latter), passing on the activation token this launch was given
    // (XDG_ACTIVATION_TOKEN, or DESKTOP_STARTUP_ID on X11) as the standard platform data. Waits
    // for its answer; false when there was no answer.
    static bool handOff(QDBusConnection bus, const QList<QUrl> &files);

    const Hooks &hooks() const { return m_hooks; }

    // The activation token the latest Activate or Open brought in its platform data (the launcher's
    // leave, on Wayland, to bring a window forward), once: empty when it brought none.
    QString takeActivationToken() { return std::exchange(m_activationToken, {}); }
    void setActivationToken(const QString &token) { m_activationToken = token; }

private:
    QDBusConnection m_bus;
    Hooks m_hooks;
    bool m_claimed = false;
    QString m_activationToken;
};

// org.freedesktop.Application, as file managers and launchers speak it.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(ApplicationService &service);

public Q_SLOTS:
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData);

private:
    ApplicationService &m_service;
};
