/*
 * Ties each GStreamer or GLib type to its own release call through a stateless deleter and a
 * `unique_ptr` alias. A handle gives back exactly one reference, or frees the memory, when it goes
 * out of scope, so it may only wrap a pointer the caller owns, never a borrowed one.
 */
#pragma once

#include <gst/gst.h>

#include <memory>

// Owning references to GStreamer and GLib objects, released on every path.
struct GstObjectUnref
{
    // Changes no state: an element must be in GST_STATE_NULL before its last reference goes.
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
struct GstMessageUnref
{
    void operator()(GstMessage *message) const
    {
        if (message)
            gst_message_unref(message);
    }
};
struct GstSampleUnref
{
    void operator()(GstSample *sample) const
    {
        if (sample)
            gst_sample_unref(sample);
    }
};
struct GstCapsUnref
{
    void operator()(GstCaps *caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
// Structures have no reference count: one still owned by a message or caps must not end up here.
struct GstStructureFree
{
    void operator()(GstStructure *structure) const
    {
        if (structure)
            gst_structure_free(structure);
    }
};
struct GErrorFree
{
    void operator()(GError *error) const
    {
        if (error)
            g_error_free(error);
    }
};
struct GFree
{
    // g_free accepts null, hence no check.
    void operator()(gpointer memory) const { g_free(memory); }
};

using GstElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using GstBusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using GstPadPtr = std::unique_ptr<GstPad, GstObjectUnref>;
using GstClockPtr = std::unique_ptr<GstClock, GstObjectUnref>;
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using GstSamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// An element made by `factory`, held by one reference of ours (its floating one sunk).
inline GstElementPtr makeElement(const char *factory, const char *name = nullptr)
{
    GstElement *element = gst_element_factory_make(factory, name);
    // Sinking leaves the count at 1 and ours; a bin that adds the element makes it 2. Left
    // floating, that 1 would become the bin's, and our release would take it away.
    if (element)
        gst_object_ref_sink(element);
    return GstElementPtr(element);
}
