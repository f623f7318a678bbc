// The floating-point state around the tone curve's arithmetic. Where doubles are computed on the
// x87 unit (32-bit x86), the bytes of the curve would otherwise depend on the control word the
// host happens to have: a Windows process starts at 53-bit precision, Wine at 64 bits, and a host
// may set any precision or rounding. On x86-64 doubles live in SSE registers, governed by the
// MXCSR, where a host may likewise set another rounding or flush denormals to zero (FTZ, DAZ).
// Elsewhere (other processors) these calls only run the computation.
#pragma once

namespace fx::platform::x87 {

// The control word of binary64 arithmetic: 53-bit precision, round to nearest, every exception
// masked (0x027F), and the one the C runtime's exp needs: 64-bit precision, round to nearest
// (0x037F).
inline constexpr unsigned kDoubleControlWord = 0x027F;
inline constexpr unsigned kExtendedControlWord = 0x037F;

// The MXCSR of IEEE arithmetic: round to nearest, every exception masked, denormals kept (0x1F80,
// the value a process starts with).
inline constexpr unsigned kDefaultMxcsr = 0x1F80;

using Computation = void (*)(void* context) noexcept;

// Runs compute(context) with the control word kDoubleControlWord (32-bit x86) or the MXCSR
// kDefaultMxcsr (x86-64). Afterwards the caller's state is back as it was: its control word or
// MXCSR and its exception flags (flags raised by the computation are dropped).
void RunAtDoublePrecision(Computation compute, void* context) noexcept;

// exp(x), computed at 64-bit precision and rounded once to double. Called inside
// RunAtDoublePrecision; it leaves the control word at kDoubleControlWord.
double Exp(double x) noexcept;

// The control word now in effect (tests), and setting one (tests that play a host). 0 and no
// effect where doubles do not live on the x87.
unsigned ControlWord() noexcept;
void SetControlWord(unsigned controlWord) noexcept;
// The same for the MXCSR: 0 and no effect except on x86-64.
unsigned Mxcsr() noexcept;
void SetMxcsr(unsigned mxcsr) noexcept;

}  // namespace fx::platform::x87
