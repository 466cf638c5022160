// A video stream's rate control: a leaky bucket of the stream's declared bit
// rate and buffer, fed with the real size of every coded picture, and the
// quantiser each picture is coded at, chosen so that the stream spends its
// rate and the bucket never overflows.
//
// The bucket: every coded picture pours its bits in at its presentation
// time, and the bucket drains at the bit rate (never below empty). A stream
// whose bucket never holds more than the buffer (bit rate x buffer window)
// streams at its bit rate with that window of delay.
//
// Lanes encode the segments of the key frame plan at once, so no segment can
// wait for the bucket's real fullness at its start. Each segment is planned
// instead: it starts at the planned fullness, keeps within the bucket, and
// ends at or below the planned fullness again. Because the bucket only drains
// faster from less, a segment that really starts at or below the planned
// fullness holds the bucket wherever its model does; so the stream holds it in
// any order, and each segment's quantisers depend on its own pictures alone,
// however many lanes run.
//
// Only IEEE-exact arithmetic (+ - * / on doubles): the same pictures make the
// same choices on every machine the library builds for.
#pragma once

#include <cstdint>
#include <vector>

namespace rt {

class LeakyBucket {
 public:
  LeakyBucket(int64_t bitrate, double sizeBits) : bitrate_(bitrate), size_(sizeBits) {}
  void Reset(double fullness, int64_t time) {
    fullness_ = fullness;
    time_ = time;
  }
  // Drained to `time` (100-ns units; an earlier time drains nothing).
  double FullnessAt(int64_t time) const;
  void Pour(double bits, int64_t time);
  double Fullness() const { return fullness_; }
  double Size() const { return size_; }
  int64_t Bitrate() const { return bitrate_; }

 private:
  int64_t bitrate_;
  double size_;
  double fullness_ = 0;
  int64_t time_ = 0;
};

enum class PictureKind { Key, Predicted };

struct RateControlConfig {
  int64_t bitrate = 0;     // bits per second
  int64_t bufferMs = 0;    // the buffer window
  int64_t frameTime = 0;   // 100-ns units
  // The quantiser scale of each level the encoder codes at, finest first,
  // each coarser than the one before: a picture's bits go roughly as its
  // complexity over the scale.
  std::vector<double> scales;
  int64_t macroblocks = 0;  // of a picture (16 x 16 luma samples)
  // One level more past the coarsest scale, at which the encoder codes the
  // residual away (a predicted picture skipped whole, a key picture's DC
  // alone), chosen as Beyond says. What a picture there takes does not
  // follow its measure, so the model learns nothing from it but what the
  // last such picture of its kind took.
  bool beyondCoarsest = false;
  // With beyondCoarsest, one more level between the coarsest scale and the
  // one past it, for predicted pictures alone: the picture's vectors kept
  // and its residual coded away, so that it still moves where a picture
  // skipped whole stands still. Known, as the level past it, by what the
  // last such picture took. A key picture at either level sends its DC
  // alone.
  bool predictedVectorsOnly = false;
};

class RateControl {
 public:
  explicit RateControl(RateControlConfig config);

  // A new segment: its pictures run from `start` to `end` (the next
  // segment's start, 100-ns units). The bucket is at the planned fullness,
  // and what was learnt of the pictures is forgotten, so the segment's
  // choices depend on its own pictures alone.
  void StartSegment(int64_t start, int64_t end);

  // The level to code a picture at: the finest whose bits, with those the
  // segment's remaining pictures are expected to take, keep to the segment's
  // plan, and coarse enough that this picture keeps within the bucket.
  // `complexity` is the caller's measure of the picture (the same measure
  // for every picture of a kind, above 0).
  // Not const: where predicted pictures take turns at the coarsest scale
  // and beyond it (see codedCredit_), choosing one takes its turn.
  int ChooseLevel(PictureKind kind, double complexity, int64_t time);
  // What the segment's pictures are expected to cost, learnt from pictures
  // before it (their measures as ChooseLevel takes them), in place of the
  // rate control's own guesses; given after StartSegment.
  struct Priors {
    double keyCoefficient = 0;       // bits x scale per unit of a key picture's complexity
    // Two predicted pictures at two levels, finer then coarser, and what
    // they took.
    int finerLevel = 0, coarserLevel = 0;
    double finerBits = 0, coarserBits = 0;
    double predictedComplexity = 0;  // their complexity on average
  };
  void Prime(const Priors& priors);

  // What a picture coded at `level` took: the model learns from it. A
  // picture coded once more at another level is learnt from again.
  void Learn(PictureKind kind, double complexity, int level, double bits);
  // How much the key picture about to be chosen for differs from the picture
  // before it in the stream (below 0: not known, or a cut), the same measure
  // as a predicted picture's complexity: what the pictures after it will
  // cost.
  void KeyPictureDiffers(double difference);
  // The bits of the picture kept in the stream, into the bucket.
  void Account(double bits, int64_t time);

  // Whether `bits` at `time` would take the bucket past what the plan lets
  // a picture take (a coded picture that should be coded again coarser).
  bool Overflows(double bits, int64_t time) const;

  int Levels() const { return ScaledLevels() + BeyondLevels(); }
  // Whether `level` is past the coarsest scale. A predicted picture is
  // chosen there by the bucket, or where the plan pays for only some of the
  // segment's pictures at the coarsest scale; a key picture only by the
  // bucket.
  bool Beyond(int level) const { return level >= ScaledLevels(); }
  // Whether `level` is the one at which a predicted picture keeps its
  // vectors alone (RateControlConfig::predictedVectorsOnly); past it, the
  // picture is skipped whole.
  bool VectorsOnly(int level) const { return BeyondLevels() == 2 && level == ScaledLevels(); }
  const LeakyBucket& Bucket() const { return bucket_; }
  // Fractions of the buffer: the fullness each segment starts and ends at,
  // and the most the plan lets a picture fill it to.
  static constexpr double kPlannedFullness = 0.1;
  static constexpr double kCeiling = 0.9;

 private:
  // The share of the cheapest predicted picture taken as what every one
  // costs whatever its scale.
  static constexpr double kOverheadShare = 0.8;
  int ScaledLevels() const { return static_cast<int>(config_.scales.size()); }
  int BeyondLevels() const {
    return config_.beyondCoarsest ? (config_.predictedVectorsOnly ? 2 : 1) : 0;
  }
  double Expected(PictureKind kind, double complexity, int level) const;
  double Refinement(int level) const;
  double OverheadPrior() const;
  int CheapestPaid(int cheapest, int skipped, double allCheapest, double allSkipped, double budget, double count);
  bool FitExponent(int level, double complexity, double bits);
  double Scale(int level) const;
  // What a predicted picture's bits are divided by at `level`: the scale to
  // the power the segment's pictures showed (1 until they show it).
  double PredictedScale(int level) const;
  static double Power(double scale, int exponent);
  // The powers a predicted picture's bits may fall with, in half steps: 0
  // (a still picture's, whose predicted pictures cost the same at any
  // scale), 1, 1.5 and 2.
  static constexpr int kExponents = 4;
  static constexpr int kExponentHalves[kExponents] = {0, 2, 3, 4};
  static constexpr int kLinearExponent = 1;

  RateControlConfig config_;
  LeakyBucket bucket_;
  int64_t segmentEnd_ = 0;
  // Bits x scale per unit of complexity, learnt within the segment.
  double keyCoefficient_ = 0;
  double predictedCoefficient_ = 0;
  double predictedComplexity_ = 0;  // of the segment's recent predicted pictures
  double keyScaledBits_ = 0;        // bits x scale of the segment's last key picture
  double predictedOverhead_ = 0;    // bits a predicted picture takes at any scale
  double refinementWeight_ = 0;     // see Refinement
  double keyDifference_ = -1;       // see KeyPictureDiffers
  int exponent_ = kLinearExponent;  // of kExponentHalves
  double lastPredictedBits_ = 0;        // of the segment's last predicted picture
  double lastPredictedComplexity_ = 0;
  double stillFrom_ = 1;            // the scale a still picture's cost is the same from (exponent 0)
  int lastLevel_ = -1;              // of the segment's last picture
  // What the last picture of each kind coded beyond the coarsest scale took
  // (before any: a guess, see rate_control.cpp).
  double beyondKeyBits_ = 0, beyondPredictedBits_ = 0, vectorsOnlyBits_ = 0;
  bool vectorsOnlyCoded_ = false;  // vectorsOnlyBits_ is the segment's own
  // Where the segment cannot keep to its plan even at the coarsest scale,
  // predicted pictures are coded there in turn with pictures coded beyond
  // it, as many of them as the plan pays for, spread evenly: the share of
  // a coded picture each one earns, kept over the segment.
  // With predicted pictures coded with their vectors alone, the coarsest
  // scale takes turns with them, and where the plan cannot pay for every
  // picture even so, they take turns with pictures skipped whole
  // (vectorsCredit_).
  double codedCredit_ = 0, vectorsCredit_ = 0;
  bool afterKey_ = false;  // the last picture was a key picture
  int sinceFiner_ = 0;     // pictures since the level last came finer
};

}  // namespace rt
