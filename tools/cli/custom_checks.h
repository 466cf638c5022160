// What a custom save asks of the codecs, checked before the save starts, so
// a refusal names its reason instead of a start that returns no save.
#pragma once

#include "cli.h"

namespace cli {

// The video codecs code whole chroma samples: an odd width or height is a
// usage error that offers the even sizes around it.
void CheckCustomPicture(int width, int height);

// A rate, channel count and bit rate that no format of the audio codecs has
// (mono and stereo alike, as the runtime's codec information lists them) is
// refused, naming what the codecs offer. Bit rates are compared in whole
// kilobits, as the custom save picks its format.
void CheckCustomSound(int rate, int channels, DWORD bitRate);

}  // namespace cli
