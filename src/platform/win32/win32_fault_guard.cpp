// The fault guard: a structured-exception frame registered around the block. Its handler answers
// a processor fault by resuming at a recovery point that unregisters the frame and returns false
// from the guarded call; every other exception, and every unwind, is passed on.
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
//   [esp] previous record  [esp+4] handler  [esp+8] edi  [+12] esi  [+16] ebx  [+20] ebp
//   [+24] return address   [+28] block      [+32] context
__asm__(
    ".text\n"
    ".globl _fx_guard_call\n"
    "_fx_guard_call:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl $_fx_guard_handler\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  pushl 32(%esp)\n"
    "  call *32(%esp)\n"
    "  addl $4, %esp\n"
    "  popl %eax\n"
    "  movl %eax, %fs:0\n"
    "  addl $4, %esp\n"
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
    "  xorl %eax, %eax\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  cld\n"
    "  ret\n");

namespace {

bool IsProcessorFault(DWORD code) noexcept {
  switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
      return true;
    default:
      return false;
  }
}

constexpr DWORD kUnwinding = 0x2 | 0x4;  // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND

}  // namespace

extern "C" EXCEPTION_DISPOSITION __cdecl fx_guard_handler(EXCEPTION_RECORD* record, void* frame,
                                                          CONTEXT* context, void*) {
  if ((record->ExceptionFlags & kUnwinding) != 0 || !IsProcessorFault(record->ExceptionCode)) {
    return ExceptionContinueSearch;
  }
  context->Eax = reinterpret_cast<DWORD>(frame);
  context->Eip = reinterpret_cast<DWORD>(&fx_guard_recover);
  return ExceptionContinueExecution;
}

namespace fx::platform {

bool Win32FaultGuard::Run(Block block, void* context) noexcept {
  return fx_guard_call(block, context) != 0;
}

}  // namespace fx::platform
