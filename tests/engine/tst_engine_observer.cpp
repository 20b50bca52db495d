/*
 * Counts the refreshes that an EngineObserver makes after a batch of writes to the engine. Each
 * data row lists named steps, which perform turns into engine calls; the refreshes are expected
 * once the event loop runs, not while the steps do. A whole refresh stands in for a position
 * refresh in the same turn, so no row expects both. The last test listens to the engine's own
 * signals instead, which the observer's choice between the two refreshes rests on.
 */
#include "engine/engine_observer.h"
#include "engine_rig.h"

#include <QCoreApplication>
#include <QTest>

// Which refresh a turn of engine writes leads to: the ticks of playback move only the position,
// and the views that do not show it are left alone.
class TestEngineObserver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too, so a row starts with a fresh engine, two tracks and playback
    // under way, whatever the row before it did.
    void init();
    void cleanup() { m_rig.reset(); }

    void turn_callsTheRefreshItsWritesNeed_data();
    void turn_callsTheRefreshItsWritesNeed();
    void positionWillChange_comesBeforeThePositionAnnouncementsAlone();

private:
    // What one named step of a turn does to the engine.
    void perform(const QString &step);

    std::unique_ptr<EngineRig> m_rig;
    // Points at the timer the rig hands out in init, and is set anew together with m_rig.
    ManualProgressTimer *m_timer = nullptr;
};

void TestEngineObserver::init()
{
    m_rig = std::make_unique<EngineRig>();
    m_timer = m_rig->useManualTimer();
    m_rig->add({QStringLiteral("one.mp3"), QStringLiteral("two.mp3")});
    m_rig->engine->play();
    // Lets whatever the setup queued run now, so that it is not counted as part of the turn under
    // test.
    QCoreApplication::processEvents();
}

void TestEngineObserver::perform(const QString &step)
{
    if (step == QLatin1String("tick")) {
        // The output moves on by 0.25 s before the timer fires, so the tick finds a new position
        // to publish.
        m_rig->output()->setPosition(m_rig->engine->currentTime() + 0.25);
        QVERIFY(m_timer->fire());
    } else if (step == QLatin1String("seek")) {
        m_rig->engine->seek(42);
    } else if (step == QLatin1String("volume")) {
        m_rig->engine->setVolume(0.3);
    } else if (step == QLatin1String("shuffle")) {
        m_rig->engine->setIsShuffling(true);
    } else if (step == QLatin1String("pause")) {
        m_rig->engine->pause();
    } else if (step == QLatin1String("next")) {
        m_rig->engine->next();
    } else {
        // A misspelt step in a data row fails here instead of passing as a step that does nothing.
        // QFAIL leaves perform, not the test that called it.
        QFAIL(qPrintable(step));
    }
}

void TestEngineObserver::turn_callsTheRefreshItsWritesNeed_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("withPositionRefresh");
    QTest::addColumn<int>("whole");
    QTest::addColumn<int>("position");
    const QString tick = QStringLiteral("tick");
    // clang-format off
    QTest::newRow("a tick")                     << QStringList{tick}                              << true  << 0 << 1;
    // Three writes in one turn still make one refresh, not three.
    QTest::newRow("ticks, one turn")            << QStringList{tick, tick, tick}                  << true  << 0 << 1;
    QTest::newRow("a seek")                     << QStringList{QStringLiteral("seek")}            << true  << 0 << 1;
    // The volume needs a whole refresh, which covers the position as well, so the position count
    // stays at 0. The next row shows that the order of the writes does not matter.
    QTest::newRow("a tick and a volume")        << QStringList{tick, QStringLiteral("volume")}    << true  << 1 << 0;
    QTest::newRow("a volume and a tick")        << QStringList{QStringLiteral("volume"), tick}    << true  << 1 << 0;
    QTest::newRow("a flag")                     << QStringList{QStringLiteral("shuffle")}         << true  << 1 << 0;
    QTest::newRow("a pause")                    << QStringList{QStringLiteral("pause")}           << true  << 1 << 0;
    QTest::newRow("the next track")             << QStringList{QStringLiteral("next")}            << true  << 1 << 0;
    // Without a position callback, a write that moves just the position leads to no refresh at
    // all.
    QTest::newRow("a tick, position unshown")   << QStringList{tick}                              << false << 0 << 0;
    QTest::newRow("a seek, position unshown")   << QStringList{QStringLiteral("seek")}            << false << 0 << 0;
    QTest::newRow("a tick, a flag, unshown")    << QStringList{tick, QStringLiteral("shuffle")}   << false << 1 << 0;
    QTest::newRow("the next track, unshown")    << QStringList{QStringLiteral("next")}            << false << 1 << 0;
    // clang-format on
}

void TestEngineObserver::turn_callsTheRefreshItsWritesNeed()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, withPositionRefresh);
    QFETCH(int, whole);
    QFETCH(int, position);
    int wholeCalls = 0, positionCalls = 0;
    QObject context;
    EngineObserver observer(
        *m_rig->engine, [&] { ++wholeCalls; },
        withPositionRefresh ? std::function<void()>([&] { ++positionCalls; }) : std::function<void()>(),
        &context);
    for (const QString &step : steps)
        perform(step);
    QCOMPARE(wholeCalls + positionCalls, 0); // on the next turn, not during the writes
    QCoreApplication::processEvents();
    // The second pass would bring out a refresh that was queued late or twice.
    QCoreApplication::processEvents();
    QCOMPARE(wholeCalls, whole);
    QCOMPARE(positionCalls, position);

    // A view's own change is a whole refresh, whatever the engine wrote before it in the turn.
    perform(QStringLiteral("seek"));
    observer.schedule();
    QCoreApplication::processEvents();
    // For the row "a tick" this means whole goes from 0 to 1 while position stays at 1: the seek
    // in the same turn adds nothing of its own.
    QCOMPARE(wholeCalls, whole + 1);
    QCOMPARE(positionCalls, position);
}

void TestEngineObserver::positionWillChange_comesBeforeThePositionAnnouncementsAlone()
{
    // The signals are delivered directly, so the list is complete as soon as perform returns and
    // no event loop pass is needed.
    QStringList heard;
    connect(m_rig->engine.get(), &PlayerManager::positionWillChange, this,
            [&] { heard.append(QStringLiteral("position")); });
    connect(m_rig->engine.get(), &PlayerManager::objectWillChange, this,
            [&] { heard.append(QStringLiteral("change")); });
    perform(QStringLiteral("tick"));
    // currentTime, then duration.
    QCOMPARE(heard, QStringList({QStringLiteral("position"), QStringLiteral("change"),
                                 QStringLiteral("position"), QStringLiteral("change")}));
    heard.clear();
    perform(QStringLiteral("volume"));
    perform(QStringLiteral("shuffle"));
    QCOMPARE(heard, QStringList({QStringLiteral("change"), QStringLiteral("change")}));
}

QTEST_GUILESS_MAIN(TestEngineObserver)
#include "tst_engine_observer.moc"
