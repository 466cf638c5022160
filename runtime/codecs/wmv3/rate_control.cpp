#include "runtime/codecs/wmv3/rate_control.h"

#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tuning.h"

namespace rt::wmv3 {
namespace {

// Bits per picture element -> PQINDEX, the finest step first. At 640x480 and
// 30 pictures a second, 0.1 bit per element is 920 kbit/s.
struct QuantiserStep {
  double bitsPerPixel;
  int pqIndex;
};
constexpr QuantiserStep kQuantiserSteps[] = {
    {0.40, 4}, {0.20, 6}, {0.10, 9}, {0.05, 13}, {0.025, 20},
};
constexpr int kCoarsestStep = 31;

}  // namespace

int FixedQuantiserFor(double bitsPerPixel) {
  for (const QuantiserStep& step : kQuantiserSteps)
    if (bitsPerPixel >= step.bitsPerPixel) return step.pqIndex;
  return kCoarsestStep;
}

// Every picture at the settings' quantiser (PQUANT is PQINDEX: QUANTIZER
// is never implicit); the half step exists for PQINDEX 8 and finer only,
// the non-uniform quantiser only where the sequence lets each picture say.
void PictureState::ChooseQuantiser(bool) {
  pqIndex = settings.pqIndex;
  pq = settings.pqIndex;
  halfQp = settings.halfQp && settings.pqIndex <= 8;
  nonUniform = settings.explicitQuantizer && settings.nonUniform;
  intraZero.Set(QuantiserStep(), kIntraDeadZone, kIntraDeadZoneSlope, LevelOffset());
  interZero.Set(QuantiserStep(), kInterDeadZone, kInterDeadZoneSlope, LevelOffset());
  halfZero.Set(QuantiserStep(), kInterDeadZone, LevelOffset());
}

}  // namespace rt::wmv3
