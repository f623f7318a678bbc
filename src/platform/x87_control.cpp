// Floating-point control for the tone curve (platform/x87_control.h). 32-bit x86: only x87
// instructions of the 80387 and later (FNSTENV, FLDENV, FNSTCW, FLDCW). x86-64: the MXCSR, with the
// SSE instructions every such processor has (STMXCSR, LDMXCSR).
#include "platform/x87_control.h"

#include <cmath>
#include <cstdint>

namespace fx::platform::x87 {

#if defined(__i386__)

namespace {

// The 28-byte environment that FNSTENV stores in 32-bit protected mode.
struct Environment {
  uint32_t words[7];
};

void LoadControlWord(uint16_t word) noexcept { __asm__ volatile("fldcw %0" ::"m"(word)); }

}  // namespace

// Kept out of line so that the compiler holds no x87 value across the environment switch: at a
// call the x87 register stack is empty.
__attribute__((noinline)) void RunAtDoublePrecision(Computation compute, void* context) noexcept {
  Environment saved;
  // FNSTENV also masks every exception; the control word of the computation follows at once.
  __asm__ volatile("fnstenv %0" : "=m"(saved));
  LoadControlWord(static_cast<uint16_t>(kDoubleControlWord));
  compute(context);
  __asm__ volatile("fldenv %0" ::"m"(saved) : "memory");
}

__attribute__((noinline)) double Exp(double x) noexcept {
  LoadControlWord(static_cast<uint16_t>(kExtendedControlWord));
  // The store to memory rounds the extended result to double (round to nearest).
  volatile double result = std::exp(x);
  LoadControlWord(static_cast<uint16_t>(kDoubleControlWord));
  return result;
}

unsigned ControlWord() noexcept {
  uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetControlWord(unsigned controlWord) noexcept {
  __asm__ volatile("fnclex");
  LoadControlWord(static_cast<uint16_t>(controlWord));
}

#elif defined(__x86_64__)

namespace {

uint32_t ReadMxcsr() noexcept {
  uint32_t mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}

void LoadMxcsr(uint32_t mxcsr) noexcept { __asm__ volatile("ldmxcsr %0" ::"m"(mxcsr) : "memory"); }

}  // namespace

// Out of line, and the MXCSR accessed as memory the compiler may not move arithmetic across.
__attribute__((noinline)) void RunAtDoublePrecision(Computation compute, void* context) noexcept {
  const uint32_t saved = ReadMxcsr();
  LoadMxcsr(kDefaultMxcsr);
  compute(context);
  LoadMxcsr(saved);
}

double Exp(double x) noexcept { return std::exp(x); }
unsigned ControlWord() noexcept { return 0; }
void SetControlWord(unsigned) noexcept {}
unsigned Mxcsr() noexcept { return ReadMxcsr(); }
void SetMxcsr(unsigned mxcsr) noexcept { LoadMxcsr(mxcsr); }

#else

void RunAtDoublePrecision(Computation compute, void* context) noexcept { compute(context); }
double Exp(double x) noexcept { return std::exp(x); }
unsigned ControlWord() noexcept { return 0; }
void SetControlWord(unsigned) noexcept {}

#endif

#if !defined(__x86_64__)
unsigned Mxcsr() noexcept { return 0; }
void SetMxcsr(unsigned) noexcept {}
#endif

}  // namespace fx::platform::x87
