#pragma once

#include "engine/audio_output.h"
#include "engine/file_access.h"
#include "engine/progress_timer.h"
#include "model/cover_art_store.h"
#include "model/track.h"
#include "model/track_reader.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class ImportQueue;

// The playback engine: owns the playlist, the current track, the one audio output of that track,
// the progress timer and the file access grants. Lives on the main thread; every operation runs
// there and none reports an error to its caller (failures go to standard output).
//
// Observers connect to objectWillChange(), which is emitted once before every store of a published
// field (equal values included), and re-read whatever they show afterwards. positionWillChange()
// comes just before the announcements of currentTime and duration, so that a view can tell a turn
// that moved only the position (the four ticks a second of playback) from one that changed more.
// positionJumped() tells a position that moved otherwise than by playing on from one that did.
class PlayerManager : public QObject, public AudioOutputDelegate
{
    Q_OBJECT

public:
    // Picks a whole number in [0, bound); bound is at least 1. The engine copies a source to look
    // ahead and to give back a draw it did not use (a shuffle pick opened before the end of a track
    // and withdrawn), so a source keeps its state by value: a copy goes on as the original would.
    using RandomSource = std::function<qsizetype(qsizetype bound)>;

    // Opens nothing, starts nothing, announces nothing.
    PlayerManager(std::unique_ptr<AudioOutputFactory> outputs, std::unique_ptr<FileAccess> access,
                  QObject *parent = nullptr);
    ~PlayerManager() override;

    // Published fields.
    const QList<Track> &playlist() const { return m_playlist; }
    const std::optional<Track> &currentTrack() const { return m_currentTrack; }
    bool isPlaying() const { return m_isPlaying; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    double volume() const { return m_volume; }
    bool isRepeating() const { return m_isRepeating; }
    bool isShuffling() const { return m_isShuffling; }
    bool showFileImporter() const { return m_showFileImporter; }

    // The fields the window writes. Not clamped; a volume is passed on to the output at once.
    void setVolume(double volume);
    void setIsRepeating(bool repeating);
    void setIsShuffling(bool shuffling);
    void setShowFileImporter(bool show);

    // Position of the current track in the playlist, if it is there.
    std::optional<qsizetype> currentIndex() const;

    // Opens `track` in a new output (position 0) and plays it when `autoplay` is set. When the file
    // cannot be opened, writes a console line and keeps the previous output as it was.
    void load(const Track &track, bool autoplay = true);
    void play();
    void pause();
    void togglePlayback();
    // Stops and rewinds to 0 (a jump, when there is an output); the track stays loaded.
    void stop();
    // Moves within [0, duration], a jump even to where it was; playing or paused stays as it was.
    // NaN changes nothing.
    void seek(double seconds);

    // Following entry (a random other one in shuffle mode), wrapping from the last to the first.
    // An entry whose file cannot be opened is passed over (after its console line) for the one
    // after it, the same way, until one plays or every entry has been tried once; then the engine
    // is left as one failed load leaves it.
    void next();
    // Restarts the track past its first 3 seconds, otherwise the entry before, wrapping to the last;
    // passes over entries that cannot be opened as next() does.
    void previous();

    // Appends the files in natural order of their names, skipping files already in the playlist,
    // and loads the first entry that can be opened (without playing) when nothing is loaded.
    void addFiles(const QList<QUrl> &urls);
    // Files opened from outside the window (a file manager, the command line, the bus) or read from
    // a folder or a playlist, whose order is already the one to keep: appended as given, skipping
    // files already listed. With `playFirst`, the entry of the first of `urls`, new or already
    // listed, is played now (the current track resumes rather than restarting); otherwise, or when
    // it cannot be played and nothing is loaded, the first entry that can be opened is loaded
    // without playing as addFiles does. The first file is opened once either way.
    void addFilesInOrder(const QList<QUrl> &urls, bool playFirst);
    // Tracks read elsewhere (by the import queue's threads), appended as given with their access
    // granted; the caller has left out the files already listed.
    void appendTracks(QList<Track> tracks);
    // What follows adding files: with `playFirst`, its entry plays now (the current track resumes
    // rather than restarting); otherwise, or when it cannot be played and nothing is loaded, the
    // first entry is loaded without playing.
    void settleAfterAdding(const std::optional<QUrl> &playFirst);
    // Reads what every way in hands over (files, folders, playlists) off the main thread and
    // appends it in order; created when first asked for, stopped before the engine goes.
    ImportQueue &imports();
    // For calls from outside (the media bus) that load tracks faster than files open: from now
    // until the queue of what was handed over is done, a load of a file this engine has opened
    // before, unchanged since, changes the engine's state at once (the entry, its length, position 0,
    // playing, the announcements) while the file waits; only what the last of such loads leaves
    // current is opened, with the position, volume and playing state the calls left, at the latest
    // `heldOpenMs` on. Any other file is opened at once, as always.
    void holdOpening();
    static constexpr int heldOpenMs = 100;
    // Removes the first entry equal to `track`; removing the current one stops it and loads the
    // first remaining entry that can be opened, without playing.
    void removeTrack(const Track &track);
    void clearPlaylist();
    // Takes out the entries at `from` and puts them, in their order, before the entry that stood at
    // `to`, or at the end when `to` is the number of entries. Out-of-range positions change nothing.
    void moveTrack(const QList<qsizetype> &from, qsizetype to);

    static QString formattedTime(double seconds);

    void setRandomSource(RandomSource random);
    // Replaces the progress timer (by one a test fires by hand); a running timer's place is taken
    // by the new one, running.
    void setProgressTimer(std::unique_ptr<ProgressTimer> timer);

    // Inspection, for the window's diagnostics and for tests.
    bool hasAudioOutput() const { return m_audioPlayer != nullptr; }
    bool hasProgressTimer() const { return m_progressTimer->isActive(); }
    QList<QUrl> securityScopedUrls() const;
    CoverArtStore &coverArtStore() { return m_covers; }

    // AudioOutputDelegate: may be called on any thread; the work is posted to the main thread.
    void audioPlayerDidFinishPlaying(AudioOutput *output, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(AudioOutput *output, std::optional<QString> error) override;
    void audioPlayerWillFinishPlaying(AudioOutput *output) override;

Q_SIGNALS:
    void objectWillChange();
    // Right before the objectWillChange() of a store of currentTime or duration, and of no other
    // field: a turn whose every announcement followed one of these changed only those two.
    void positionWillChange();

    // The position jumped to `seconds` (= currentTime()): a seek, a stop, a track loaded at its
    // start, the current track removed; never playback going on. Once per jump, after the writes
    // of the call that made it, so the state read then is the new one (a restart at the end of a
    // repeated track jumps before it plays again).
    void positionJumped(double seconds);

    // Finer notices of how the playlist changes, for list models that must announce rows before
    // and after an edit. They come around the edit's objectWillChange announcements.
    void playlistRowsAboutToBeInserted(qsizetype first, qsizetype last);
    void playlistRowsInserted();
    void playlistRowsAboutToBeRemoved(qsizetype first, qsizetype last);
    void playlistRowsRemoved();
    void playlistAboutToBeReset();
    void playlistReset();

private:
    template<typename T, typename V> void store(T &field, V &&value)
    {
        if constexpr (std::is_same_v<T, double>) {
            if (&field == &m_currentTime || &field == &m_duration)
                Q_EMIT positionWillChange();
        }
        Q_EMIT objectWillChange();
        field = std::forward<V>(value);
    }

    // Moves the output to `seconds`, letting go of the end it holds for an answer first.
    void seekOutput(double seconds);
    void startProgressTimer();
    void stopProgressTimer();
    void updateProgress();
    void handleEndOfTrack();

    // How the entry to play is chosen: the next and previous buttons, the end of the current track
    // (where repeat keeps the track), and the first of the list (for a list with nothing loaded).
    enum class Step { forward, back, end, first };
    // The entries a step has tried, and the last of them.
    struct Tried
    {
        QSet<QUuid> ids;
        std::optional<QUuid> last;
        // Where `last` stood when it was tried: the list does not change while entries are tried, so
        // the next one is found from there rather than by a search from the top (a walk over a long
        // run of unopenable entries stays linear).
        std::optional<qsizetype> lastAt;
    };
    // The one rule of what plays next. The entry `step` goes to from the current track or, once
    // entries have been tried, from the last one tried, with the repeat, shuffle and wrap-around
    // rules; a shuffle pick is drawn from `random` among the entries not tried yet, and `drew` (when
    // given) says whether one was. Nothing once every entry the step can reach has been tried.
    std::optional<Track> chooseEntry(Step step, const Tried &tried, RandomSource &random, bool *drew,
                                     qsizetype *foundAt = nullptr) const;
    // Opens the entry `step` goes to (playing it with `autoplay`), passing over entries whose file
    // cannot be opened until one opens or every entry has been tried once (`tried` ones are not
    // tried again); when none opens, the engine is left as one failed load leaves it.
    void moveTo(Step step, bool autoplay, Tried tried = {});
    // Opens `track` in a new output (or the prepared one) and makes it current. When its file
    // cannot be opened, writes the console line and changes nothing else: false.
    bool open(const Track &track, bool autoplay);
    // Whether the prepared output is still the one the end of the current track would move on to:
    // the same entry, chosen the same way (a shuffle pick drawn again from where its draw started).
    bool preparedStillFits() const;
    // Opens the entry that follows the current track and queues it on the current output, whose
    // sound goes on into it without a break. Always answers the output, also with nothing.
    void prepareNext();
    // Drops the prepared output when it no longer fits, withdrawing it from the current output.
    void dropUnfitPrepared();
    // Drops the prepared output (withdrawing it from the current output when `tellOutput`) and
    // gives its shuffle draw back, as if it had never been drawn.
    void withdrawPrepared(bool tellOutput = true);
    // Puts the random source back where it was before the prepared shuffle pick was drawn; the
    // prepared output then no longer fits.
    void giveBackPick();
    // The prepared output for `track`, once the current one has moved on into it; it plays in the
    // current one's place from then on. Null otherwise.
    std::unique_ptr<AudioOutput> takePreparedFor(const Track &track);
    // Replaces (or, with nullptr, drops) the output, so that what the old one still sends is
    // recognised as stale.
    void replaceOutput(std::unique_ptr<AudioOutput> output);
    // Whether a notification sent by `output` while `generation` was current is about the
    // engine's output of now.
    bool isCurrentOutput(const AudioOutput *output, quint64 generation) const;
    // Opens the file whose opening is held back, or gives the output held back its place again,
    // as the calls since left it.
    void openHeld();
    // The current output while a stand-in takes the calls for it.
    AudioOutput *parkedOutput() const;
    // The length of `url` when this engine opened it before and it has not changed since.
    std::optional<double> knownLength(const QUrl &url) const;
    void noteOpened(const QUrl &url, const AudioOutput &output);
    // Reads and appends the files of `urls` not yet listed, in `order`, with their access granted.
    void appendNewFiles(const QList<QUrl> &urls, TrackReader::Order order);
    void insertTracks(QList<Track> tracks);

    // Declared first, destroyed last: outputs and grants may need them until the end.
    std::unique_ptr<AudioOutputFactory> m_outputs;
    std::unique_ptr<FileAccess> m_access;
    CoverArtStore m_covers;
    RandomSource m_random;

    QList<Track> m_playlist;
    std::optional<Track> m_currentTrack;
    bool m_isPlaying = false;
    double m_currentTime = 0;
    double m_duration = 0;
    double m_volume = 0.75;
    bool m_isRepeating = false;
    bool m_isShuffling = false;
    bool m_showFileImporter = false;

    std::unique_ptr<AudioOutput> m_audioPlayer;
    // The output of the entry that follows, opened before the current track ends and queued on
    // m_audioPlayer; destroyed before it.
    std::unique_ptr<AudioOutput> m_prepared;
    std::optional<Track> m_preparedTrack;
    // The random source as it was before the prepared entry was drawn, present exactly while a
    // prepared shuffle pick stands: withdrawing the pick puts it back, using the pick lets it go.
    std::optional<RandomSource> m_beforePick;
    // The output whose question of what follows waits for its answer, set from the output's thread.
    std::atomic<const AudioOutput *> m_asking{nullptr};
    // Counts output replacements; read by notifications on the output's threads.
    std::atomic<quint64> m_outputGeneration{0};
    // Present exactly while it is active; a stopped timer never fires.
    std::unique_ptr<ProgressTimer> m_progressTimer;
    // Hands back what replaced outputs freed, at most once a second: handing back walks the whole
    // heap on the main thread, which a flood of loads (one per call on the media bus) would pay
    // for every load.
    QTimer m_releaseFreed;
    // While set, loads of files opened before wait (holdOpening); `m_held` is the stand-in output
    // of the track waiting to be opened, owned as m_audioPlayer.
    bool m_holding = false;
    AudioOutput *m_held = nullptr;
    QTimer m_openHeld;
    // Files opened before, by path: what tells the same file unchanged, and its length.
    struct Opened
    {
        QByteArray stamp;
        double length = 0;
    };
    QHash<QString, Opened> m_opened;
    // Kept as the tracks keep their files (a path shares its text with the track's): an address per
    // entry would cost a long playlist some 200 bytes an entry more.
    QList<TrackLocation> m_securityScopedUrls;
    // Last, so it is gone (its threads stopped) before anything it reads.
    std::unique_ptr<ImportQueue> m_imports;
};
