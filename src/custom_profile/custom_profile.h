// Building the profile of a custom save and its streams from the host's
// stream descriptions.
#pragma once

#include "asfsave.h"
#include "platform/media_type_buffer.h"
#include "platform/wm_interfaces.h"

#include <memory>

// The profile of a custom save: an audio stream that matches `audio` and,
// when `video` is given, a video stream as it describes (custom_profile.cpp).
HRESULT BuildCustomProfile(const AsfAudioDesc& audio, const AsfVideoDesc* video,
                           IWMProfile** profile) noexcept;

// Copies the first host.size bytes of a host's stream description over
// `copy`, at most the whole record, then restores the copy's own size (40 /
// 36) (custom_params.cpp).
void CopyVideoDesc(AsfVideoDesc& copy, const AsfVideoDesc& host) noexcept;
void CopyAudioDesc(AsfAudioDesc& copy, const AsfAudioDesc& host) noexcept;

// Reads a stream configuration's media type into a new media type buffer.
// The answer is checked so that its cbFormat bytes at pbFormat lie inside the
// buffer; a broken answer is E_UNEXPECTED.
HRESULT ReadMediaType(IWMStreamConfig* config, MediaTypeBuffer& type) noexcept;

HRESULT FindCodecByName(IWMCodecInfo3* codecInfo, bool audio, const WCHAR* name, bool substring,
                        DWORD* codecIndex) noexcept;
HRESULT FindAudioFormat(IWMCodecInfo3* codecInfo, const AsfAudioDesc* desc, DWORD* codecIndex,
                        DWORD* formatIndex) noexcept;
HRESULT BuildAudioStream(IWMStreamConfig** config, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                         DWORD bufferWindowMs, DWORD codecIndex, DWORD formatIndex,
                         BOOL vbrEnabled, DWORD passesUsed, LCID lcid) noexcept;
HRESULT FetchCodecFormat(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo,
                         IWMStreamConfig** formatConfig, GUID majorType, DWORD codecIndex,
                         DWORD formatIndex, BOOL vbrEnabled, DWORD passesUsed) noexcept;
HRESULT SetStreamLanguage(IWMStreamConfig* config, LCID lcid) noexcept;
HRESULT BuildVideoStream(IWMStreamConfig** config, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                         DWORD codecIndex, DWORD bitRate, DWORD bufferWindowMs, DWORD width,
                         DWORD height, DWORD framesPerSecond, DWORD quality,
                         DWORD keyFrameSpacingSeconds, BOOL vbrEnabled, LCID lcid) noexcept;
HRESULT MakeVideoMediaType(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, DWORD codecIndex,
                           DWORD framesPerSecond, DWORD width, DWORD height, DWORD bitRate,
                           BOOL vbrEnabled, DWORD passesUsed) noexcept;
HRESULT CopyMediaType(WM_MEDIA_TYPE** copy, const WM_MEDIA_TYPE* source) noexcept;
