#include "desktop/color_scheme_watcher.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// The portal's Read wraps the value in one variant more than its signal does.
QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QDBusConnection bus, std::function<void(Preference)> changed,
                                       QObject *parent, int answerWaitMs)
    : QObject(parent), m_bus(std::move(bus)), m_changed(std::move(changed)), m_answerWaitMs(answerWaitMs)
{
    if (!m_bus.isConnected())
        return;
    // QtDBus matches a slot's argument types to the signal by their names, and knows a type's name
    // only once it is registered: without this the connection fails silently (no match rule is
    // added), in every process where nothing else has used a QDBusVariant yet.
    qRegisterMetaType<QDBusVariant>();
    if (!m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(settingChanged(QString, QString, QDBusVariant))))
        qWarning("orvella: cannot follow the desktop's dark preference: %s",
                 qPrintable(m_bus.lastError().message()));
    // A portal that starts later (or again, after a crash) is read as soon as its name appears.
    auto *appearing =
        new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(appearing, &QDBusServiceWatcher::serviceRegistered, this, [this] { read(); });
    read();
}

void ColorSchemeWatcher::read()
{
    // One question at a time: a portal that is starting answers the one it has when it is ready.
    if (m_reading)
        return;
    m_reading = true;
    // Asked without waiting: the window shows at once and turns dark a moment later if it must.
    QDBusMessage question =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    question << appearance << colorScheme;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(question, m_answerWaitMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        m_reading = false;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError()) {
            report(reply.value().variant());
            return;
        }
        // No answer in time (ours or the bus's limit): the portal is there but busy starting, so
        // ask again. Any other error (no portal, none that can be started) waits for the name.
        if (reply.error().type() == QDBusError::NoReply || reply.error().type() == QDBusError::Timeout)
            read();
    });
}

void ColorSchemeWatcher::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == appearance && key == colorScheme)
        report(value.variant());
}

void ColorSchemeWatcher::report(const QVariant &value)
{
    bool ok = false;
    const uint scheme = unwrapped(value).toUInt(&ok);
    if (!ok)
        return;
    m_changed(scheme == 1 ? Preference::Dark : scheme == 2 ? Preference::Light : Preference::None);
}
