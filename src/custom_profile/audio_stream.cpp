// The audio stream of a custom profile: the codec format that matches the
// host's audio description, the stream configuration built from it, and the
// two steps the video stream shares (fetching a codec format's media type,
// setting a stream's language).
#include "custom_profile/custom_profile.h"

#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"
#include "profiles/codec_enum.h"
#include "platform/win_calls.h"

#include <cstring>
#include <memory>

namespace {

constexpr DWORD kKilobit = 1000;
// In-process server and handler, or a local server: 7. (The system headers'
// CLSCTX_ALL also asks for remote servers on some targets.)
constexpr DWORD kMultiLanguageContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
static_assert(kMultiLanguageContext == 7, "the multi-language object's class context");

// Compared in whole kilobits: a wanted 64000 takes a format of 64000..64999.
bool SameKilobits(DWORD formatBitRate, DWORD wantedBitRate) {
  return formatBitRate / kKilobit == wantedBitRate / kKilobit;
}

// Only channels, sample rate and sample size decide; the codec's own tag,
// byte rate and block alignment are whatever it needs.
bool WaveMatches(const WM_MEDIA_TYPE& type, const WAVEFORMATEX& wanted) {
  const BYTE* block = FormatBlockOf(type, WMFORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
  if (!block) return false;
  WAVEFORMATEX wave;
  std::memcpy(&wave, block, sizeof wave);
  return wave.nChannels == wanted.nChannels && wave.nSamplesPerSec == wanted.nSamplesPerSec &&
         wave.wBitsPerSample == wanted.wBitsPerSample;
}

// Looks at format `format` of audio codec `codec`: S_OK with *matched set or
// cleared; any failing call ends the whole search.
HRESULT ExamineAudioFormat(IWMCodecInfo3* codecInfo, DWORD codec, DWORD format,
                           const AsfAudioDesc& desc, bool* matched) {
  *matched = false;
  wm::ComPtr<IWMStreamConfig> config;
  RETURN_IF_FAILED(wm::Obtained(
      codecInfo->GetCodecFormat(WMMEDIATYPE_Audio, codec, format, config.put()), config));
  DWORD bitRate = 0;
  RETURN_IF_FAILED(config->GetBitrate(&bitRate));
  if (!SameKilobits(bitRate, desc.bitRate)) return S_OK;
  MediaTypeBuffer type;
  RETURN_IF_FAILED(ReadMediaType(config.get(), type));
  *matched = WaveMatches(*type, desc.format);
  return S_OK;
}

struct BstrDeleter {
  void operator()(WCHAR* text) const noexcept { SysFreeString(reinterpret_cast<BSTR>(text)); }
};
using BstrHolder = std::unique_ptr<WCHAR, BstrDeleter>;

}  // namespace

HRESULT FindAudioFormat(IWMCodecInfo3* codecInfo, const AsfAudioDesc* desc, DWORD* codecIndex,
                        DWORD* formatIndex) noexcept {
  if (!codecInfo || !desc) return E_INVALIDARG;
  if (!codecIndex || !formatIndex) return E_POINTER;
  DWORD codecs = 0;
  RETURN_IF_FAILED(codecInfo->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs));
  if (codecs == 0) return E_FAIL;
  // The first match in codec order, then format order, wins.
  for (DWORD codec = 0; codec < codecs; ++codec) {
    // A codec whose settings cannot be applied counts 0 formats and is skipped.
    const DWORD formats =
        CountCodecFormats(codecInfo, WMMEDIATYPE_Audio, codec, desc->vbrEnabled, 0);
    for (DWORD format = 0; format < formats; ++format) {
      bool matched = false;
      RETURN_IF_FAILED(ExamineAudioFormat(codecInfo, codec, format, *desc, &matched));
      if (matched) {
        *codecIndex = codec;
        *formatIndex = format;
        return S_OK;
      }
    }
  }
  return E_FAIL;
}

HRESULT FetchCodecFormat(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo,
                         IWMStreamConfig** formatConfig, GUID majorType, DWORD codecIndex,
                         DWORD formatIndex, BOOL vbrEnabled, DWORD passesUsed) noexcept {
  if (!mediaType) return E_INVALIDARG;
  *mediaType = nullptr;
  // Our own reference: a caller's object keeps its count, one made here is
  // freed when this holder lets go.
  wm::ComPtr<IWMCodecInfo3> info;
  IWMCodecInfo3* acquired = codecInfo;
  RETURN_IF_FAILED(AcquireCodecInfo(&acquired));
  info.attach(acquired);
  RETURN_IF_FAILED(
      ApplyCodecEnumSettings(info.get(), majorType, codecIndex, vbrEnabled, passesUsed));
  wm::ComPtr<IWMStreamConfig> config;
  RETURN_IF_FAILED(
      wm::Obtained(info->GetCodecFormat(majorType, codecIndex, formatIndex, config.put()), config));
  MediaTypeBuffer type;
  RETURN_IF_FAILED(ReadMediaType(config.get(), type));
  if (formatConfig) *formatConfig = config.detach();
  *mediaType = type.release();
  return S_OK;
}

HRESULT SetStreamLanguage(IWMStreamConfig* config, LCID lcid) noexcept {
  if (!config) return E_POINTER;
  // Needs COM on this thread (Windows); the host initialises it, never the library.
  wm::ComPtr<IMultiLanguage> multiLanguage;
  RETURN_IF_FAILED(
      wm::Obtained(CoCreateInstance(wm::CLSID_CMultiLanguageObject, nullptr, kMultiLanguageContext,
                                    wm::IID_IMultiLanguageObject, multiLanguage.putVoid()),
                   multiLanguage));
  BSTR rawTag = nullptr;
  const HRESULT converted = multiLanguage->GetRfc1766FromLcid(lcid, &rawTag);
  BstrHolder tag(reinterpret_cast<WCHAR*>(rawTag));  // freed also when the call failed
  RETURN_IF_FAILED(wm::Obtained(converted, tag));
  wm::ComPtr<IWMStreamConfig3> config3;
  RETURN_IF_FAILED(config->QueryInterface(wm::IID_IWMStreamConfig3, config3.putVoid()));
  return config3->SetLanguage(tag.get());
}

HRESULT BuildAudioStream(IWMStreamConfig** config, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                         DWORD bufferWindowMs, DWORD codecIndex, DWORD formatIndex,
                         BOOL vbrEnabled, DWORD passesUsed, LCID lcid) noexcept {
  if (!config) return E_POINTER;
  if (!profile) return E_INVALIDARG;
  wm::ComPtr<IWMStreamConfig> stream;
  RETURN_IF_FAILED(wm::Obtained(profile->CreateNewStream(WMMEDIATYPE_Audio, stream.put()), stream));

  WM_MEDIA_TYPE* fetched = nullptr;
  wm::ComPtr<IWMStreamConfig> format;
  const HRESULT got = FetchCodecFormat(&fetched, codecInfo, format.put(), WMMEDIATYPE_Audio,
                                       codecIndex, formatIndex, vbrEnabled, passesUsed);
  MediaTypeBuffer type(fetched);  // owns what came, also on failure
  RETURN_IF_FAILED(got);

  // The stream takes the format's own bit rate, not the one the host asked for.
  DWORD bitRate = 0;
  RETURN_IF_FAILED(format->GetBitrate(&bitRate));
  RETURN_IF_FAILED(stream->SetBitrate(bitRate));
  RETURN_IF_FAILED(stream->SetBufferWindow(bufferWindowMs));

  wm::ComPtr<IWMMediaProps> props;
  RETURN_IF_FAILED(stream->QueryInterface(wm::IID_IWMMediaProps, props.putVoid()));
  RETURN_IF_FAILED(props->SetMediaType(type.get()));

  // A runtime without a property vault, or one that ignores the setting,
  // still gives a usable constant bit rate stream.
  wm::ComPtr<IWMPropertyVault> vault;
  if (SUCCEEDED(stream->QueryInterface(wm::IID_IWMPropertyVault, vault.putVoid()))) {
    vault->SetProperty(WM_TEXT("_VBRENABLED"), WMT_TYPE_BOOL,
                       reinterpret_cast<BYTE*>(&vbrEnabled), sizeof vbrEnabled);
  }

  RETURN_IF_FAILED(SetStreamLanguage(stream.get(), lcid));
  *config = stream.detach();
  return S_OK;
}
