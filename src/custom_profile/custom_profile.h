// Building the streams of a custom profile.
#pragma once

#include "asfsave.h"
#include "wm_interfaces.h"

#include <memory>

// A WM_MEDIA_TYPE and its format block in one allocation, pbFormat pointing
// just behind the record; freed with one deallocation.
struct MediaTypeDeleter {
  void operator()(WM_MEDIA_TYPE* type) const noexcept;
};
using MediaTypeBuffer = std::unique_ptr<WM_MEDIA_TYPE, MediaTypeDeleter>;
// Allocates size bytes for a media type buffer, or null.
WM_MEDIA_TYPE* AllocateMediaType(DWORD size) noexcept;
void FreeMediaType(WM_MEDIA_TYPE* type) noexcept;
// Reads a stream configuration's media type into a new media type buffer:
// the size asked for, then filled. The answer is checked so that its cbFormat
// bytes at pbFormat lie inside the buffer; a broken answer is E_UNEXPECTED.
HRESULT ReadMediaType(IWMStreamConfig* config, MediaTypeBuffer& type) noexcept;
// The format block of `type` when it has this format type and at least
// minSize bytes; null otherwise.
const BYTE* FormatBlockOf(const WM_MEDIA_TYPE& type, const GUID& formatType,
                          DWORD minSize) noexcept;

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
