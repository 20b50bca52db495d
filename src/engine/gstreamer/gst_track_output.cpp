/*
 * Plays one file as a source on a sound stream that other outputs can share. The decoder opens the
 * file and the stream takes the source from there; flags on the source (`playing`, `ended`,
 * `failed`, `lost`) decide what playing, pausing and seeking do here. m_position is the place to
 * start from while nothing plays, and the last place reported while it does. queueNext() and
 * takeOver() pass playback from one output to the next without starting it again.
 */
#include "engine/gstreamer/gst_track_output.h"

#include "engine/gstreamer/gst_sound_stream.h"
#include "engine/gstreamer/gst_track_decoder.h"

#include <algorithm>
#include <cmath>

namespace {

// The gain stops at 10 (+20 dB), as GStreamer's volume element does.
constexpr double maxVolume = 10.0;

std::shared_ptr<GstTrackDecoder> makeDecoder(const QUrl &url, const std::shared_ptr<GstTeardown> &teardown,
                                             const std::weak_ptr<GstTrackSource> &source)
{
    auto decoder = std::make_shared<GstTrackDecoder>(url, teardown);
    // Held weakly because the source owns the decoder and the decoder owns this callback: a strong
    // pointer would keep both alive for good.
    decoder->setOnError([source](const QString &text) {
        if (const GstTrackSourcePtr failed = source.lock()) {
            failed->failed = true;
            failed->playing = false;
            failed->decodeError(text);
        }
    });
    return decoder;
}

} // namespace

GstTrackOutput::GstTrackOutput(QUrl url, std::shared_ptr<GstSoundStream> stream,
                               std::shared_ptr<GstTeardown> teardown)
    : m_url(std::move(url)), m_stream(std::move(stream)), m_teardown(std::move(teardown)),
      m_source(std::make_shared<GstTrackSource>(nullptr))
{
    // Set only now because the decoder's callback needs a pointer to the finished source.
    m_source->decoder = makeDecoder(m_url, m_teardown, m_source);
}

GstTrackOutput::~GstTrackOutput()
{
    // Waits for a notification under way; none comes after this.
    m_source->link(nullptr, nullptr);
    m_stream->detach(m_source);
}

QString GstTrackOutput::open()
{
    const QString error = m_source->decoder->open();
    if (error.isEmpty())
        m_duration = m_source->decoder->duration();
    return error;
}

bool GstTrackOutput::reopenDecoder()
{
    // Opened before it is swapped in, so a failed reopen leaves the source with its old decoder
    // and `failed` still set.
    std::shared_ptr<GstTrackDecoder> decoder = makeDecoder(m_url, m_teardown, m_source);
    const QString error = decoder->open();
    if (!error.isEmpty()) {
        m_source->decodeError(error);
        return false;
    }
    m_stream->replaceDecoder(m_source, std::move(decoder));
    m_source->failed = false;
    return true;
}

void GstTrackOutput::setDelegate(AudioOutputDelegate *delegate)
{
    m_delegate = delegate;
    m_source->link(delegate, this);
}

void GstTrackOutput::setVolume(float volume)
{
    // Out-of-range values are clamped: 12 becomes 10 and -1 becomes 0. NaN and infinity give
    // silence.
    const double gain = std::isfinite(volume) ? std::clamp(double(volume), 0.0, maxVolume) : 0.0;
    m_stream->setVolume(m_source, gain);
}

bool GstTrackOutput::prepareToPlay()
{
    return !m_source->failed;
}

bool GstTrackOutput::play()
{
    if (m_source->failed) {
        m_stream->detach(m_source);
        if (!reopenDecoder())
            return false;
    }
    // A file that played to its end starts again from the top, as a music player's play does.
    if (m_source->ended) {
        m_position = 0;
    } else if (m_stream->isActive(m_source) && !m_source->lost) {
        // Already current in the stream: at most resumed, so a second play() does not lose its
        // place.
        if (!m_source->playing)
            m_stream->resume(m_source);
        return true;
    }
    // The stream failed under it (the server went away): on from where it was heard last.
    if (m_source->lost)
        m_position = m_source->resumeAt;
    m_stream->start(m_source, m_position, true);
    return true;
}

void GstTrackOutput::pause()
{
    // Read before `playing` is cleared; after that currentTime() returns the stored m_position
    // without asking the stream.
    m_position = currentTime();
    if (m_stream->isActive(m_source))
        m_stream->pause(m_source);
    m_source->playing = false;
}

void GstTrackOutput::stop()
{
    pause();
    setCurrentTime(0);
}

double GstTrackOutput::currentTime() const
{
    if (m_source->ended)
        return m_duration;
    if (!m_source->playing)
        return m_position;
    // The reported time does not step back while playing: with 12.0 stored, a heard 11.8 still
    // gives 12.0. It also stops at the duration, so 200.3 in a file of 200 gives 200.
    if (const std::optional<double> heard = m_stream->heardPosition(m_source))
        m_position = std::clamp(std::max(m_position, *heard), 0.0, std::max(m_duration, m_position));
    return m_position;
}

void GstTrackOutput::setCurrentTime(double seconds)
{
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    m_position = target;
    const bool wasEnded = m_source->ended.exchange(false);
    // After the end the source is started with false, so a seek there does not set it playing
    // again, even if `playing` is still set.
    if (m_stream->isActive(m_source) && !m_source->lost)
        m_stream->start(m_source, target, m_source->playing && !wasEnded);
}

double GstTrackOutput::duration() const
{
    return m_duration;
}

bool GstTrackOutput::isPlaying() const
{
    return m_source->playing && !m_source->ended && !m_source->failed && !m_source->lost;
}

bool GstTrackOutput::queueNext(AudioOutput *next)
{
    // Only an output of the same stream can follow inside it; it stays the caller's.
    auto *follower = dynamic_cast<GstTrackOutput *>(next);
    const bool fits = follower && follower != this && follower->m_stream == m_stream;
    m_next = fits ? follower : nullptr;
    // An output that does not fit also clears the follower queued before. A null `next` is a plain
    // cancel and counts as success.
    m_stream->queueNext(m_source, fits ? follower->m_source : nullptr);
    return fits || !next;
}

bool GstTrackOutput::hasMovedOn() const
{
    return m_next && m_source->movedOn;
}

bool GstTrackOutput::takeOver(AudioOutput &previous)
{
    // The sound is this output's already; taking over is only saying so.
    auto *from = dynamic_cast<GstTrackOutput *>(&previous);
    if (!from || from == this || from->m_next != this || !from->hasMovedOn())
        return false;
    from->m_next = nullptr;
    // A larger value left from earlier would hold currentTime() up, since it takes the maximum of
    // the stored and heard places.
    m_position = 0;
    m_stream->askAgainIfUnanswered(m_source);
    return true;
}
