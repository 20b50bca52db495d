#include "engine/gst/stream_output.h"

#include "engine/gst/sound_stream.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace {

// How far a position may be read on from the stream's last measure; past it, the measure is old
// (a stalled server, a busy stream thread) and the position waits for a new one.
constexpr double maxReadOnSeconds = 0.5;
// A measure older than this is asked for anew when the position is read.
constexpr auto measureAge = std::chrono::milliseconds(20);

} // namespace

StreamOutput::StreamOutput(std::shared_ptr<SoundStream> stream, StreamTrackPtr track)
    : m_stream(std::move(stream)), m_track(std::move(track))
{
    std::lock_guard lock(m_stream->mutex());
    m_track->owner = this;
}

StreamOutput::~StreamOutput()
{
    std::lock_guard lock(m_stream->mutex());
    m_track->delegate = nullptr;
    m_track->owner = nullptr;
    m_track->speaks = false;
    m_track->next.reset();
    m_stream->releaseLocked(m_track.get());
    m_stream->wakeProtocolLocked();
}

void StreamOutput::setDelegate(AudioOutputDelegate *delegate)
{
    std::lock_guard lock(m_stream->mutex());
    m_track->delegate = delegate;
}

void StreamOutput::setVolume(float volume)
{
    m_volume = std::isfinite(volume) ? double(volume) : 0.0;
    bool active = false;
    {
        std::lock_guard lock(m_stream->mutex());
        active = m_stream->isActiveLocked(m_track.get());
    }
    if (active)
        m_stream->setVolume(m_volume);
}

bool StreamOutput::play()
{
    std::lock_guard lock(m_stream->mutex());
    // Ended before it was taken over: that end is said on the next turn, and nothing plays again.
    if (m_track->endToSay)
        return true;
    m_frozen = false;
    if (m_stream->isActiveLocked(m_track.get()) && !m_track->needsLoad) {
        m_track->playing = true;
        m_stream->setPlayingLocked(true);
        return true;
    }
    // Loaded into the stream from where it is to start: the top after its end (as a music
    // player's play does), where it stopped after a failure, else where it was sought to.
    if (m_track->ended) {
        m_lastShown = 0;
        m_track->seekTarget = 0;
        ++m_track->seekSeq;
    } else if (m_track->seekSeq == m_track->landedSeq) {
        m_track->seekTarget = m_lastShown;
        ++m_track->seekSeq;
    }
    m_track->ended = false;
    m_track->failed = false;
    m_track->playing = true;
    m_stream->setVolume(m_volume);
    m_stream->loadLocked(m_track, true);
    return true;
}

void StreamOutput::pause()
{
    std::lock_guard lock(m_stream->mutex());
    bool measure = false;
    m_lastShown = currentTimeLocked(&measure);
    m_frozen = true;
    m_track->playing = false;
    if (m_stream->isActiveLocked(m_track.get()) && !m_track->needsLoad)
        m_stream->setPlayingLocked(false);
}

void StreamOutput::stop()
{
    pause();
    std::lock_guard lock(m_stream->mutex());
    seekLocked(0);
}

void StreamOutput::setCurrentTime(double seconds)
{
    std::lock_guard lock(m_stream->mutex());
    seekLocked(seconds);
}

void StreamOutput::seekLocked(double seconds)
{
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    m_lastShown = target;
    m_track->seekTarget = target;
    ++m_track->seekSeq;
    m_track->ended = false;
    m_track->endToSay = false;
    if (m_stream->isActiveLocked(m_track.get()) && !m_track->needsLoad)
        m_stream->seekLocked();
}

double StreamOutput::currentTime() const
{
    bool measure = false;
    double position = 0;
    {
        std::lock_guard lock(m_stream->mutex());
        position = currentTimeLocked(&measure);
    }
    if (measure)
        m_stream->measureSoon();
    return position;
}

double StreamOutput::currentTimeLocked(bool *measure) const
{
    const StreamTrack &track = *m_track;
    if (track.seekSeq != track.landedSeq)
        return track.seekTarget;
    if (track.ended)
        return track.duration;
    if (track.failed || m_frozen || !track.playing)
        return m_lastShown;
    const auto now = StreamTrack::Clock::now();
    if (!track.measuredValid || now - track.measuredAt > measureAge)
        *measure = true;
    if (!track.measuredValid)
        return m_lastShown;
    double position = track.measured;
    if (track.advancing)
        position += std::min(std::chrono::duration<double>(now - track.measuredAt).count(), maxReadOnSeconds);
    if (track.duration > 0)
        position = std::min(position, track.duration);
    m_lastShown = std::max(position, m_lastShown);
    return m_lastShown;
}

bool StreamOutput::isPlaying() const
{
    std::lock_guard lock(m_stream->mutex());
    return m_track->playing && !m_track->ended && !m_track->failed;
}

bool StreamOutput::queueNext(AudioOutput *next)
{
    // Only a track of the same stream follows in it; a file read past refused tags neither goes on
    // into another nor follows one.
    auto *follower = dynamic_cast<StreamOutput *>(next);
    const bool fits = follower && follower != this && follower->m_stream == m_stream &&
                      !follower->m_track->fed && !m_track->fed;
    std::lock_guard lock(m_stream->mutex());
    const StreamTrackPtr before = m_track->next;
    m_track->next = fits ? follower->m_track : nullptr;
    bool measure = false;
    const double position = currentTimeLocked(&measure);
    m_stream->nextChangedLocked(m_track, before, position);
    return fits || !next;
}

bool StreamOutput::hasMovedOn() const
{
    std::lock_guard lock(m_stream->mutex());
    return m_track->movedOn && m_track->next;
}

bool StreamOutput::takeOver(AudioOutput &previous)
{
    auto *from = dynamic_cast<StreamOutput *>(&previous);
    if (!from || from == this || from->m_stream != m_stream)
        return false;
    std::lock_guard lock(m_stream->mutex());
    if (from->m_track->next != m_track || !from->m_track->movedOn)
        return false;
    from->m_track->next.reset();
    m_stream->takeOverLocked(m_track);
    m_stream->setVolume(m_volume);
    m_lastShown = 0;
    m_frozen = false;
    if (!m_track->endToSay)
        return true;
    // A file shorter than the moment it took to get here has played to its end already. That end
    // is said on a later turn, as an end from the stream would be: said here, it would reach the
    // delegate before the caller has made this output its own.
    auto sayEnded = [stream = m_stream, track = m_track] {
        std::lock_guard relock(stream->mutex());
        if (!std::exchange(track->endToSay, false) || track->failed)
            return;
        track->ended = true;
        track->playing = false;
        if (track->delegate)
            track->delegate->audioPlayerDidFinishPlaying(track->owner, true);
    };
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, sayEnded, Qt::QueuedConnection);
    return true;
}
