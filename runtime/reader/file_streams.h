// A file's streams as stream settings, read from its own Stream Properties
// (and the bit rate and frame time beside them), for the metadata editor's
// IAsfFileStreams. Files of every producer are read, not only ours.
#pragma once

#include "runtime/asf/asf_parser.h"
#include "runtime/catalog/stream_config.h"

#include <vector>

namespace rt {

// The audio and video streams of `streams`, in file order; others (script
// commands, images) are left out. A stream whose stored format does not read
// is kept with its number, type and bit rate, without a media type.
std::vector<StreamSettings> FileStreamSettings(const std::vector<asf::StreamInfo>& streams);

}  // namespace rt
