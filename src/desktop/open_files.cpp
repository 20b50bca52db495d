#include "open_files.h"

#include "file_intake.h"
#include "player_manager.h"

#include <cstdio>

QStringList openFiles(PlayerManager &engine, FileIntake &intake)
{
    const QList<QUrl> files = intake.takeFiles();
    writeProblems(intake.problems());
    if (!files.isEmpty())
        engine.addFilesInOrder(files, true);
    return intake.problems();
}

QStringList openAddresses(PlayerManager &engine, const QList<QUrl> &urls)
{
    FileIntake intake;
    for (const QUrl &url : urls)
        intake.add(url, shownAddress(url));
    return openFiles(engine, intake);
}

QString shownAddress(const QUrl &url)
{
    if (url.isLocalFile() && url.host().isEmpty() && url.path().startsWith(QLatin1Char('/')))
        return url.toLocalFile();
    return url.toString();
}

void writeProblems(const QStringList &problems)
{
    for (const QString &line : problems)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
