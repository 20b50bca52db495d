// The program's modules when they cannot be found: this test program lies beside neither, as a
// player whose installation lost them would.
#include "app/module_output.h"
#include "fixtures.h"
#include "model/metadata_reader.h"

#include <QTest>

class TstModules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingOutputModule_failsEveryOpenWithItsReason()
    {
        ModuleOutputFactory factory;
        // Opening ahead has nothing to open with: it leaves the open to create(), which says why.
        factory.openAhead(fixtureUrl(QStringLiteral("long.mp3")));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const AudioOutputResult result = factory.create(fixtureUrl(QStringLiteral("long.mp3")));
            QVERIFY(!result.output);
            QVERIFY2(result.error.contains(QLatin1String(ModuleOutputFactory::moduleFileName)),
                     qPrintable(result.error));
            QVERIFY2(result.error.startsWith(QStringLiteral("No se puede cargar la salida de sonido")),
                     qPrintable(result.error));
        }
    }

    void missingTagModule_readsEveryFileAsUntagged()
    {
        // The tag reading of the program itself (linked in as the program links it), not the
        // model's own.
        const FileMetadata metadata = readFileMetadata(fixturePath(QStringLiteral("tagged.mp3")));
        QVERIFY(!metadata.title.has_value() || metadata.title->isEmpty());
        QCOMPARE(metadata.durationSeconds, 0.0);
        QVERIFY(readFirstPicture(fixturePath(QStringLiteral("tagged.mp3"))).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstModules)
#include "tst_modules.moc"
