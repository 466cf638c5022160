// The size-query protocol of the runtime's getters: a null buffer asks for
// the size needed; a buffer too small gets the size needed and nothing
// written; otherwise the value is copied. Also the wide text conversions of
// the catalogue (WCHAR is 16 bits on every target; u16string holds it).
#pragma once

#include "runtime/guarded.h"
#include "platform/wm_types.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace rt {

// Text handed in by a caller, up to its terminator. Callers of these
// interfaces pass NUL-terminated strings; `maxLength` bounds the scan so an
// unterminated string cannot run on for ever (false when it has no
// terminator within maxLength characters).
inline bool ReadWide(const WCHAR* text, size_t maxLength, std::u16string& out) {
  size_t n = 0;
  while (n <= maxLength && text[n] != 0) ++n;
  if (n > maxLength) return false;
  out.assign(reinterpret_cast<const char16_t*>(text), n);
  return true;
}

// Copies `text` and its terminator into name[*length] (wide characters).
// Len is WORD or DWORD, the width of the interface's length argument.
template <class Len>
HRESULT CopyWideOut(const std::u16string& text, WCHAR* name, Len* length) noexcept {
  if (!length) return E_POINTER;
  const size_t needed = text.size() + 1;
  if (needed > (std::numeric_limits<Len>::max)()) return E_UNEXPECTED;
  if (!name) {
    *length = static_cast<Len>(needed);
    return S_OK;
  }
  if (*length < needed) {
    *length = static_cast<Len>(needed);
    return ASF_E_BUFFERTOOSMALL;
  }
  std::memcpy(name, text.data(), text.size() * sizeof(WCHAR));
  name[text.size()] = 0;
  *length = static_cast<Len>(needed);
  return S_OK;
}

// Copies `bytes` into value[*size] under the same protocol. Len is WORD or
// DWORD as for CopyWideOut; the caller has checked that the size fits it.
template <class Len>
HRESULT CopyBytesOut(const std::vector<uint8_t>& bytes, BYTE* value, Len* size) noexcept {
  if (!size) return E_POINTER;
  const Len needed = static_cast<Len>(bytes.size());
  if (!value) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) {
    *size = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  if (needed) std::memcpy(value, bytes.data(), needed);
  *size = needed;
  return S_OK;
}

}  // namespace rt
