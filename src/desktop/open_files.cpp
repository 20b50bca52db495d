/*
 * Labels addresses as queue items, hands each batch to the engine's import queue, and reports what
 * that batch could not open.
 */
#include "desktop/open_files.h"

#include "engine/player_manager.h"

#include <cstdio>

void openItems(PlayerManager &engine, QList<ImportQueue::Item> items, ProblemsHandler showProblems)
{
    engine.imports().enqueue(
        {std::move(items), true, [show = std::move(showProblems)](const QStringList &problems, qsizetype) {
             // Standard error gets the lines even when no handler is set.
             writeProblems(problems);
             if (!problems.isEmpty() && show)
                 show(problems);
         }});
}

void openAddresses(PlayerManager &engine, const QList<QUrl> &urls, ProblemsHandler showProblems)
{
    QList<ImportQueue::Item> items;
    items.reserve(urls.size());
    for (const QUrl &url : urls)
        items.append({url, shownAddress(url)});
    openItems(engine, std::move(items), std::move(showProblems));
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
