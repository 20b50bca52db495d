#pragma once

#include "engine/player_manager.h"
#include "fake_audio_output.h"
#include "manual_progress_timer.h"

#include <QObject>
#include <QStringList>

#include <memory>

// A fresh engine on fake outputs and fake file access, for one test function.
struct EngineRig
{
    std::shared_ptr<FakeOutputState> outputs = std::make_shared<FakeOutputState>();
    std::shared_ptr<FakeAccessState> access = std::make_shared<FakeAccessState>();
    std::unique_ptr<PlayerManager> engine = std::make_unique<PlayerManager>(
        std::make_unique<FakeOutputFactory>(outputs), std::make_unique<FakeFileAccess>(access));

    static QUrl url(const QString &name) { return QUrl::fromLocalFile(QStringLiteral("/music/") + name); }

    // Adds files that do not exist on disk: their tracks carry only what the names tell.
    void add(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(url(name));
        engine->addFiles(urls);
    }

    QStringList titles() const
    {
        QStringList titles;
        for (const Track &track : engine->playlist())
            titles.append(track.title());
        return titles;
    }

    QString current() const { return engine->currentTrack() ? engine->currentTrack()->title() : QString(); }
    FakeAudioOutput *output() const { return outputs->latest(); }

    // Puts a timer that fires only when told in place of the real one; it lives with the engine.
    ManualProgressTimer *useManualTimer()
    {
        auto timer = std::make_unique<ManualProgressTimer>();
        ManualProgressTimer *manual = timer.get();
        engine->setProgressTimer(std::move(timer));
        return manual;
    }
};

// Tells which published field each announcement was about, by comparing the engine's state at each
// announcement with its state at the next one (or now, for the last). An announcement of an equal
// value reads "=".
class WriteRecorder : public QObject
{
public:
    explicit WriteRecorder(PlayerManager &engine) : m_engine(engine)
    {
        connect(&engine, &PlayerManager::objectWillChange, this, [this] { m_snapshots.append(snapshot()); });
    }

    QStringList writes() const
    {
        QList<QStringList> states = m_snapshots;
        states.append(snapshot());
        QStringList result;
        for (qsizetype i = 0; i + 1 < states.size(); ++i) {
            QStringList changed;
            for (qsizetype f = 0; f < fieldNames().size(); ++f) {
                if (states[i][f] != states[i + 1][f])
                    changed.append(fieldNames()[f]);
            }
            result.append(changed.isEmpty() ? QStringLiteral("=") : changed.join(QLatin1Char('+')));
        }
        return result;
    }
    qsizetype count() const { return m_snapshots.size(); }
    void clear() { m_snapshots.clear(); }

private:
    static const QStringList &fieldNames()
    {
        static const QStringList names = {QStringLiteral("playlist"),        QStringLiteral("currentTrack"),
                                          QStringLiteral("isPlaying"),       QStringLiteral("currentTime"),
                                          QStringLiteral("duration"),        QStringLiteral("volume"),
                                          QStringLiteral("isRepeating"),     QStringLiteral("isShuffling"),
                                          QStringLiteral("showFileImporter")};
        return names;
    }
    QStringList snapshot() const
    {
        QStringList ids;
        for (const Track &track : m_engine.playlist())
            ids.append(track.id().toString());
        return {ids.join(QLatin1Char(',')),
                m_engine.currentTrack() ? m_engine.currentTrack()->id().toString() : QString(),
                QString::number(m_engine.isPlaying()),
                QString::number(m_engine.currentTime()),
                QString::number(m_engine.duration()),
                QString::number(m_engine.volume()),
                QString::number(m_engine.isRepeating()),
                QString::number(m_engine.isShuffling()),
                QString::number(m_engine.showFileImporter())};
    }

    PlayerManager &m_engine;
    QList<QStringList> m_snapshots;
};
