// The profile manager of the built-in runtime: system profiles of version
// 7.0 (the one table of system_profiles.cpp), empty profiles, and the codec
// information (IWMCodecInfo3) answered by the same object.
//
// Versions: the system profile version starts at 8.0, as published; 4.0,
// 7.0, 8.0 and 9.0 can be set, anything else is E_INVALIDARG. Only 7.0 has
// system profiles here; the other versions list none.
//
// Codec enumeration settings are held per major type and codec index on this
// object. Every format listed is constant bit rate and one pass:
// "_VBRENABLED" TRUE, or "_PASSESUSED" above 1, is accepted and leaves that
// codec with no formats until the setting is put back.
#pragma once

#include "platform/com_object.h"

#include <mutex>
#include <vector>

namespace rt {

class ProfileManager final : public wm::ComObject<ProfileManager, IWMProfileManager2, IWMCodecInfo3> {
 public:
  ProfileManager();

  // IWMProfileManager / IWMProfileManager2 (profile_manager.cpp)
  HRESULT WMAPI CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override;
  HRESULT WMAPI GetSystemProfileCount(DWORD* count) override;
  HRESULT WMAPI LoadSystemProfile(DWORD index, IWMProfile** profile) override;
  HRESULT WMAPI GetSystemProfileVersion(WMT_VERSION* version) override;
  HRESULT WMAPI SetSystemProfileVersion(WMT_VERSION version) override;

  // IWMCodecInfo / 2 / 3 (codec_info.cpp)
  HRESULT WMAPI GetCodecInfoCount(REFGUID type, DWORD* count) override;
  HRESULT WMAPI GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override;
  HRESULT WMAPI GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override;
  HRESULT WMAPI GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override;
  HRESULT WMAPI SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                           WMT_ATTR_DATATYPE dataType, const BYTE* value,
                                           DWORD size) override;
  HRESULT WMAPI GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                           WMT_ATTR_DATATYPE* dataType, BYTE* value,
                                           DWORD* size) override;

 private:
  struct EnumSettings {
    BOOL vbrEnabled = FALSE;
    DWORD passesUsed = 1;
  };
  // The settings slot of a codec, or null for an unknown type or index.
  EnumSettings* SettingsOf(const GUID& type, DWORD codec);
  DWORD ListedFormatCount(const GUID& type, DWORD codec);

  std::mutex mutex_;  // guards everything below
  WMT_VERSION systemVersion_ = WMT_VER_8_0;
  std::vector<EnumSettings> audioSettings_;
  std::vector<EnumSettings> videoSettings_;
};

}  // namespace rt
