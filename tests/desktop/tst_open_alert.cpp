// The player as the desktop starts it, in this process: what a hand-over could not open is shown
// in the window, once per hand-over, besides the line on standard error.
#include "app/main_window.h"
#include "app/orvella_app.h"
#include "desktop/desktop_ids.h"
#include "engine/player_manager.h"
#include "fake_audio_output.h"
#include "fixtures.h"
#include "private_session_bus.h"
#include "ui/window/content_view.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTest>

class TstOpenAlert : public QObject
{
    Q_OBJECT

public:
    TstOpenAlert(OrvellaApp &app, std::shared_ptr<FakeOutputState> outputs)
        : m_app(app), m_outputs(std::move(outputs))
    {
    }

private Q_SLOTS:
    void handOvers_showWhatCouldNotBeOpened_oncePerHandOver()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));

        // The launch itself: the file plays (once the window has shown), the missing one is in the
        // alert.
        QVERIFY(m_app.start({QFile::encodeName(fixturePath(QStringLiteral("tagged.mp3"))), "missing.mp3"},
                            bus.connect(QStringLiteral("player"))));
        QTRY_VERIFY(m_app.engine().isPlaying());
        ContentView *content = m_app.showWindow().contentView();
        QTRY_VERIFY(content->importAlert());
        QMessageBox *alert = content->importAlert();
        QCOMPARE(alert->text(), QStringLiteral("No se pudieron importar los archivos"));
        QCOMPARE(alert->informativeText(), QStringLiteral("Se ignora «missing.mp3»: no existe."));
        QVERIFY(alert->isVisible());

        // A file manager's Open with two things it cannot open: one more alert's worth of lines,
        // under the lines still shown, in the same alert.
        QDBusConnection client = bus.connect(QStringLiteral("client"));
        auto open = [&client](const QStringList &uris) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                DesktopIds::applicationId(), DesktopIds::applicationPath(),
                QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
            call << uris << QVariantMap();
            // Answered by this very process: wait for the reply without blocking its event loop.
            QDBusPendingCall pending = client.asyncCall(call, 5000);
            QDeadlineTimer deadline(5000);
            while (!pending.isFinished() && !deadline.hasExpired())
                QTest::qWait(10);
            return pending.isFinished() && !pending.isError();
        };
        QVERIFY(open({QStringLiteral("file:///dev/zero"), QStringLiteral("sftp://host/a.mp3")}));
        QTRY_VERIFY(alert->informativeText().contains(QStringLiteral("sftp://host/a.mp3")));
        QCOMPARE(alert->informativeText().count(QLatin1Char('\n')), 2);
        QCOMPARE(m_app.showWindow().findChildren<QMessageBox *>().size(), 1);

        // Dismissed, it stays away until the next hand-over that leaves something out.
        alert->reject();
        QTRY_VERIFY(!content->importAlert());
        QVERIFY(open({fixtureUrl(QStringLiteral("tagged.flac")).toString()}));
        QTRY_COMPARE(m_app.engine().currentTrack()->url(), fixtureUrl(QStringLiteral("tagged.flac")));
        QTest::qWait(100);
        QVERIFY(!content->importAlert());
        QVERIFY(open({QStringLiteral("file://elsewhere/music")}));
        QTRY_VERIFY(content->importAlert());
        QVERIFY(content->importAlert()->informativeText().contains(QStringLiteral("está en otro equipo")));
    }

private:
    OrvellaApp &m_app;
    std::shared_ptr<FakeOutputState> m_outputs;
};

int main(int argc, char **argv)
{
    auto outputs = std::make_shared<FakeOutputState>();
    OrvellaApp app(argc, argv, [outputs] { return std::make_unique<FakeOutputFactory>(outputs); });
    TstOpenAlert test(app, outputs);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_open_alert.moc"
