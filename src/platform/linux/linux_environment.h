// The process environment and the version record on Linux.
#pragma once

#include "platform/environment.h"
#include "platform/version_query.h"

namespace fx::platform {

// getenv, with the buffer conventions of GetEnvironmentVariableA.
class LinuxEnvironment : public Environment {
 public:
  uint32_t GetVariable(const char* name, char* buffer, uint32_t size) noexcept override;
};

// Reports the NT platform, version 10.0, so that the settings take the per-user path of current
// Windows systems.
class LinuxVersionQuery : public VersionQuery {
 public:
  bool GetVersion(OsVersion* version) noexcept override;
};

}  // namespace fx::platform
