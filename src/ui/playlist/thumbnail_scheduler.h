#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

class Artwork;
class Track;

// Decides, for each row thumbnail a view asks for, whether it is decoded now or later. While
// painting, this thread decodes for at most syncDecodeMs in any frame's time; the thumbnails past
// that (a fling through many new covers) are decoded on a thread of the scheduler's own, and
// rowsReady() names the rows that waited for each once it is ready, so that scrolling never waits
// for more than a few decodes. What the decodes freed is handed back once they pause for
// releaseDelayMs.
class ThumbnailScheduler final : public QObject
{
    Q_OBJECT

public:
    static constexpr int syncDecodeMs = 8;
    static constexpr int frameMs = 16;
    static constexpr int releaseDelayMs = 500;

    explicit ThumbnailScheduler(QObject *parent = nullptr);
    ~ThumbnailScheduler() override;

    // The thumbnail of `track`'s cover for the row `row`: decoded or cached, or null while it is
    // decoded on the scheduler's thread (rowsReady() then names `row`), or null without a cover.
    QImage thumbnail(int row, const Track &track);

Q_SIGNALS:
    // The rows that asked for a thumbnail while it was being decoded; it is cached now.
    void rowsReady(const QList<int> &rows);

private:
    void decoded(const Artwork *artwork);

    // Decoding on this thread in the current frame's time.
    QElapsedTimer m_frame;
    qint64 m_spentNs = 0;
    // Thumbnails being decoded on the scheduler's thread, with the rows that wait for each.
    QHash<const Artwork *, QList<int>> m_waiting;
    QThreadPool m_decoder;
    // Returns what the decodes freed, once they pause.
    QTimer m_release;
};
