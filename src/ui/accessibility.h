#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAbstractSlider;
class QWidget;

// What assistive technology (a screen reader, through AT-SPI) is told beyond what Qt's own widgets
// say: slider values as a person says them, quiet while playback moves them, and announcements.
namespace Accessibility {

// How a slider's value is read: as an amount in a person's units (seconds, percent) and in words
// ("1:23 de 3:45", "75 %"). Both take the slider's own value.
struct SpokenValue
{
    std::function<double(int)> amount;
    std::function<QString(int)> words;
};

// Makes screen readers read `slider`'s value through `spoken`: its value in those units, its words
// as the description. Call it before anything asks for the slider's accessible interface.
void speakValuesAs(QAbstractSlider *slider, SpokenValue spoken);

// While one lives, value changes of its object are not announced: the display following playback
// or the engine, not a change the user made, which is still announced.
class QuietValue
{
public:
    explicit QuietValue(QObject *object);
    ~QuietValue();
    QuietValue(const QuietValue &) = delete;
    QuietValue &operator=(const QuietValue &) = delete;

private:
    QObject *m_object;
};

// A notification screen readers speak when it shows: the new track, playback paused or started.
// It belongs to the window it is made in, to which it reports as a child.
class Announcer final : public QObject
{
    Q_OBJECT

public:
    explicit Announcer(QWidget *window);

    // Says `text` now; the same text twice in a row is said twice.
    void announce(const QString &text);
    QString text() const { return m_text; }
    QWidget *window() const;

private:
    QString m_text;
};

} // namespace Accessibility
