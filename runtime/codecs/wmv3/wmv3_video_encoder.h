// The writer's video encoder over our WMV3 encoder core: one I or P picture
// per frame at a fixed quantiser, key pictures where the caller asks.
#pragma once

#include "runtime/codecs/codecs.h"

#include <memory>

namespace rt {

// The quantiser (PQINDEX) a stream of this size, frame time and bit rate is
// coded at, from its bits per picture element (see the .cpp).
int Wmv3QuantiserFor(const VideoEncoderConfig& config);

// A WMV3 encoder for `config`, of the Simple profile when simpleProfile
// (the stream asks for it by its decoder complexity profile), else Main.
// The same even-size rule as the other video encoders: E_INVALIDARG for odd
// or zero sizes, sizes over 4096, a frame time of 0 or no bit rate.
HRESULT CreateWmv3VideoEncoder(const VideoEncoderConfig& config, bool simpleProfile,
                               std::unique_ptr<VideoEncoder>& out);

}  // namespace rt
