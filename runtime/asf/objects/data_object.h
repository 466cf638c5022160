// The Data Object's own fields, before its packets. Its size covers the
// packets too, so it is written with its size given, not back-patched.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/byte_reader.h"
#include "runtime/asf/byte_writer.h"
#include "runtime/asf/asf_layout.h"

namespace asf {

struct DataObjectHeader {
  uint64_t size = 0;              // of the whole Data Object, as declared
  GUID fileId{};
  uint64_t declaredPackets = 0;   // Total Data Packets

  static const GUID& Id() { return kDataObject; }
  // What this header takes; the packets follow it.
  uint64_t Size() const { return kDataObjectHeaderSize; }
  void Render(ByteWriter& out) const;
  // From the object's first byte (its GUID); false when the bytes are not a
  // Data Object header.
  bool Parse(ByteReader& in);
};

}  // namespace asf
