#include "desktop/mpris_adaptors.h"

#include "desktop/desktop_ids.h"
#include "desktop/mpris_service.h"
#include "desktop/open_files.h"
#include "engine/player_manager.h"
#include "model/audio_types.h"
#include "model/file_intake.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

// --- org.mpris.MediaPlayer2 ---

MprisRootAdaptor::MprisRootAdaptor(MprisService &service) : QDBusAbstractAdaptor(&service), m_service(service)
{
}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Orvella");
}

QString MprisRootAdaptor::desktopEntry() const
{
    return DesktopIds::applicationId();
}

QStringList MprisRootAdaptor::supportedUriSchemes() const
{
    return {QStringLiteral("file")};
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    static const QStringList types = AudioTypes::mimeTypeNames();
    return types;
}

void MprisRootAdaptor::Raise()
{
    if (m_service.hooks().raise)
        m_service.hooks().raise();
}

void MprisRootAdaptor::Quit()
{
    if (m_service.hooks().quit)
        m_service.hooks().quit();
}

// --- org.mpris.MediaPlayer2.Player ---

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService &service)
    : QDBusAbstractAdaptor(&service), m_service(service)
{
    // Seeked is sent by the service when the position jumps, not relayed from the object.
    setAutoRelaySignals(false);
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    const PlayerManager &engine = m_service.engine();
    if (engine.isPlaying())
        return QStringLiteral("Playing");
    // A track loaded but never started, or stopped (back at 0), is stopped; one left midway, paused.
    if (engine.currentTrack() && engine.currentTime() > 0)
        return QStringLiteral("Paused");
    return QStringLiteral("Stopped");
}

QString MprisPlayerAdaptor::loopStatus() const
{
    // The player always goes round its whole list; repeat makes it go round one track.
    return m_service.engine().isRepeating() ? QStringLiteral("Track") : QStringLiteral("Playlist");
}

void MprisPlayerAdaptor::setLoopStatus(const QString &status)
{
    // Every call that changes the player is carried out in turn, after the files the bus handed
    // over before it (MprisService::inTurn); the reply goes out at once.
    m_service.inTurn([this, status] {
        // "None" cannot be had: the nearest is going round the list, as "Playlist" does. Anything
        // else is no loop status and changes nothing.
        if (status == QLatin1String("Track"))
            m_service.engine().setIsRepeating(true);
        else if (status == QLatin1String("None") || status == QLatin1String("Playlist"))
            m_service.engine().setIsRepeating(false);
    });
}

bool MprisPlayerAdaptor::shuffle() const
{
    return m_service.engine().isShuffling();
}

void MprisPlayerAdaptor::setShuffle(bool shuffle)
{
    m_service.inTurn([this, shuffle] { m_service.engine().setIsShuffling(shuffle); });
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service.currentMetadata();
}

double MprisPlayerAdaptor::volume() const
{
    return m_service.engine().volume();
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    m_service.inTurn([this, volume] {
        // The window's volume control goes from silent to full; so does the bus's. Infinitely loud is
        // as loud as it goes; a value that is no number asks for nothing.
        if (std::isnan(volume))
            return;
        m_service.engine().setVolume(std::clamp(volume, 0.0, 1.0));
    });
}

qlonglong MprisPlayerAdaptor::position() const
{
    return MprisService::microseconds(m_service.engine().currentTime());
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return !m_service.engine().playlist().isEmpty();
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return !m_service.engine().playlist().isEmpty();
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_service.engine().currentTrack() || !m_service.engine().playlist().isEmpty();
}

bool MprisPlayerAdaptor::canPause() const
{
    return m_service.engine().hasAudioOutput();
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_service.engine().hasAudioOutput() && m_service.engine().duration() > 0;
}

void MprisPlayerAdaptor::Play()
{
    m_service.inTurn([this] { m_service.engine().play(); });
}

void MprisPlayerAdaptor::Pause()
{
    m_service.inTurn([this] { m_service.engine().pause(); });
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service.inTurn([this] { m_service.engine().togglePlayback(); });
}

void MprisPlayerAdaptor::Stop()
{
    m_service.inTurn([this] { m_service.engine().stop(); });
}

void MprisPlayerAdaptor::Next()
{
    m_service.inTurn([this] { m_service.engine().next(); });
}

void MprisPlayerAdaptor::Previous()
{
    m_service.inTurn([this] { m_service.engine().previous(); });
}

void MprisPlayerAdaptor::Seek(qlonglong offsetUs)
{
    m_service.inTurn([this, offsetUs] {
        PlayerManager &engine = m_service.engine();
        if (!canSeek())
            return;
        const double target = engine.currentTime() + MprisService::seconds(offsetUs);
        // Past the end is the next track, as media keys and widgets expect.
        if (target > engine.duration()) {
            engine.next();
            return;
        }
        engine.seek(std::max(target, 0.0));
    });
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &trackId, qlonglong positionUs)
{
    m_service.inTurn([this, trackId, positionUs] {
        PlayerManager &engine = m_service.engine();
        // A request meant for a track that is no longer the current one is stale.
        if (!canSeek() || trackId != m_service.currentTrackPath())
            return;
        const double target = MprisService::seconds(positionUs);
        if (target < 0 || target > engine.duration())
            return;
        engine.seek(target);
    });
}

void MprisPlayerAdaptor::OpenUri(const QString &uri)
{
    // Answered at once; read and opened in turn, after what the bus asked for before.
    m_service.holdWhileBusy();
    openAddresses(m_service.engine(), {QUrl(uri)},
                  [service = QPointer<MprisService>(&m_service)](const QStringList &problems) {
                      if (service)
                          service->reportProblems(problems);
                  });
}

// --- org.mpris.MediaPlayer2.TrackList ---

MprisTrackListAdaptor::MprisTrackListAdaptor(MprisService &service)
    : QDBusAbstractAdaptor(&service), m_service(service)
{
    setAutoRelaySignals(false);
}

QList<QDBusObjectPath> MprisTrackListAdaptor::tracks() const
{
    return m_service.trackPaths();
}

TrackMetadataList MprisTrackListAdaptor::GetTracksMetadata(const QList<QDBusObjectPath> &trackIds)
{
    TrackMetadataList list;
    for (const QDBusObjectPath &id : trackIds) {
        if (const std::optional<Track> track = m_service.trackAt(id))
            list.append(m_service.metadataOf(*track));
    }
    return list;
}

void MprisTrackListAdaptor::AddTrack(const QString &uri, const QDBusObjectPath &afterTrack, bool setAsCurrent)
{
    // The same queue and filter as every other way in; a folder or a playlist adds all its files
    // there. Answered at once; the files are placed once they are read.
    const QUrl url(uri);
    PlayerManager &engine = m_service.engine();
    auto placed = [service = QPointer<MprisService>(&m_service), afterTrack,
                   setAsCurrent](const QStringList &problems, qsizetype added) {
        if (!service)
            return;
        writeProblems(problems);
        service->reportProblems(problems);
        PlayerManager &player = service->engine();
        const qsizetype after = player.playlist().size();
        // Nothing new: the files were already in the list.
        if (added <= 0 || added > after)
            return;
        const qsizetype before = after - added;
        const Track first = player.playlist().at(before);
        QList<qsizetype> from;
        for (qsizetype i = before; i < after; ++i)
            from.append(i);
        if (afterTrack == MprisService::noTrackPath()) {
            player.moveTrack(from, 0);
        } else {
            const QList<Track> &playlist = player.playlist();
            for (qsizetype i = 0; i < before; ++i) {
                if (MprisService::pathOf(playlist.at(i)) == afterTrack) {
                    if (i + 1 < before)
                        player.moveTrack(from, i + 1);
                    break;
                }
            }
        }
        if (setAsCurrent)
            player.load(first, true);
    };
    m_service.holdWhileBusy();
    engine.imports().enqueue({{{url, shownAddress(url)}}, false, std::move(placed)});
}

void MprisTrackListAdaptor::RemoveTrack(const QDBusObjectPath &trackId)
{
    m_service.inTurn([this, trackId] {
        if (const std::optional<Track> track = m_service.trackAt(trackId))
            m_service.engine().removeTrack(*track);
    });
}

void MprisTrackListAdaptor::GoTo(const QDBusObjectPath &trackId)
{
    m_service.inTurn([this, trackId] {
        if (const std::optional<Track> track = m_service.trackAt(trackId))
            m_service.engine().load(*track, true);
    });
}
