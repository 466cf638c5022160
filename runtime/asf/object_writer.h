// One ASF object being written: its GUID and a 64-bit size placeholder go out
// when it opens, the size is back-patched when it closes. An object that
// declares its size up front is checked against what was really written, in
// every build; a mismatch fails the ByteWriter so the bytes never reach a
// file. A parent counts the children closed inside it (the Header Object
// stores that count, and readers trust it).
#pragma once

#include "runtime/asf/asf_layout.h"
#include "runtime/asf/byte_writer.h"

#include <cstdint>

namespace asf {

class ObjectWriter {
 public:
  // expectedSize 0: the object is as long as what is written into it.
  ObjectWriter(ByteWriter& out, const GUID& id, ObjectWriter* parent = nullptr,
               uint64_t expectedSize = 0);
  ~ObjectWriter() { Close(); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ByteWriter& Out() { return out_; }
  // Closes the object now (the destructor does it otherwise); returns false
  // when the object's size disagrees with what it declared.
  bool Close();
  uint32_t ChildCount() const { return children_; }
  size_t Start() const { return start_; }

 private:
  ByteWriter& out_;
  ObjectWriter* parent_;
  size_t start_;
  uint64_t expectedSize_;
  uint32_t children_ = 0;
  bool closed_ = false;
  bool ok_ = true;
};

}  // namespace asf
