#include "runtime/asf/objects/stream_properties.h"

namespace asf {
namespace {
constexpr uint16_t kStreamNumberMask = 0x7F;
constexpr uint16_t kEncryptedFlag = 0x8000;
}  // namespace

void StreamProperties::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  if (typeSpecificData.empty() || streamNumber == 0 || streamNumber > 127) out.MarkFailed();
  if (typeSpecificData.size() > UINT32_MAX || errorCorrectionData.size() > UINT32_MAX) out.MarkFailed();
  out.Guid(streamType);
  out.Guid(errorCorrectionType);
  out.U64(timeOffset);
  out.U32(static_cast<uint32_t>(typeSpecificData.size()));
  out.U32(static_cast<uint32_t>(errorCorrectionData.size()));
  out.U16(static_cast<uint16_t>((streamNumber & kStreamNumberMask) | (encrypted ? kEncryptedFlag : 0)));
  out.U32(0);  // reserved
  out.Bytes(typeSpecificData);
  out.Bytes(errorCorrectionData);
}

bool StreamProperties::Parse(ByteReader& body) {
  uint32_t typeSpecificLength = 0, errorCorrectionLength = 0, reserved = 0;
  uint16_t flags = 0;
  std::span<const uint8_t> typeSpecific, errorCorrection;
  body.Guid(streamType);
  body.Guid(errorCorrectionType);
  body.U64(timeOffset);
  body.U32(typeSpecificLength);
  body.U32(errorCorrectionLength);
  body.U16(flags);
  body.U32(reserved);
  // The two variable parts must lie inside the object.
  body.Bytes(typeSpecificLength, typeSpecific);
  body.Bytes(errorCorrectionLength, errorCorrection);
  if (!body.Ok()) return false;
  streamNumber = flags & kStreamNumberMask;
  encrypted = (flags & kEncryptedFlag) != 0;
  typeSpecificData.assign(typeSpecific.begin(), typeSpecific.end());
  errorCorrectionData.assign(errorCorrection.begin(), errorCorrection.end());
  return true;
}

bool StreamProperties::operator==(const StreamProperties& o) const {
  return SameGuid(streamType, o.streamType) && streamNumber == o.streamNumber &&
         timeOffset == o.timeOffset && typeSpecificData == o.typeSpecificData &&
         SameGuid(errorCorrectionType, o.errorCorrectionType) &&
         errorCorrectionData == o.errorCorrectionData && encrypted == o.encrypted;
}

}  // namespace asf
