/*
 * Puts the player on the session bus as the MPRIS interfaces, each a thin adaptor over one shared
 * MprisService. Property reads are answered from the engine's present state, while calls that
 * change playback or the list wait their turn behind the service's imports, so a caller can have
 * its reply before the effect. QtDBus builds the bus interface from the properties, slots and
 * signals declared here, so renaming one or changing its types changes what clients see. No
 * property has a notify signal: the service works out what changed and announces it itself.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

class MprisService;

using TrackMetadataList = QList<QVariantMap>;

// org.mpris.MediaPlayer2: the application itself.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // The service becomes the QObject parent, which is how registering it with ExportAdaptors
    // finds the adaptor, and what keeps m_service valid for the adaptor's whole life.
    explicit MprisRootAdaptor(MprisService &service);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return true; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;

public Q_SLOTS:
    void Raise();
    void Quit();

private:
    MprisService &m_service;
};

// org.mpris.MediaPlayer2.Player: transport, position, volume and what is playing.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit MprisPlayerAdaptor(MprisService &service);

    // The service fills its PlayerState from these getters as well, so what it announces matches
    // what a client reads.
    QString playbackStatus() const;
    QString loopStatus() const;
    void setLoopStatus(const QString &status);
    // The player has one speed.
    double rate() const { return 1.0; }
    // A write is accepted without effect; MinimumRate and MaximumRate both read rate(), so clients
    // see 1.0 as the whole range.
    void setRate(double) {}
    bool shuffle() const;
    void setShuffle(bool shuffle);
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    bool canControl() const { return true; }

public Q_SLOTS:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    // Relative to the position when its turn comes: at 100 s of a 180 s track, -120000000 lands at
    // 0 and +90000000 goes to the next track.
    void Seek(qlonglong offsetUs);
    // Unlike Seek, a position outside the track is ignored, not clamped.
    void SetPosition(const QDBusObjectPath &trackId, qlonglong positionUs);
    void OpenUri(const QString &uri);

Q_SIGNALS:
    void Seeked(qlonglong positionUs);

private:
    MprisService &m_service;
};

// org.mpris.MediaPlayer2.TrackList: the playlist.
class MprisTrackListAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.TrackList")
    Q_PROPERTY(QList<QDBusObjectPath> Tracks READ tracks)
    Q_PROPERTY(bool CanEditTracks READ canEditTracks)

public:
    explicit MprisTrackListAdaptor(MprisService &service);

    QList<QDBusObjectPath> tracks() const;
    bool canEditTracks() const { return true; }

public Q_SLOTS:
    // Ids that are not in the list are skipped, so the answer can be shorter than the request.
    TrackMetadataList GetTracksMetadata(const QList<QDBusObjectPath> &trackIds);
    // New files arrive at the end and are then moved: two files added to a list of five, after its
    // second entry, go from rows 5 and 6 to row 2. When `afterTrack` is not found they stay at the
    // end.
    void AddTrack(const QString &uri, const QDBusObjectPath &afterTrack, bool setAsCurrent);
    void RemoveTrack(const QDBusObjectPath &trackId);
    void GoTo(const QDBusObjectPath &trackId);

Q_SIGNALS:
    void TrackListReplaced(const QList<QDBusObjectPath> &tracks, const QDBusObjectPath &currentTrack);
    void TrackAdded(const QVariantMap &metadata, const QDBusObjectPath &afterTrack);
    void TrackRemoved(const QDBusObjectPath &trackId);
    // An entry's metadata changed: its length, which is the open file's while it is the current one.
    void TrackMetadataChanged(const QDBusObjectPath &trackId, const QVariantMap &metadata);

private:
    MprisService &m_service;
};
