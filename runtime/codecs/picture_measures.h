// Measures of a picture's content that the rate control weighs pictures by:
// how much detail a picture coded on its own has to carry, and how much a
// picture differs from the one before it. Integer sums over every second row
// (the rows between add little to the estimate), the same on every machine.
#pragma once

#include <cstdint>

namespace rt {

// The luma's detail: the sum of the differences between neighbours across
// and down, plus one per sample (a flat picture still costs its blocks).
double KeyComplexity(const uint8_t* luma, int stride, int width, int height);

// The luma's difference from the picture before (same size), sample by
// sample, plus a quarter per sample (an unchanged picture still costs its
// macroblocks' skips). `previous` holds every second row of that picture,
// `width` samples each, as KeepEveryOtherRow left them.
double PredictedComplexity(const uint8_t* luma, int stride, const uint8_t* previous, int width, int height);

// PredictedComplexity from `kept`, which then holds the rows of `luma` that
// KeepEveryOtherRow would leave: one pass over the picture, not two.
double PredictedComplexityAndKeep(const uint8_t* luma, int stride, uint8_t* kept, int width, int height);

// Rows 0, 2, 4... of the luma, packed, for the next picture's measure.
void KeepEveryOtherRow(const uint8_t* luma, int stride, int width, int height, uint8_t* out);

}  // namespace rt
