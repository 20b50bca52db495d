// The GStreamer output's module: the one way into it is these two functions.
#include "app/output_module_entry.h"

#include "engine/gst_audio_output.h"

extern "C" __attribute__((visibility("default"))) AudioOutputFactory *orvellaOutputFactory()
{
    return new GstAudioOutputFactory();
}

extern "C" __attribute__((visibility("default"))) void orvellaStartOutput()
{
    GstAudioOutputFactory::startInBackground();
}
