#include "profiles/stream_media_type.h"

const BYTE* StreamMediaType::FormatBlock(const GUID& formatType, DWORD minSize) const noexcept {
  if (!type_) return nullptr;
  const BYTE* block = FormatBlockOf(*type_, formatType, minSize);
  if (!block || !FormatBytesInside(*type_, size_, minSize)) return nullptr;
  return block;
}
