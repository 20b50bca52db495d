#include "child_process.h"
#include "desktop/color_scheme_watcher.h"
#include "private_session_bus.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

// The portal's settings as the desktop runs them: a process of its own, owning the portal's name on
// its own connection and sending SettingChanged from it. Nothing of QtDBus in this process is warmed
// up by serving the portal here, as it would be with an in-process stand-in.
class StandInPortal
{
public:
    ~StandInPortal()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // With `answersAfterMs`, the portal holds every question until that long after it started.
    bool start(const PrivateSessionBus &bus, uint scheme, QString *why, int answersAfterMs = -1)
    {
        m_process.setProcessEnvironment(bus.environment());
        endWithThisProcess(m_process);
        QStringList arguments{QString::number(scheme)};
        if (answersAfterMs >= 0)
            arguments.append(QString::number(answersAfterMs));
        m_process.start(QStringLiteral(STAND_IN_PORTAL), arguments);
        if (!m_process.waitForReadyRead(5000) || !m_process.readLine().startsWith("ready")) {
            *why = QStringLiteral("the stand-in portal did not start: ") +
                   QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        return true;
    }

    // The user changes the desktop's appearance: the portal announces the new scheme.
    bool announce(uint scheme)
    {
        m_process.write(QByteArray::number(scheme) + '\n');
        return m_process.waitForReadyRead(5000) && m_process.readLine().startsWith("sent");
    }

private:
    QProcess m_process;
};

// Every AddMatch on the bus, as dbus-monitor shows it, to see what a peer asks the bus to send it.
class MatchRuleMonitor
{
public:
    ~MatchRuleMonitor()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool start(PrivateSessionBus &bus, QString *why)
    {
        m_process.setProcessEnvironment(bus.environment());
        endWithThisProcess(m_process);
        m_process.start(
            QStringLiteral("dbus-monitor"),
            {QStringLiteral("--session"),
             QStringLiteral("type='method_call',interface='org.freedesktop.DBus',member='AddMatch'")});
        if (!m_process.waitForStarted(5000)) {
            *why = QStringLiteral("dbus-monitor did not start (it comes with dbus-daemon)");
            return false;
        }
        // The monitor is listening once it shows a rule of our own; until then, ask again.
        static int probes = 0;
        QDBusConnection probe = bus.connect(QStringLiteral("monitor-probe-%1").arg(++probes));
        QObject receiver;
        for (int i = 0; i < 50 && !m_seen.contains("org.orvella.Probe"); ++i) {
            probe.connect(QString(), QStringLiteral("/probe"), QStringLiteral("org.orvella.Probe"),
                          QStringLiteral("Probe%1").arg(i), &receiver, SLOT(deleteLater()));
            m_process.waitForReadyRead(200);
            m_seen += m_process.readAll();
        }
        if (!m_seen.contains("org.orvella.Probe")) {
            *why = QStringLiteral("dbus-monitor shows nothing: ") +
                   QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        return true;
    }

    QByteArray seen()
    {
        m_seen += m_process.readAll();
        return m_seen;
    }

private:
    QProcess m_process;
    QByteArray m_seen;
};

} // namespace

class TstColorScheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_bus.start(&why), qPrintable(why));
        m_client = m_bus.connect(QStringLiteral("player"));
        QVERIFY(m_runtime.isValid());
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
    }

    // First of all: nothing in this process has used QtDBus's variant type yet, as in the player
    // when it starts.
    void preference_readAtStart_thenFollowedLive()
    {
        StandInPortal portal;
        QString why;
        QVERIFY2(portal.start(m_bus, 1, &why), qPrintable(why));
        MatchRuleMonitor monitor;
        QVERIFY2(monitor.start(m_bus, &why), qPrintable(why));

        using Preference = ColorSchemeWatcher::Preference;
        QList<Preference> seen;
        ColorSchemeWatcher watcher(m_client, [&seen](Preference p) { seen.append(p); });
        QTRY_COMPARE(seen, QList<Preference>{Preference::Dark});
        QTRY_VERIFY2(monitor.seen().contains("member='SettingChanged'"),
                     "the watcher asked the bus for no SettingChanged signal");

        // The user switches the desktop to light, then to no preference, while the window is open.
        QVERIFY(portal.announce(2));
        QTRY_COMPARE(seen, (QList<Preference>{Preference::Dark, Preference::Light}));
        QVERIFY(portal.announce(0));
        QTRY_COMPARE(seen, (QList<Preference>{Preference::Dark, Preference::Light, Preference::None}));
        QVERIFY(portal.announce(1));
        QTRY_COMPARE(seen.size(), 4);
        QCOMPARE(seen.last(), Preference::Dark);
    }

    void otherSettings_andOtherSenders_areNotOurs()
    {
        StandInPortal portal;
        QString why;
        QVERIFY2(portal.start(m_bus, 2, &why), qPrintable(why));
        using Preference = ColorSchemeWatcher::Preference;
        QList<Preference> seen;
        ColorSchemeWatcher watcher(m_client, [&seen](Preference p) { seen.append(p); });
        QTRY_COMPARE(seen, QList<Preference>{Preference::Light});

        // The same signal from a peer that is not the portal, and the portal's other settings.
        QDBusConnection stranger = m_bus.connect(QStringLiteral("stranger"));
        auto send = [](QDBusConnection &from, const QString &group, const QString &key, uint value) {
            QDBusMessage signal = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
            signal << group << key << QVariant::fromValue(QDBusVariant(value));
            return from.send(signal);
        };
        QVERIFY(
            send(stranger, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1));
        QVERIFY(
            send(stranger, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1));
        // A change that is ours, after them, shows they were all delivered and left alone.
        QVERIFY(portal.announce(0));
        QTRY_COMPARE(seen, (QList<Preference>{Preference::Light, Preference::None}));
    }

    // At login the portal often starts after the player: its name appears on the bus later.
    void preference_ofAPortalStartingLater_isRead()
    {
        using Preference = ColorSchemeWatcher::Preference;
        QList<Preference> seen;
        ColorSchemeWatcher watcher(m_client, [&seen](Preference p) { seen.append(p); });
        QTest::qWait(500);
        QVERIFY(seen.isEmpty());
        StandInPortal portal;
        QString why;
        QVERIFY2(portal.start(m_bus, 1, &why), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(seen, QList<Preference>{Preference::Dark}, 10000);
        // And it is followed from then on.
        QVERIFY(portal.announce(2));
        QTRY_COMPARE(seen, (QList<Preference>{Preference::Dark, Preference::Light}));
    }

    // A portal that owns its name but answers late (its backend still starting) is waited for,
    // past any one wait's limit, and heard once.
    void preference_ofAPortalAnsweringLate_isRead_data()
    {
        QTest::addColumn<int>("answersAfterMs");
        QTest::addColumn<int>("answerWaitMs");
        QTest::newRow("within one wait, later than a few seconds") << 3000 << 20000;
        QTest::newRow("after several waits ran out") << 2000 << 300;
    }

    void preference_ofAPortalAnsweringLate_isRead()
    {
        QFETCH(int, answersAfterMs);
        QFETCH(int, answerWaitMs);
        StandInPortal portal;
        QString why;
        QVERIFY2(portal.start(m_bus, 1, &why, answersAfterMs), qPrintable(why));
        using Preference = ColorSchemeWatcher::Preference;
        QList<Preference> seen;
        ColorSchemeWatcher watcher(
            m_client, [&seen](Preference p) { seen.append(p); }, nullptr, answerWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(seen, QList<Preference>{Preference::Dark}, answersAfterMs + 10000);
        QTest::qWait(300);
        QCOMPARE(seen.size(), 1);
    }

    void withoutAPortal_reportsNothing()
    {
        QList<ColorSchemeWatcher::Preference> seen;
        ColorSchemeWatcher watcher(m_client, [&seen](ColorSchemeWatcher::Preference p) { seen.append(p); });
        QTest::qWait(300);
        QVERIFY(seen.isEmpty());
    }

    // The real program, as launched on the desktop, asks the bus for the portal's signal.
    void player_asksForThePortalsSignal()
    {
        StandInPortal portal;
        QString why;
        QVERIFY2(portal.start(m_bus, 1, &why), qPrintable(why));
        MatchRuleMonitor monitor;
        QVERIFY2(monitor.start(m_bus, &why), qPrintable(why));

        QProcess player;
        QProcessEnvironment env = m_bus.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        player.setProcessEnvironment(env);
        endWithThisProcess(player);
        player.start(QStringLiteral(ORVELLA_EXECUTABLE), {});
        QVERIFY(player.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            m_client.interface()->isServiceRegistered(QStringLiteral("org.orvella.Orvella")), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            monitor.seen().contains("sender='org.freedesktop.portal.Desktop',path='/org/"
                                    "freedesktop/portal/desktop',interface='org.freedesktop."
                                    "portal.Settings',member='SettingChanged'"),
            monitor.seen().constData(), 10000);
        QVERIFY(portal.announce(2));
        QCOMPARE(player.state(), QProcess::Running);
        player.terminate();
        QVERIFY(player.waitForFinished(5000));
    }

private:
    PrivateSessionBus m_bus;
    QDBusConnection m_client{QString()};
    QTemporaryDir m_runtime;
};

QTEST_GUILESS_MAIN(TstColorScheme)
#include "tst_color_scheme.moc"
