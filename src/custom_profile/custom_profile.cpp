// The profile of a custom save: an empty version 9 profile with the audio
// stream (number 1) that matches the host's audio description and, for a
// video file, a constant bit rate video stream (number 2) of the runtime's
// video codec chosen by name.
#include "custom_profile/custom_profile.h"

#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"
#include "platform/runtime_seam.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr DWORD kAudioBufferWindowMs = 1578;
constexpr DWORD kVideoBufferWindowMs = 3000;
constexpr LCID kStreamLanguage = 0x409;
constexpr DWORD kVideoQuality = 100;
constexpr DWORD kKeyFrameSpacingSeconds = 0;
constexpr WORD kAudioStreamNumber = 1;
constexpr WORD kVideoStreamNumber = 2;
// A codec name longer than this is a broken answer, not a name.
constexpr DWORD kMaxCodecNameLength = 0x10000;
// The frame time is 10,000,000 units divided by the integer frame rate.
constexpr double kMaxFramesPerSecond = 10000000.0;

WCHAR FoldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

// The codec names are plain ASCII, so only ASCII letters fold.
bool EqualIgnoringCase(const WCHAR* a, const WCHAR* b) {
  for (; *a && *b; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  return *a == *b;
}

bool Contains(const WCHAR* text, const WCHAR* part) {
  if (!*part) return true;
  for (; *text; ++text) {
    const WCHAR* t = text;
    const WCHAR* p = part;
    while (*t && *p && *t == *p) ++t, ++p;
    if (!*p) return true;
  }
  return false;
}

// Fetches the name of codec `codec` into `name`, terminated.
HRESULT ReadCodecName(IWMCodecInfo3* codecInfo, const GUID& type, DWORD codec,
                      std::unique_ptr<WCHAR[]>& name) {
  DWORD length = 0;
  RETURN_IF_FAILED(codecInfo->GetCodecName(type, codec, nullptr, &length));
  if (length > kMaxCodecNameLength) return E_OUTOFMEMORY;
  const DWORD capacity = length + 1;
  name.reset(new (std::nothrow) WCHAR[capacity]());
  if (!name) return E_OUTOFMEMORY;
  DWORD filled = capacity;
  RETURN_IF_FAILED(codecInfo->GetCodecName(type, codec, name.get(), &filled));
  // The terminator goes where the runtime says the name ends, never past the buffer.
  name[filled < capacity ? filled : capacity - 1] = 0;
  return S_OK;
}

// The integer frame rate: 29.97 gives 30, 23.976 gives 24, 7.5 gives 7. Below
// 1 (a rate below 0.9), not a number, or too high for a frame time there is
// none, and the build fails instead of dividing by it.
// The sum is truncated as a double. Kept in x87 registers at the extended
// precision many hosts leave set, 29.9 + 0.1 stays just below 30 and would
// give 29; stored as a double it is 30, whatever the host's control word says.
// (The 32-bit build does its floating point in SSE2 registers besides.)
HRESULT IntegerFrameRate(double frameRate, DWORD* framesPerSecond) {
  volatile double sum = frameRate + 0.1;
  const double rounded = sum;
  if (!std::isfinite(rounded) || rounded < 1.0 || rounded >= kMaxFramesPerSecond + 1.0)
    return E_INVALIDARG;
  *framesPerSecond = static_cast<DWORD>(rounded);
  return S_OK;
}

// Numbers and names a stream configuration of the new profile.
HRESULT NameStream(IWMStreamConfig* stream, WORD number, const WCHAR* name,
                   const WCHAR* connection) {
  RETURN_IF_FAILED(stream->SetStreamNumber(number));
  RETURN_IF_FAILED(stream->SetStreamName(name));
  return stream->SetConnectionName(connection);
}

HRESULT AddAudioStream(IWMCodecInfo3* codecInfo, IWMProfile* profile, const AsfAudioDesc& desc) {
  DWORD codecIndex = 0;
  DWORD formatIndex = 0;
  RETURN_IF_FAILED(FindAudioFormat(codecInfo, &desc, &codecIndex, &formatIndex));
  // The search may look at variable bit rate formats; the stream is built
  // with the setting off, as a constant bit rate stream.
  wm::ComPtr<IWMStreamConfig> stream;
  RETURN_IF_FAILED(BuildAudioStream(stream.put(), codecInfo, profile, kAudioBufferWindowMs,
                                    codecIndex, formatIndex, FALSE, 0, kStreamLanguage));
  RETURN_IF_FAILED(
      NameStream(stream.get(), kAudioStreamNumber, WM_TEXT("Audio Stream"), WM_TEXT("Audio")));
  return profile->AddStream(stream.get());
}

// The exact name first; a runtime without it offers the first codec of the
// family.
HRESULT ChooseVideoCodec(IWMCodecInfo3* codecInfo, DWORD* codecIndex) {
  if (SUCCEEDED(FindCodecByName(codecInfo, false, WM_TEXT("Windows Media Video 9"), false,
                                codecIndex)))
    return S_OK;
  return FindCodecByName(codecInfo, false, WM_TEXT("Windows Media Video"), true, codecIndex);
}

HRESULT AddVideoStream(IWMCodecInfo3* codecInfo, IWMProfile* profile, const AsfVideoDesc& desc) {
  DWORD codecIndex = 0;
  RETURN_IF_FAILED(ChooseVideoCodec(codecInfo, &codecIndex));
  DWORD framesPerSecond = 0;
  RETURN_IF_FAILED(IntegerFrameRate(desc.frameRate, &framesPerSecond));
  wm::ComPtr<IWMStreamConfig> stream;
  RETURN_IF_FAILED(BuildVideoStream(stream.put(), codecInfo, profile, codecIndex, desc.bitRate,
                                    kVideoBufferWindowMs, desc.width, desc.height, framesPerSecond,
                                    kVideoQuality, kKeyFrameSpacingSeconds, FALSE,
                                    kStreamLanguage));
  RETURN_IF_FAILED(
      NameStream(stream.get(), kVideoStreamNumber, WM_TEXT("Video Stream"), WM_TEXT("Video")));
  // Simple profile decoding; a runtime without the property decodes as it can.
  wm::ComPtr<IWMPropertyVault> vault;
  if (SUCCEEDED(stream->QueryInterface(wm::IID_IWMPropertyVault, vault.putVoid()))) {
    static const WCHAR kSimpleProfile[] = WM_TEXT("SP");
    vault->SetProperty(WM_TEXT("_DECODERCOMPLEXITYPROFILE"), WMT_TYPE_STRING,
                       reinterpret_cast<BYTE*>(const_cast<WCHAR*>(kSimpleProfile)),
                       sizeof kSimpleProfile);
  }
  return profile->AddStream(stream.get());
}

}  // namespace

HRESULT FindCodecByName(IWMCodecInfo3* codecInfo, bool audio, const WCHAR* name, bool substring,
                        DWORD* codecIndex) noexcept {
  if (!codecInfo || !name) return E_INVALIDARG;
  if (!codecIndex) return E_POINTER;
  const GUID& type = audio ? WMMEDIATYPE_Audio : WMMEDIATYPE_Video;
  DWORD codecs = 0;
  RETURN_IF_FAILED(codecInfo->GetCodecInfoCount(type, &codecs));
  if (codecs == 0) return E_FAIL;
  for (DWORD codec = 0; codec < codecs; ++codec) {
    std::unique_ptr<WCHAR[]> codecName;
    RETURN_IF_FAILED(ReadCodecName(codecInfo, type, codec, codecName));
    const bool match = substring ? Contains(codecName.get(), name)
                                 : EqualIgnoringCase(codecName.get(), name);
    if (match) {
      *codecIndex = codec;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT BuildCustomProfile(const AsfAudioDesc& audio, const AsfVideoDesc* video,
                           IWMProfile** profile) noexcept {
  if (!profile) return E_POINTER;
  wm::ComPtr<IWMProfileManager> manager;
  RETURN_IF_FAILED(wm::Obtained(WMCreateProfileManager(manager.put()), manager));
  wm::ComPtr<IWMCodecInfo3> codecInfo;
  RETURN_IF_FAILED(manager->QueryInterface(wm::IID_IWMCodecInfo3, codecInfo.putVoid()));
  wm::ComPtr<IWMProfile> built;
  RETURN_IF_FAILED(wm::Obtained(manager->CreateEmptyProfile(WMT_VER_9_0, built.put()), built));
  // Only held: a runtime that cannot give it does not build version 9 profiles.
  wm::ComPtr<IWMProfile3> profile3;
  RETURN_IF_FAILED(built->QueryInterface(wm::IID_IWMProfile3, profile3.putVoid()));

  RETURN_IF_FAILED(AddAudioStream(codecInfo.get(), built.get(), audio));
  if (video) {
    RETURN_IF_FAILED(AddVideoStream(codecInfo.get(), built.get(), *video));
  }
  *profile = built.detach();
  return S_OK;
}
