#include "runtime/asf/objects/data_object.h"

#include "platform/wm_types.h"

namespace asf {

void DataObjectHeader::Render(ByteWriter& out) const {
  const size_t start = out.Position();
  out.Guid(kDataObject);
  out.U64(size);
  out.Guid(fileId);
  out.U64(declaredPackets);
  out.U16(kDataObjectReserved);
  if (out.Position() - start != Size()) out.MarkFailed();
}

bool DataObjectHeader::Parse(ByteReader& in) {
  GUID id;
  uint16_t reserved = 0;
  in.Guid(id);
  in.U64(size);
  in.Guid(fileId);
  in.U64(declaredPackets);
  in.U16(reserved);
  return in.Ok() && IsEqualGuid(id, kDataObject) && size >= kDataObjectHeaderSize;
}

}  // namespace asf
