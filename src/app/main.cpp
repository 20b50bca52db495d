#include "gst_audio_output.h"
#include "orvella_app.h"

int main(int argc, char **argv)
{
    OrvellaApp app(argc, argv, [] { return std::make_unique<GstAudioOutputFactory>(); });
    return app.exec();
}
