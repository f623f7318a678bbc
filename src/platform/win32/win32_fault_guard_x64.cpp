// The fault guard of 64-bit Windows: the guarded call is a function of its own whose unwind data
// name an exception handler (table-based structured exception handling, the only kind x64 Windows
// has, from its first version on). The handler accepts every exception raised inside the block
// (processor faults, floating-point faults, software exceptions, non-continuable ones): it has the
// system unwind the block's frames to the guarded call and resume at a recovery point there, which
// leaves the x87, MMX and SSE state clean and returns false. Unwinds passing through are left
// alone.
//
// Nested guards are nested calls, each with the handler in its own frame; the innermost frame
// whose block faulted answers. Nothing is registered per thread or per process.

#include <windows.h>

#include "win32_services.h"

#if !defined(__x86_64__)
#error "This fault guard is written for x86-64."
#endif

extern "C" {
// Runs block(context) in a frame whose handler is fx_guard_handler. Returns 1 when the block
// returned, 0 (through fx_guard_recover) when an exception stopped it.
int fx_guard_call(fx::platform::FaultGuard::Block block, void* context);
// The recovery point inside fx_guard_call, reached with the stack pointer and the preserved
// registers of fx_guard_call's body.
void fx_guard_recover();
EXCEPTION_DISPOSITION fx_guard_handler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                       DISPATCHER_CONTEXT* dispatcher);
}

// Frame of fx_guard_call after its prologue (the establisher frame):
//   [rsp, rsp+32) home space of the block's arguments   [rsp+32] x87 control word at entry
//   [rsp+36] MXCSR at entry   [rsp+48] saved rbp   [rsp+56] return address
__asm__(
    ".text\n"
    ".globl fx_guard_call\n"
    ".def fx_guard_call; .scl 2; .type 32; .endef\n"
    ".seh_proc fx_guard_call\n"
    "fx_guard_call:\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  subq $48, %rsp\n"
    "  .seh_stackalloc 48\n"
    "  .seh_handler fx_guard_handler, @except\n"
    "  .seh_endprologue\n"
    "  fnstcw 32(%rsp)\n"
    "  stmxcsr 36(%rsp)\n"
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  callq *%rax\n"
    "  movl $1, %eax\n"
    "  addq $48, %rsp\n"
    "  popq %rbp\n"
    "  ret\n"
    ".globl fx_guard_recover\n"
    "fx_guard_recover:\n"
    // A fault may leave values on the x87 register stack, the registers tagged in use by MMX,
    // exception flags set, or a control word or MXCSR the block changed. Put back the control word
    // and the MXCSR of the entry, clear the x87 flags and empty its stack (every tag empty, top 0,
    // as EMMS leaves it). The home space holds the x87 environment meanwhile.
    "  fnstenv (%rsp)\n"
    "  movw 32(%rsp), %ax\n"
    "  movw %ax, (%rsp)\n"  // control word
    "  andl $0xFFFF4700, 4(%rsp)\n"  // status word: exception flags, summary, top and busy cleared
    "  orl $0xFFFF, 8(%rsp)\n"  // tag word: every register empty
    "  fldenv (%rsp)\n"
    "  ldmxcsr 36(%rsp)\n"
    "  cld\n"
    "  xorl %eax, %eax\n"
    "  addq $48, %rsp\n"
    "  popq %rbp\n"
    "  ret\n"
    ".seh_endproc\n");

extern "C" EXCEPTION_DISPOSITION fx_guard_handler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                                  DISPATCHER_CONTEXT* dispatcher) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  // Every exception raised inside the block is accepted. The system unwinds the frames between
  // the fault and fx_guard_call (restoring the registers they saved) and continues at the recovery
  // point with fx_guard_call's own stack pointer; this also works for exceptions that may not be
  // continued.
  RtlUnwindEx(establisherFrame, reinterpret_cast<void*>(&fx_guard_recover), record, nullptr, context,
              dispatcher->HistoryTable);
  __builtin_unreachable();
}

namespace fx::platform {

bool Win32FaultGuard::Run(Block block, void* context) noexcept {
  return fx_guard_call(block, context) != 0;
}

}  // namespace fx::platform
