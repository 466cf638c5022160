// The row sums under the cut detector and the rate control's measures: the
// faster versions give the plain ones' results on every length and
// alignment, at the extremes of the samples too, and the cut detector's
// thumbnail is the means of its blocks at sizes that are no multiple of
// the vectors. The rate control's one-pass measure is its two-pass one.
#include "runtime/codecs/cut_detector.h"
#include "runtime/codecs/picture_measures.h"
#include "runtime/codecs/row_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Samples = std::vector<uint8_t>;

// Random samples, or all at one extreme, so the widest sums are met too.
Samples Filled(size_t count, int pattern, unsigned seed) {
  std::mt19937 random(seed);
  Samples s(count);
  // Pattern 0 is random, 1 is all 255 and any other value all 0. The seed is fixed by the caller,
  // so a failing case comes back the same on the next run.
  for (uint8_t& v : s) v = pattern == 0 ? static_cast<uint8_t>(random() & 0xFF) : pattern == 1 ? 255 : 0;
  return s;
}

TEST(RowSums, TheChosenFunctionsAreTheFasterOnesWhereThereAreAny) {
  // Null where the processor has no faster version; the plain table is then the one expected.
  const rt::RowSumFunctions* faster = rt::RowSumsSse2();
  const rt::RowSumFunctions& expected = faster ? *faster : rt::RowSumsReference();
  EXPECT_EQ(rt::RowSums().rowSad, expected.rowSad);
  EXPECT_EQ(rt::RowSums().blockMeans4x4, expected.blockMeans4x4);
}

TEST(RowSums, SadEqualsTheReference) {
  const rt::RowSumFunctions* faster = rt::RowSumsSse2();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  const rt::RowSumFunctions& plain = rt::RowSumsReference();
  for (int pattern = 0; pattern < 3; ++pattern) {
    // The 4 spare samples leave room for the offsets: the longest read ends at 3 + 8192 = 8195 of
    // 8196.
    const Samples a = Filled(8192 + 4, pattern, 1);
    // With pattern 1 the longest row sums to 8192 * 255 = 2088960, far past 16 bits. Patterns 0
    // and 2 set random samples and zeros against random ones.
    const Samples b = Filled(8192 + 4, pattern == 1 ? 2 : 0, 2);  // 255 against 0 at the widest
    // Lengths on both sides of multiples of 16 reach the leftover samples after whole vectors, and
    // 0 must give an empty sum. The two offsets add up to 3, so the rows are never shifted
    // equally.
    for (int n : {0, 1, 15, 16, 17, 31, 33, 64, 79, 160, 640, 8192})
      for (int offset = 0; offset < 4; ++offset)
        EXPECT_EQ(faster->rowSad(a.data() + offset, b.data() + (3 - offset), n),
                  plain.rowSad(a.data() + offset, b.data() + (3 - offset), n))
            << "pattern " << pattern << ", " << n << " samples, offset " << offset;
  }
}

TEST(RowSums, BlockMeansEqualTheReference) {
  const rt::RowSumFunctions* faster = rt::RowSumsSse2();
  if (!faster) GTEST_SKIP() << "no faster version on this processor";
  const rt::RowSumFunctions& plain = rt::RowSumsReference();
  for (int pattern = 0; pattern < 2; ++pattern) {
    for (int stride : {37, 64, 644}) {
      const Samples luma = Filled(static_cast<size_t>(stride) * 4 + 3, pattern, 3);
      // The most whole blocks a row holds: 9 for a stride of 37, with one sample left over.
      const int most = stride / 4;
      for (int blocks : {0, 1, 3, 4, 5, 8, most}) {
        // The blocks must end within the stride, so a full row gets fewer offsets: 9 blocks at
        // stride 37 run at 0 and 1 only, 16 at stride 64 only at 0.
        for (int offset = 0; offset < 4 && offset + 4 * blocks <= stride; ++offset) {
          // One byte more than there are means, preset to 7 in both: comparing whole vectors also
          // catches a write past the last mean, or any write for 0 blocks.
          Samples got(static_cast<size_t>(blocks) + 1, 7), want(got);
          faster->blockMeans4x4(luma.data() + offset, stride, blocks, got.data());
          plain.blockMeans4x4(luma.data() + offset, stride, blocks, want.data());
          EXPECT_EQ(got, want) << "pattern " << pattern << ", stride " << stride << ", " << blocks << " blocks";
        }
      }
    }
  }
}

TEST(RowSums, TheThumbnailHoldsTheMeansOfItsBlocks) {
  struct Size {
    int width, height;
  };
  // 642x18 gives 160x4 means and leaves out the last 2 columns and 2 rows; 6x4 gives a single
  // mean.
  for (const Size size : {Size{100, 60}, Size{642, 18}, Size{6, 4}, Size{2, 2}}) {
    const int stride = size.width + 5;
    const Samples luma = Filled(static_cast<size_t>(stride) * size.height, 0, 4);
    // A side shorter than 4 shrinks the block to it, so 2x2 is one block of 4 samples.
    const int bw = std::min(4, size.width), bh = std::min(4, size.height);
    const int columns = std::max(1, size.width / 4), rows = std::max(1, size.height / 4);
    Samples want;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        unsigned sum = 0;
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x) sum += luma[static_cast<size_t>(r * bh + y) * stride + c * bw + x];
        // The mean is cut down, not rounded: a sum of 31 over 16 samples gives 1.
        want.push_back(static_cast<uint8_t>(sum / static_cast<unsigned>(bw * bh)));
      }
    const rt::CutDetector detector(size.width, size.height);
    // Stops here on a mismatch, as the buffer below is sized from the expected count.
    ASSERT_EQ(detector.ThumbnailBytes(), want.size());
    Samples got(want.size());
    detector.Thumbnail(luma.data(), stride, got.data());
    EXPECT_EQ(got, want) << size.width << "x" << size.height;
  }
}

TEST(RowSums, TheOnePassMeasureIsTheDifferenceAndKeepsTheRows) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{640, 480}, Size{33, 7}, Size{1, 1}}) {
    const int stride = size.width + 3;
    const Samples luma = Filled(static_cast<size_t>(stride) * size.height, 0, 5);
    // Half the rows, rounded up, packed without padding: a height of 7 keeps 4 rows, a height of 1
    // keeps its only one.
    const size_t keptBytes = static_cast<size_t>(size.width) * ((size.height + 1) / 2);
    const Samples before = Filled(keptBytes, 0, 6);
    // The one-pass call overwrites its kept rows, so it gets a copy and the two-pass measure still
    // reads the untouched ones.
    Samples kept = before, want(keptBytes);
    EXPECT_EQ(rt::PredictedComplexityAndKeep(luma.data(), stride, kept.data(), size.width, size.height),
              rt::PredictedComplexity(luma.data(), stride, before.data(), size.width, size.height));
    rt::KeepEveryOtherRow(luma.data(), stride, size.width, size.height, want.data());
    EXPECT_EQ(kept, want) << size.width << "x" << size.height;
  }
}

}  // namespace
