#include "runtime/asf/object_writer.h"

namespace asf {

ObjectWriter::ObjectWriter(ByteWriter& out, const GUID& id, ObjectWriter* parent,
                           uint64_t expectedSize)
    : out_(out), parent_(parent), start_(out.Position()), expectedSize_(expectedSize) {
  out_.Guid(id);
  out_.U64(0);  // patched in Close()
}

bool ObjectWriter::Close() {
  if (closed_) return ok_;
  closed_ = true;
  const uint64_t size = out_.Position() - start_;
  if (expectedSize_ != 0 && size != expectedSize_) ok_ = false;
  if (!ok_) out_.MarkFailed();
  out_.PatchU64(start_ + 16, size);
  if (parent_) ++parent_->children_;
  return ok_;
}

}  // namespace asf
