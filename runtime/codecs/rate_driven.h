// A picture encoder driven by the stream's rate control (rate_control.h):
// each picture's level chosen from its kind and measure, a key picture that
// missed its size coded once more, the pictures before each segment looked
// at on the side so that the segment's model starts from the stream's own
// pictures. A predicted picture's measure is its difference from the picture
// before it in the stream: within a segment the one coded before, for a
// segment's first the last one looked at, so any lane measures the same.
// The encoders (libavcodec's, our own WMV3) say only how they code a picture
// at a level.
#pragma once

#include "platform/wm_types.h"
#include "runtime/codecs/codecs.h"
#include "runtime/codecs/rate_control.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rt {

class RateDrivenPictures {
 public:
  // How an encoder codes one picture at a level of the rate control's.
  class Coder {
   public:
    virtual ~Coder() = default;
    // Into `out` (its data and keyFrame). `side`: a picture looked at before
    // a segment, on a coder kept apart from the stream's. A key picture
    // starts a fresh coder, so coding one again costs nothing else.
    virtual HRESULT Code(bool side, const uint8_t* const planes[3], const int strides[3], int level, bool key,
                         EncodedFrame& out) = 0;
    // The bucket's fullness the rate control plans before the stream's next
    // key picture, a share of the buffer (for a header that carries it).
    virtual void PlannedFullness(double share) {}
  };

  // The stream's picture size and rate; `scales`: the encoder's levels, and
  // whether it has one more beyond them (RateControlConfig::beyondCoarsest)
  // and, before that one, one for predicted pictures' vectors alone
  // (RateControlConfig::predictedVectorsOnly).
  RateDrivenPictures(const VideoEncoderConfig& config, std::vector<double> scales, bool beyondCoarsest = false,
                     bool vectorsOnly = false);

  static constexpr int64_t kLookPictures = 3;

  void StartSegment(int64_t start, int64_t end);
  HRESULT Look(Coder& coder, const uint8_t* const planes[3], const int strides[3]);
  // One picture of the stream at its time: out's data and keyFrame from the
  // coder, its time and duration set here. The stream's first picture is a
  // key picture whatever `keyFrame` says.
  HRESULT Encode(Coder& coder, const uint8_t* const planes[3], const int strides[3], int64_t time, bool keyFrame,
                 EncodedFrame& out);

 private:
  RateControl::Priors LookedPriors() const;
  // The difference of `luma` from the picture in `before` (-1 with none), which
  // then holds `luma`.
  double Differs(const uint8_t* luma, int stride, std::vector<uint8_t>& before, bool& hasBefore);
  double Scale(int level) const { return scales_[static_cast<size_t>(level)]; }

  // What the pictures before the segment showed (Look).
  struct Looked {
    int64_t pictures = 0;
    double key = 0;  // the key picture's bits x scale per unit of its complexity
    double bits[kLookPictures] = {};  // of each picture (the predicted ones)
    double difference = 0;            // of the predicted pictures together
  };

  int width_, height_;
  int64_t frameTime_;
  std::vector<double> scales_;
  RateControl rate_;
  Looked look_;
  // Every second row of the last picture looked at and of the last one
  // coded, for the next one's difference (picture_measures.h).
  std::vector<uint8_t> lookedBefore_, codedBefore_;
  bool hasLookedBefore_ = false, hasCodedBefore_ = false;
  bool startsSegment_ = false;  // the next picture coded is a segment's first
  int64_t pictures_ = 0;        // of the stream, coded
};

// A video encoder whose pictures the stream's rate control drives: what the
// writer calls (segments, looks, pictures) goes to one RateDrivenPictures;
// the encoder gives its extra data and how it codes a picture at a level.
// Pictures leave as they are coded: nothing is held back, and no warm-up is
// needed (every key frame starts a fresh coder, every segment a fresh plan).
class RateDrivenEncoder : public VideoEncoder, protected RateDrivenPictures::Coder {
 public:
  void StartSegment(int64_t start, int64_t end) final { pictures_->StartSegment(start, end); }
  int64_t LookPictures() const final { return RateDrivenPictures::kLookPictures; }
  HRESULT Look(const uint8_t* const planes[3], const int strides[3]) final;
  HRESULT Encode(const uint8_t* const planes[3], const int strides[3], int64_t presentationTime, bool keyFrame,
                 std::vector<EncodedFrame>& out) final;
  VideoWarmUp WarmUp() const final { return VideoWarmUp{}; }
  HRESULT Flush(std::vector<EncodedFrame>& out) final;

 protected:
  // Once the encoder is open: the stream's settings and the encoder's levels.
  void DriveBy(const VideoEncoderConfig& config, std::vector<double> scales, bool beyondCoarsest = false,
               bool vectorsOnly = false);
  // After memory ran out while coding: the next picture must not lean on
  // a half-coded one.
  virtual void Forget() {}

 private:
  std::unique_ptr<RateDrivenPictures> pictures_;
  bool flushed_ = false;
};

}  // namespace rt
