// Rate control of the WMV3 encoder. Today it is a fixed quantiser: one
// PQINDEX for the whole stream, from the bits each picture element may take
// at the declared rate.
#pragma once

namespace rt::wmv3 {

// PQINDEX for bitsPerPixel bits per picture element (luma samples).
int FixedQuantiserFor(double bitsPerPixel);

}  // namespace rt::wmv3
