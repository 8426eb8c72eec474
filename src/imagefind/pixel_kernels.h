// Row kernels of the pipeline: the marker scan of the stream, calibration, the flash filter
// and the window statistics. Every variant gives the same
// values as the plain one; the vector variants are chosen by what the processor can run.
#pragma once
#include <cstdint>

namespace pixel {

// One calibrated value: trunc(value * factor); NaN and products at or below -2^31 give 0,
// products at or above 65535 give 0xFFFF, otherwise the low 16 bits of the integer.
uint16_t CalibratedValue(uint16_t value, double factor);

struct Kernels {
    const char* name;
    // values[i] = CalibratedValue(values[i], factors[i]) for i < count.
    void (*calibrate)(uint16_t* values, const double* factors, int count);
    // For i < count: when row[i] - above[i] > threshold (signed), row[i] becomes
    // (below[i] + above[i]) >> 1. The three rows must not overlap.
    void (*deflash)(uint16_t* row, const uint16_t* above, const uint16_t* below, int count,
                    uint16_t threshold);
    // The first even index i, from <= i < end, whose word is a marker (above 0xFFF0); end when
    // there is none. from and end are even.
    int (*nextMarker)(const uint16_t* words, int from, int end);
    // Raises *maximum to the largest of the count values and adds them to *sum.
    void (*rowStats)(const uint16_t* row, int count, uint16_t* maximum, uint64_t* sum);
};

// The variants this processor can run: 0 is the plain one, the last the fastest.
int VariantCount();
const Kernels& Variant(int index);
// The fastest variant.
const Kernels& Best();

}  // namespace pixel
