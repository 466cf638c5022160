// The header attributes of a save, given to its writer before it begins
// writing: one attribute, the content description, the pixel aspect ratio.
#include "save/asf_saver.h"

#include "content_desc/content_desc.h"

HRESULT AsfSaver::WriteAttribute(const AsfAttrValue* attr) noexcept {
  return SetHeaderAttribute(writer.get(), attr);
}

HRESULT AsfSaver::WriteContentDesc(const AsfContentDesc* desc) noexcept {
  return SetContentDescAttributes(writer.get(), desc);
}

HRESULT AsfSaver::WriteAspectRatio(IWMProfile* profile, const WM_MEDIA_TYPE* videoType,
                                   const int* ratio) noexcept {
  return SetAspectRatioAttributes(writer.get(), profile, videoType, ratio);
}
