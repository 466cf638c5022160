// The header's object model as the muxer writes it, built from the streams
// and the attributes set on the writer: languages, Stream Properties and
// their extended properties, codec list, bit rates, index parameters and the
// attributes. The File Properties, whose values change as the file grows,
// are the muxer's to fill each time it writes the header.
#pragma once

#include "runtime/asf/header_writer.h"
#include "runtime/writer/header_attributes.h"
#include "runtime/writer/stream_plan.h"
#include "platform/wm_types.h"

#include <cstdint>
#include <vector>

namespace rt {

// One stream as the file describes it.
struct MuxStream {
  StreamPlan plan;
  std::vector<uint8_t> extraData;  // the encoder's, for the stream's format
  WORD blockAlign = 0;             // sound: bytes per packet
  int64_t frameTime = 0;           // 100-ns units per media object
  // Video: the host's picture size, which the whole file's aspect ratio
  // describes; 0 when not known.
  int inputWidth = 0, inputHeight = 0;
};

// E_INVALIDARG when a stream's format cannot be described (its type data
// does not fit the format's fields); `streams` must not be empty.
HRESULT BuildHeaderModel(const std::vector<MuxStream>& streams, const HeaderAttributes& attributes,
                         asf::HeaderObjects& header);

}  // namespace rt
