// Obtaining codec information, applying the codec enumeration settings and
// counting a codec's formats under them.
#pragma once

#include "platform/wm_interfaces.h"

HRESULT AcquireCodecInfo(IWMCodecInfo3** codecInfo) noexcept;
HRESULT ApplyCodecEnumSettings(IWMCodecInfo3* codecInfo, GUID majorType, DWORD codecIndex,
                               BOOL vbrEnabled, DWORD passesUsed) noexcept;
DWORD CountCodecFormats(IWMCodecInfo3* codecInfo, GUID majorType, DWORD codecIndex,
                        BOOL vbrEnabled, DWORD passesUsed) noexcept;
