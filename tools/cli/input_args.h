// The inputs of record named as the field's command lines name them: each
// "-i PATH" (or "--input"), "--video PATH" and "--audio PATH" takes the
// input options given before it since the previous input: "-f FORMAT" (a
// demuxer or a device), "-ss TIME", "--no-autorotate", and the format's own
// options ("-video_size 640x480", "-framerate 30", "-sample_rate 48000").
// "-ss" and "--no-autorotate" after the last input apply to every input.
#pragma once

#include "cli.h"
#include "media_input.h"

#include <string>
#include <vector>

namespace cli {

struct InputArgs {
  std::vector<InputSpec> inputs;
  std::vector<std::string> rest;  // every other argument, in its order
};

// Splits argv[first..argc): `specs` are the command's other options, so that
// their values are not taken for inputs, nor they for a format's options.
InputArgs SplitInputArgs(int argc, char** argv, int first, const std::vector<Options::Spec>& specs);

}  // namespace cli
