// Exit statuses of the tonavex command, and the one for each kind of failure the host reports.
#pragma once

#include "host/host_error.h"

namespace fx::host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;  // the input data cannot be used
inline constexpr int kExitUsage = 2;     // the command line cannot be used
inline constexpr int kExitFile = 3;      // a file cannot be opened, created or written
inline constexpr int kExitModule = 4;    // the module cannot be loaded or reported a failure

constexpr int ExitStatus(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kBadInput:
      return kExitBadInput;
    case ErrorKind::kUsage:
      return kExitUsage;
    case ErrorKind::kFile:
      return kExitFile;
    case ErrorKind::kModule:
      return kExitModule;
  }
  return kExitModule;
}

}  // namespace fx::host
