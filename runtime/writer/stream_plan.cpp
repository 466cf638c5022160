#include "runtime/writer/stream_plan.h"

#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace rt {
namespace {

constexpr WORD kMaxStreamNumber = 127;

// A name getter of the profile interfaces: the size query, then the text.
template <class Getter>
HRESULT ReadName(Getter get, std::u16string& out) {
  WORD length = 0;
  RETURN_IF_FAILED(get(nullptr, &length));
  out.clear();
  if (length == 0) return S_OK;
  std::u16string text(length, u'\0');
  RETURN_IF_FAILED(get(reinterpret_cast<WCHAR*>(text.data()), &length));
  text.resize(std::min<size_t>(length, text.size()));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  // A name with an embedded terminator ends there.
  out = text.substr(0, text.find(u'\0'));
  return S_OK;
}

// Whether the stream asks for Simple profile decoding: its
// "_DECODERCOMPLEXITYPROFILE" property is the text "SP", exactly. A stream
// without the property, a configuration without the interface, a vault that
// fails or a value of another type or text all mean Main.
bool AsksForSimpleProfile(IWMStreamConfig* config) {
  static const char16_t kName[] = u"_DECODERCOMPLEXITYPROFILE";
  static const char16_t kSimple[] = u"SP";
  // "SP" and its terminator fit; a longer value is some other text.
  constexpr DWORD kMostBytes = 16;
  wm::ComPtr<IWMStreamConfig> holder = wm::ComPtr<IWMStreamConfig>::share(config);
  wm::ComPtr<IWMPropertyVault> vault;
  if (FAILED(holder.queryTo(vault)) || !vault) return false;
  auto* name = reinterpret_cast<const WCHAR*>(kName);
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  DWORD size = 0;
  if (FAILED(vault->GetPropertyByName(name, &type, nullptr, &size)) || size == 0 || size > kMostBytes)
    return false;
  BYTE value[kMostBytes] = {};
  DWORD filled = size;
  if (FAILED(vault->GetPropertyByName(name, &type, value, &filled)) || type != WMT_TYPE_STRING) return false;
  // The vault may report fewer bytes the second time, never more than it was given.
  filled = std::min(filled, size);
  std::u16string text;
  for (DWORD i = 0; i + 1 < filled; i += 2) {
    const char16_t c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (c == u'\0') break;
    text.push_back(c);
  }
  return text == kSimple;
}

void MakeDefaultVideoInput(StreamPlan& plan) {
  WM_MEDIA_TYPE type{};
  VIDEOINFOHEADER info{};
  const LONG w = plan.video.width, h = plan.video.height;
  info.rcSource = {0, 0, w, h};
  info.rcTarget = {0, 0, w, h};
  info.AvgTimePerFrame = plan.frameTime;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;  // bottom-up, as DIBs usually are
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(((w * 3 + 3) & ~3) * h);
  type.majortype = WMMEDIATYPE_Video;
  type.subtype = WMMEDIASUBTYPE_RGB24;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = info.bmiHeader.biSizeImage;
  type.formattype = WMFORMAT_VideoInfo;
  type.cbFormat = sizeof info;
  type.pbFormat = reinterpret_cast<BYTE*>(&info);
  plan.defaultInput = wm::MediaType::FromRecord(type);
}

void MakeDefaultAudioInput(StreamPlan& plan) {
  WM_MEDIA_TYPE type{};
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = plan.audio.channels;
  wave.nSamplesPerSec = plan.audio.sampleRate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = static_cast<WORD>(wave.nChannels * 2);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  type.majortype = WMMEDIATYPE_Audio;
  type.subtype = WMMEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wave.nBlockAlign;
  type.formattype = WMFORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  type.pbFormat = reinterpret_cast<BYTE*>(&wave);
  plan.defaultInput = wm::MediaType::FromRecord(type);
}

HRESULT PlanAudio(StreamPlan& plan) {
  const WAVEFORMATEX* wave = plan.streamType.FormatAs<WAVEFORMATEX>();
  if (!wave || !IsEqualGuid(plan.streamType.formatType, WMFORMAT_WaveFormatEx)) return E_INVALIDARG;
  // Only a codec of ours: its encoder writes the stream.
  const CodecDesc* codec = FindCodecByFormatTag(wave->wFormatTag);
  if (!codec || !IsEqualGuid(codec->majorType, WMMEDIATYPE_Audio)) return E_INVALIDARG;
  if (wave->nChannels < 1 || wave->nChannels > 2 || wave->nSamplesPerSec == 0) return E_INVALIDARG;
  if (plan.bitrate == 0) plan.bitrate = wave->nAvgBytesPerSec * 8;
  if (plan.bitrate == 0) return E_INVALIDARG;
  plan.audio.formatTag = wave->wFormatTag;
  plan.audio.sampleRate = wave->nSamplesPerSec;
  plan.audio.channels = wave->nChannels;
  plan.audio.bitrate = plan.bitrate;
  plan.audio.blockAlign = wave->nBlockAlign;
  MakeDefaultAudioInput(plan);
  return S_OK;
}

HRESULT PlanVideo(StreamPlan& plan, IWMStreamConfig* config) {
  const VIDEOINFOHEADER* info = plan.streamType.FormatAs<VIDEOINFOHEADER>();
  if (!info || !IsEqualGuid(plan.streamType.formatType, WMFORMAT_VideoInfo)) return E_INVALIDARG;
  // The header names the codec; the subtype does when the header leaves it 0.
  DWORD fourcc = info->bmiHeader.biCompression;
  if (fourcc == 0) fourcc = plan.streamType.subtype.Data1;
  const CodecDesc* codec = FindCodecByFourcc(fourcc);
  if (!codec || !IsEqualGuid(codec->majorType, WMMEDIATYPE_Video)) return E_INVALIDARG;
  const LONG width = info->bmiHeader.biWidth;
  const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  // The encoders work on whole chroma samples.
  if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > 4096 || height > 4096)
    return E_INVALIDARG;
  if (plan.bitrate == 0) plan.bitrate = info->dwBitRate;
  if (plan.bitrate == 0) return E_INVALIDARG;
  plan.frameTime = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : kFallbackFrameTime;

  wm::ComPtr<IWMStreamConfig> holder = wm::ComPtr<IWMStreamConfig>::share(config);
  wm::ComPtr<IWMVideoMediaProps> videoProps;
  LONGLONG spacing = 0;
  DWORD quality = 0;
  if (SUCCEEDED(holder.queryTo(videoProps))) {
    if (FAILED(videoProps->GetMaxKeyFrameSpacing(&spacing)) || spacing < 0) spacing = 0;
    if (FAILED(videoProps->GetQuality(&quality))) quality = 0;
  }
  plan.video.fourcc = fourcc;
  plan.video.width = width;
  plan.video.height = height;
  plan.video.bitrate = plan.bitrate;
  plan.video.bufferWindowMs = plan.bufferWindowMs;
  plan.video.avgTimePerFrame = plan.frameTime;
  plan.video.maxKeyFrameSpacing = spacing;  // 0: the encoder's default spacing
  plan.video.quality = quality;
  plan.video.simpleProfile = AsksForSimpleProfile(config);
  MakeDefaultVideoInput(plan);
  return S_OK;
}

HRESULT PlanStream(IWMStreamConfig* config, StreamPlan& plan) {
  GUID type{};
  RETURN_IF_FAILED(config->GetStreamType(&type));
  if (IsEqualGuid(type, WMMEDIATYPE_Video)) plan.isVideo = true;
  else if (!IsEqualGuid(type, WMMEDIATYPE_Audio)) return E_INVALIDARG;
  RETURN_IF_FAILED(config->GetStreamNumber(&plan.streamNumber));
  if (plan.streamNumber == 0 || plan.streamNumber > kMaxStreamNumber) return E_INVALIDARG;
  RETURN_IF_FAILED(
      ReadName([&](WCHAR* n, WORD* l) { return config->GetConnectionName(n, l); }, plan.connectionName));
  RETURN_IF_FAILED(config->GetBitrate(&plan.bitrate));
  RETURN_IF_FAILED(config->GetBufferWindow(&plan.bufferWindowMs));
  wm::ComPtr<IWMStreamConfig> holder = wm::ComPtr<IWMStreamConfig>::share(config);
  wm::ComPtr<IWMMediaProps> props;
  RETURN_IF_FAILED(holder.queryTo(props));
  RETURN_IF_FAILED(wm::ReadMediaType(props.get(), plan.streamType));
  if (!IsEqualGuid(plan.streamType.majorType, type)) return E_INVALIDARG;
  // A language is optional: a stream configuration without the interface,
  // or without a language, has none.
  wm::ComPtr<IWMStreamConfig3> config3;
  if (SUCCEEDED(holder.queryTo(config3)) &&
      FAILED(ReadName([&](WCHAR* n, WORD* l) { return config3->GetLanguage(n, l); }, plan.language)))
    plan.language.clear();
  return plan.isVideo ? PlanVideo(plan, config) : PlanAudio(plan);
}

}  // namespace

HRESULT ReadProfileStreams(IWMProfile* profile, std::vector<StreamPlan>& out) {
  if (!profile) return E_POINTER;
  try {
    DWORD count = 0;
    RETURN_IF_FAILED(profile->GetStreamCount(&count));
    if (count == 0 || count > kMaxStreamNumber) return E_INVALIDARG;
    std::vector<StreamPlan> plans(count);
    for (DWORD i = 0; i < count; ++i) {
      wm::ComPtr<IWMStreamConfig> config;
      RETURN_IF_FAILED(profile->GetStream(i, config.put()));
      if (!config) return E_POINTER;
      RETURN_IF_FAILED(PlanStream(config.get(), plans[i]));
      for (DWORD j = 0; j < i; ++j)
        if (plans[j].streamNumber == plans[i].streamNumber) return E_INVALIDARG;
    }
    out = std::move(plans);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
