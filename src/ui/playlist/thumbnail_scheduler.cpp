/*
 * Answers a view's paint with a cached thumbnail, one decoded on the spot, or null while a pool of
 * one thread makes it. thumbnail() files the row under its artwork in m_waiting, and the queued
 * call to decoded() removes that entry and announces its rows. m_waiting needs no lock because the
 * pool's task never touches it.
 */
#include "ui/playlist/thumbnail_scheduler.h"

#include "model/artwork.h"
#include "model/freed_memory.h"
#include "model/track.h"

#include <QPointer>

ThumbnailScheduler::ThumbnailScheduler(QObject *parent) : QObject(parent)
{
    m_decoder.setMaxThreadCount(1);
    m_release.setSingleShot(true);
    m_release.setInterval(releaseDelayMs);
    connect(&m_release, &QTimer::timeout, this, &releaseFreedMemory);
    m_frame.start();
}

ThumbnailScheduler::~ThumbnailScheduler()
{
    // Drops the queued decodes and waits for the running one, which still posts to this object.
    m_decoder.clear();
    m_decoder.waitForDone();
}

QImage ThumbnailScheduler::thumbnail(int row, const Track &track)
{
    const std::shared_ptr<const Artwork> artwork = track.artwork();
    if (!artwork)
        return {};
    if (std::optional<QImage> cached = artwork->cachedThumbnail(track.url()))
        return *cached;
    if (auto waiting = m_waiting.find(artwork.get()); waiting != m_waiting.end()) {
        if (!waiting->contains(row))
            waiting->append(row);
        return {};
    }
    if (m_frame.elapsed() >= frameMs) {
        m_frame.restart();
        m_spentNs = 0;
    }
    // Checked before a decode, not during it: with 7 ms spent, one more still starts and may end
    // past 8.
    if (m_spentNs < qint64(syncDecodeMs) * 1000000) {
        QElapsedTimer clock;
        clock.start();
        QImage thumbnail = track.coverThumbnail();
        m_spentNs += clock.nsecsElapsed();
        m_release.start();
        return thumbnail;
    }
    // Past this frame's share: the row shows the note until its cover is ready.
    m_waiting.insert(artwork.get(), {row});
    QPointer<ThumbnailScheduler> scheduler(this);
    // The captured pointer keeps the artwork alive until decoded() has run, so its address, the
    // key in m_waiting, cannot be reused meanwhile.
    m_decoder.start([artwork, url = track.url(), scheduler] {
        (void)artwork->thumbnail(url);
        QMetaObject::invokeMethod(
            scheduler.data(),
            [scheduler, artwork] {
                if (scheduler)
                    scheduler->decoded(artwork.get());
            },
            Qt::QueuedConnection);
    });
    return {};
}

void ThumbnailScheduler::decoded(const Artwork *artwork)
{
    m_release.start();
    const QList<int> rows = m_waiting.take(artwork);
    if (!rows.isEmpty())
        Q_EMIT rowsReady(rows);
}
