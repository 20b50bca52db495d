#include "desktop/application_service.h"

#include "desktop/desktop_ids.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
// A running player busy adding thousands of files answers late, not never.
constexpr int handOffTimeoutMs = 30000;

// The launcher's leave to come forward, as the launch was given it and as the standard platform
// data carries it.
QVariantMap platformData()
{
    QVariantMap data;
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    const QString startup = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startup.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), startup);
    return data;
}

QString activationTokenOf(const QVariantMap &platformData)
{
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    return token.isEmpty() ? platformData.value(QStringLiteral("desktop-startup-id")).toString() : token;
}

} // namespace

ApplicationService::ApplicationService(QDBusConnection bus, Hooks hooks, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_hooks(std::move(hooks))
{
    new ApplicationAdaptor(*this);
}

ApplicationService::~ApplicationService()
{
    if (m_claimed) {
        m_bus.unregisterService(DesktopIds::applicationId());
        m_bus.unregisterObject(DesktopIds::applicationPath());
    }
}

bool ApplicationService::claim()
{
    if (!m_bus.isConnected())
        return false;
    if (!m_bus.registerObject(DesktopIds::applicationPath(), this, QDBusConnection::ExportAdaptors))
        return false;
    // Taking the name is the one atomic step: of two launches at once, exactly one gets it.
    if (!m_bus.registerService(DesktopIds::applicationId())) {
        m_bus.unregisterObject(DesktopIds::applicationPath());
        return false;
    }
    m_claimed = true;
    return true;
}

bool ApplicationService::handOff(QDBusConnection bus, const QList<QUrl> &files)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call;
    if (files.isEmpty()) {
        call = QDBusMessage::createMethodCall(DesktopIds::applicationId(), DesktopIds::applicationPath(),
                                              applicationInterface, QStringLiteral("Activate"));
        call << platformData();
    } else {
        QStringList uris;
        for (const QUrl &file : files)
            uris.append(file.toString(QUrl::FullyEncoded));
        call = QDBusMessage::createMethodCall(DesktopIds::applicationId(), DesktopIds::applicationPath(),
                                              applicationInterface, QStringLiteral("Open"));
        call << uris << platformData();
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, handOffTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

ApplicationAdaptor::ApplicationAdaptor(ApplicationService &service)
    : QDBusAbstractAdaptor(&service), m_service(service)
{
}

// The work is done on the next turn of the event loop, after the answer: the launch that asked
// returns at once, however long the files take to add.
void ApplicationAdaptor::Activate(const QVariantMap &platformData)
{
    QMetaObject::invokeMethod(
        &m_service,
        [service = &m_service, token = activationTokenOf(platformData)] {
            service->setActivationToken(token);
            service->hooks().activate();
        },
        Qt::QueuedConnection);
}

void ApplicationAdaptor::Open(const QStringList &uris, const QVariantMap &platformData)
{
    // Checked by the player's one filter when opened; what it keeps is rebuilt from the path.
    QList<QUrl> files;
    files.reserve(uris.size());
    for (const QString &uri : uris)
        files.append(QUrl(uri));
    QMetaObject::invokeMethod(
        &m_service,
        [service = &m_service, files, token = activationTokenOf(platformData)] {
            service->setActivationToken(token);
            service->hooks().open(files);
        },
        Qt::QueuedConnection);
}

void ApplicationAdaptor::ActivateAction(const QString &, const QVariantList &, const QVariantMap &)
{
    // The player has no actions of its own to offer.
}
