/*
 * Answers variable lookups from a map under a mutex, so tests may set and read from several
 * threads; the version record has no lock.
 */
#include "fake_environment.h"

#include <cstring>

namespace fx::platform {

void FakeEnvironment::Set(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  variables_[name] = value;
}

void FakeEnvironment::Unset(const std::string& name) {
  std::lock_guard lock(mutex_);
  variables_.erase(name);
}

size_t FakeEnvironment::ReadCount() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

uint32_t FakeEnvironment::GetVariable(const char* name, char* buffer, uint32_t size) noexcept {
  std::lock_guard lock(mutex_);
  // Counted before the checks, so lookups that find nothing count too.
  ++reads_;
  if (name == nullptr) return 0;
  auto it = variables_.find(name);
  if (it == variables_.end() || it->second.empty()) return 0;
  const std::string& value = it->second;
  // For a three-character value, a size of 4 copies it and returns 3; a size of 3 copies nothing
  // and returns 4.
  if (buffer == nullptr || value.size() + 1 > size) return static_cast<uint32_t>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<uint32_t>(value.size());
}

bool FakeVersion::GetVersion(OsVersion* version) noexcept {
  if (fail_ || version == nullptr) return false;
  *version = version_;
  return true;
}

}  // namespace fx::platform
