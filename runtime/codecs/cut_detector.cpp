#include "runtime/codecs/cut_detector.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace rt {
namespace {

// Block means of 8 x 8 pixels: a cut changes them everywhere, while the
// grain and fine noise of one picture average out inside a block.
constexpr int kBlock = 8;
// Differences are counted in 1/256 of a luma level, in integers: the same
// sums on every machine and in every floating-point mode of a host.
constexpr int64_t kLevel = 256;
// A cut differs from the picture before by this many times what the recent
// pictures differed by; fast motion changes each picture alike, so it stays
// below, and a cut between two scenes is many times above.
constexpr int64_t kCutFactor = 4;
// And by at least this many luma levels on average: below that the eye sees
// no new scene, and a key frame buys nothing (a still scene differs by
// almost 0, where any change is many times its average).
constexpr int64_t kLeastCutDifference = 12 * kLevel;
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

void CutDetector::Thumbnail(const uint8_t* luma, int stride, std::vector<uint8_t>& out) const {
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

bool CutDetector::IsCut(const uint8_t* luma, int stride) {
  Thumbnail(luma, stride, current_);
  if (!hasPrevious_) {
    previous_.swap(current_);
    hasPrevious_ = true;
    return false;
  }
  int64_t total = 0;
  for (size_t i = 0; i < current_.size(); ++i) total += std::abs(current_[i] - previous_[i]);
  const int64_t difference = total * kLevel / static_cast<int64_t>(current_.size());
  previous_.swap(current_);
  if (!hasAverage_) {
    // The second picture: what the scene's motion is like is not known yet,
    // so only a plain change of scene counts.
    hasAverage_ = true;
    recent_ = difference;
    return difference >= kLeastCutDifference * kCutFactor;
  }
  const bool cut = difference >= kLeastCutDifference && difference >= kCutFactor * recent_;
  // A cut says nothing of the new scene's motion: the next pictures do.
  if (!cut) recent_ += (difference - recent_) / kFollowShare;
  return cut;
}

}  // namespace rt
