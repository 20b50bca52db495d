#pragma once

#include "engine/audio_output.h"
#include "engine/file_access.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <thread>
#include <utility>

// A scripted output for engine tests: records every call in a log shared with its factory, holds
// whatever position and state the test gives it, and sends notifications when told, from another
// thread if asked.
struct FakeOutputState;

class FakeAudioOutput final : public AudioOutput
{
public:
    FakeAudioOutput(QString name, double duration, std::shared_ptr<FakeOutputState> state);
    ~FakeAudioOutput() override;

    void setDelegate(AudioOutputDelegate *delegate) override
    {
        m_delegate = delegate;
        log(QStringLiteral("delegate"));
    }
    void setVolume(float volume) override
    {
        m_volume = volume;
        log(QStringLiteral("volume %1").arg(double(volume)));
    }
    bool prepareToPlay() override
    {
        log(QStringLiteral("prepare"));
        return true;
    }
    bool play() override
    {
        m_playing = true;
        m_running = true;
        log(QStringLiteral("play"));
        return true;
    }
    void pause() override
    {
        m_playing = false;
        m_running = false;
        log(QStringLiteral("pause"));
    }
    void stop() override
    {
        m_playing = false;
        m_running = false;
        log(QStringLiteral("stop"));
    }
    double currentTime() const override { return m_time; }
    void setCurrentTime(double seconds) override
    {
        m_time = seconds;
        log(QStringLiteral("seek %1").arg(seconds));
    }
    double duration() const override { return m_duration; }
    bool isPlaying() const override { return m_playing; }
    // As the real output: any output of the factory can be queued; the sound moves on into it when
    // this one ends (notifyFinished), and it then takes the running sound over.
    bool queueNext(AudioOutput *next) override
    {
        m_next = dynamic_cast<FakeAudioOutput *>(next);
        log(QStringLiteral("queue ") + (m_next ? m_next->name() : QStringLiteral("none")));
        return m_next || !next;
    }
    bool hasMovedOn() const override { return m_movedOn && m_next; }
    bool takeOver(AudioOutput &previous) override
    {
        auto *from = dynamic_cast<FakeAudioOutput *>(&previous);
        if (!from || from == this || from->m_next != this || !from->hasMovedOn())
            return false;
        log(QStringLiteral("take over ") + from->name());
        m_running = std::exchange(from->m_running, false);
        m_playing = m_running;
        m_time = 0;
        from->m_next = nullptr;
        return true;
    }

    // Driven by the test.
    QString name() const { return m_name; }
    float volume() const { return m_volume; }
    void setPosition(double seconds) { m_time = seconds; }
    // The length read from the file changes, as a variable-bitrate estimate does while it plays.
    void setDuration(double seconds) { m_duration = seconds; }
    // The output stops by itself, as at the end of a file, without notifying yet.
    void stopByItself() { m_playing = false; }
    // The output has read its file to the end and asks what follows.
    void notifyWillFinish(bool fromOtherThread = true)
    {
        run(fromOtherThread, [this] { m_delegate->audioPlayerWillFinishPlaying(this); });
    }
    FakeAudioOutput *queued() const { return m_next; }
    // With an output queued, the sound has moved on into it by then.
    void notifyFinished(bool fromOtherThread = true)
    {
        m_movedOn = m_next != nullptr;
        m_playing = false;
        run(fromOtherThread, [this] { m_delegate->audioPlayerDidFinishPlaying(this, true); });
    }
    void notifyDecodeError(std::optional<QString> error, bool fromOtherThread = true)
    {
        m_playing = false;
        run(fromOtherThread, [this, error] { m_delegate->audioPlayerDecodeErrorDidOccur(this, error); });
    }

private:
    template<typename F> void run(bool fromOtherThread, F &&f)
    {
        if (fromOtherThread)
            std::thread(std::forward<F>(f)).join();
        else
            f();
    }
    void log(const QString &call);

    QString m_name;
    double m_duration;
    std::shared_ptr<FakeOutputState> m_state;
    AudioOutputDelegate *m_delegate = nullptr;
    float m_volume = 1;
    double m_time = 0;
    bool m_playing = false;
    bool m_running = false; // played and not paused since: the sound a take-over goes on with
    FakeAudioOutput *m_next = nullptr;
    bool m_movedOn = false;
};

struct FakeOutputState
{
    QStringList log;                  // "create a.mp3", "a.mp3 play", "a.mp3 destroyed", ...
    QHash<QString, QString> failures; // file name -> error text
    QHash<QString, double> durations; // file name -> length; 180 s otherwise
    QList<FakeAudioOutput *> live;    // outputs not yet destroyed, oldest first

    FakeAudioOutput *latest() const { return live.isEmpty() ? nullptr : live.last(); }
    // The calls made on one output, in order, without its name.
    QStringList callsOf(const QString &name) const
    {
        QStringList calls;
        const QString prefix = name + QLatin1Char(' ');
        for (const QString &entry : log) {
            if (entry.startsWith(prefix))
                calls.append(entry.mid(prefix.size()));
        }
        return calls;
    }
};

inline FakeAudioOutput::FakeAudioOutput(QString name, double duration, std::shared_ptr<FakeOutputState> state)
    : m_name(std::move(name)), m_duration(duration), m_state(std::move(state))
{
    m_state->live.append(this);
}

inline FakeAudioOutput::~FakeAudioOutput()
{
    m_state->live.removeOne(this);
    log(QStringLiteral("destroyed"));
}

inline void FakeAudioOutput::log(const QString &call)
{
    m_state->log.append(m_name + QLatin1Char(' ') + call);
}

class FakeOutputFactory final : public AudioOutputFactory
{
public:
    explicit FakeOutputFactory(std::shared_ptr<FakeOutputState> state) : m_state(std::move(state)) {}

    AudioOutputResult create(const QUrl &url) override
    {
        const QString name = url.fileName();
        m_state->log.append(QStringLiteral("create ") + name);
        if (m_state->failures.contains(name))
            return {nullptr, m_state->failures.value(name)};
        return {std::make_unique<FakeAudioOutput>(name, m_state->durations.value(name, 180.0), m_state), {}};
    }

private:
    std::shared_ptr<FakeOutputState> m_state;
};

// Grants access unless told otherwise and records every call.
struct FakeAccessState
{
    QStringList calls; // "start a.mp3", "stop a.mp3"
    QStringList refused;
};

class FakeFileAccess final : public FileAccess
{
public:
    explicit FakeFileAccess(std::shared_ptr<FakeAccessState> state) : m_state(std::move(state)) {}
    bool startAccessing(const QUrl &url) override
    {
        m_state->calls.append(QStringLiteral("start ") + url.fileName());
        return !m_state->refused.contains(url.fileName());
    }
    void stopAccessing(const QUrl &url) override
    {
        m_state->calls.append(QStringLiteral("stop ") + url.fileName());
    }

private:
    std::shared_ptr<FakeAccessState> m_state;
};
