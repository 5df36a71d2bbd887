#pragma once
// Walking a GStreamer iterator (a bin's elements, an element's pads): an iterator that resyncs
// (the bin changed under it) starts again, and one that fails or ends stops the walk.
#include <gst/gst.h>

#include <functional>

namespace kx::app::im {

// Calls `visit` on each object `it` yields until it answers false; frees the iterator.
inline void forEachItem(GstIterator* it, const std::function<bool(gpointer)>& visit) {
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK:
                more = visit(g_value_get_object(&item));
                g_value_reset(&item);
                break;
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);
                break;
            default:
                more = false;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

}  // namespace kx::app::im
