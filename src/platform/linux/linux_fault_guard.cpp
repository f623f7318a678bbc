#include "linux_fault_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <mutex>

namespace fx::platform {
namespace {

constexpr int kSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);

// Guards the installation: the handlers stay installed while `g_blocks` > 0, and `g_previous` is
// written only while they are not, so the handler may read it without the lock.
std::mutex g_installLock;
int g_blocks = 0;
struct sigaction g_previous[kSignalCount];

// The innermost running block of this thread.
thread_local sigjmp_buf* t_jump = nullptr;

void HandOn(int signal, siginfo_t* info, void* ucontext) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction& previous = g_previous[i];
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(signal, info, ucontext);
    } else if (previous.sa_handler == SIG_DFL) {
      // Default action: put it in place and let the signal arrive again with it.
      struct sigaction fallback = {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      (void)sigaction(signal, &fallback, nullptr);
      (void)raise(signal);
    } else if (previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    }
    return;
  }
}

void OnFault(int signal, siginfo_t* info, void* ucontext) {
  if (t_jump != nullptr) siglongjmp(*t_jump, 1);
  HandOn(signal, info, ucontext);
}

void Install() noexcept {
  std::lock_guard<std::mutex> lock(g_installLock);
  if (g_blocks++ > 0) return;
  struct sigaction action = {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) (void)sigaction(kSignals[i], &action, &g_previous[i]);
}

void Uninstall() noexcept {
  std::lock_guard<std::mutex> lock(g_installLock);
  if (--g_blocks > 0) return;
  for (int i = 0; i < kSignalCount; ++i) (void)sigaction(kSignals[i], &g_previous[i], nullptr);
}

// Kept apart from Run so that no local of the caller lives across the jump.
__attribute__((noinline)) bool RunBlock(FaultGuard::Block block, void* context) noexcept {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) return false;
  t_jump = &jump;
  block(context);
  return true;
}

}  // namespace

LinuxFaultGuard& LinuxFaultGuardInstance() noexcept {
  static LinuxFaultGuard guard;
  return guard;
}

bool LinuxFaultGuard::Run(Block block, void* context) noexcept {
  if (block == nullptr) return true;
  Install();
  sigjmp_buf* const outer = t_jump;
  const bool completed = RunBlock(block, context);
  t_jump = outer;
  Uninstall();
  return completed;
}

}  // namespace fx::platform
