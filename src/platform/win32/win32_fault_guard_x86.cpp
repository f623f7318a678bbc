// The fault guard: a structured-exception frame registered around the block. Its handler accepts
// every exception raised inside the block (processor faults, floating-point faults, software
// exceptions, non-continuable ones): it unwinds the frames above its own, then jumps to a recovery
// point that leaves the x87 and MMX state clean, unregisters the frame and returns false from the
// guarded call. Unwinds passing through are left alone.
//
// The frame is pushed through the thread's exception-registration chain (fs:[0]) rather than a
// vectored handler, so the guard works on every 32-bit Windows system. Nested guards push one
// frame each; the innermost frame whose block faulted answers.

#include <windows.h>

#include "win32_services.h"

#if !defined(__i386__)
#error "The Win32 fault guard is written for 32-bit x86."
#endif

extern "C" {
// Runs block(context) with an exception-registration record on the stack. Returns 1 when the
// block returned, 0 (through fx_guard_recover) when a fault stopped it.
int fx_guard_call(fx::platform::FaultGuard::Block block, void* context);
// The recovery point; EAX holds the address of the registration record.
void fx_guard_recover();
EXCEPTION_DISPOSITION __cdecl fx_guard_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                               void* dispatcherContext);
}

// Stack of fx_guard_call after the record is registered:
//   [esp] previous record  [esp+4] handler  [esp+8] x87 control word at entry  [+12] edi
//   [+16] esi  [+20] ebx  [+24] ebp  [+28] return address  [+32] block  [+36] context
__asm__(
    ".text\n"
    ".globl _fx_guard_call\n"
    "_fx_guard_call:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  subl $4, %esp\n"
    "  fnstcw (%esp)\n"
    "  pushl $_fx_guard_handler\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  pushl 36(%esp)\n"
    "  call *36(%esp)\n"
    "  addl $4, %esp\n"
    "  popl %eax\n"
    "  movl %eax, %fs:0\n"
    "  addl $8, %esp\n"
    "  movl $1, %eax\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    ".globl _fx_guard_recover\n"
    "_fx_guard_recover:\n"
    "  movl %eax, %esp\n"
    "  popl %eax\n"
    "  movl %eax, %fs:0\n"
    "  addl $4, %esp\n"
    // A fault may leave values on the x87 register stack (a test that loaded two), the registers
    // tagged in use by MMX, exception flags set, or a control word the block changed. Put back
    // the control word of the entry, clear the flags and empty the stack (every tag empty, top 0,
    // as EMMS leaves it), with x87 instructions alone.
    "  subl $28, %esp\n"
    "  fnstenv (%esp)\n"
    "  movw 28(%esp), %ax\n"
    "  movw %ax, (%esp)\n"  // control word
    "  andl $0xFFFF4700, 4(%esp)\n"  // status word: exception flags, summary, top and busy cleared
    "  orl $0xFFFF, 8(%esp)\n"  // tag word: every register empty
    "  fldenv (%esp)\n"
    "  addl $32, %esp\n"
    "  xorl %eax, %eax\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  cld\n"
    "  ret\n");

namespace {

constexpr DWORD kUnwinding = 0x2 | 0x4;  // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND

}  // namespace

extern "C" EXCEPTION_DISPOSITION __cdecl fx_guard_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                          void*) {
  if ((record->ExceptionFlags & kUnwinding) != 0) return ExceptionContinueSearch;
  // Every exception raised inside the block is accepted. The frames registered above this one
  // (handlers inside the block) are unwound first; then execution leaves the handler for the
  // recovery point, which also works for exceptions that may not be continued.
  RtlUnwind(frame, nullptr, record, nullptr);
  __asm__ volatile(
      "movl %0, %%eax\n\t"
      "jmp _fx_guard_recover" ::"r"(frame)
      : "eax");
  __builtin_unreachable();
}

namespace fx::platform {

bool Win32FaultGuard::Run(Block block, void* context) noexcept {
  return fx_guard_call(block, context) != 0;
}

}  // namespace fx::platform
