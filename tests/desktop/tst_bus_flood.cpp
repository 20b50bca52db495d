// A flood on the media-player bus, as the player's window lives through it: several clients call
// at once, each on its own connection; every call is answered, each client's calls are carried out
// in the order it made them, and what they could not open is told in one alert of bounded length.
#include "app/main_window.h"
#include "app/orvella_app.h"
#include "desktop/desktop_ids.h"
#include "desktop/mpris_service.h"
#include "engine/import_queue.h"
#include "engine/player_manager.h"
#include "fake_audio_output.h"
#include "fixtures.h"
#include "model/file_intake.h"
#include "private_session_bus.h"
#include "ui/window/content_view.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMessageBox>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

QDBusMessage callOf(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                                                       playerInterface, method);
    call.setArguments(arguments);
    return call;
}

} // namespace

class TstBusFlood : public QObject
{
    Q_OBJECT

public:
    TstBusFlood(OrvellaApp &app, std::shared_ptr<FakeOutputState> outputs)
        : m_app(app), m_outputs(std::move(outputs))
    {
    }

private Q_SLOTS:
    void flood_everyClientAnswered_lastCallsHeard_oneShortAlert()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        QVERIFY(m_app.start({QFile::encodeName(fixturePath(QStringLiteral("tagged.mp3")))},
                            bus.connect(QStringLiteral("player"))));
        QTRY_VERIFY(m_app.engine().isPlaying());
        QDBusConnection watcher = bus.connect(QStringLiteral("watcher"));
        QTRY_VERIFY(watcher.interface()->isServiceRegistered(DesktopIds::mprisBusName()));

        constexpr int clients = 4;
        constexpr int calls = 120;
        const QStringList files = {QStringLiteral("tagged.mp3"), QStringLiteral("tagged.ogg"),
                                   QStringLiteral("tagged.flac")};
        // Far too long to show whole: the alert shows each name shortened.
        const QString longName = QString(100000, QLatin1Char('n'));
        std::vector<std::atomic<int>> answered(clients);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back(QThread::create([&, c] {
                QDBusConnection connection = bus.connect(QStringLiteral("client%1").arg(c));
                for (int i = 0; i < calls; ++i) {
                    QDBusMessage call;
                    switch (i % 6) {
                    case 0:
                        call = callOf(QStringLiteral("OpenUri"),
                                      {fixtureUrl(files.at((i + c) % files.size())).toString()});
                        break;
                    case 1:
                        call = callOf(QStringLiteral("OpenUri"), {longName + QString::number(i)});
                        break;
                    case 2:
                        call = callOf(QStringLiteral("Next"));
                        break;
                    case 3:
                        call = callOf(QStringLiteral("Seek"), {qlonglong(2000000)});
                        break;
                    case 4:
                        call = callOf(QStringLiteral("PlayPause"));
                        break;
                    default:
                        call = QDBusMessage::createMethodCall(
                            DesktopIds::mprisBusName(), DesktopIds::mprisPath(),
                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
                        call.setArguments({playerInterface, QStringLiteral("Volume"),
                                           QVariant::fromValue(QDBusVariant(0.5))});
                        break;
                    }
                    if (connection.call(call, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage)
                        ++answered[size_t(c)];
                }
            }));
            threads.back()->start();
        }
        // The flood goes on while the window turns its event loop, as the user sees it.
        for (const std::unique_ptr<QThread> &thread : threads)
            QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 60000);
        for (int c = 0; c < clients; ++c)
            QCOMPARE(answered[size_t(c)].load(), calls);

        // One more client's calls, right behind the flood: carried out after it, in its order, and
        // what the user hears at the end is where they left the player.
        QDBusConnection last = bus.connect(QStringLiteral("last"));
        const QUrl ogg = fixtureUrl(QStringLiteral("tagged.ogg"));
        for (const QDBusMessage &call :
             {callOf(QStringLiteral("OpenUri"), {ogg.toString()}), callOf(QStringLiteral("Stop")),
              callOf(QStringLiteral("Seek"), {qlonglong(3000000)})}) {
            QDBusPendingCall pending = last.asyncCall(call, 20000);
            QTRY_VERIFY(pending.isFinished());
            QVERIFY(!pending.isError());
        }
        PlayerManager &engine = m_app.engine();
        QTRY_VERIFY_WITH_TIMEOUT(engine.imports().isIdle(), 30000);
        QCOMPARE(engine.currentTrack()->url(), ogg);
        QVERIFY(!engine.isPlaying());
        QCOMPARE(engine.currentTime(), 3.0);
        QTRY_COMPARE(m_outputs->latest()->name(), QStringLiteral("tagged.ogg"));
        QTRY_COMPARE(m_outputs->live.size(), 1);
        QVERIFY(!m_outputs->latest()->isPlaying());
        QCOMPARE(m_outputs->latest()->currentTime(), 3.0);
        // Each file is listed once, however often it was opened.
        QCOMPARE(engine.playlist().size(), files.size());

        // Every refusal went to the one alert: its first lines, each name shortened, and a count of
        // the rest.
        ContentView *content = m_app.showWindow().contentView();
        QTRY_VERIFY(content->importAlert());
        QCOMPARE(m_app.showWindow().findChildren<QMessageBox *>().size(), 1);
        const QString text = content->importAlert()->informativeText();
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), FileIntake::maxAlertLines + 1);
        const int refusals = clients * calls / 6;
        QCOMPARE(lines.last(), QStringLiteral("Y %1 más.").arg(refusals - FileIntake::maxAlertLines));
        for (const QString &line : lines)
            QVERIFY2(line.size() < 300, qPrintable(line.left(300)));
        QVERIFY(lines.first().contains(QChar(0x2026)));
    }

private:
    OrvellaApp &m_app;
    std::shared_ptr<FakeOutputState> m_outputs;
};

int main(int argc, char **argv)
{
    auto outputs = std::make_shared<FakeOutputState>();
    OrvellaApp app(argc, argv, [outputs] { return std::make_unique<FakeOutputFactory>(outputs); });
    TstBusFlood test(app, outputs);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bus_flood.moc"
