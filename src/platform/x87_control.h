// The x87 floating-point state around the tone curve's arithmetic. Where doubles are computed on
// the x87 unit (the 32-bit build), the bytes of the curve would otherwise depend on the control
// word the host happens to have: a Windows process starts at 53-bit precision, Wine at 64 bits,
// and a host may set any precision or rounding. Elsewhere (x86-64 and other processors, whose
// doubles live in SSE or their own registers) these calls only run the computation.
#pragma once

namespace fx::platform::x87 {

// The control word of binary64 arithmetic: 53-bit precision, round to nearest, every exception
// masked (0x027F), and the one the C runtime's exp needs: 64-bit precision, round to nearest
// (0x037F).
inline constexpr unsigned kDoubleControlWord = 0x027F;
inline constexpr unsigned kExtendedControlWord = 0x037F;

using Computation = void (*)(void* context) noexcept;

// Runs compute(context) with the control word kDoubleControlWord. Afterwards the caller's x87
// environment is back as it was: its control word and its exception flags (flags raised by the
// computation are dropped).
void RunAtDoublePrecision(Computation compute, void* context) noexcept;

// exp(x), computed at 64-bit precision and rounded once to double. Called inside
// RunAtDoublePrecision; it leaves the control word at kDoubleControlWord.
double Exp(double x) noexcept;

// The control word now in effect (tests), and setting one (tests that play a host). 0 and no
// effect where doubles do not live on the x87.
unsigned ControlWord() noexcept;
void SetControlWord(unsigned controlWord) noexcept;

}  // namespace fx::platform::x87
