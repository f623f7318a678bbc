// The platform services the portable core reaches the system through. The module's start-up code
// (process attach) or a test fixture installs one set; the core never asks which platform it is on.
#pragma once

namespace fx::platform {

class Registry;  // platform/registry.h
class Environment;  // platform/environment.h
class VersionQuery;  // platform/version_query.h
class Processor;  // platform/processor.h
class FaultGuard;  // platform/fault_guard.h
class ComRuntime;  // platform/com_runtime.h
class RegistrationRuntime;  // platform/registration_runtime.h

struct Services {
  Registry* registry = nullptr;
  Environment* environment = nullptr;
  VersionQuery* version = nullptr;
  Processor* processor = nullptr;
  FaultGuard* faultGuard = nullptr;
  ComRuntime* com = nullptr;
  RegistrationRuntime* registration = nullptr;
};

// The installed set. Every pointer is always non-null, and users call through it without a test:
// a service the installed set leaves null is answered by a stand-in that fails every call or finds
// nothing (no registry keys, no environment variables, a processor without CPUID, no fault guard,
// no task memory, no registration).
const Services& GetServices() noexcept;
void SetServices(const Services& services) noexcept;

// Installs a set for the lifetime of the object and puts the previous one back afterwards.
class ScopedServices {
 public:
  explicit ScopedServices(const Services& services) noexcept : previous_(GetServices()) {
    SetServices(services);
  }
  ~ScopedServices() { SetServices(previous_); }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services previous_;
};

}  // namespace fx::platform
