// Finds the scene cuts of a video stream, so that a cut picture is coded as a
// key frame. It looks at the pictures in stream order and at nothing else
// (never at what an encoder made of them), so where the cuts fall is the same
// however the stream's pictures are shared out between encoders.
//
// A picture is a cut when its luma differs from the picture before (moved as
// a pan would move it) by far more than the recent pictures differed from one
// another, and by enough to be seen: motion and noise change every picture
// about as much as the one before, a cut or a flash changes one picture at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt {

class CutDetector {
 public:
  CutDetector(int width, int height);

  // What the detector keeps of one picture: the means of its luma blocks.
  size_t ThumbnailBytes() const { return previous_.size(); }
  // The thumbnail of a picture (the luma plane of the stream's size) into
  // `out`, ThumbnailBytes() of them. It changes nothing here, so any thread
  // may make the thumbnails while one thread looks at them in order.
  void Thumbnail(const uint8_t* luma, int stride, uint8_t* out) const;

  // Whether the picture this thumbnail is of starts a new scene. The first
  // picture is none: it has nothing to differ from.
  bool IsCut(const uint8_t* thumbnail);
  // The same from the picture's luma.
  bool IsCut(const uint8_t* luma, int stride);

 private:
  int64_t BestMatch(const uint8_t* current);

  int width_;
  int height_;
  int columns_;  // of the thumbnail: one block mean per kBlock x kBlock pixels
  int rows_;
  std::vector<uint8_t> previous_;
  std::vector<uint8_t> current_;  // IsCut(luma)'s thumbnail
  int bestShiftX_ = 0;  // in blocks, of the picture before's best match
  int bestShiftY_ = 0;
  bool hasPrevious_ = false;
  bool hasAverage_ = false;
  int64_t recent_ = 0;  // how much pictures have recently differed, in 1/256 luma levels
};

}  // namespace rt
