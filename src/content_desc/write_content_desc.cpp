// Header attributes of the file a save writes: one attribute, the five
// content description strings, the pixel aspect ratio. All of them go in
// after the writer is opened and before it begins writing, at stream 0.
#include "content_desc/content_desc.h"

#include "asf_api/library_state.h"
#include "platform/com_ptr.h"
#include "platform/win_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kWideChars = 512;
constexpr size_t kBlockSize = sizeof(AsfContentDesc);
static_assert(kBlockSize == 1304, "AsfContentDesc is 1304 bytes");

// One text field of the host's block as a terminated string. A field that
// fills all 260 bytes without a terminator ends at the field's end.
struct FieldText {
  explicit FieldText(const char (&field)[ASFSAVE_TEXT_FIELD]) {
    std::memcpy(text, field, sizeof field);
    text[ASFSAVE_TEXT_FIELD] = '\0';
  }
  char text[ASFSAVE_TEXT_FIELD + 1];
};

}  // namespace

HRESULT SetHeaderAttribute(IWMWriter* writer, const AsfAttrValue* attr) noexcept {
  if (!attr || !attr->name || !attr->value) return E_FAIL;
  WCHAR wide[kWideChars];
  const BYTE* bytes = nullptr;
  DWORD length = 0;
  if (attr->type == WMT_TYPE_STRING) {
    const int converted =
        MultiByteToWideChar(CP_ACP, 0, static_cast<const char*>(attr->value), -1, wide, kWideChars);
    RETURN_IF_FAILED_RECORD(wm::Require(converted != 0, E_INVALIDARG), FailCode::kAttributeText);
    // The count includes the terminator, which goes into the file too.
    bytes = reinterpret_cast<const BYTE*>(wide);
    length = static_cast<DWORD>(converted) * sizeof(WCHAR);
  } else if (attr->type == WMT_TYPE_DWORD) {
    bytes = static_cast<const BYTE*>(attr->value);
    length = sizeof(DWORD);
  } else {
    return E_INVALIDARG;
  }

  if (!writer) return E_POINTER;
  wm::ComPtr<IWMHeaderInfo> info;
  RETURN_IF_FAILED(
      wm::Obtained(writer->QueryInterface(wm::IID_IWMHeaderInfo, info.putVoid()), info));
  RETURN_IF_FAILED_RECORD(
      info->SetAttribute(0, attr->name, attr->type, bytes, static_cast<WORD>(length)),
      FailCode::kAttribute);
  return S_OK;
}

HRESULT SetContentDescAttributes(IWMWriter* writer, const AsfContentDesc* desc) noexcept {
  if (!desc) return E_FAIL;
  // Bytes beyond the host's size count as zero; a size beyond the record is
  // cut to it, so the host's block is never read past 1304 bytes.
  AsfContentDesc block;
  std::memset(&block, 0, sizeof block);
  std::memcpy(&block, desc, std::min<size_t>(desc->size, kBlockSize));

  struct Entry {
    const WCHAR* name;
    const char (&field)[ASFSAVE_TEXT_FIELD];
  };
  const Entry entries[] = {
      {WM_TEXT("Title"), block.title},
      {WM_TEXT("Author"), block.author},
      {WM_TEXT("Copyright"), block.copyright},
      {WM_TEXT("Description"), block.description},
      {WM_TEXT("Rating"), block.rating},
  };
  bool allWritten = true;
  // Every attribute is attempted whatever the earlier ones gave.
  for (const Entry& e : entries) {
    FieldText text(e.field);
    AsfAttrValue attr{e.name, WMT_TYPE_STRING, text.text};
    if (FAILED(SetHeaderAttribute(writer, &attr))) allWritten = false;
  }
  return allWritten ? S_OK : E_FAIL;
}

HRESULT SetAspectRatioAttributes(IWMWriter* writer, IWMProfile* profile, const WM_MEDIA_TYPE* type,
                                 const int* ratio) noexcept {
  if (!profile || !type || !ratio) return E_FAIL;
  // Without a format block that holds the source rectangle there is nothing
  // to compute from: no attribute is written, and the save goes on.
  if (!type->pbFormat || type->cbFormat < sizeof(RECT)) return S_OK;
  RECT source;
  std::memcpy(&source, type->pbFormat + offsetof(VIDEOINFOHEADER, rcSource), sizeof source);
  // (display x * picture height) : (display y * picture width), as 32-bit
  // products; worked out in 64 bits so that an overflow wraps instead of
  // being undefined.
  DWORD x = static_cast<DWORD>(static_cast<int64_t>(ratio[0]) * source.bottom);
  DWORD y = static_cast<DWORD>(static_cast<int64_t>(ratio[1]) * source.right);
  AsfAttrValue attrX{WM_TEXT("AspectRatioX"), WMT_TYPE_DWORD, &x};
  AsfAttrValue attrY{WM_TEXT("AspectRatioY"), WMT_TYPE_DWORD, &y};
  SetHeaderAttribute(writer, &attrX);
  SetHeaderAttribute(writer, &attrY);
  return S_OK;
}
