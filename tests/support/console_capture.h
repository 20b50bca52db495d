#pragma once

#include "engine/console.h"

#include <QString>

#include <memory>
#include <mutex>

// Collects the player's console lines while it lives, in place of standard output. Only those lines:
// Qt Test's own output (a failing check's FAIL! line among it) still reaches standard output.
// Captures nest; each puts back the sink it replaced.
class ConsoleCapture
{
public:
    ConsoleCapture()
        : m_lines(std::make_shared<Lines>()),
          m_previous(setConsoleSink([lines = m_lines](const QString &line) {
              std::lock_guard lock(lines->mutex);
              lines->text += line + QLatin1Char('\n');
          }))
    {
    }
    ~ConsoleCapture() { restore(); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // Every line captured so far, each with its newline.
    QString text() const
    {
        std::lock_guard lock(m_lines->mutex);
        return m_lines->text;
    }

    // Stops capturing; what was captured stays readable.
    void restore()
    {
        if (!m_capturing)
            return;
        m_capturing = false;
        setConsoleSink(std::move(m_previous));
    }

private:
    struct Lines
    {
        std::mutex mutex;
        QString text;
    };
    std::shared_ptr<Lines> m_lines;
    ConsoleSink m_previous;
    bool m_capturing = true;
};
