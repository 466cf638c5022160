#include "runtime/asf/objects/file_properties.h"

#include "platform/wm_types.h"

namespace asf {

void FileProperties::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  out.Guid(fileId);
  out.U64(fileSize);
  out.U64(creationDate);
  out.U64(dataPacketsCount);
  out.U64(playDuration);
  out.U64(sendDuration);
  out.U64(prerollMs);
  out.U32(flags);
  out.U32(minPacketSize);
  out.U32(maxPacketSize);
  out.U32(maxBitrate);
}

bool FileProperties::Parse(ByteReader& body) {
  body.Guid(fileId);
  body.U64(fileSize);
  body.U64(creationDate);
  body.U64(dataPacketsCount);
  body.U64(playDuration);
  body.U64(sendDuration);
  body.U64(prerollMs);
  body.U32(flags);
  body.U32(minPacketSize);
  body.U32(maxPacketSize);
  body.U32(maxBitrate);
  return body.Ok();
}

bool FileProperties::operator==(const FileProperties& o) const {
  return IsEqualGuid(fileId, o.fileId) && fileSize == o.fileSize && creationDate == o.creationDate &&
         dataPacketsCount == o.dataPacketsCount && playDuration == o.playDuration &&
         sendDuration == o.sendDuration && prerollMs == o.prerollMs && flags == o.flags &&
         minPacketSize == o.minPacketSize && maxPacketSize == o.maxPacketSize &&
         maxBitrate == o.maxBitrate;
}

}  // namespace asf
