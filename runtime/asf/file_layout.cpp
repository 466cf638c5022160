// The top-level objects of a file: the header, the Data Object right behind
// it, and whatever whole objects follow the data.
#include "runtime/asf/asf_parser.h"

#include "runtime/guarded.h"
#include "platform/hresult_flow.h"

#include "runtime/asf/byte_reader.h"

namespace asf {
namespace {
// Files carry a few objects after the data (indexes, a metadata block);
// thousands are no media file's and would only cost memory.
constexpr size_t kMaxTrailingObjects = 4096;
}  // namespace

HRESULT ReadLayout(Source& source, uint64_t headerSize, FileLayout& out) noexcept {
  out = FileLayout{};
  return rt::Guarded([&] {
    const uint64_t fileSize = source.Size();
    if (headerSize < kHeaderObjectFixedSize || headerSize > fileSize) return ASF_E_INVALIDHEADER;
    out.fileSize = fileSize;
    out.headerSize = headerSize;

    uint8_t dataHeader[kDataObjectHeaderSize];
    if (fileSize - headerSize < sizeof dataHeader) return WM_E_INVALID_DATA;
    RETURN_IF_FAILED(source.ReadAt(headerSize, dataHeader, sizeof dataHeader));
    RETURN_IF_FAILED(ParseDataObjectHeader(dataHeader, headerSize, out.data));
    // A Data Object that runs past the end of the file was cut short.
    if (out.data.size > fileSize - headerSize) return WM_E_INVALID_DATA;

    // Each step moves on by at least one object header, so the walk ends.
    uint64_t at = headerSize + out.data.size;
    out.trailingEnd = at;
    while (fileSize - at >= kObjectHeaderSize) {
      uint8_t prefix[kObjectHeaderSize];
      RETURN_IF_FAILED(source.ReadAt(at, prefix, sizeof prefix));
      TopLevelObject object;
      object.id = LoadGuid(prefix);
      object.size = LoadU64(prefix + 16);
      object.offset = at;
      if (object.size < kObjectHeaderSize || object.size > fileSize - at) break;
      if (out.trailing.size() == kMaxTrailingObjects) return WM_E_INVALID_DATA;
      out.trailing.push_back(object);
      at += object.size;
      out.trailingEnd = at;
    }
    return S_OK;
  });
}

}  // namespace asf
