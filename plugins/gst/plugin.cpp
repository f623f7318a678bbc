// The GStreamer plugin "tonavex": the one element of the same name.
#include <gst/gst.h>

#include "gsttonavex.h"

#ifndef PACKAGE
#define PACKAGE "tonavex"
#endif

static gboolean PluginInit(GstPlugin* plugin) { return gst_tonavex_register(plugin); }

// The project is under the MIT licence ("MIT/X11" in GStreamer's list of licences).
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tonavex, "Tonavex video effect on 8-bit YUV video",
                  PluginInit, TONAVEX_VERSION, "MIT/X11", "Tonavex", "Unknown package origin")
