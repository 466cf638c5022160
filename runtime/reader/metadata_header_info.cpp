// The metadata editor's IWMHeaderInfo2: attributes by name or by position,
// and the file's codecs, with the length protocol of the runtime (ask with a
// null buffer, a buffer too small fails and tells the length needed).
#include "runtime/reader/metadata_editor.h"

#include "runtime/catalog/size_query.h"

#include <cstring>

namespace rt {
namespace {

bool NameEquals(const std::u16string& stored, const WCHAR* name) {
  size_t i = 0;
  for (; i < stored.size(); ++i)
    if (static_cast<char16_t>(name[i]) != stored[i] || name[i] == 0) return false;
  return name[i] == 0;
}

// A length the WORD of this interface cannot state: such a value (a large
// picture) cannot be read through it.
bool FitsWord(size_t length) { return length <= 0xFFFF; }

}  // namespace

const asf::Attribute* MetadataEditor::Find(WORD stream, const WCHAR* name) const {
  // The list is in lookup order: Content Description slots with text, then
  // the Extended Content Description, Metadata, Metadata Library, and the
  // properties of the file.
  for (const asf::Attribute& a : file_.attributes)
    if (a.stream == stream && NameEquals(a.name, name)) return &a;
  return nullptr;
}

HRESULT MetadataEditor::GetAttributeCount(WORD stream, WORD* count) {
  if (!count) return E_INVALIDARG;
  *count = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  size_t n = 0;
  for (const asf::Attribute& a : file_.attributes)
    if (a.stream == stream) ++n;
  *count = static_cast<WORD>(n > 0xFFFF ? 0xFFFF : n);
  return S_OK;
}

HRESULT MetadataEditor::GetAttributeByName(WORD* stream, const WCHAR* name,
                                           WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) {
  if (!stream || !name || !type || !length) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  const asf::Attribute* a = Find(*stream, name);
  if (!a) return ASF_E_NOTFOUND;
  if (!FitsWord(a->value.size())) return NS_E_INVALID_REQUEST;
  *type = a->type;
  return CopyBytesOut(a->value, value, length);
}

HRESULT MetadataEditor::GetAttributeByIndex(WORD index, WORD* stream, WCHAR* name,
                                            WORD* nameLength, WMT_ATTR_DATATYPE* type,
                                            BYTE* value, WORD* length) {
  if (!stream || !nameLength || !type || !length) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  const asf::Attribute* found = nullptr;
  WORD position = 0;
  for (const asf::Attribute& a : file_.attributes) {
    if (a.stream != *stream) continue;
    if (position++ == index) {
      found = &a;
      break;
    }
  }
  if (!found) return E_INVALIDARG;
  const size_t nameChars = found->name.size() + 1;
  if (!FitsWord(nameChars) || !FitsWord(found->value.size())) return NS_E_INVALID_REQUEST;
  const WORD nameNeeded = static_cast<WORD>(nameChars);
  const WORD valueNeeded = static_cast<WORD>(found->value.size());
  const bool nameFits = !name || *nameLength >= nameNeeded;
  const bool valueFits = !value || *length >= valueNeeded;
  *nameLength = nameNeeded;
  *length = valueNeeded;
  *type = found->type;
  if (!nameFits || !valueFits) return ASF_E_BUFFERTOOSMALL;
  if (name) {
    for (size_t i = 0; i < found->name.size(); ++i) name[i] = static_cast<WCHAR>(found->name[i]);
    name[found->name.size()] = 0;
  }
  if (value && valueNeeded) std::memcpy(value, found->value.data(), valueNeeded);
  return S_OK;
}

HRESULT MetadataEditor::GetCodecInfoCount(DWORD* count) {
  if (!count) return E_INVALIDARG;
  *count = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  *count = static_cast<DWORD>(file_.codecs.size());
  return S_OK;
}

HRESULT MetadataEditor::GetCodecInfo(DWORD index, WORD* nameLength, WCHAR* name,
                                     WORD* descriptionLength, WCHAR* description,
                                     WMT_CODEC_INFO_TYPE* type, WORD* infoLength, BYTE* info) {
  if (!nameLength || !descriptionLength || !type || !infoLength) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  if (index >= file_.codecs.size()) return E_INVALIDARG;
  const asf::CodecEntry& c = file_.codecs[index];
  // A stored text that fills its whole WORD length without a terminator
  // cannot be handed out with one.
  if (!FitsWord(c.name.size() + 1) || !FitsWord(c.description.size() + 1)) return NS_E_INVALID_REQUEST;
  const WORD nameNeeded = static_cast<WORD>(c.name.size() + 1);
  const WORD descriptionNeeded = static_cast<WORD>(c.description.size() + 1);
  const WORD infoNeeded = static_cast<WORD>(c.information.size());
  const bool fits = (!name || *nameLength >= nameNeeded) &&
                    (!description || *descriptionLength >= descriptionNeeded) &&
                    (!info || *infoLength >= infoNeeded);
  *nameLength = nameNeeded;
  *descriptionLength = descriptionNeeded;
  *infoLength = infoNeeded;
  *type = c.type == asf::kCodecTypeAudio   ? WMT_CODECINFO_AUDIO
          : c.type == asf::kCodecTypeVideo ? WMT_CODECINFO_VIDEO
                                           : WMT_CODECINFO_UNKNOWN;
  if (!fits) return ASF_E_BUFFERTOOSMALL;
  auto copyText = [](const std::u16string& text, WCHAR* to) {
    for (size_t i = 0; i < text.size(); ++i) to[i] = static_cast<WCHAR>(text[i]);
    to[text.size()] = 0;
  };
  if (name) copyText(c.name, name);
  if (description) copyText(c.description, description);
  if (info && infoNeeded) std::memcpy(info, c.information.data(), infoNeeded);
  return S_OK;
}

}  // namespace rt
