// The process environment.
#pragma once

#include <cstdint>

namespace fx::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // GetEnvironmentVariableA: copies the value with its terminator into `buffer` of `size` bytes and
  // returns its length in characters. When the value does not fit, nothing is copied and the size
  // needed, terminator included, is returned. 0 when the variable is absent or empty.
  virtual uint32_t GetVariable(const char* name, char* buffer, uint32_t size) noexcept = 0;
};

}  // namespace fx::platform
