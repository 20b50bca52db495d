#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

// What a player's pipeline writes to its sink, kept whole in a file: a sink description for
// GstAudioOutputFactory that converts to mono 16-bit at 44.1 kHz and writes every sample, in real
// time as a sound card takes them (sync=true), and the reading of that file. Whether the samples of
// one track follow the last of the one before is a matter of these samples, exactly, whatever the
// load of the machine; what a sound server makes of them in real time is a benchmark figure. The
// file is appended to, never truncated: an output opened ahead of its turn opens it too.
namespace writtenSamples {

constexpr int rate = 44100;

inline QString sinkDescription(const QString &path)
{
    return QStringLiteral("audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=44100 ! "
                          "filesink sync=true buffer-mode=unbuffered append=true location=\"%1\"")
        .arg(path);
}

// The samples written so far, -1..1.
inline std::vector<float> read(const QString &path)
{
    QFile file(path);
    std::vector<float> samples;
    if (!file.open(QIODevice::ReadOnly))
        return samples;
    const QByteArray raw = file.readAll();
    samples.reserve(size_t(raw.size() / 2));
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
        samples.push_back(float(qint16(quint16(quint8(raw[i])) | quint16(quint8(raw[i + 1]) << 8))) /
                          32768.0f);
    return samples;
}

// The index of the first sample louder than `level`, or -1.
inline qsizetype firstSound(const std::vector<float> &samples, float level)
{
    const auto it =
        std::find_if(samples.begin(), samples.end(), [level](float s) { return std::abs(s) > level; });
    return it == samples.end() ? -1 : qsizetype(it - samples.begin());
}

// The longest run of samples quieter than `level` between two indices, in milliseconds.
inline double longestQuietMs(const std::vector<float> &samples, qsizetype from, qsizetype to, float level)
{
    size_t longest = 0, run = 0;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min<qsizetype>(to, qsizetype(samples.size()));
         ++i) {
        run = std::abs(samples[size_t(i)]) < level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return 1000.0 * double(longest) / rate;
}

inline double rms(const std::vector<float> &samples, qsizetype from, qsizetype to)
{
    double sum = 0;
    qsizetype count = 0;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min<qsizetype>(to, qsizetype(samples.size()));
         ++i) {
        sum += double(samples[size_t(i)]) * samples[size_t(i)];
        ++count;
    }
    return count ? std::sqrt(sum / double(count)) : -1;
}

} // namespace writtenSamples
