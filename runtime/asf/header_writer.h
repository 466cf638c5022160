// Writing the ASF Header Object (its model is asf/objects/header_object.h)
// and the type data of the Stream Properties. The muxer writes it twice: with
// provisional values when writing begins (so an unfinished file is readable)
// and with the final ones at the end; the two headers have the same size, so
// the final one overwrites the first in place.
#pragma once

#include "runtime/asf/byte_writer.h"
#include "runtime/asf/objects/header_object.h"
#include "platform/wm_types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace asf {

// Type-specific data of an audio stream: the WAVEFORMATEX with cbSize set to
// the extra bytes that follow it.
std::vector<uint8_t> AudioTypeData(const WAVEFORMATEX& wave, std::span<const uint8_t> extra);
// Type-specific data of a video stream: encoded width and height, the
// reserved flags byte, the format data size and the BITMAPINFOHEADER (biSize
// covering the extra bytes) followed by the extra bytes.
std::vector<uint8_t> VideoTypeData(const BITMAPINFOHEADER& header, std::span<const uint8_t> extra);

// The whole Header Object. Fails (ASF_E_INVALIDHEADER) when a value does not
// fit its field (a name longer than a WORD length, more than 65535 records)
// or an object's size disagrees with what it declared.
HRESULT WriteHeader(ByteWriter& out, const HeaderObjects& h);

}  // namespace asf
