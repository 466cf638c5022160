// The faster versions of the WMV3 encoder's hot loops against the plain C++
// ones on random input and on the extremes, where a narrower sum would
// overflow: every result equal.
#include "runtime/codecs/wmv3/dsp.h"
#include "runtime/codecs/wmv3/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using rt::wmv3::DspFunctions;

// Samples to read around a block: the padding the encoder gives its
// references, and the block's width and height inside it.
struct Area {
  static constexpr int kPad = 32;
  int width, height;
  std::vector<uint8_t> samples;
  Area(int w, int h) : width(w), height(h), samples(size_t(w + 2 * kPad) * size_t(h + 2 * kPad)) {}
  ptrdiff_t Stride() const { return width + 2 * kPad; }
  const uint8_t* Origin() const { return samples.data() + kPad * Stride() + kPad; }
};

enum class Fill { kRandom, kZero, kFull, kStripes, kChecks };

void FillArea(Area& a, Fill fill, std::mt19937& rng) {
  const ptrdiff_t stride = a.Stride();
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const int x = int(ptrdiff_t(i) % stride), y = int(ptrdiff_t(i) / stride);
    switch (fill) {
      case Fill::kRandom: a.samples[i] = uint8_t(rng()); break;
      case Fill::kZero: a.samples[i] = 0; break;
      case Fill::kFull: a.samples[i] = 255; break;
      case Fill::kStripes: a.samples[i] = (x / 2) % 2 ? 255 : 0; break;  // the taps' largest sums and lowest
      case Fill::kChecks: a.samples[i] = (x + y) % 2 ? 255 : 0; break;
    }
  }
}

const DspFunctions* Faster() { return rt::wmv3::DspSse2(); }

TEST(Wmv3Dsp, TheChosenFunctionsAreTheFastestOnesWhereThereAreAny) {
  const DspFunctions* avx2 = rt::wmv3::DspAvx2();
  const DspFunctions* faster = avx2 ? avx2 : Faster();
  EXPECT_EQ(&rt::wmv3::Dsp(), faster ? faster : &rt::wmv3::DspReference());
}

// Every position and both roundings, at random and at the extremes.
void CheckBicubic(const DspFunctions& faster) {
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(11);
  // A block, and rows as wide as a whole picture's plane.
  const std::pair<int, int> sizes[] = {{16, 16}, {48, 5}, {672, 3}};
  for (const auto& [w, h] : sizes)
    for (Fill fill : {Fill::kRandom, Fill::kZero, Fill::kFull, Fill::kStripes, Fill::kChecks}) {
      Area src(w, h);
      FillArea(src, fill, rng);
      for (int position = 0; position < 16; ++position)
        for (int rnd : {0, 1}) {
          SCOPED_TRACE("size " + std::to_string(w) + "x" + std::to_string(h) + " fill " + std::to_string(int(fill)) +
                       " position " + std::to_string(position) + " rnd " + std::to_string(rnd));
          std::vector<uint8_t> a(size_t(w) * h, 1), b(size_t(w) * h, 2);
          faster.bicubic[position](src.Origin(), src.Stride(), w, h, rnd, a.data(), w);
          ref.bicubic[position](src.Origin(), src.Stride(), w, h, rnd, b.data(), w);
          ASSERT_EQ(a, b);
        }
    }
}

// The SADs and squared differences, the SSE2 or the AVX2 table's.
void CheckBlockDifferences(const DspFunctions& faster) {
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(7);
  for (Fill fill : {Fill::kRandom, Fill::kZero, Fill::kFull, Fill::kChecks}) {
    Area a(16, 16), b(48, 48);
    FillArea(a, fill, rng);
    FillArea(b, fill == Fill::kFull ? Fill::kZero : Fill::kRandom, rng);
    for (int trial = 0; trial < 200; ++trial) {
      // Any offset of the second block, and limits from none to reached at
      // once; a stride of 0 repeats one row (the encoder's SAD around a mean).
      const uint8_t* pb = b.Origin() + int(rng() % 32) * b.Stride() + int(rng() % 32);
      const ptrdiff_t strideB = trial % 10 == 9 ? 0 : b.Stride();
      const int limits[] = {INT_MAX, 0, 1, -5, int(rng() % 20000)};
      for (int limit : limits)
        ASSERT_EQ(faster.sad16x16(a.Origin(), a.Stride(), pb, strideB, limit),
                  ref.sad16x16(a.Origin(), a.Stride(), pb, strideB, limit))
            << "trial " << trial << " limit " << limit;
      ASSERT_EQ(faster.sad8x8(a.Origin(), a.Stride(), pb, strideB), ref.sad8x8(a.Origin(), a.Stride(), pb, strideB))
          << "trial " << trial;
      ASSERT_EQ(faster.ssd16x16(a.Origin(), a.Stride(), pb, strideB), ref.ssd16x16(a.Origin(), a.Stride(), pb, strideB))
          << "trial " << trial;
      ASSERT_EQ(faster.ssd8x8(a.Origin(), a.Stride(), pb, strideB), ref.ssd8x8(a.Origin(), a.Stride(), pb, strideB))
          << "trial " << trial;
    }
  }
}

TEST(Wmv3Dsp, SadAndSquaredDifferencesEqualTheReference) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  CheckBlockDifferences(*faster);
}

TEST(Wmv3Dsp, Avx2SadEqualsTheReference) {
  const DspFunctions* avx2 = rt::wmv3::DspAvx2();
  if (!avx2) GTEST_SKIP() << "no AVX2 on this processor or in this build";
  CheckBlockDifferences(*avx2);
}

// The search relies on this: a SAD below the limit is the whole block's,
// one that stopped early is at least the limit.
TEST(Wmv3Dsp, SadBelowItsLimitIsTheWholeSad) {
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(3);
  Area a(16, 16), b(16, 16);
  FillArea(a, Fill::kRandom, rng);
  FillArea(b, Fill::kRandom, rng);
  const int whole = ref.sad16x16(a.Origin(), a.Stride(), b.Origin(), b.Stride(), INT_MAX);
  for (int limit = 1; limit <= whole + 1; ++limit) {
    const int sad = ref.sad16x16(a.Origin(), a.Stride(), b.Origin(), b.Stride(), limit);
    if (sad < limit) ASSERT_EQ(sad, whole) << "limit " << limit;
    else ASSERT_LE(sad, whole) << "limit " << limit;
  }
  EXPECT_EQ(ref.sad16x16(a.Origin(), a.Stride(), b.Origin(), b.Stride(), whole + 1), whole);
}

// The SSE2 and, where the processor has it, the AVX2 version.
void CheckForwardTransform(const DspFunctions& faster) {
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(5);
  // Residuals and samples at random, full-scale values of random signs,
  // and those of the signs of two rows of T, which reach the sums' largest
  // sizes.
  const auto sign = [](int v) { return v < 0 ? -1 : 1; };
  for (int trial = 0; trial < 664; ++trial) {
    int32_t in[64], a[64], b[64];
    for (int i = 0; i < 64; ++i) {
      const uint32_t r = rng();
      const int k = (trial - 600) & 7, l = ((trial - 600) >> 3) & 7;
      in[i] = trial < 200   ? int(r % 511) - 255
              : trial < 400 ? int(r % 256)
              : trial < 600 ? (r & 1 ? 255 : -255)
                            : 255 * sign(rt::wmv3::kTransformRows[k][i / 8]) * sign(rt::wmv3::kTransformRows[l][i % 8]);
    }
    faster.forward8x8(in, a);
    ref.forward8x8(in, b);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " coefficient " << i;
  }
}

TEST(Wmv3Dsp, ForwardTransformEqualsTheReference) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  CheckForwardTransform(*faster);
  if (const DspFunctions* avx2 = rt::wmv3::DspAvx2()) CheckForwardTransform(*avx2);
}

TEST(Wmv3Dsp, HalfForwardTransformsEqualTheReference) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(13);
  const auto sign = [](int v) { return v < 0 ? -1 : 1; };
  // Random residuals and samples, full scale of random signs, and of the
  // signs of a row of T against one of the 4-point rows (the sums' largest).
  for (int trial = 0; trial < 664; ++trial) {
    int32_t in[64];
    const int k = trial & 7, l = (trial >> 3) & 3;
    for (int i = 0; i < 64; ++i) {
      const uint32_t r = rng();
      in[i] = trial < 200   ? int(r % 511) - 255
              : trial < 400 ? int(r % 256)
              : trial < 600 ? (r & 1 ? 255 : -255)
                            : 255 * sign(rt::wmv3::kTransformRows[k][trial & 32 ? i / 8 : i % 8]) *
                                  sign(rt::wmv3::kTransformRows4[l][(trial & 32 ? i % 8 : i / 8) & 3]);
    }
    for (int offset : {0, 4, 32}) {
      int32_t a[64], b[64];
      std::fill(a, a + 64, 1);
      std::fill(b, b + 64, 2);
      if (offset != 4) {
        faster->forward8x4(in + offset, a);
        ref.forward8x4(in + offset, b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "8x4 at " << offset << " trial " << trial << " at " << i;
      }
      if (offset != 32) {
        faster->forward4x8(in + offset, a);
        ref.forward4x8(in + offset, b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "4x8 at " << offset << " trial " << trial << " at " << i;
      }
    }
  }
}

TEST(Wmv3Dsp, AboveBoundsEqualsTheReference) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(17);
  // Values at, just above and just below their bounds of either sign,
  // bounds of -1 and 0 (every value above them), and the transform's
  // largest sums.
  for (int trial = 0; trial < 400; ++trial) {
    int32_t exact[64], below[64];
    for (int i = 0; i < 64; ++i) {
      below[i] = trial % 4 == 0 ? int(rng() % 3) - 1 : int(rng() % 3000000);
      const int near = below[i] + int(rng() % 3) - 1;
      const int v = trial % 2 ? near : int(rng() % 3000000);
      exact[i] = rng() & 1 ? v : -v;
    }
    ASSERT_EQ(faster->aboveBounds(exact, below), ref.aboveBounds(exact, below)) << "trial " << trial;
  }
}

TEST(Wmv3Dsp, NonzeroLevelsEqualTheReference) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(19);
  // Sparse and dense blocks with the extremes of a level, read whole and in
  // halves (a half's levels end where the block does).
  const int16_t extremes[] = {1, -1, 2047, -2047, INT16_MAX, INT16_MIN};
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<int16_t> levels(64);
    for (int16_t& l : levels)
      if (int(rng() % 64) < (trial % 3 == 0 ? 3 : trial % 3 == 1 ? 32 : 64)) l = extremes[rng() % 6];
    ASSERT_EQ(faster->nonzeroLevels(levels.data(), 64), ref.nonzeroLevels(levels.data(), 64)) << "trial " << trial;
    std::vector<int16_t> half(levels.begin() + 32, levels.end());
    ASSERT_EQ(faster->nonzeroLevels(half.data(), 32), ref.nonzeroLevels(half.data(), 32)) << "trial " << trial;
  }
}

TEST(Wmv3Dsp, ResidualAndChromaPredictionEqualTheReference) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(23);
  // Residuals of either sign up to full scale; every eighth-sample position
  // and both roundings, where the weighed sums are largest on full samples.
  for (Fill fill : {Fill::kRandom, Fill::kZero, Fill::kFull, Fill::kChecks}) {
    Area a(16, 16), b(16, 16);
    FillArea(a, fill, rng);
    FillArea(b, fill == Fill::kFull ? Fill::kZero : Fill::kRandom, rng);
    for (int pair = 0; pair < 2; ++pair) {
      const Area& first = pair ? b : a;
      const Area& second = pair ? a : b;
      int32_t x[64], y[64];
      faster->residual8x8(first.Origin(), first.Stride(), second.Origin() + 3, second.Stride(), x);
      ref.residual8x8(first.Origin(), first.Stride(), second.Origin() + 3, second.Stride(), y);
      ASSERT_TRUE(std::equal(x, x + 64, y)) << "fill " << int(fill) << " pair " << pair;
    }
    for (int fx = 0; fx < 8; ++fx)
      for (int fy = 0; fy < 8; ++fy)
        for (int bias : {28, 32}) {
          uint8_t x[64], y[64];
          faster->chroma8x8(a.Origin(), a.Stride(), fx, fy, bias, x);
          ref.chroma8x8(a.Origin(), a.Stride(), fx, fy, bias, y);
          ASSERT_TRUE(std::equal(x, x + 64, y))
              << "fill " << int(fill) << " at " << fx << "," << fy << " bias " << bias;
        }
  }
}

TEST(Wmv3Dsp, InverseTransformEqualsTheReference) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  const DspFunctions& ref = rt::wmv3::DspReference();
  std::mt19937 rng(9);
  const auto sign = [](int v) { return v < 0 ? -1 : 1; };
  // Coefficients as the quantisers give them: few and small, up to the
  // largest a 16-bit first pass holds (2912, here with the signs of two
  // columns of T, which reach its largest sums) and past it, up to the
  // finest step's largest level.
  struct Range {
    int magnitude, nonzeroIn64;
  } ranges[] = {{50, 6}, {400, 64}, {2912, 64}, {2913, 64}, {30705, 20}};
  for (const Range& range : ranges)
    for (int trial = 0; trial < 264; ++trial) {
      int32_t c[64], a[64], b[64];
      const int u = trial & 7, v = (trial >> 3) & 7;
      for (int i = 0; i < 64; ++i) {
        const int m = int(rng() % uint32_t(range.magnitude + 1));
        c[i] = trial >= 200 ? range.magnitude * sign(rt::wmv3::kTransformRows[i / 8][u]) *
                                  sign(rt::wmv3::kTransformRows[i % 8][v])
               : int(rng() % 64) < range.nonzeroIn64 ? (rng() & 1 ? m : -m)
                                                      : 0;
      }
      faster->inverse8x8(c, a);
      ref.inverse8x8(c, b);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(a[i], b[i]) << "magnitude " << range.magnitude << " trial " << trial << " sample " << i;
    }
}

// Every DC the intra quantisers make, and past them each way.
TEST(Wmv3Dsp, DcOnlyInverseTransformEqualsTheWholeOne) {
  for (int32_t dc = -40000; dc <= 40000; ++dc) {
    int32_t c[64] = {dc}, a[64], b[64];
    rt::wmv3::InverseTransformDc8x8(dc, a);
    rt::wmv3::DspReference().inverse8x8(c, b);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "dc " << dc << " sample " << i;
  }
}

TEST(Wmv3Dsp, BicubicEqualsTheReferenceAtEveryPosition) {
  const DspFunctions* faster = Faster();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  CheckBicubic(*faster);
}

TEST(Wmv3Dsp, Avx2BicubicEqualsTheReferenceAtEveryPosition) {
  const DspFunctions* avx2 = rt::wmv3::DspAvx2();
  if (!avx2) GTEST_SKIP() << "no AVX2 on this processor or in this build";
  CheckBicubic(*avx2);
}

}  // namespace
