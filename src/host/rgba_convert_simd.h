// The vector rows of rgba_convert.h, one file per instruction set (compiled with its own flags).
#pragma once

#include "host/rgba_convert.h"

namespace fx::host {

void RgbaToPairsRow_SSE2(const uint8_t* rgba, uint8_t* yuy2, uint32_t pixels, const RgbaYuvCoefficients& k);
void PairsToRgbaRow_SSE2(const uint8_t* yuy2, const uint8_t* alpha, uint8_t* rgba, uint32_t pixels,
                         const RgbaYuvCoefficients& k);
void RgbaToPairsRow_AVX2(const uint8_t* rgba, uint8_t* yuy2, uint32_t pixels, const RgbaYuvCoefficients& k);
void PairsToRgbaRow_AVX2(const uint8_t* yuy2, const uint8_t* alpha, uint8_t* rgba, uint32_t pixels,
                         const RgbaYuvCoefficients& k);

}  // namespace fx::host
