// tonavex-animate: runs a pipeline description, as gst-launch-1.0 does, with one controllable
// property of the element named "fx" moving linearly between key values over the stream time
// (gst-launch-1.0 itself has no syntax for control sources).
//
//   tonavex-animate "videotestsrc ! video/x-raw,format=YUY2 ! tonavex name=fx ! videoconvert ! autovideosink"
//                   intensity 0=-64 5=64 10=0
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns 2 so that main can hand it straight back as the exit status, which keeps bad arguments
// apart from the 1 used for pipeline, property and playback failures.
int Usage() {
  std::fprintf(stderr,
               "usage: tonavex-animate PIPELINE PROPERTY SECONDS=VALUE...\n"
               "  PIPELINE has an element named fx; PROPERTY is one of its controllable properties\n"
               "  (tonavex: intensity, variation, scale); VALUE is in the property's range.\n");
  return 2;
}

// SECONDS=VALUE: a finite time from 0 and a whole number, each taken whole or refused.
bool ParseKey(const char* key, double* seconds, long* value) {
  const char* equals = std::strchr(key, '=');
  // The split is at the first '=', and both sides must be non-empty: "=5" and "5=" are refused
  // here, before either number is parsed.
  if (equals == nullptr || equals == key || equals[1] == '\0') return false;
  const std::string time(key, equals);
  char* end = nullptr;
  errno = 0;
  *seconds = std::strtod(time.c_str(), &end);
  // Overflow such as "1e999" shows up in errno, but "inf" and "nan" parse without an error, so
  // isfinite has to catch them.
  if (*end != '\0' || errno != 0 || !std::isfinite(*seconds) || *seconds < 0) return false;
  // strtod skips leading white space, so " 5" would otherwise pass as a whole number of characters
  // consumed.
  if (std::isspace(static_cast<unsigned char>(time[0])) != 0) return false;
  errno = 0;
  *value = std::strtol(equals + 1, &end, 10);
  return *end == '\0' && errno == 0 && std::isspace(static_cast<unsigned char>(equals[1])) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // gst_init removes the GStreamer options it recognises from argv, so the count and the
  // positional arguments are only meaningful after it.
  gst_init(&argc, &argv);
  if (argc < 4) return Usage();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(argv[1], &error);
  // gst_parse_launch can return a pipeline and still set an error for a recoverable problem;
  // either sign ends the run.
  if (pipeline == nullptr || error != nullptr) {
    std::fprintf(stderr, "tonavex-animate: %s\n", error != nullptr ? error->message : "cannot build the pipeline");
    return 1;
  }
  GstElement* fx = gst_bin_get_by_name(GST_BIN(pipeline), "fx");
  // A missing fx leaves param null too, so the one check below covers both cases.
  GParamSpec* param = fx != nullptr ? g_object_class_find_property(G_OBJECT_GET_CLASS(fx), argv[2]) : nullptr;
  if (param == nullptr || !G_IS_PARAM_SPEC_INT(param) || (param->flags & GST_PARAM_CONTROLLABLE) == 0) {
    std::fprintf(stderr, "tonavex-animate: no element fx with a controllable integer property %s\n", argv[2]);
    return 1;
  }
  const GParamSpecInt* range = G_PARAM_SPEC_INT(param);
  GstControlSource* source = gst_interpolation_control_source_new();
  g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
  for (int i = 3; i < argc; ++i) {
    double seconds = 0;
    long value = 0;
    if (!ParseKey(argv[i], &seconds, &value)) {
      std::fprintf(stderr, "tonavex-animate: the key \"%s\" is not SECONDS=VALUE (seconds from 0, an integer value)\n",
                   argv[i]);
      return Usage();
    }
    if (value < range->minimum || value > range->maximum) {
      std::fprintf(stderr, "tonavex-animate: the key \"%s\": %s takes %d to %d\n", argv[i], argv[2], range->minimum,
                   range->maximum);
      return Usage();
    }
    // The binding maps 0..1 onto the property's range.
    const double control = static_cast<double>(value - range->minimum) / (range->maximum - range->minimum);
    // For a property range of -100 to 100, the key 2.5=50 gives control 150/200 = 0.75 at
    // 2500000000 ns. Keys may come in any order, since the source sorts them by time; a repeated
    // time replaces the earlier value.
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(source),
                                       static_cast<GstClockTime>(seconds * GST_SECOND), control);
  }
  // The object takes over the new binding, which holds its own reference to the source; main's
  // reference is still dropped at the end.
  gst_object_add_control_binding(GST_OBJECT(fx), gst_direct_control_binding_new(GST_OBJECT(fx), argv[2], source));

  int status = 0;
  // A failure does not return at once, so that an error message posted on the bus can still be
  // printed below.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) status = 1;
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits without a time limit, discarding other message types until an error or the end of the
  // stream.
  GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                   static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* failure = nullptr;
    gst_message_parse_error(message, &failure, nullptr);
    std::fprintf(stderr, "tonavex-animate: %s\n", failure->message);
    g_error_free(failure);
    status = 1;
  }
  if (message != nullptr) gst_message_unref(message);
  // An element must be back in the NULL state before its last reference goes, so this precedes the
  // unrefs.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(source);
  gst_object_unref(fx);
  gst_object_unref(pipeline);
  return status;
}
