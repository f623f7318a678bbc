// Runs one block of code so that a processor fault raised inside it (an invalid instruction, a
// memory or arithmetic fault) ends the block instead of the process, and says whether it did.
// Bindings: structured exception handling on Windows, signals on Linux, a scripted guard in tests.
#pragma once

namespace fx::platform {

class FaultGuard {
 public:
  using Block = void (*)(void* context) noexcept;

  virtual ~FaultGuard() = default;

  // Calls block(context). True when the block ran to its end; false when a fault stopped it, in
  // which case execution resumes here and the block's remaining work is lost. A fault abandons
  // the block's frames without unwinding them, so a block holds no objects with destructors and
  // takes no locks. Guards may nest on one thread; blocks may run on several threads at once.
  virtual bool Run(Block block, void* context) noexcept = 0;
};

}  // namespace fx::platform
