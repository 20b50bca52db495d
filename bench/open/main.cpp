// Opening a big library as the desktop hands it over: every file named on the command line, or
// the one folder that holds them. Builds FILES links to a small fixture (FOLDERS artists' folders,
// ten albums each) in a temporary folder and prints, for both ways, the time the intake takes to
// check and order the files and the time until the engine has them all.
// usage: bench_open [FILES]
#include "engine/player_manager.h"
#include "model/file_intake.h"
#include "no_outputs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

struct Figures
{
    double intakeMs = 0;
    double totalMs = 0;
    qsizetype entries = 0;
};

template<typename Fill> Figures open(Fill fill)
{
    PlayerManager engine(std::make_unique<NoOutputs>(), std::make_unique<LocalFileAccess>());
    QElapsedTimer timer;
    timer.start();
    FileIntake intake;
    fill(intake);
    const QList<QUrl> files = intake.takeFiles();
    Figures figures;
    figures.intakeMs = double(timer.nsecsElapsed()) / 1e6;
    engine.addFilesInOrder(files, true);
    figures.totalMs = double(timer.nsecsElapsed()) / 1e6;
    figures.entries = engine.playlist().size();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const QString fixture = QStringLiteral(ORVELLA_FIXTURES "/seq1.wav");
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Música"));
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString folder =
            root + QStringLiteral("/Artista %1/Álbum %2").arg(i / 1000).arg((i / 100) % 10);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        const QString path =
            folder + QStringLiteral("/%1 Canción.wav").arg(i % 100 + 1, 2, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(fixture).constData(), QFile::encodeName(path).constData()) != 0 &&
            ::symlink(QFile::encodeName(fixture).constData(), QFile::encodeName(path).constData()) != 0) {
            std::fprintf(stderr, "bench_open: cannot make %s\n", qPrintable(path));
            return 1;
        }
        paths.append(path);
    }
    std::freopen("/dev/null", "w", stdout); // the no-output engine says it cannot play

    const Figures listed = open([&](FileIntake &intake) {
        for (const QString &path : std::as_const(paths))
            intake.add(QUrl::fromLocalFile(path), path);
    });
    const Figures folder = open([&](FileIntake &intake) { intake.add(QUrl::fromLocalFile(root), root); });
    std::fprintf(stderr,
                 "files: %d\n"
                 "named one by one: intake %.1f ms, all in the engine %.1f ms (%lld entries)\n"
                 "one folder:       intake %.1f ms, all in the engine %.1f ms (%lld entries)\n",
                 count, listed.intakeMs, listed.totalMs, static_cast<long long>(listed.entries),
                 folder.intakeMs, folder.totalMs, static_cast<long long>(folder.entries));
    return 0;
}
