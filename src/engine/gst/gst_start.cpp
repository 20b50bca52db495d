#include "engine/gst/gst_start.h"

#include "engine/gst_handles.h"

#include <QCoreApplication>

#include <mutex>
#include <thread>

#include <gst/gst.h>

Q_LOGGING_CATEGORY(lcOutput, "orvella.output", QtWarningMsg)

namespace {

// AAC (most .m4a files) would otherwise be decoded by libav's avdec_aac, and loading it loads the
// whole of libav: libavcodec, libavformat and through them some 120 libraries (librsvg, x265,
// gnutls ...), some 30 MiB more resident memory while a track plays. fdkaac and faad decode AAC
// with a library of their own; where one is installed (faad comes with gstreamer1.0-plugins-bad)
// and the desktop has not turned it off (GST_PLUGIN_FEATURE_RANK=faad:0, say), it goes first.
void preferLeanAacDecoder()
{
    GstRegistry *registry = gst_registry_get();
    guint libavRank = GST_RANK_PRIMARY;
    if (GstPluginFeature *libav = gst_registry_lookup_feature(registry, "avdec_aac")) {
        libavRank = gst_plugin_feature_get_rank(libav);
        gst_object_unref(libav);
    }
    for (const char *name : {"fdkaacdec", "faad"}) {
        GstPluginFeature *lean = gst_registry_lookup_feature(registry, name);
        if (!lean)
            continue;
        const guint rank = gst_plugin_feature_get_rank(lean);
        const bool turnedOff = rank < GST_RANK_MARGINAL;
        if (!turnedOff && rank <= libavRank)
            gst_plugin_feature_set_rank(lean, libavRank + 1);
        gst_object_unref(lean);
        if (!turnedOff)
            return;
    }
}

// The player shows no video, yet playbin tries every sink that takes a stream's raw caps, video
// sinks too, and a file with a video stream would load them: DirectFB's starts threads of its own
// that crash without a screen, KMS's opens the graphics card. Left at rank none, they are never
// tried.
void keepVideoSinksOut()
{
    GList *sinks = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_NONE);
    for (GList *item = sinks; item; item = item->next) {
        auto *feature = GST_PLUGIN_FEATURE(item->data);
        if (gst_plugin_feature_get_rank(feature) != GST_RANK_NONE)
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(sinks);
}

// The thread of startInBackground(); the process waits for it on its way out.
struct BackgroundStart
{
    std::thread thread;
    ~BackgroundStart()
    {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

namespace gstStart {

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text ? text : "");
}

QString tr(const char *text)
{
    return QCoreApplication::translate("GstAudioOutput", text);
}

QString startGStreamer()
{
    static std::once_flag once;
    static QString error;
    std::call_once(once, [] {
        GError *rawError = nullptr;
        if (!gst_init_check(nullptr, nullptr, &rawError)) {
            GErrorPtr failure(rawError);
            error = fromUtf8(failure ? failure->message : "GStreamer could not start");
            return;
        }
        // libav's MP3 decoder and mpg123 share a rank and libav wins by name; mpg123 is the cheaper
        // of the two per frame, which is most of what playing an MP3 costs.
        if (GstPluginFeature *mpg123 = gst_registry_lookup_feature(gst_registry_get(), "mpg123audiodec")) {
            gst_plugin_feature_set_rank(mpg123, GST_RANK_PRIMARY + 1);
            gst_object_unref(mpg123);
        }
        preferLeanAacDecoder();
        keepVideoSinksOut();
    });
    return error;
}

void startInBackground()
{
    static BackgroundStart start;
    static std::once_flag once;
    std::call_once(once, [] { start.thread = std::thread([] { startGStreamer(); }); });
}

} // namespace gstStart
