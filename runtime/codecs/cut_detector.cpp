#include "runtime/codecs/cut_detector.h"

#include "runtime/codecs/row_sums.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rt {
namespace {

// Block means of 4 x 4 pixels: a cut changes them everywhere, while the
// grain and fine noise of one picture average out inside a block.
constexpr int kBlock = 4;
// The picture before is also compared shifted by up to this many blocks
// each way, and the best match counts: a pan or a tilt of up to 8 pixels a
// picture then differs by little more than a still scene.
constexpr int kMostShift = 2;
// Differences are counted in 1/256 of a luma level, in integers: the same
// sums on every machine and in every floating-point mode of a host.
constexpr int64_t kLevel = 256;
// A cut differs from the picture before by this many times what the recent
// pictures differed by; motion and noise change each picture alike, so they
// stay below, and a cut between two scenes is several times above.
constexpr int64_t kCutFactor = 3;
// And by at least this many luma levels on average: below that the eye sees
// no new scene, and a key frame buys nothing (a still scene differs by
// almost 0, where any change is many times its average).
constexpr int64_t kLeastCutDifference = 5 * kLevel;
// Where nothing is known of the scene's motion yet (its second picture, and
// the picture after a cut), only a change of this many luma levels is a cut:
// more than noise changes from one picture to the next.
constexpr int64_t kPlainCutDifference = 32 * kLevel;
// How quickly the recent difference follows the pictures: an eighth of each
// new picture's difference, so it forgets a scene's motion within a second.
constexpr int64_t kFollowShare = 8;

}  // namespace

CutDetector::CutDetector(int width, int height)
    : width_(width),
      height_(height),
      columns_(std::max(1, width / kBlock)),
      rows_(std::max(1, height / kBlock)),
      previous_(static_cast<size_t>(columns_) * rows_),
      current_(previous_.size()) {}

void CutDetector::Thumbnail(const uint8_t* luma, int stride, uint8_t* out) const {
  if (width_ >= kBlock && height_ >= kBlock) {
    const RowSumFunctions& sums = RowSums();
    for (int row = 0; row < rows_; ++row)
      sums.blockMeans4x4(luma + static_cast<ptrdiff_t>(row) * kBlock * stride, stride, columns_,
                         out + static_cast<size_t>(row) * columns_);
    return;
  }
  // A picture narrower or lower than a block is one block across or down.
  const int blockWidth = std::min(kBlock, width_);
  const int blockHeight = std::min(kBlock, height_);
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < columns_; ++column) {
      const uint8_t* block = luma + static_cast<ptrdiff_t>(row) * blockHeight * stride + column * blockWidth;
      unsigned sum = 0;
      for (int y = 0; y < blockHeight; ++y)
        for (int x = 0; x < blockWidth; ++x) sum += block[static_cast<ptrdiff_t>(y) * stride + x];
      out[static_cast<size_t>(row) * columns_ + column] =
          static_cast<uint8_t>(sum / static_cast<unsigned>(blockWidth * blockHeight));
    }
  }
}

// The mean difference of the current thumbnail from the one before, at the
// shift of the one before that matches best, over the blocks the two share.
// The shift that matched last time is tried first, then no shift: in a still
// scene or a steady pan one of them matches, and every other shift is given
// up after its first rows, as soon as it can no longer do better.
int64_t CutDetector::BestMatch(const uint8_t* current) {
  const RowSumFunctions& sums = RowSums();
  int64_t best = INT64_MAX;
  auto tryShift = [&](int dx, int dy) {
    const int rowFirst = std::max(0, -dy), rowEnd = std::min(rows_, rows_ - dy);
    const int columnFirst = std::max(0, -dx), columnEnd = std::min(columns_, columns_ - dx);
    if (rowFirst >= rowEnd || columnFirst >= columnEnd) return;
    const int64_t blocks = int64_t{rowEnd - rowFirst} * (columnEnd - columnFirst);
    // A total past this cannot beat the best mean so far.
    const int64_t bound = best == INT64_MAX ? INT64_MAX : best * blocks / kLevel + 1;
    int64_t total = 0;
    for (int row = rowFirst; row < rowEnd && total < bound; ++row) {
      const uint8_t* now = current + static_cast<size_t>(row) * columns_;
      const uint8_t* before = &previous_[static_cast<size_t>(row + dy) * columns_ + dx];
      total += sums.rowSad(now + columnFirst, before + columnFirst, columnEnd - columnFirst);
    }
    if (total >= bound) return;
    const int64_t mean = total * kLevel / blocks;
    if (mean < best) {
      best = mean;
      bestShiftX_ = dx;
      bestShiftY_ = dy;
    }
  };
  const int lastX = bestShiftX_, lastY = bestShiftY_;
  tryShift(lastX, lastY);
  if (lastX != 0 || lastY != 0) tryShift(0, 0);
  for (int dy = -kMostShift; dy <= kMostShift; ++dy)
    for (int dx = -kMostShift; dx <= kMostShift; ++dx)
      if (!(dx == lastX && dy == lastY) && !(dx == 0 && dy == 0)) tryShift(dx, dy);
  return best;
}

bool CutDetector::IsCut(const uint8_t* luma, int stride) {
  Thumbnail(luma, stride, current_.data());
  return IsCut(current_.data());
}

bool CutDetector::IsCut(const uint8_t* thumbnail) {
  if (!hasPrevious_) {
    std::memcpy(previous_.data(), thumbnail, previous_.size());
    hasPrevious_ = true;
    return false;
  }
  const int64_t difference = BestMatch(thumbnail);
  std::memcpy(previous_.data(), thumbnail, previous_.size());
  if (!hasAverage_) {
    // What the scene's motion is like is not known yet, so only a plain
    // change of scene counts; from here on this picture's difference is the
    // scene's measure.
    const bool cut = difference >= kPlainCutDifference;
    hasAverage_ = !cut;
    recent_ = difference;
    return cut;
  }
  const bool cut = difference >= kLeastCutDifference && difference >= kCutFactor * recent_;
  if (cut) {
    // A cut says nothing of the new scene's motion: the next pictures do.
    hasAverage_ = false;
  } else {
    recent_ += (difference - recent_) / kFollowShare;
  }
  return cut;
}

}  // namespace rt
