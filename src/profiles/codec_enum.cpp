// Obtaining codec information, applying the enumeration settings (variable
// bit rate, passes) that decide which formats a codec lists, and counting a
// codec's formats under them.
#include "profiles/codec_enum.h"

#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"
#include "platform/runtime_seam.h"

HRESULT AcquireCodecInfo(IWMCodecInfo3** codecInfo) noexcept {
  if (!codecInfo) return E_POINTER;
  // A caller's own object is shared, never replaced: the caller releases it
  // once when done, as it would one created here.
  if (*codecInfo) {
    (*codecInfo)->AddRef();
    return S_OK;
  }
  wm::ComPtr<IWMProfileManager> manager;
  RETURN_IF_FAILED(wm::Obtained(WMCreateProfileManager(manager.put()), manager));
  return manager.queryTo(codecInfo);
}

HRESULT ApplyCodecEnumSettings(IWMCodecInfo3* codecInfo, GUID majorType, DWORD codecIndex,
                               BOOL vbrEnabled, DWORD passesUsed) noexcept {
  if (!codecInfo) return E_INVALIDARG;
  HRESULT hr = codecInfo->SetCodecEnumerationSetting(
      majorType, codecIndex, WM_TEXT("_VBRENABLED"), WMT_TYPE_BOOL,
      reinterpret_cast<const BYTE*>(&vbrEnabled), sizeof vbrEnabled);
  if (FAILED(hr)) {
    // A codec without the setting lists constant bit rate formats anyway.
    return !vbrEnabled && hr == NS_E_UNSUPPORTED_PROPERTY ? S_OK : hr;
  }
  // The pass count only matters for variable bit rate; it is left alone
  // otherwise.
  if (!vbrEnabled) return hr;
  return codecInfo->SetCodecEnumerationSetting(majorType, codecIndex, WM_TEXT("_PASSESUSED"),
                                               WMT_TYPE_DWORD,
                                               reinterpret_cast<const BYTE*>(&passesUsed),
                                               sizeof passesUsed);
}

DWORD CountCodecFormats(IWMCodecInfo3* codecInfo, GUID majorType, DWORD codecIndex,
                        BOOL vbrEnabled, DWORD passesUsed) noexcept {
  if (FAILED(ApplyCodecEnumSettings(codecInfo, majorType, codecIndex, vbrEnabled, passesUsed)))
    return 0;
  DWORD count = 0;
  if (FAILED(codecInfo->GetCodecFormatCount(majorType, codecIndex, &count))) return 0;
  return count;
}
