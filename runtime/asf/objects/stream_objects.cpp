#include "runtime/asf/objects/stream_objects.h"

namespace asf {

void ExtendedStreamProperties::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  out.U64(startTime);
  out.U64(endTime);
  out.U32(dataBitrate);
  out.U32(bufferSizeMs);
  out.U32(initialBufferFullnessMs);
  out.U32(alternateDataBitrate);
  out.U32(alternateBufferSizeMs);
  out.U32(alternateInitialBufferFullnessMs);
  out.U32(maxObjectSize);
  out.U32(flags);
  out.U16(streamNumber);
  out.U16(languageIndex);
  out.U64(avgTimePerFrame);
  out.U16(0);  // stream names
  out.U16(0);  // payload extension systems
}

bool ExtendedStreamProperties::Parse(ByteReader& body) {
  uint16_t names = 0, extensions = 0;
  body.U64(startTime);
  body.U64(endTime);
  body.U32(dataBitrate);
  body.U32(bufferSizeMs);
  body.U32(initialBufferFullnessMs);
  body.U32(alternateDataBitrate);
  body.U32(alternateBufferSizeMs);
  body.U32(alternateInitialBufferFullnessMs);
  body.U32(maxObjectSize);
  body.U32(flags);
  body.U16(streamNumber);
  body.U16(languageIndex);
  body.U64(avgTimePerFrame);
  body.U16(names);
  body.U16(extensions);
  return body.Ok() && names == 0 && extensions == 0 && body.Remaining() == 0;
}

void StreamBitrateProperties::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  CheckedU16(out, records.size());
  for (const StreamBitrate& b : records) {
    out.U16(static_cast<uint16_t>(b.streamNumber & 0x7F));
    out.U32(b.averageBitrate);
  }
}

bool StreamBitrateProperties::Parse(ByteReader& body) {
  uint16_t count = 0;
  if (!body.U16(count) || count * kStreamBitrateRecordSize > body.Remaining()) return false;
  records.assign(count, StreamBitrate{});
  for (StreamBitrate& b : records) {
    body.U16(b.streamNumber);
    body.U32(b.averageBitrate);
    b.streamNumber &= 0x7F;  // the other bits are reserved
  }
  return body.Ok();
}

}  // namespace asf
