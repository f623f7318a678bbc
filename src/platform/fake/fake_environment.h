// An environment and a version record for tests.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/environment.h"
#include "platform/version_query.h"

namespace fx::platform {

// Variables set by the test; the buffer conventions of GetEnvironmentVariableA.
class FakeEnvironment : public Environment {
 public:
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Calls of GetVariable so far.
  size_t ReadCount() const;

  uint32_t GetVariable(const char* name, char* buffer, uint32_t size) noexcept override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> variables_;
  size_t reads_ = 0;
};

// Reports the record it was given, or fails.
class FakeVersion : public VersionQuery {
 public:
  FakeVersion() = default;
  explicit FakeVersion(OsVersion version) : version_(version) {}
  void Set(OsVersion version) { version_ = version, fail_ = false; }
  void Fail() { fail_ = true; }

  bool GetVersion(OsVersion* version) noexcept override;

 private:
  OsVersion version_{2, 10, 0, 0};
  bool fail_ = false;
};

}  // namespace fx::platform
