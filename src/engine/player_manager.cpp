#include "engine/player_manager.h"

#include "engine/console.h"
#include "engine/import_queue.h"
#include "model/freed_memory.h"
#include "model/time_text.h"
#include "model/track_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

constexpr int progressIntervalMs = 250;
constexpr double restartThresholdSeconds = 3.0;
constexpr int releaseFreedIntervalMs = 1000;
// Files remembered as opened before; past it the memory starts again from nothing.
constexpr qsizetype maxOpenedRemembered = 1024;

// What tells a file from what stood at its path before: the file itself, its size and its times.
// Empty when it is no regular file.
QByteArray fileStamp(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const qint64 fields[] = {qint64(st.st_dev),         qint64(st.st_ino),          qint64(st.st_size),
                             qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), qint64(st.st_ctim.tv_sec),
                             qint64(st.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
}

// Stands in for the output of a track while what is asked of it is held back: keeps the position
// and the playing state the calls leave, for the output opened in its place or for the current
// output it holds meanwhile (`parked`, which plays on as it was until it is given back).
class HeldOutput final : public AudioOutput
{
public:
    HeldOutput(QUrl url, double length, std::unique_ptr<AudioOutput> parked = {})
        : m_url(std::move(url)), m_length(length), m_parked(std::move(parked))
    {
        if (m_parked) {
            m_position = m_parked->currentTime();
            m_playing = m_parked->isPlaying();
        }
    }

    const QUrl &url() const { return m_url; }
    AudioOutput *parked() const { return m_parked.get(); }
    std::unique_ptr<AudioOutput> takeParked() { return std::move(m_parked); }
    // Whether the calls moved the position (also to where it was), or stopped the track.
    bool seeked() const { return m_seeked; }
    bool stopped() const { return m_stopped; }

    void setDelegate(AudioOutputDelegate *) override {}
    void setVolume(float) override {}
    bool prepareToPlay() override { return true; }
    bool play() override
    {
        m_playing = true;
        m_stopped = false;
        return true;
    }
    void pause() override { m_playing = false; }
    void stop() override
    {
        m_playing = false;
        m_stopped = true;
    }
    double currentTime() const override { return m_position; }
    void setCurrentTime(double seconds) override
    {
        m_position = std::clamp(seconds, 0.0, m_length);
        m_seeked = true;
    }
    double duration() const override { return m_length; }
    bool isPlaying() const override { return m_playing; }

private:
    QUrl m_url;
    double m_length;
    std::unique_ptr<AudioOutput> m_parked;
    double m_position = 0;
    bool m_playing = false;
    bool m_seeked = false;
    bool m_stopped = false;
};

} // namespace

PlayerManager::PlayerManager(std::unique_ptr<AudioOutputFactory> outputs, std::unique_ptr<FileAccess> access,
                             QObject *parent)
    : QObject(parent), m_outputs(std::move(outputs)), m_access(std::move(access)),
      // A generator of its own, held by value: a copy of the source goes on as the source would.
      m_random([generator = QRandomGenerator::securelySeeded()](qsizetype bound) mutable {
          return qsizetype(generator.bounded(qint64(bound)));
      })
{
    setProgressTimer(std::make_unique<QtProgressTimer>());
    m_releaseFreed.setSingleShot(true);
    m_releaseFreed.setInterval(releaseFreedIntervalMs);
    connect(&m_releaseFreed, &QTimer::timeout, this, &::releaseFreedMemory);
    m_openHeld.setSingleShot(true);
    m_openHeld.setInterval(heldOpenMs);
    connect(&m_openHeld, &QTimer::timeout, this, [this] {
        openHeld();
        // Still busy: what comes next is held again, and opened at the latest as long after.
        if (m_imports && !m_imports->isIdle())
            m_openHeld.start();
        else
            m_holding = false;
    });
}

PlayerManager::~PlayerManager()
{
    // An import still under way stops first: its threads read the cover store and post here.
    m_imports.reset();
    stopProgressTimer();
    for (const TrackLocation &location : std::as_const(m_securityScopedUrls))
        m_access->stopAccessingFile(location);
    // The output goes with the members; releasing it ends its sound.
}

QList<QUrl> PlayerManager::securityScopedUrls() const
{
    QList<QUrl> urls;
    urls.reserve(m_securityScopedUrls.size());
    for (const TrackLocation &location : m_securityScopedUrls)
        urls.append(location.url());
    return urls;
}

void PlayerManager::setVolume(double volume)
{
    store(m_volume, volume);
    if (m_audioPlayer)
        m_audioPlayer->setVolume(float(m_volume));
    if (m_prepared)
        m_prepared->setVolume(float(m_volume));
}

void PlayerManager::setIsRepeating(bool repeating)
{
    store(m_isRepeating, repeating);
    dropUnfitPrepared();
}

void PlayerManager::setIsShuffling(bool shuffling)
{
    store(m_isShuffling, shuffling);
    dropUnfitPrepared();
}

void PlayerManager::setShowFileImporter(bool show)
{
    store(m_showFileImporter, show);
}

std::optional<qsizetype> PlayerManager::currentIndex() const
{
    if (!m_currentTrack)
        return std::nullopt;
    const qsizetype index = m_playlist.indexOf(*m_currentTrack);
    if (index < 0)
        return std::nullopt;
    return index;
}

void PlayerManager::load(const Track &track, bool autoplay)
{
    // The previous output, if any, stays as it was: still loaded, maybe still sounding.
    if (!open(track, autoplay))
        store(m_isPlaying, false);
}

bool PlayerManager::open(const Track &track, bool autoplay)
{
    // A copy first: `track` may be the current track itself, or the prepared one, which the take-over
    // below lets go of.
    const Track loaded = track;
    stopProgressTimer();
    // Opened and set up before the current track ended, its sound already playing; or opened now.
    std::unique_ptr<AudioOutput> output = takePreparedFor(loaded);
    AudioOutput *held = nullptr;
    if (!output && m_holding) {
        // Known to open: it will, once the calls coming in have settled what plays.
        if (const std::optional<double> length = knownLength(loaded.url())) {
            output = std::make_unique<HeldOutput>(loaded.url(), *length);
            held = output.get();
        }
    }
    if (!output) {
        AudioOutputResult result = m_outputs->create(loaded.url());
        if (!result.output) {
            writeConsoleLine(tr("No se pudo reproducir el archivo:") + QLatin1Char(' ') + result.error);
            return false;
        }
        output = std::move(result.output);
        noteOpened(loaded.url(), *output);
        output->setDelegate(this);
        output->setVolume(float(m_volume));
        output->prepareToPlay();
    }
    // Replacing the output releases the old one without pausing it first; its sound ends with it.
    replaceOutput(std::move(output));
    m_held = held;
    store(m_currentTrack, loaded);
    store(m_currentTime, 0.0);
    store(m_duration, m_audioPlayer->duration());
    if (autoplay)
        play();
    else
        store(m_isPlaying, false);
    Q_EMIT positionJumped(m_currentTime);
    return true;
}

void PlayerManager::play()
{
    if (m_audioPlayer) {
        m_audioPlayer->play();
        store(m_isPlaying, true);
        startProgressTimer();
    } else if (!m_playlist.isEmpty()) {
        moveTo(Step::first, true);
    }
}

void PlayerManager::pause()
{
    if (m_audioPlayer)
        m_audioPlayer->pause();
    store(m_isPlaying, false);
    stopProgressTimer();
    updateProgress();
}

void PlayerManager::togglePlayback()
{
    if (!m_currentTrack) {
        if (!m_playlist.isEmpty())
            moveTo(Step::first, true);
        return;
    }
    if (m_isPlaying)
        pause();
    else
        play();
}

void PlayerManager::stop()
{
    if (m_audioPlayer) {
        m_audioPlayer->stop();
        m_audioPlayer->setCurrentTime(0);
    }
    store(m_currentTime, 0.0);
    store(m_isPlaying, false);
    stopProgressTimer();
    // Without an output there is no position to rewind.
    if (m_audioPlayer)
        Q_EMIT positionJumped(m_currentTime);
}

void PlayerManager::seek(double seconds)
{
    // Not a position at all: nothing to move to. (The infinities are the two ends.)
    if (!m_audioPlayer || std::isnan(seconds))
        return;
    // A flood of calls seeks the output once, where the last of them leaves it.
    if (m_holding && !m_held && m_currentTrack) {
        const double length = m_audioPlayer->duration();
        m_audioPlayer = std::make_unique<HeldOutput>(m_currentTrack->url(), length, std::move(m_audioPlayer));
        m_held = m_audioPlayer.get();
    }
    const double target = std::min(std::max(seconds, 0.0), m_audioPlayer->duration());
    seekOutput(target);
    store(m_currentTime, target);
    Q_EMIT positionJumped(m_currentTime);
}

void PlayerManager::seekOutput(double seconds)
{
    // An output that asked what follows holds its file's end until it is answered, and a seek
    // waits for that end to be let go: answered "nothing yet", the seek goes through at once, and
    // the file, read again from the new position, asks again when it gets there.
    if (m_asking.load() == m_audioPlayer.get()) {
        m_asking = nullptr;
        withdrawPrepared(false);
        m_audioPlayer->queueNext(nullptr);
    }
    m_audioPlayer->setCurrentTime(seconds);
}

void PlayerManager::startProgressTimer()
{
    stopProgressTimer();
    m_progressTimer->start(progressIntervalMs);
}

void PlayerManager::stopProgressTimer()
{
    m_progressTimer->stop();
}

void PlayerManager::updateProgress()
{
    if (!m_audioPlayer)
        return;
    store(m_currentTime, m_audioPlayer->currentTime());
    store(m_duration, m_audioPlayer->duration());
    // The output stopped by itself (end of file, decoding error) before its notification was
    // handled: the engine follows at once.
    if (m_isPlaying && !m_audioPlayer->isPlaying()) {
        store(m_isPlaying, false);
        stopProgressTimer();
    }
}

void PlayerManager::next()
{
    if (m_playlist.isEmpty())
        return;
    moveTo(Step::forward, true);
}

void PlayerManager::previous()
{
    if (m_playlist.isEmpty())
        return;
    if (m_currentTime > restartThresholdSeconds) {
        seek(0);
        return;
    }
    moveTo(Step::back, true);
}

std::optional<Track> PlayerManager::chooseEntry(Step step, const Tried &tried, RandomSource &random,
                                                bool *drew, qsizetype *foundAt) const
{
    if (drew)
        *drew = false;
    if (m_playlist.isEmpty())
        return std::nullopt;
    // Repeat holds the track at its end; Next and Previous move on all the same.
    if (step == Step::end && m_isRepeating)
        return tried.ids.isEmpty() ? m_currentTrack : std::nullopt;
    auto wasTried = [&](const Track &entry) { return tried.ids.contains(entry.id()); };

    // A random other entry: never the track just playing, nor one already tried.
    if ((step == Step::forward || step == Step::end) && m_isShuffling && m_playlist.size() > 1) {
        QList<qsizetype> candidates;
        candidates.reserve(m_playlist.size());
        for (qsizetype i = 0; i < m_playlist.size(); ++i) {
            const Track &entry = m_playlist.at(i);
            if ((!m_currentTrack || entry.id() != m_currentTrack->id()) && !wasTried(entry))
                candidates.append(i);
        }
        if (candidates.isEmpty())
            return std::nullopt;
        if (drew)
            *drew = true;
        const qsizetype pick = std::clamp<qsizetype>(random(candidates.size()), 0, candidates.size() - 1);
        if (foundAt)
            *foundAt = candidates.at(pick);
        return m_playlist.at(candidates.at(pick));
    }

    // In list order, wrapping round at both ends, from the entry tried last or the current one.
    std::optional<qsizetype> from;
    if (tried.last && tried.lastAt && *tried.lastAt >= 0 && *tried.lastAt < m_playlist.size() &&
        m_playlist.at(*tried.lastAt).id() == *tried.last) {
        from = *tried.lastAt;
    } else if (tried.last) {
        const QUuid last = *tried.last;
        const auto found = std::find_if(m_playlist.cbegin(), m_playlist.cend(),
                                        [&](const Track &entry) { return entry.id() == last; });
        if (found != m_playlist.cend())
            from = found - m_playlist.cbegin();
    } else if (step != Step::first) {
        from = currentIndex();
    }
    const qsizetype count = m_playlist.size();
    auto after = [&](qsizetype at) {
        return step == Step::back ? (at + count - 1) % count : (at + 1) % count;
    };
    qsizetype position = from ? after(*from) : 0;
    // Entries tried already are stepped over: once round the list, every one has been tried.
    for (qsizetype seen = 0; seen < count; ++seen, position = after(position)) {
        if (!wasTried(m_playlist.at(position))) {
            if (foundAt)
                *foundAt = position;
            return m_playlist.at(position);
        }
    }
    return std::nullopt;
}

void PlayerManager::moveTo(Step step, bool autoplay, Tried tried)
{
    const qsizetype triedBefore = tried.ids.size();
    std::optional<Track> entry;
    qsizetype at = -1;
    if (step == Step::end && tried.ids.isEmpty() && m_prepared && preparedStillFits()) {
        // Chosen when the output asked what follows, the way it would be chosen now: its draw is
        // used up.
        entry = m_preparedTrack;
        m_beforePick.reset();
    } else {
        // A prepared pick gives its draw back before anything else is drawn, so that the draw it
        // took is the one drawn now. Its output goes after the current one, with it.
        giveBackPick();
        entry = chooseEntry(step, tried, m_random, nullptr, &at);
    }
    for (; entry; entry = chooseEntry(step, tried, m_random, nullptr, &at)) {
        if (open(*entry, autoplay))
            return;
        tried.ids.insert(entry->id());
        tried.last = entry->id();
        tried.lastAt = at >= 0 ? std::optional<qsizetype>(at) : std::nullopt;
        at = -1;
    }
    if (tried.ids.size() > triedBefore)
        store(m_isPlaying, false);
    dropUnfitPrepared();
}

void PlayerManager::setRandomSource(RandomSource random)
{
    m_random = std::move(random);
}

void PlayerManager::setProgressTimer(std::unique_ptr<ProgressTimer> timer)
{
    const bool running = m_progressTimer && m_progressTimer->isActive();
    if (m_progressTimer)
        m_progressTimer->stop();
    m_progressTimer = std::move(timer);
    // The timer belongs to the engine and dies with it; the guard only keeps a firing that was
    // already under way from reaching an engine being torn down.
    m_progressTimer->setHandler([engine = QPointer<PlayerManager>(this)] {
        if (engine)
            engine->updateProgress();
    });
    if (running)
        m_progressTimer->start(progressIntervalMs);
}

void PlayerManager::replaceOutput(std::unique_ptr<AudioOutput> output)
{
    // Counted before the old output goes: a notification it sends until then carries either the
    // old count or the new one with the old output's address, and both are told apart from the
    // new output's, even when the new one comes to live at the old one's address.
    ++m_outputGeneration;
    m_held = nullptr;
    const bool replacing = m_audioPlayer != nullptr;
    // The old output goes before the output queued on it; a pick prepared and not used gives its
    // draw back.
    m_audioPlayer = std::move(output);
    withdrawPrepared(false);
    // The pipeline that went freed its buffers in the allocator arenas of its streaming threads;
    // they stay with the process until handed back, once the new output is under way. Outputs
    // replaced meanwhile are handed back with it.
    if (replacing && !m_releaseFreed.isActive())
        m_releaseFreed.start();
}

bool PlayerManager::isCurrentOutput(const AudioOutput *output, quint64 generation) const
{
    return m_audioPlayer && (m_audioPlayer.get() == output || parkedOutput() == output) &&
           generation == m_outputGeneration;
}

AudioOutput *PlayerManager::parkedOutput() const
{
    const auto *held = dynamic_cast<const HeldOutput *>(m_held);
    return held ? held->parked() : nullptr;
}

void PlayerManager::audioPlayerDidFinishPlaying(AudioOutput *output, bool)
{
    // Always a later turn of the main loop, also when called on the main thread. The context is
    // the application, not the engine: the guard decides what a task finds when it runs. An end
    // of track posted just before the user chose another track is about a track no longer
    // playing: acting on it would skip the new one.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [engine = QPointer<PlayerManager>(this), output, generation = m_outputGeneration.load()] {
            if (engine && engine->isCurrentOutput(output, generation))
                engine->handleEndOfTrack();
        },
        Qt::QueuedConnection);
}

void PlayerManager::handleEndOfTrack()
{
    store(m_isPlaying, false);
    stopProgressTimer();
    if (m_isRepeating) {
        if (std::unique_ptr<AudioOutput> again =
                m_currentTrack ? takePreparedFor(*m_currentTrack) : nullptr) {
            // The track started over in an output of its own, already sounding: the same as a
            // seek to 0, announced as one.
            replaceOutput(std::move(again));
            store(m_currentTime, 0.0);
            Q_EMIT positionJumped(m_currentTime);
        } else {
            seek(0);
        }
        play();
    } else {
        moveTo(Step::end, true);
    }
}

bool PlayerManager::preparedStillFits() const
{
    if (!m_prepared || !m_preparedTrack || !m_currentTrack)
        return false;
    // Drawn again from where the prepared pick's draw started, on a copy: the same entry, and a
    // draw exactly when the prepared one was drawn.
    RandomSource probe = m_beforePick ? *m_beforePick : m_random;
    bool drew = false;
    const std::optional<Track> choice = chooseEntry(Step::end, {}, probe, &drew);
    return choice && choice->id() == m_preparedTrack->id() && drew == m_beforePick.has_value();
}

void PlayerManager::audioPlayerWillFinishPlaying(AudioOutput *output)
{
    m_asking = output;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [engine = QPointer<PlayerManager>(this), output] {
            // An output since replaced is gone, and its question with it. A new output may ask while
            // it is being set up, before it replaces the old one: what counts is that it is the
            // current output now (an answer to an output that did not ask only tells it early).
            if (engine && engine->m_audioPlayer && engine->m_audioPlayer.get() == output)
                engine->prepareNext();
            // Held while calls come in: nothing follows it yet, and its end is not kept waiting.
            else if (engine && engine->parkedOutput() == output)
                output->queueNext(nullptr);
        },
        Qt::QueuedConnection);
}

void PlayerManager::prepareNext()
{
    m_asking = nullptr;
    // A question asked again (after a seek back) keeps the answer that still fits.
    if (m_prepared && preparedStillFits()) {
        m_audioPlayer->queueNext(m_prepared.get());
        return;
    }
    // Answered below, with an output or with nothing.
    withdrawPrepared(false);
    RandomSource before = m_random;
    bool drew = false;
    const std::optional<Track> upcoming = chooseEntry(Step::end, {}, m_random, &drew);
    AudioOutputResult result;
    if (upcoming)
        result = m_outputs->create(upcoming->url());
    // A file that cannot be opened is said so when the track ends and the engine tries it, as
    // without preparing; the pick is drawn again then, from the same place.
    if (!result.output) {
        m_random = std::move(before);
        m_audioPlayer->queueNext(nullptr);
        return;
    }
    result.output->setDelegate(this);
    result.output->setVolume(float(m_volume));
    result.output->prepareToPlay();
    if (!m_audioPlayer->queueNext(result.output.get())) {
        m_random = std::move(before);
        m_audioPlayer->queueNext(nullptr);
        return;
    }
    m_prepared = std::move(result.output);
    m_preparedTrack = upcoming;
    if (drew)
        m_beforePick = std::move(before);
}

void PlayerManager::dropUnfitPrepared()
{
    if (!m_prepared || preparedStillFits())
        return;
    withdrawPrepared();
}

void PlayerManager::withdrawPrepared(bool tellOutput)
{
    if (m_prepared && m_audioPlayer && tellOutput)
        m_audioPlayer->queueNext(nullptr);
    m_prepared.reset();
    m_preparedTrack.reset();
    giveBackPick();
}

void PlayerManager::giveBackPick()
{
    if (m_beforePick) {
        m_random = std::move(*m_beforePick);
        m_beforePick.reset();
    }
}

std::unique_ptr<AudioOutput> PlayerManager::takePreparedFor(const Track &track)
{
    if (!m_prepared || !m_preparedTrack || m_preparedTrack->id() != track.id() || !m_audioPlayer ||
        !m_audioPlayer->hasMovedOn() || !m_prepared->takeOver(*m_audioPlayer))
        return nullptr;
    m_preparedTrack.reset();
    return std::move(m_prepared);
}

void PlayerManager::audioPlayerDecodeErrorDidOccur(AudioOutput *output, std::optional<QString> error)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [engine = QPointer<PlayerManager>(this), output, generation = m_outputGeneration.load(),
         error = std::move(error)] {
            // The error of an output since replaced stopped nothing the user hears now; it is still
            // said, as it is when the engine is gone: the user should know what failed.
            if (engine && engine->isCurrentOutput(output, generation)) {
                // Held back meanwhile, it is not started again when given back.
                if (engine->parkedOutput() == output)
                    engine->m_audioPlayer->pause();
                engine->store(engine->m_isPlaying, false);
                engine->stopProgressTimer();
            }
            if (error)
                writeConsoleLine(
                    QCoreApplication::translate("PlayerManager", "Error decodificando el audio:") +
                    QLatin1Char(' ') + *error);
        },
        Qt::QueuedConnection);
}

void PlayerManager::addFiles(const QList<QUrl> &urls)
{
    appendNewFiles(urls, TrackReader::Order::ByFileName);
    if (!m_currentTrack && !m_playlist.isEmpty())
        moveTo(Step::first, false);
}

void PlayerManager::addFilesInOrder(const QList<QUrl> &urls, bool playFirst)
{
    appendNewFiles(urls, TrackReader::Order::AsGiven);
    settleAfterAdding(playFirst && !urls.isEmpty() ? std::optional<QUrl>(urls.first()) : std::nullopt);
}

void PlayerManager::appendTracks(QList<Track> tracks)
{
    if (tracks.isEmpty())
        return;
    for (const Track &track : std::as_const(tracks)) {
        if (m_access->startAccessingFile(track.location()))
            m_securityScopedUrls.append(track.location());
    }
    insertTracks(std::move(tracks));
}

void PlayerManager::insertTracks(QList<Track> tracks)
{
    if (tracks.isEmpty())
        return;
    const qsizetype first = m_playlist.size();
    Q_EMIT playlistRowsAboutToBeInserted(first, first + tracks.size() - 1);
    // Grown by the list's own doubling: an exact reservation per batch would copy the whole
    // playlist for every batch of a long import.
    if (m_playlist.capacity() < first + tracks.size())
        m_playlist.reserve(std::max(first + tracks.size(), 2 * first));
    for (Track &track : tracks) {
        Q_EMIT objectWillChange();
        m_playlist.append(std::move(track));
    }
    Q_EMIT playlistRowsInserted();
    dropUnfitPrepared();
}

void PlayerManager::settleAfterAdding(const std::optional<QUrl> &playFirst)
{
    if (playFirst) {
        const QUrl wanted = TrackReader::standardizedUrl(*playFirst);
        const QString wantedPath = wanted.isLocalFile() ? wanted.toLocalFile() : QString();
        const auto entry = std::find_if(m_playlist.cbegin(), m_playlist.cend(), [&](const Track &track) {
            // A standard path is its own standardised form: compared as text, without an address
            // built for every entry of a long list.
            if (track.location().isStandardPath())
                return !wantedPath.isEmpty() && track.localPath() == wantedPath &&
                       QUrl::fromLocalFile(wantedPath) == wanted;
            return TrackReader::standardizedUrl(track.url()) == wanted;
        });
        if (entry != m_playlist.cend()) {
            const Track chosen = *entry;
            if (m_currentTrack == chosen && m_audioPlayer) {
                // Already the current track: it goes on (or resumes) rather than start over.
                if (!m_isPlaying)
                    play();
            } else {
                load(chosen, true);
            }
            // The chosen file is opened once.
            if (!m_currentTrack && !m_playlist.isEmpty())
                moveTo(Step::first, false, Tried{{chosen.id()}, std::nullopt, std::nullopt});
            return;
        }
    }
    if (!m_currentTrack && !m_playlist.isEmpty())
        moveTo(Step::first, false);
}

void PlayerManager::appendNewFiles(const QList<QUrl> &urls, TrackReader::Order order)
{
    TrackReader::Result read =
        TrackReader::read(urls, order, m_playlist, m_covers, [this](const TrackLocation &location) {
            if (m_access->startAccessingFile(location))
                m_securityScopedUrls.append(location);
        });
    // What the readers freed stays with the process until it is handed back; once, on a later
    // turn of the main loop, after the new rows are shown.
    if (read.readOnThreads)
        QTimer::singleShot(0, this, &::releaseFreedMemory);

    insertTracks(std::move(read.tracks));
}

ImportQueue &PlayerManager::imports()
{
    if (!m_imports) {
        m_imports = std::make_unique<ImportQueue>(*this);
        // Everything handed over is carried out: what it left current is opened now.
        connect(m_imports.get(), &ImportQueue::idle, this, [this] {
            if (!m_holding)
                return;
            m_holding = false;
            m_openHeld.stop();
            openHeld();
        });
    }
    return *m_imports;
}

void PlayerManager::holdOpening()
{
    m_holding = true;
    if (!m_openHeld.isActive())
        m_openHeld.start();
}

void PlayerManager::openHeld()
{
    auto *held = dynamic_cast<HeldOutput *>(m_held);
    if (!held)
        return;
    if (std::unique_ptr<AudioOutput> parked = held->takeParked()) {
        // The same output back (no replacement: what it sent meanwhile is still about it), told
        // what the calls left.
        const std::unique_ptr<AudioOutput> stand = std::exchange(m_audioPlayer, std::move(parked));
        m_held = nullptr;
        m_audioPlayer->setVolume(float(m_volume));
        if (held->stopped())
            m_audioPlayer->stop();
        else if (!held->isPlaying())
            m_audioPlayer->pause();
        if (held->seeked())
            seekOutput(held->currentTime());
        if (held->isPlaying() && !m_audioPlayer->isPlaying())
            m_audioPlayer->play();
        return;
    }
    const QUrl url = held->url();
    const double position = held->currentTime();
    const bool playing = held->isPlaying();
    AudioOutputResult result = m_outputs->create(url);
    if (!result.output) {
        // Changed or gone since it last opened: as a track whose output failed, silent and stopped.
        writeConsoleLine(tr("No se pudo reproducir el archivo:") + QLatin1Char(' ') + result.error);
        m_opened.remove(url.toLocalFile());
        replaceOutput(nullptr);
        store(m_isPlaying, false);
        stopProgressTimer();
        return;
    }
    noteOpened(url, *result.output);
    std::unique_ptr<AudioOutput> output = std::move(result.output);
    output->setDelegate(this);
    output->setVolume(float(m_volume));
    output->prepareToPlay();
    if (position > 0)
        output->setCurrentTime(position);
    replaceOutput(std::move(output));
    store(m_duration, m_audioPlayer->duration());
    if (playing)
        m_audioPlayer->play();
}

std::optional<double> PlayerManager::knownLength(const QUrl &url) const
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const auto found = m_opened.constFind(path);
    if (found == m_opened.cend() || found->stamp != fileStamp(path))
        return std::nullopt;
    return found->length;
}

void PlayerManager::noteOpened(const QUrl &url, const AudioOutput &output)
{
    if (!url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    QByteArray stamp = fileStamp(path);
    if (stamp.isEmpty())
        return;
    if (m_opened.size() >= maxOpenedRemembered && !m_opened.contains(path))
        m_opened.clear();
    m_opened.insert(path, {std::move(stamp), output.duration()});
}

void PlayerManager::removeTrack(const Track &track)
{
    const QUuid id = track.id(); // `track` may be the very entry that is about to go
    const auto position = std::find_if(m_playlist.cbegin(), m_playlist.cend(),
                                       [&](const Track &entry) { return entry.id() == id; });
    if (position == m_playlist.cend())
        return;
    const bool wasCurrent = m_currentTrack && m_currentTrack->id() == id;
    const qsizetype index = position - m_playlist.cbegin();
    Q_EMIT playlistRowsAboutToBeRemoved(index, index);
    Q_EMIT objectWillChange();
    m_playlist.removeAt(index);
    Q_EMIT playlistRowsRemoved();

    if (!wasCurrent) {
        dropUnfitPrepared();
        return;
    }
    if (m_audioPlayer)
        m_audioPlayer->stop();
    replaceOutput(nullptr);
    store(m_currentTrack, std::nullopt);
    store(m_isPlaying, false);
    store(m_currentTime, 0.0);
    store(m_duration, 0.0);
    stopProgressTimer();
    if (!m_playlist.isEmpty())
        moveTo(Step::first, false);
    // A track loaded in its place announced its own start; without one the position is at 0 all the same.
    if (!m_currentTrack)
        Q_EMIT positionJumped(m_currentTime);
}

void PlayerManager::clearPlaylist()
{
    stop();
    replaceOutput(nullptr);
    Q_EMIT playlistAboutToBeReset();
    store(m_playlist, QList<Track>());
    Q_EMIT playlistReset();
    store(m_currentTrack, std::nullopt);
    store(m_duration, 0.0);
}

void PlayerManager::moveTrack(const QList<qsizetype> &from, qsizetype to)
{
    const qsizetype count = m_playlist.size();
    QList<qsizetype> positions = from;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (to < 0 || to > count ||
        std::any_of(positions.cbegin(), positions.cend(), [&](qsizetype p) { return p < 0 || p >= count; }))
        return;

    QList<Track> moved;
    QList<Track> rest;
    rest.reserve(count);
    for (qsizetype i = 0, next = 0; i < count; ++i) {
        if (next < positions.size() && positions.at(next) == i) {
            moved.append(m_playlist.at(i));
            ++next;
        } else {
            rest.append(m_playlist.at(i));
        }
    }
    const qsizetype before =
        std::count_if(positions.cbegin(), positions.cend(), [&](qsizetype p) { return p < to; });
    const qsizetype insertAt = to - before;
    for (qsizetype i = 0; i < moved.size(); ++i)
        rest.insert(insertAt + i, moved.at(i));
    Q_EMIT playlistAboutToBeReset();
    store(m_playlist, std::move(rest));
    Q_EMIT playlistReset();
    dropUnfitPrepared();
}

QString PlayerManager::formattedTime(double seconds)
{
    return ::formattedTime(seconds);
}
