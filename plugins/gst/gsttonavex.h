// The tonavex element: a video filter on 8-bit YUV video (planar, semi-planar and packed) that
// passes every buffer through the effect of libtonavex.so, loaded and driven by the host library
// as the tonavex command drives it, with the command's layout conversion; every buffer comes out
// in the format it came in.
#pragma once

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_TONAVEX (gst_tonavex_get_type())
G_DECLARE_FINAL_TYPE(GstTonavex, gst_tonavex, GST, TONAVEX, GstVideoFilter)

// The row kernel the effect is asked for when it is created (TONAVEX_KERNEL of the module).
typedef enum {
  GST_TONAVEX_KERNEL_AUTO,
  GST_TONAVEX_KERNEL_MMX,
  GST_TONAVEX_KERNEL_SCALAR,
} GstTonavexKernel;

#define GST_TYPE_TONAVEX_KERNEL (gst_tonavex_kernel_get_type())
GType gst_tonavex_kernel_get_type(void);

// Registers the element "tonavex" with `plugin` (NULL for an application's static registration).
gboolean gst_tonavex_register(GstPlugin* plugin);

G_END_DECLS
