// The failures the host library reports: a message meant for the user and the kind of failure, so
// that each program answers it in its own way (the tonavex command with an exit status, the
// GStreamer element with an error of its own domain).
#pragma once

#include <string>

namespace fx::host {

enum class ErrorKind {
  kBadInput,  // the input data cannot be used
  kUsage,     // the request cannot be used as given
  kFile,      // a file cannot be opened, created or written
  kModule,    // the module cannot be loaded or reported a failure
};

struct HostError {
  ErrorKind kind;
  std::string message;
};

}  // namespace fx::host
