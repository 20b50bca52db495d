#pragma once

#include "engine/audio_output.h"

#include <memory>

// The player's outputs on GStreamer, whose module (and GStreamer's libraries with it) is loaded
// the first time a file is opened or opened ahead, or when startInBackground() is called: an empty
// start maps none of them. Behaves as the GStreamer output it loads, taking the desktop's sound
// server; when the module cannot be loaded, every create() fails with the loader's reason.
class ModuleOutputFactory final : public AudioOutputFactory
{
public:
    // The file name the module is looked for by.
    static constexpr const char *moduleFileName = "orvella_gstreamer.so";

    // Cheap: loads nothing.
    ModuleOutputFactory();
    ~ModuleOutputFactory() override;

    // Loads the module first if need be (waiting for a load under way in the background).
    AudioOutputResult create(const QUrl &url) override;
    void openAhead(const QUrl &url) override;

    // Loads the module now and starts GStreamer on a thread of its own: for a program that knows
    // it will open a file soon. Returns once the module is loaded, before GStreamer has started.
    static void startInBackground();

private:
    AudioOutputFactory *loaded();

    std::unique_ptr<AudioOutputFactory> m_factory;
    bool m_tried = false;
    QString m_error;
};
