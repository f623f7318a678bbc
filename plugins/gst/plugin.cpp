// The GStreamer plugin "tonavex": the one element of the same name.
#include <gst/gst.h>

#include "gsttonavex.h"

#ifndef PACKAGE
#define PACKAGE "tonavex"
#endif

static gboolean PluginInit(GstPlugin* plugin) { return gst_tonavex_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tonavex, "Tonavex video effect on packed YUY2",
                  PluginInit, TONAVEX_VERSION, "Proprietary", "Tonavex", "https://tonavex.invalid/")
