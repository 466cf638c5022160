#include "runtime/writer/input_props.h"

#include "platform/hresult_flow.h"

#include "runtime/codecs/picture_convert.h"
#include "runtime/codecs/sound_convert.h"

#include <new>

namespace rt {

HRESULT CheckInputType(const GUID& majorType, const WM_MEDIA_TYPE& type) {
  if (!IsEqualGuid(type.majortype, majorType)) return NS_E_INVALID_INPUT_FORMAT;
  if (IsEqualGuid(majorType, WMMEDIATYPE_Video)) {
    PictureLayout layout;
    return DescribePicture(type, layout);
  }
  SoundLayout layout;
  return DescribeSound(type, layout);
}

HRESULT AnswerName(const std::u16string& text, WCHAR* name, WORD* length) {
  if (!length) return E_POINTER;
  const size_t needed = text.size() + 1;
  if (needed > 0xFFFF) return E_UNEXPECTED;
  if (!name) {
    *length = static_cast<WORD>(needed);
    return S_OK;
  }
  if (*length < needed) {
    *length = static_cast<WORD>(needed);
    return ASF_E_BUFFERTOOSMALL;
  }
  for (size_t i = 0; i < text.size(); ++i) name[i] = static_cast<WCHAR>(text[i]);
  name[text.size()] = 0;
  *length = static_cast<WORD>(needed);
  return S_OK;
}

HRESULT InputProps::GetType(GUID* majorType) {
  if (!majorType) return E_POINTER;
  *majorType = majorType_;
  return S_OK;
}

HRESULT InputProps::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) {
  return wm::AnswerGetMediaType(type_.Empty() ? nullptr : &type_, type, size);
}

HRESULT InputProps::SetMediaType(WM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (type->cbFormat && !type->pbFormat) return E_POINTER;
  RETURN_IF_FAILED(CheckInputType(majorType_, *type));
  try {
    type_ = wm::MediaType::FromRecord(*type);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT InputProps::GetConnectionName(WCHAR* name, WORD* length) {
  return AnswerName(connectionName_, name, length);
}

HRESULT InputProps::GetGroupName(WCHAR* name, WORD* length) { return AnswerName(u"", name, length); }

}  // namespace rt
