#include "color_scheme_watcher.h"
#include "private_session_bus.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QTest>

// The desktop portal's settings, as much of them as the player reads.
class FakePortalSettings : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortalSettings(QObject *parent) : QDBusAbstractAdaptor(parent) {}

    uint scheme = 1;

public Q_SLOTS:
    // As the portal answers: the value wrapped in one variant more than needed.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }
};

class TstColorScheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_bus.start(&why), qPrintable(why));
        m_portalBus = m_bus.connect(QStringLiteral("portal"));
        m_client = m_bus.connect(QStringLiteral("player"));
    }

    void withoutAPortal_reportsNothing()
    {
        QList<ColorSchemeWatcher::Preference> seen;
        ColorSchemeWatcher watcher(m_client, [&seen](ColorSchemeWatcher::Preference p) { seen.append(p); });
        QTest::qWait(300);
        QVERIFY(seen.isEmpty());
    }

    void preference_readAtStart_thenFollowed()
    {
        QObject portal;
        new FakePortalSettings(&portal);
        QVERIFY(m_portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                           QDBusConnection::ExportAdaptors));
        QVERIFY(m_portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        using Preference = ColorSchemeWatcher::Preference;
        QList<Preference> seen;
        ColorSchemeWatcher watcher(m_client, [&seen](Preference p) { seen.append(p); });
        QTRY_COMPARE(seen, QList<Preference>{Preference::Dark});

        // The user switches the desktop to light, then to no preference; other settings are not ours.
        auto changed = [this](const QString &group, const QString &key, const QVariant &value) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                             QStringLiteral("org.freedesktop.portal.Settings"),
                                                             QStringLiteral("SettingChanged"));
            signal << group << key << QVariant::fromValue(QDBusVariant(value));
            QVERIFY(m_portalBus.send(signal));
        };
        changed(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u);
        QTRY_COMPARE(seen, (QList<Preference>{Preference::Dark, Preference::Light}));
        changed(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1u);
        changed(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1u);
        changed(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0u);
        QTRY_COMPARE(seen, (QList<Preference>{Preference::Dark, Preference::Light, Preference::None}));

        m_portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }

private:
    PrivateSessionBus m_bus;
    QDBusConnection m_portalBus{QString()};
    QDBusConnection m_client{QString()};
};

QTEST_GUILESS_MAIN(TstColorScheme)
#include "tst_color_scheme.moc"
