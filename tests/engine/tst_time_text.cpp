/*
 * Checks the text PlayerManager::formattedTime makes of a number of seconds: whole minutes, a
 * colon and two-digit seconds, with negative and non-finite input shown as 0:00.
 */
#include "engine/player_manager.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestTimeText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formattedTime_data();
    void formattedTime();
};

void TestTimeText::formattedTime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0:00";
    QTest::newRow("fraction dropped") << 59.99 << "0:59";
    QTest::newRow("one minute") << 60.0 << "1:00";
    QTest::newRow("61.5") << 61.5 << "1:01";
    QTest::newRow("754") << 754.0 << "12:34";
    QTest::newRow("no hours field") << 3725.0 << "62:05";
    QTest::newRow("ten hours") << 36000.0 << "600:00";
    QTest::newRow("negative") << -0.5 << "0:00";
    QTest::newRow("negative zero") << -0.0 << "0:00";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "0:00";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "0:00";
    // Expects a value past the qint64 range to be held at its largest, 2^63 - 1 seconds:
    // 153722867280912930 minutes and 7 seconds. The true value of 2^70 would give more minutes.
    QTest::newRow("2^63 and more") << std::ldexp(1.0, 70) << "153722867280912930:07";
}

void TestTimeText::formattedTime()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(PlayerManager::formattedTime(seconds), text);
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "tst_time_text.moc"
