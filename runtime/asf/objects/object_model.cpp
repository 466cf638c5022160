#include "asf/objects/object_model.h"

namespace asf {

std::u16string DecodeUtf16(std::span<const uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(LoadU16(&bytes[i])));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

}  // namespace asf
