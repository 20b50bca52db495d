#include "engine/gst/gst_output.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

GstAudioOutput::GstAudioOutput(std::shared_ptr<SoundStream> stream, TrackPtr track)
    : m_stream(std::move(stream)), m_track(std::move(track))
{
    std::lock_guard lock(m_track->notifyMutex);
    m_track->owner = this;
}

GstAudioOutput::~GstAudioOutput()
{
    {
        std::lock_guard lock(m_track->notifyMutex);
        m_track->delegate = nullptr;
        m_track->owner = nullptr;
    }
    m_track->endToSay = false;
    m_stream->release(m_track);
}

void GstAudioOutput::setDelegate(AudioOutputDelegate *delegate)
{
    std::lock_guard lock(m_track->notifyMutex);
    m_track->delegate = delegate;
}

void GstAudioOutput::setVolume(float volume)
{
    m_track->volume = std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f;
    m_stream->volumeChanged();
}

bool GstAudioOutput::play()
{
    // Taken over after its end: that end is about to be said, and the file is not played again.
    if (m_track->endToSay)
        return true;
    // A play after a failure (the sound server went away) connects anew and goes on from there.
    m_track->failed = false;
    // A file that played to its end starts again from the top, as a music player's play does.
    if (m_track->ended)
        setCurrentTime(0);
    m_holding = false;
    m_track->playing = true;
    m_stream->play(m_track);
    return true;
}

void GstAudioOutput::pause()
{
    if (!m_holding)
        m_held = currentTime();
    m_holding = true;
    m_track->playing = false;
    m_stream->pause(m_track);
}

void GstAudioOutput::stop()
{
    m_track->playing = false;
    m_track->endToSay = false;
    m_seekTarget = 0;
    m_held = 0;
    m_holding = true;
    m_stream->stop(m_track, ++m_seekGeneration);
}

double GstAudioOutput::currentTime() const
{
    if (m_track->seekLanded != m_seekGeneration)
        return m_seekTarget;
    if (m_track->ended)
        return duration();
    if (m_holding)
        return m_held;
    return m_track->heardPosition();
}

void GstAudioOutput::setCurrentTime(double seconds)
{
    const double target = std::isfinite(seconds) ? std::clamp(seconds, 0.0, std::max(duration(), 0.0)) : 0.0;
    m_seekTarget = target;
    m_held = target;
    m_track->ended = false;
    m_track->endToSay = false;
    m_stream->seek(m_track, target, ++m_seekGeneration);
}

double GstAudioOutput::duration() const
{
    return m_track->durationSeconds;
}

bool GstAudioOutput::isPlaying() const
{
    return m_track->playing && !m_track->ended && !m_track->failed;
}

bool GstAudioOutput::queueNext(AudioOutput *next)
{
    auto *follower = dynamic_cast<GstAudioOutput *>(next);
    const bool fits = follower && follower != this && follower->m_stream == m_stream;
    m_stream->queueNext(m_track, fits ? follower->m_track : nullptr);
    return fits || !next;
}

bool GstAudioOutput::hasMovedOn() const
{
    return m_stream->hasMovedOn(m_track);
}

bool GstAudioOutput::takeOver(AudioOutput &previous)
{
    auto *from = dynamic_cast<GstAudioOutput *>(&previous);
    bool endedAlready = false;
    if (!from || from == this || !m_stream->takeOver(m_track, from->m_track, &endedAlready))
        return false;
    m_holding = false;
    if (!endedAlready)
        return true;
    // A file shorter than the moment it took to get here has played to its end already. That end
    // is said on a later turn, as an end from the stream's thread would be: said here, it would
    // reach the delegate before the caller has made this output its own.
    m_track->endToSay = true;
    auto sayEnded = [track = m_track] {
        if (!track->endToSay.exchange(false) || track->failed)
            return;
        track->ended = true;
        track->playing = false;
        track->notifyFinished();
    };
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, sayEnded, Qt::QueuedConnection);
    else
        sayEnded();
    return true;
}
