// The profile manager's codec information: the codecs of each major type,
// their names, the formats they list under the enumeration settings, and a
// new stream configuration for each format asked for.
#include "runtime/codecs/codecs.h"
#include "runtime/catalog/profile_manager.h"
#include "runtime/catalog/size_query.h"
#include "runtime/catalog/stream_config.h"

#include <cstring>

namespace rt {
namespace {

constexpr char16_t kVbrEnabled[] = u"_VBRENABLED";
constexpr char16_t kPassesUsed[] = u"_PASSESUSED";
constexpr size_t kMaxSettingNameLength = 256;

StreamSettings SettingsOfFormat(const CodecFormat& format) {
  StreamSettings stream;
  stream.streamType = format.type.majorType;
  stream.bitrate = format.bitrate;
  stream.bufferWindowMs = format.bufferWindowMs;
  stream.hasMediaType = true;
  stream.mediaType = format.type;
  return stream;
}

}  // namespace

ProfileManager::EnumSettings* ProfileManager::SettingsOf(const GUID& type, DWORD codec) {
  std::vector<EnumSettings>* list = IsEqualGuid(type, WMMEDIATYPE_Audio)   ? &audioSettings_
                                    : IsEqualGuid(type, WMMEDIATYPE_Video) ? &videoSettings_
                                                                           : nullptr;
  if (!list || codec >= list->size()) return nullptr;
  return &(*list)[codec];
}

// Callers hold mutex_ and have checked the codec index.
DWORD ProfileManager::ListedFormatCount(const GUID& type, DWORD codec) {
  const EnumSettings& settings = *SettingsOf(type, codec);
  const CodecDesc& desc = CodecsOf(type)[codec];
  // Every format is constant bit rate and made in one pass; a codec asked
  // for anything else has nothing to offer.
  if ((settings.vbrEnabled && !desc.supportsVbr) || settings.passesUsed > 1) return 0;
  return static_cast<DWORD>(desc.formats.size());
}

HRESULT ProfileManager::GetCodecInfoCount(REFGUID type, DWORD* count) {
  if (!count) return E_POINTER;
  if (!IsEqualGuid(type, WMMEDIATYPE_Audio) && !IsEqualGuid(type, WMMEDIATYPE_Video)) return E_INVALIDARG;
  return Guarded([&] {
    *count = static_cast<DWORD>(CodecsOf(type).size());
    return S_OK;
  });
}

HRESULT ProfileManager::GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) {
  if (!count) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!SettingsOf(type, codec)) return E_INVALIDARG;
  *count = ListedFormatCount(type, codec);
  return S_OK;
}

HRESULT ProfileManager::GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) {
  if (!config) return E_POINTER;
  *config = nullptr;
  std::lock_guard lock(mutex_);
  if (!SettingsOf(type, codec) || format >= ListedFormatCount(type, codec)) return E_INVALIDARG;
  return Guarded([&] { return CreateStreamConfig(SettingsOfFormat(CodecsOf(type)[codec].formats[format]), config); });
}

HRESULT ProfileManager::GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) {
  if (!length) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!SettingsOf(type, codec)) return E_INVALIDARG;
  return CopyWideOut(CodecsOf(type)[codec].name, name, length);
}

HRESULT ProfileManager::SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                                   WMT_ATTR_DATATYPE dataType, const BYTE* value,
                                                   DWORD size) {
  if (!name || !value) return E_POINTER;
  return Guarded([&] {
    std::u16string key;
    if (!ReadWide(name, kMaxSettingNameLength, key)) return NS_E_UNSUPPORTED_PROPERTY;
    std::lock_guard lock(mutex_);
    EnumSettings* settings = SettingsOf(type, codec);
    if (!settings) return E_INVALIDARG;
    if (key == kVbrEnabled) {
      if (dataType != WMT_TYPE_BOOL || size != sizeof(BOOL)) return E_INVALIDARG;
      BOOL enabled;
      std::memcpy(&enabled, value, sizeof(enabled));
      settings->vbrEnabled = enabled ? TRUE : FALSE;
      return S_OK;
    }
    if (key == kPassesUsed) {
      if (dataType != WMT_TYPE_DWORD || size != sizeof(DWORD)) return E_INVALIDARG;
      std::memcpy(&settings->passesUsed, value, sizeof(DWORD));
      return S_OK;
    }
    return NS_E_UNSUPPORTED_PROPERTY;
  });
}

HRESULT ProfileManager::GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                                   WMT_ATTR_DATATYPE* dataType, BYTE* value,
                                                   DWORD* size) {
  if (!name || !dataType || !size) return E_POINTER;
  return Guarded([&] {
    std::u16string key;
    if (!ReadWide(name, kMaxSettingNameLength, key)) return NS_E_UNSUPPORTED_PROPERTY;
    std::lock_guard lock(mutex_);
    const EnumSettings* settings = SettingsOf(type, codec);
    if (!settings) return E_INVALIDARG;
    std::vector<uint8_t> bytes(4);
    if (key == kVbrEnabled) {
      *dataType = WMT_TYPE_BOOL;
      std::memcpy(bytes.data(), &settings->vbrEnabled, 4);
    } else if (key == kPassesUsed) {
      *dataType = WMT_TYPE_DWORD;
      std::memcpy(bytes.data(), &settings->passesUsed, 4);
    } else {
      return NS_E_UNSUPPORTED_PROPERTY;
    }
    return CopyBytesOut(bytes, value, size);
  });
}

}  // namespace rt
