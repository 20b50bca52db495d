// Access to a file is granted when this process can read it as a regular file, whichever way the
// engine names it: by its address, or as a track keeps it.
#include "engine/file_access.h"
#include "fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestFileAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startAccessing_grantsReadableRegularFiles_data();
    void startAccessing_grantsReadableRegularFiles();

private:
    QTemporaryDir m_dir;
};

void TestFileAccess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(
        QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), m_dir.filePath(QStringLiteral("a b#1.mp3"))));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.mp3")));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("x")));
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("fifo.mp3"))).constData(), 0644), 0);
}

void TestFileAccess::startAccessing_grantsReadableRegularFiles_data()
{
    QTest::addColumn<QString>("address"); // a name in the test's folder, or a whole address
    QTest::addColumn<bool>("granted");

    // clang-format off
    QTest::newRow("a readable file")            << "a b#1.mp3" << true;
    QTest::newRow("a path not in one spelling") << "x/../a b#1.mp3" << true;
    QTest::newRow("a folder")                   << "folder.mp3" << false;
    QTest::newRow("a pipe")                     << "fifo.mp3" << false;
    QTest::newRow("a file that is not there")   << "missing.mp3" << false;
    QTest::newRow("another machine's file")     << "https://example.org/a.mp3" << false;
    QTest::newRow("a relative address")         << "file:a.mp3" << false;
    // clang-format on
}

void TestFileAccess::startAccessing_grantsReadableRegularFiles()
{
    QFETCH(QString, address);
    QFETCH(bool, granted);

    const QUrl url = address.contains(QLatin1Char(':')) ? QUrl(address)
                                                        : QUrl::fromLocalFile(m_dir.path() + u'/' + address);
    LocalFileAccess access;
    QCOMPARE(access.startAccessing(url), granted);
    QCOMPARE(access.startAccessingFile(TrackLocation(url)), granted);
    // A file the intake let through (a readable regular file) is granted without asking again;
    // an address that names no file here never is.
    if (granted || !url.isLocalFile())
        QCOMPARE(access.startAccessingCheckedFile(TrackLocation(url)), granted);
    // Also as an address with a fragment, which is no path a track keeps.
    if (url.isLocalFile()) {
        QUrl withFragment = url;
        withFragment.setFragment(QStringLiteral("t=1"));
        QCOMPARE(access.startAccessingFile(TrackLocation(withFragment)), access.startAccessing(withFragment));
    }
}

QTEST_GUILESS_MAIN(TestFileAccess)
#include "tst_file_access.moc"
