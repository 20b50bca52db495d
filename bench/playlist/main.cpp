// The playlist panel with 100,000 tracks: time to show it, time per scroll step, memory it adds.
// usage: bench_playlist [TRACKS] [DISTINCT_COVERS] [COVER_SIDE]   (any Qt platform; offscreen needs no
// display). Covers are COVER_SIDE pixels square, 500 by default; the 2,040-file library has 1000.
// The tracks are symbolic links to a few hundred small MP3 files, each with a cover of its own,
// made in a temporary folder and read by the engine's own addFiles. The engine's outputs open their
// file and make no sound: it loads the first track after the import, as with a real output.
#include "engine/player_manager.h"
#include "id3_tag.h"
#include "model/freed_memory.h"
#include "silent_outputs.h"
#include "texts/player_texts.h"
#include "ui/playlist/playlist_model.h"
#include "ui/playlist/playlist_section.h"
#include "ui/playlist/playlist_view.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024) : 0;
}

// The most resident memory the process ever had (VmHWM), in KiB.
double peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

QByteArray coverJpeg(int i, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 180, 200));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), side / 8));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

template<typename F> double msOf(F &&f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program itself sets it (src/app/main.cpp): which arenas the import's readers and the
    // pool threads of the first paint share is much of what the first show costs. MALLOC_ARENA_MAX,
    // when set, says otherwise.
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX"))
        limitAllocatorArenas();
    // Runs without a display: the offscreen platform unless another is asked for.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PlayerTexts::install(); // the panel's count as the player shows it
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int covers = argc > 2 ? std::atoi(argv[2]) : 300;
    const int coverSide = argc > 3 ? std::atoi(argv[3]) : 500;

    const QByteArray audio = mpegFramesOf(QStringLiteral(ORVELLA_FIXTURES "/untagged.mp3"));
    QTemporaryDir dir;
    std::vector<QString> files;
    for (int i = 0; i < covers; ++i) {
        const QString path = dir.filePath(QStringLiteral("source-%1.mp3").arg(i));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const QByteArray utf8 = QByteArray("\x03", 1);
        f.write(
            id3Tag({{"TIT2", utf8 + QStringLiteral("Canción número %1 con un título largo").arg(i).toUtf8()},
                    {"TPE1", utf8 + QStringLiteral("Intérprete %1").arg(i % 40).toUtf8()},
                    {"APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + coverJpeg(i, coverSide)}}) +
            audio);
        files.push_back(path);
    }
    QList<QUrl> urls;
    urls.reserve(tracks);
    for (int i = 0; i < tracks; ++i) {
        const QString link = dir.filePath(QStringLiteral("%1.mp3").arg(i, 6, 10, QLatin1Char('0')));
        QFile::link(files[size_t(i % covers)], link);
        urls.append(QUrl::fromLocalFile(link));
    }

    PlayerManager engine(std::make_unique<SilentOutputs>(), std::make_unique<LocalFileAccess>());
    // The list of chosen files goes with the import, as the open panel's does: the tracks keep
    // nothing of it.
    const double importMs = msOf([&] { engine.addFiles(std::exchange(urls, {})); });
    // What the import left for the next turn (handing its freed memory back), apart from the panel.
    const double afterImportMs = msOf([] { QCoreApplication::processEvents(); });
    const double before = residentMiB();

    QWidget window;
    window.resize(900, 600);
    PlaylistSection *section = nullptr;
    const int decodesBeforeShow = Artwork::decodeCount();
    double buildMs = 0, paintMs = 0, eventsMs = 0;
    const double showMs = msOf([&] {
        buildMs = msOf([&] {
            section = new PlaylistSection(engine, &window);
            section->resize(window.size());
        });
        paintMs = msOf([&] {
            window.show();
            window.repaint();
        });
        eventsMs = msOf([] { QCoreApplication::processEvents(); });
    });
    const int decodedForShow = Artwork::decodeCount() - decodesBeforeShow;
    const double after = residentMiB();

    QScrollBar *bar = section->view()->verticalScrollBar();
    std::vector<double> steps;
    for (int i = 1; i <= 200; ++i) {
        steps.push_back(msOf([&] {
            bar->setValue(int(qint64(bar->maximum()) * i / 200));
            section->view()->viewport()->repaint();
        }));
    }
    std::sort(steps.begin(), steps.end());

    // A page at a time from the middle on, every page rows whose covers are not decoded yet (more
    // distinct covers than the cache keeps): the repaint the user waits for at each page, then the
    // time until every cover of the last page shows.
    QAbstractItemView *view = section->view();
    const int pageRows =
        qMax(1, view->viewport()->height() / (bar->maximum() > 0 ? view->sizeHintForRow(0) : 1));
    const int firstRow = tracks / 2;
    std::vector<double> pages;
    for (int page = 0; page < 40; ++page) {
        pages.push_back(msOf([&] {
            view->scrollTo(view->model()->index(firstRow + page * pageRows, 0),
                           QAbstractItemView::PositionAtTop);
            view->viewport()->repaint();
        }));
        QCoreApplication::processEvents();
    }
    const double settleMs = msOf([&] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            view->viewport()->repaint();
            bool all = true;
            for (int row = firstRow + 39 * pageRows; row < firstRow + 40 * pageRows; ++row)
                all =
                    all &&
                    !view->model()->index(row, 0).data(PlaylistModel::ThumbnailRole).value<QImage>().isNull();
            if (all)
                break;
        }
    });
    std::sort(pages.begin(), pages.end());

    std::fprintf(stderr, "tracks: %lld (%d distinct covers, %d decoded while drawn), imported in %.0f ms\n",
                 static_cast<long long>(engine.playlist().size()), engine.coverArtStore().examinedCount(),
                 Artwork::decodeCount(), importMs);
    std::fprintf(stderr, "loaded after the import: %s\n",
                 engine.currentIndex() ? qPrintable(QStringLiteral("row %1").arg(*engine.currentIndex()))
                                       : "nothing");
    std::fprintf(stderr, "the import's work on the turn after it: %.1f ms\n", afterImportMs);
    std::fprintf(stderr,
                 "show the panel: %.1f ms (build %.1f, first paint %.1f, the events after %.1f; %d covers "
                 "decoded)\n",
                 showMs, buildMs, paintMs, eventsMs, decodedForShow);
    std::fprintf(stderr, "scroll top to bottom in 200 steps, repaint each: median %.2f ms, max %.2f ms\n",
                 steps[steps.size() / 2], steps.back());
    std::fprintf(
        stderr,
        "page through %d rows a page of covers not drawn yet, repaint each: median %.2f ms, max %.2f "
        "ms; the last page's covers all shown %.1f ms after\n",
        pageRows, pages[pages.size() / 2], pages.back(), settleMs);
    std::fprintf(stderr, "resident memory: %.1f MiB with the playlist, +%.1f MiB with the panel shown\n",
                 before, after - before);
    std::fprintf(stderr, "resident at the end: %.1f MiB; peak resident %.1f MiB (%.0f MB)\n", residentMiB(),
                 peakResidentKiB() / 1024, peakResidentKiB() * 1.024 / 1000);
    return 0;
}
