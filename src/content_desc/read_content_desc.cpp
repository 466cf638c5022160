// AsfGetAttributeFromFile: the content description of an existing file, read
// through the runtime's metadata editor into the caller's block.
#include "content_desc/content_desc.h"

#include "platform/ansi_text.h"
#include "asf_api/operations.h"
#include "platform/com_ptr.h"
#include "platform/file_name.h"
#include "platform/hresult_flow.h"
#include "platform/runtime_seam.h"
#include "platform/win_calls.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kTextChars = ASFSAVE_TEXT_FIELD;
constexpr DWORD kBlockSize = sizeof(AsfContentDesc);
static_assert(kBlockSize == 1304, "AsfContentDesc is 1304 bytes");

// Opens the file and reads the five attributes into `block`; the editor is
// closed before it is released, also when Open failed.
HRESULT ReadDescription(const char* fileName, AsfContentDesc& block) {
  wm::ComPtr<IWMMetadataEditor> editor;
  RETURN_IF_FAILED(wm::Obtained(WMCreateEditor(editor.put()), editor));
  // From here every path closes the editor: the steps run while they succeed.
  HRESULT hr = S_OK;
  WCHAR wideName[kTextChars];
  if (wm::FileNameToWide(fileName, wideName, kTextChars) == 0) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) hr = editor->Open(wideName);
  if (SUCCEEDED(hr)) {
    wm::ComPtr<IWMHeaderInfo> info;
    hr = editor.queryTo(info);
    if (SUCCEEDED(hr)) {
      // A missing or oversized attribute leaves its field empty.
      ReadAttribute(info.get(), WM_TEXT("Title"), block.title);
      ReadAttribute(info.get(), WM_TEXT("Author"), block.author);
      ReadAttribute(info.get(), WM_TEXT("Copyright"), block.copyright);
      ReadAttribute(info.get(), WM_TEXT("Description"), block.description);
      ReadAttribute(info.get(), WM_TEXT("Rating"), block.rating);
    }
  }
  editor->Close();
  return hr;
}

}  // namespace

int ReadAttribute(IWMHeaderInfo* info, const WCHAR* name, char* field) noexcept {
  if (!info || !name || !field) return 0;
  WORD stream = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  WCHAR value[kTextChars] = {};
  WORD length = sizeof value;
  if (FAILED(info->GetAttributeByName(&stream, name, &type, reinterpret_cast<BYTE*>(value),
                                      &length)) ||
      length == 0)
    return 0;
  // The value is taken as text whatever type is reported, up to its
  // terminator and never past the buffer the runtime was given.
  int chars = std::min<int>(length / 2, kTextChars);
  int textLength = 0;
  while (textLength < chars && value[textLength]) ++textLength;
  char text[ASFSAVE_TEXT_FIELD] = {};
  // Text whose ANSI form does not fit is cut at a character boundary.
  if (wm::WideToAnsiField(value, textLength, text, sizeof text) < 0) return 0;
  lstrcpyA(field, text);
  return 1;
}

int ReadContentDescFromFile(const char* fileName, AsfContentDesc* desc) {
  if (!fileName || fileName[0] == '\0' || !desc) return 0;
  AsfContentDesc block;
  std::memset(&block, 0, sizeof block);
  block.size = kBlockSize;
  if (FAILED(ReadDescription(fileName, block))) return 0;
  // The caller receives as many bytes as its block declares, at most the
  // whole record, and keeps its own size value.
  const DWORD callerSize = desc->size;
  std::memcpy(desc, &block, std::min(callerSize, kBlockSize));
  desc->size = callerSize;
  return 1;
}
