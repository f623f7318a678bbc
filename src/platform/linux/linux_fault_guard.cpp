#include "linux_fault_guard.h"

#include <fenv.h>
#include <setjmp.h>
#include <signal.h>

#include <cstdint>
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

#if defined(__x86_64__) || defined(__i386__)
// The x87 control word and, on x86-64, the SSE control and status register of the entry.
struct FloatState {
  uint16_t control = 0;
  uint32_t mxcsr = 0;
};

FloatState SaveFloatState() noexcept {
  FloatState state;
  __asm__ volatile("fnstcw %0" : "=m"(state.control));
#if defined(__x86_64__)
  __asm__ volatile("stmxcsr %0" : "=m"(state.mxcsr));
#endif
  return state;
}

// The control words of the entry, no exception flags, and an empty x87 register stack (every tag
// empty, top 0, as EMMS leaves it), with x87 instructions alone.
void RestoreFloatState(const FloatState& state) noexcept {
  uint32_t environment[7];
  __asm__ volatile("fnstenv %0" : "=m"(environment));
  environment[0] = (environment[0] & 0xFFFF0000u) | state.control;
  environment[1] &= 0xFFFF4700u;  // status word: exception flags, summary, top and busy cleared
  environment[2] |= 0xFFFFu;  // tag word
  __asm__ volatile("fldenv %0" ::"m"(environment));
#if defined(__x86_64__)
  __asm__ volatile("ldmxcsr %0" ::"m"(state.mxcsr));
#endif
}
#else
// Elsewhere the floating-point environment of the C library.
struct FloatState {
  fenv_t environment;
};

FloatState SaveFloatState() noexcept {
  FloatState state;
  (void)fegetenv(&state.environment);
  return state;
}

void RestoreFloatState(const FloatState& state) noexcept { (void)fesetenv(&state.environment); }
#endif

// Kept apart from Run so that no local of the caller lives across the jump.
// A fault leaves the floating-point state as the block had it (values on the x87 stack, MMX use,
// its own rounding or flags) or as the signal handler started it; the state of the entry is put
// back, which also empties the x87 register stack.
__attribute__((noinline)) bool RunBlock(FaultGuard::Block block, void* context) noexcept {
  sigjmp_buf jump;
  const FloatState entry = SaveFloatState();
  if (sigsetjmp(jump, 1) != 0) {
    RestoreFloatState(entry);
    return false;
  }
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
