// The media type of one writer input (IWMInputMediaProps). The writer hands
// out a copy per GetInputProps; SetMediaType on it checks that the writer
// can convert the type, and SetInputProps takes it over.
#pragma once

#include "platform/com_object.h"
#include "platform/media_type.h"

#include <string>

namespace rt {

// S_OK when the writer converts `type` for an input of `majorType`;
// NS_E_INVALID_INPUT_FORMAT otherwise.
HRESULT CheckInputType(const GUID& majorType, const WM_MEDIA_TYPE& type);

class InputProps final : public wm::ComObject<InputProps, IWMInputMediaProps> {
 public:
  HRESULT WMAPI GetType(GUID* majorType) override;
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE* type) override;
  HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) override;
  HRESULT WMAPI GetGroupName(WCHAR* name, WORD* length) override;

 private:
  friend class wm::ComObject<InputProps, IWMInputMediaProps>;
  InputProps(const GUID& majorType, std::u16string connectionName, wm::MediaType type)
      : majorType_(majorType), connectionName_(std::move(connectionName)), type_(std::move(type)) {}

  const GUID majorType_;
  const std::u16string connectionName_;
  wm::MediaType type_;  // used by the thread that holds the object
};

// Copies a name into a WCHAR buffer as the name getters do: a null buffer
// asks for the length (characters, terminator included).
HRESULT AnswerName(const std::u16string& text, WCHAR* name, WORD* length);

}  // namespace rt
