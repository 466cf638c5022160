#include "runtime/codecs/cut_detector.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace rt {
namespace {

// Block means of 8 x 8 pixels: a cut changes them everywhere, while the
// grain and fine noise of one picture average out inside a block.
constexpr int kBlock = 8;
// A cut differs from the picture before by this many times what the recent
// pictures differed by; fast motion changes each picture alike, so it stays
// below, and a cut between two scenes is many times above.
constexpr double kCutFactor = 4.0;
// And by at least this many luma levels on average: below that the eye sees
// no new scene, and a key frame buys nothing (a still scene differs by
// almost 0, where any change is many times its average).
constexpr double kLeastCutDifference = 12.0;
// How quickly the recent difference follows the pictures: an eighth of each
// new picture's difference, so it forgets a scene's motion within a second.
constexpr double kFollow = 1.0 / 8.0;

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
  uint64_t total = 0;
  for (size_t i = 0; i < current_.size(); ++i) total += static_cast<unsigned>(std::abs(current_[i] - previous_[i]));
  const double difference = static_cast<double>(total) / static_cast<double>(current_.size());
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
  if (!cut) recent_ += (difference - recent_) * kFollow;
  return cut;
}

}  // namespace rt
