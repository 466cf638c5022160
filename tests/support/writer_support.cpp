#include "writer_support.h"

#include "platform/com_object.h"
#include "interop_util.h"
#include "platform/media_type.h"
#include "runtime/runtime_factories.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace writer_test {
namespace {

class TestStream final
    : public wm::ComObject<TestStream, IWMStreamConfig3, IWMVideoMediaProps, IWMPropertyVault> {
 public:
  TestStream(const GUID& type, WORD number, std::u16string connection, DWORD bitrate, DWORD window,
             HostType media, int64_t keySpacing, std::u16string language, std::vector<Attribute> properties = {})
      : type_(type), number_(number), connection_(std::move(connection)), bitrate_(bitrate), window_(window),
        media_(std::move(media)), keySpacing_(keySpacing), language_(std::move(language)),
        properties_(std::move(properties)) {}

  // A stream without properties has no vault at all.
  HRESULT WMAPI QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && properties_.empty() && IsEqualGuid(riid, wm::IID_IWMPropertyVault)) return *ppv = nullptr, E_NOINTERFACE;
    return ComObject::QueryInterface(riid, ppv);
  }

  HRESULT WMAPI GetStreamType(GUID* type) override { return *type = type_, S_OK; }
  HRESULT WMAPI GetStreamNumber(WORD* number) override { return *number = number_, S_OK; }
  HRESULT WMAPI SetStreamNumber(WORD number) override { return number_ = number, S_OK; }
  HRESULT WMAPI GetStreamName(WCHAR* name, WORD* length) override { return Name(u"", name, length); }
  HRESULT WMAPI SetStreamName(const WCHAR*) override { return S_OK; }
  HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) override { return Name(connection_, name, length); }
  HRESULT WMAPI SetConnectionName(const WCHAR*) override { return S_OK; }
  HRESULT WMAPI GetBitrate(DWORD* bitrate) override { return *bitrate = bitrate_, S_OK; }
  HRESULT WMAPI SetBitrate(DWORD bitrate) override { return bitrate_ = bitrate, S_OK; }
  HRESULT WMAPI GetBufferWindow(DWORD* ms) override { return *ms = window_, S_OK; }
  HRESULT WMAPI SetBufferWindow(DWORD ms) override { return window_ = ms, S_OK; }
  HRESULT WMAPI GetLanguage(WCHAR* language, WORD* length) override { return Name(language_, language, length); }
  HRESULT WMAPI SetLanguage(const WCHAR*) override { return S_OK; }

  HRESULT WMAPI GetType(GUID* type) override { return *type = type_, S_OK; }
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + media_.format.size());
    if (!type) return *size = needed, S_OK;
    if (*size < needed) return ASF_E_BUFFERTOOSMALL;
    *type = media_.type;
    auto* format = reinterpret_cast<BYTE*>(type + 1);
    if (!media_.format.empty()) std::memcpy(format, media_.format.data(), media_.format.size());
    type->pbFormat = media_.format.empty() ? nullptr : format;
    return S_OK;
  }
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT WMAPI GetMaxKeyFrameSpacing(LONGLONG* time) override { return *time = keySpacing_, S_OK; }
  HRESULT WMAPI SetMaxKeyFrameSpacing(LONGLONG time) override { return keySpacing_ = time, S_OK; }
  HRESULT WMAPI GetQuality(DWORD* quality) override { return *quality = 0, S_OK; }
  HRESULT WMAPI SetQuality(DWORD) override { return S_OK; }

  HRESULT WMAPI GetPropertyCount(DWORD* count) override { return *count = DWORD(properties_.size()), S_OK; }
  HRESULT WMAPI GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
    for (const Attribute& p : properties_) {
      if (p.name != reinterpret_cast<const char16_t*>(name)) continue;
      const DWORD needed = DWORD(p.value.size());
      if (value && *size < needed) return ASF_E_BUFFERTOOSMALL;
      if (value && needed) std::memcpy(value, p.value.data(), needed);
      *type = p.type;
      *size = needed;
      return S_OK;
    }
    return ASF_E_NOTFOUND;
  }
  HRESULT WMAPI SetProperty(const WCHAR*, WMT_ATTR_DATATYPE, BYTE*, DWORD) override { return E_NOTIMPL; }

 private:
  static HRESULT Name(const std::u16string& text, WCHAR* name, WORD* length) {
    const WORD needed = static_cast<WORD>(text.size() + 1);
    if (!name) return *length = needed, S_OK;
    if (*length < needed) return ASF_E_BUFFERTOOSMALL;
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = 0;
    *length = needed;
    return S_OK;
  }

  GUID type_;
  WORD number_;
  std::u16string connection_;
  DWORD bitrate_, window_;
  HostType media_;
  int64_t keySpacing_;
  std::u16string language_;
  std::vector<Attribute> properties_;
};

class TestProfile final : public wm::ComObject<TestProfile, IWMProfile> {
 public:
  std::vector<wm::ComPtr<IWMStreamConfig>> streams;

  HRESULT WMAPI GetVersion(WMT_VERSION* v) override { return *v = WMT_VER_9_0, S_OK; }
  HRESULT WMAPI GetName(WCHAR*, DWORD* length) override { return *length = 0, S_OK; }
  HRESULT WMAPI SetName(const WCHAR*) override { return S_OK; }
  HRESULT WMAPI GetStreamCount(DWORD* count) override { return *count = static_cast<DWORD>(streams.size()), S_OK; }
  HRESULT WMAPI GetStream(DWORD index, IWMStreamConfig** config) override {
    if (index >= streams.size()) return E_INVALIDARG;
    return streams[index].copyTo(config);
  }
  HRESULT WMAPI GetStreamByNumber(WORD, IWMStreamConfig**) override { return E_NOTIMPL; }
  HRESULT WMAPI AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  HRESULT WMAPI CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
};

template <class T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

HostType AudioStreamType(const AudioSettings& a) {
  HostType t;
  WAVEFORMATEX w{};
  w.wFormatTag = a.formatTag;
  w.nChannels = static_cast<WORD>(a.channels);
  w.nSamplesPerSec = static_cast<DWORD>(a.sampleRate);
  w.nAvgBytesPerSec = a.bitrate / 8;
  w.nBlockAlign = 0;  // the encoder's packet size
  w.wBitsPerSample = 16;
  w.cbSize = a.formatTag == 0x0161 ? 10 : 4;
  Append(t.format, w);
  t.format.resize(t.format.size() + w.cbSize, 0);
  t.type.majortype = WMMEDIATYPE_Audio;
  t.type.subtype = a.formatTag == 0x0161 ? WMMEDIASUBTYPE_WMAudioV2 : WMMEDIASUBTYPE_WMAudioV1;
  t.type.formattype = WMFORMAT_WaveFormatEx;
  t.Fix();
  return t;
}

HostType VideoStreamType(const VideoSettings& v) {
  HostType t;
  VIDEOINFOHEADER info{};
  info.rcSource = {0, 0, v.width, v.height};
  info.rcTarget = info.rcSource;
  info.dwBitRate = v.bitrate;
  info.AvgTimePerFrame = v.frameTime;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = v.width;
  info.bmiHeader.biHeight = v.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = v.fourcc;
  Append(t.format, info);
  t.type.majortype = WMMEDIATYPE_Video;
  t.type.subtype = WMMEDIASUBTYPE_WMV2;
  t.type.subtype.Data1 = v.fourcc;
  t.type.bTemporalCompression = TRUE;
  t.type.formattype = WMFORMAT_VideoInfo;
  t.Fix();
  return t;
}

struct Yuv {
  uint8_t y, u, v;
};
Yuv ToYuv(const uint8_t* rgb) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  auto clamp = [](double x) { return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
  return {clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
          clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
          clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

}  // namespace

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

wm::ComPtr<IWMProfile> MakeProfile(const std::optional<AudioSettings>& audio, const std::optional<VideoSettings>& video) {
  wm::ComPtr<TestProfile> profile;
  profile.attach(TestProfile::Create());
  if (audio) {
    wm::ComPtr<IWMStreamConfig> s;
    s.attach(static_cast<IWMStreamConfig3*>(TestStream::Create(WMMEDIATYPE_Audio, audio->number, audio->connection,
                                                               audio->bitrate, audio->bufferWindowMs,
                                                               AudioStreamType(*audio), 0, audio->language)));
    profile->streams.push_back(s);
  }
  if (video) {
    wm::ComPtr<IWMStreamConfig> s;
    s.attach(static_cast<IWMStreamConfig3*>(TestStream::Create(WMMEDIATYPE_Video, video->number, video->connection,
                                                               video->bitrate, video->bufferWindowMs,
                                                               VideoStreamType(*video), video->keyFrameSpacing,
                                                               u"", video->properties)));
    profile->streams.push_back(s);
  }
  wm::ComPtr<IWMProfile> result;
  result.attach(profile.detach());
  return result;
}

const char* LayoutName(Layout layout) {
  static const char* const kNames[] = {"RGB24", "RGB24 top-down", "RGB32", "RGB555", "RGB565", "I420",
                                       "IYUV",  "YV12",           "YUY2",  "UYVY",   "NV12"};
  return kNames[static_cast<int>(layout)];
}

HostType VideoInputType(Layout layout, int width, int height, int64_t frameTime) {
  struct Info {
    const GUID* subtype;
    WORD bits;
    DWORD compression;
  };
  static const Info kInfo[] = {
      {&WMMEDIASUBTYPE_RGB24, 24, 0},          {&WMMEDIASUBTYPE_RGB24, 24, 0},
      {&WMMEDIASUBTYPE_RGB32, 32, 0},          {&WMMEDIASUBTYPE_RGB555, 16, 0},
      {&WMMEDIASUBTYPE_RGB565, 16, 3},         {&WMMEDIASUBTYPE_I420, 12, 0x30323449},
      {&WMMEDIASUBTYPE_IYUV, 12, 0x56555949},  {&WMMEDIASUBTYPE_YV12, 12, 0x32315659},
      {&WMMEDIASUBTYPE_YUY2, 16, 0x32595559},  {&WMMEDIASUBTYPE_UYVY, 16, 0x59565955},
      {&WMMEDIASUBTYPE_NV12, 12, 0x3231564E},
  };
  const Info& i = kInfo[static_cast<int>(layout)];
  HostType t;
  VIDEOINFOHEADER info{};
  info.rcSource = {0, 0, width, height};
  info.rcTarget = info.rcSource;
  info.AvgTimePerFrame = frameTime;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = layout == Layout::kRgb24TopDown ? -height : height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = i.bits;
  info.bmiHeader.biCompression = i.compression;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(PatternFrame(layout, width, height, 0).size());
  Append(t.format, info);
  if (layout == Layout::kRgb565) {
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) Append(t.format, mask);
  }
  t.type.majortype = WMMEDIATYPE_Video;
  t.type.subtype = *i.subtype;
  t.type.bFixedSizeSamples = TRUE;
  t.type.lSampleSize = info.bmiHeader.biSizeImage;
  t.type.formattype = WMFORMAT_VideoInfo;
  t.Fix();
  return t;
}

std::vector<uint8_t> PatternFrame(Layout layout, int width, int height, int frame) {
  const std::vector<uint8_t> rgb = interop::PatternFrameRgb(width, height, frame);
  auto px = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; };
  std::vector<uint8_t> out;
  const bool bottomUp = layout != Layout::kRgb24TopDown;
  auto rowOf = [&](int y) { return bottomUp ? height - 1 - y : y; };
  switch (layout) {
    case Layout::kRgb24:
    case Layout::kRgb24TopDown:
    case Layout::kRgb32:
    case Layout::kRgb555:
    case Layout::kRgb565: {
      const int bpp = layout == Layout::kRgb32 ? 4 : (layout == Layout::kRgb555 || layout == Layout::kRgb565) ? 2 : 3;
      const int stride = (width * bpp + 3) & ~3;
      out.assign(static_cast<size_t>(stride) * height, 0);
      for (int y = 0; y < height; ++y) {
        uint8_t* row = out.data() + static_cast<size_t>(rowOf(y)) * stride;
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = px(x, y);
          if (bpp >= 3) {
            row[x * bpp + 0] = p[2];
            row[x * bpp + 1] = p[1];
            row[x * bpp + 2] = p[0];
          } else {
            const uint16_t v = layout == Layout::kRgb555
                                   ? static_cast<uint16_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3)
                                   : static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
            row[x * 2] = static_cast<uint8_t>(v);
            row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          }
        }
      }
      return out;
    }
    case Layout::kYuy2:
    case Layout::kUyvy: {
      out.resize(static_cast<size_t>(width) * 2 * height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2) {
          const Yuv a = ToYuv(px(x, y)), b = ToYuv(px(x + 1, y));
          const uint8_t u = static_cast<uint8_t>((a.u + b.u + 1) / 2), v = static_cast<uint8_t>((a.v + b.v + 1) / 2);
          uint8_t* q = &out[(static_cast<size_t>(y) * width + x) * 2];
          if (layout == Layout::kYuy2) {
            q[0] = a.y, q[1] = u, q[2] = b.y, q[3] = v;
          } else {
            q[0] = u, q[1] = a.y, q[2] = v, q[3] = b.y;
          }
        }
      return out;
    }
    default: {  // 4:2:0 layouts
      const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
      out.resize(luma + 2 * chroma);
      std::vector<uint8_t> u(chroma), v(chroma);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[static_cast<size_t>(y) * width + x] = ToYuv(px(x, y)).y;
      for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
          int su = 0, sv = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const Yuv c = ToYuv(px(2 * x + dx, 2 * y + dy));
              su += c.u;
              sv += c.v;
            }
          u[static_cast<size_t>(y) * (width / 2) + x] = static_cast<uint8_t>((su + 2) / 4);
          v[static_cast<size_t>(y) * (width / 2) + x] = static_cast<uint8_t>((sv + 2) / 4);
        }
      if (layout == Layout::kNv12) {
        for (size_t i = 0; i < chroma; ++i) {
          out[luma + 2 * i] = u[i];
          out[luma + 2 * i + 1] = v[i];
        }
      } else {
        const bool yv12 = layout == Layout::kYv12;
        std::copy(u.begin(), u.end(), out.begin() + static_cast<std::ptrdiff_t>(luma + (yv12 ? chroma : 0)));
        std::copy(v.begin(), v.end(), out.begin() + static_cast<std::ptrdiff_t>(luma + (yv12 ? 0 : chroma)));
      }
      return out;
    }
  }
}

HostType PcmInputType(int sampleRate, int channels, int bitsPerSample) {
  HostType t;
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  w.wBitsPerSample = static_cast<WORD>(bitsPerSample);
  w.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
  Append(t.format, w);
  t.type.majortype = WMMEDIATYPE_Audio;
  t.type.subtype = WMMEDIASUBTYPE_PCM;
  t.type.bFixedSizeSamples = TRUE;
  t.type.lSampleSize = w.nBlockAlign;
  t.type.formattype = WMFORMAT_WaveFormatEx;
  t.Fix();
  return t;
}

std::vector<uint8_t> ToneFrames(int sampleRate, int channels, int bitsPerSample, int64_t first, int count) {
  std::vector<uint8_t> pcm16 = interop::ToneSamples(sampleRate, channels, first, count);
  if (bitsPerSample == 16) return pcm16;
  std::vector<uint8_t> out(pcm16.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int16_t s = static_cast<int16_t>(pcm16[2 * i] | pcm16[2 * i + 1] << 8);
    out[i] = static_cast<uint8_t>((s >> 8) + 128);
  }
  return out;
}

Attribute StringAttribute(const std::u16string& name, const std::u16string& text) {
  Attribute a{name, WMT_TYPE_STRING, {}};
  for (char16_t c : text) Append(a.value, c);
  Append(a.value, char16_t{0});
  return a;
}

Attribute DwordAttribute(const std::u16string& name, uint32_t value) {
  Attribute a{name, WMT_TYPE_DWORD, {}};
  Append(a.value, value);
  return a;
}

HRESULT WriteBytes(IWMWriter* writer, DWORD input, const std::vector<uint8_t>& bytes, int64_t time) {
  wm::ComPtr<INSSBuffer> sample;
  HRESULT hr = writer->AllocateSample(static_cast<DWORD>(bytes.size()), sample.put());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = sample->GetBuffer(&data);
  if (FAILED(hr)) return hr;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  hr = sample->SetLength(static_cast<DWORD>(bytes.size()));
  if (FAILED(hr)) return hr;
  return writer->WriteSample(input, static_cast<QWORD>(time), 0, sample.get());
}

namespace {

// A picture encoder that refuses one picture and passes everything else to
// the encoder it wraps.
class RefusingVideoEncoder final : public rt::VideoEncoder {
 public:
  RefusingVideoEncoder(std::unique_ptr<rt::VideoEncoder> encoder, int64_t refusedTime)
      : encoder_(std::move(encoder)), refusedTime_(refusedTime) {}

  std::vector<uint8_t> ExtraData() const override { return encoder_->ExtraData(); }
  HRESULT Encode(const uint8_t* const planes[3], const int strides[3], int64_t presentationTime, bool keyFrame,
                 std::vector<rt::EncodedFrame>& out) override {
    if (presentationTime == refusedTime_) return E_FAIL;
    return encoder_->Encode(planes, strides, presentationTime, keyFrame, out);
  }
  rt::VideoWarmUp WarmUp() const override { return encoder_->WarmUp(); }
  void StartSegment(int64_t start, int64_t end) override { encoder_->StartSegment(start, end); }
  int64_t LookPictures() const override { return encoder_->LookPictures(); }
  HRESULT Look(const uint8_t* const planes[3], const int strides[3]) override { return encoder_->Look(planes, strides); }
  HRESULT Flush(std::vector<rt::EncodedFrame>& out) override { return encoder_->Flush(out); }

 private:
  std::unique_ptr<rt::VideoEncoder> encoder_;
  const int64_t refusedTime_;
};

}  // namespace

rt::PictureEncoderFactory RefusingPictureAt(int64_t time) {
  return [time](const rt::VideoEncoderConfig& config, std::unique_ptr<rt::VideoEncoder>& out) -> HRESULT {
    std::unique_ptr<rt::VideoEncoder> encoder;
    HRESULT hr = rt::VideoEncoder::Create(config, encoder);
    if (FAILED(hr)) return hr;
    out = std::make_unique<RefusingVideoEncoder>(std::move(encoder), time);
    return S_OK;
  };
}

rt::WriterOptions WriterOptionsOf(const SaveSettings& settings) {
  rt::WriterOptions options;
  options.videoLanes = settings.videoLanes;
  options.pictureConverters = settings.pictureConverters;
  options.videoPictureThreads = settings.videoPictureThreads;
  if (settings.refusedPicture >= 0 && settings.video)
    options.videoEncoderFactory = RefusingPictureAt(settings.refusedPicture * settings.video->frameTime);
  options.muxerLimits = settings.muxerLimits;
  return options;
}

HRESULT ConfigureWriter(const std::string& path, const SaveSettings& settings, wm::ComPtr<IWMWriter>& writer) {
  HRESULT hr = rt::CreateWriter(WriterOptionsOf(settings), writer.put());
  if (FAILED(hr)) return hr;
  wm::ComPtr<IWMProfile> profile = MakeProfile(settings.audio, settings.video);
  hr = writer->SetProfile(profile.get());
  if (FAILED(hr)) return hr;
  DWORD inputs = 0;
  hr = writer->GetInputCount(&inputs);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < inputs; ++i) {
    wm::ComPtr<IWMInputMediaProps> props;
    hr = writer->GetInputProps(i, props.put());
    if (FAILED(hr)) return hr;
    GUID major{};
    props->GetType(&major);
    HostType type;
    if (IsEqualGuid(major, WMMEDIATYPE_Audio))
      type = settings.audioInput ? *settings.audioInput : PcmInputType(settings.audio->sampleRate, settings.audio->channels, settings.audioBits);
    else
      type = settings.videoInput ? *settings.videoInput
                             : VideoInputType(settings.videoLayout, settings.video->width, settings.video->height, settings.video->frameTime);
    hr = props->SetMediaType(&type.type);
    if (FAILED(hr)) return hr;
    hr = writer->SetInputProps(i, props.get());
    if (FAILED(hr)) return hr;
  }
  const std::u16string name = Wide(path);
  hr = writer->SetOutputFilename(reinterpret_cast<const WCHAR*>(name.c_str()));
  if (FAILED(hr)) return hr;
  wm::ComPtr<IWMHeaderInfo> header;
  hr = writer.queryTo(header);
  if (FAILED(hr)) return hr;
  for (const Attribute& a : settings.attributes) {
    hr = header->SetAttribute(0, reinterpret_cast<const WCHAR*>(a.name.c_str()), a.type, a.value.data(),
                              static_cast<WORD>(a.value.size()));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

SaveResult RunSave(const std::string& path, const SaveSettings& settings, const std::function<void()>& everySample) {
  SaveResult result;
  wm::ComPtr<IWMWriter> writer;
  result.begin = ConfigureWriter(path, settings, writer);
  if (SUCCEEDED(result.begin)) result.begin = writer->BeginWriting();
  if (FAILED(result.begin)) return result;

  // What the input really takes: its own type decides sizes and rates.
  const WM_MEDIA_TYPE& audioType = settings.audioInput ? settings.audioInput->type : WM_MEDIA_TYPE{};
  int rate = settings.audio ? settings.audio->sampleRate : 0, channels = settings.audio ? settings.audio->channels : 0;
  int bits = settings.audioBits;
  if (settings.audioInput) {
    WAVEFORMATEX w;
    std::memcpy(&w, audioType.pbFormat, sizeof(WAVEFORMATEX) - 2);
    rate = static_cast<int>(w.nSamplesPerSec);
    channels = w.nChannels;
    bits = w.wBitsPerSample;
  }
  int width = settings.video ? settings.video->width : 0, height = settings.video ? settings.video->height : 0;
  int64_t frameTime = settings.video ? settings.video->frameTime : 0;
  if (settings.videoInput) {
    VIDEOINFOHEADER info;
    std::memcpy(&info, settings.videoInput->type.pbFormat, sizeof info);
    width = info.bmiHeader.biWidth;
    height = std::abs(info.bmiHeader.biHeight);
    frameTime = info.AvgTimePerFrame;
  }
  const DWORD audioInput = 0, videoInput = settings.audio ? 1 : 0;
  const int64_t totalSamples = settings.audio ? static_cast<int64_t>(settings.seconds * rate) : 0;
  const int totalFrames = settings.video ? static_cast<int>(std::llround(settings.seconds * 1e7 / frameTime)) : 0;
  int64_t samples = 0;
  while (samples < totalSamples || result.videoFrames < totalFrames) {
    const int64_t audioTime = rate ? samples * 10000000 / rate : INT64_MAX;
    const int64_t videoTime = result.videoFrames * frameTime;
    const bool audioTurn = result.videoFrames >= totalFrames || (samples < totalSamples && audioTime <= videoTime);
    HRESULT hr;
    if (audioTurn) {
      const int n = static_cast<int>(std::min<int64_t>(settings.audioChunkFrames, totalSamples - samples));
      hr = WriteBytes(writer.get(), audioInput, ToneFrames(rate, channels, bits, samples, n), audioTime);
      samples += n;
    } else {
      hr = WriteBytes(writer.get(), videoInput,
                      settings.videoFrames ? settings.videoFrames(result.videoFrames)
                                       : PatternFrame(settings.videoLayout, width, height, result.videoFrames),
                      videoTime);
      ++result.videoFrames;
    }
    if (FAILED(hr)) ++result.failedWrites;
    if (everySample) everySample();
  }
  result.end = writer->EndWriting();
  return result;
}

wm::ComPtr<IWMProfileManager> SystemProfileManager() {
  wm::ComPtr<IWMProfileManager> manager;
  wm::ComPtr<IWMProfileManager2> manager2;
  if (FAILED(rt::CreateProfileManager(manager.put())) || FAILED(manager.queryTo(manager2))) return {};
  manager2->SetSystemProfileVersion(WMT_VER_7_0);
  return manager;
}

wm::ComPtr<IWMProfile> SystemProfile(DWORD index) {
  wm::ComPtr<IWMProfile> profile;
  if (wm::ComPtr<IWMProfileManager> manager = SystemProfileManager())
    manager->LoadSystemProfile(index, profile.put());
  return profile;
}

wm::ComPtr<IWMStreamConfig> FirstStreamOf(IWMProfile* profile, const GUID& type) {
  DWORD streams = 0;
  if (FAILED(profile->GetStreamCount(&streams))) return {};
  for (DWORD i = 0; i < streams; ++i) {
    wm::ComPtr<IWMStreamConfig> config;
    GUID streamType{};
    if (SUCCEEDED(profile->GetStream(i, config.put())) && SUCCEEDED(config->GetStreamType(&streamType)) &&
        IsEqualGuid(streamType, type))
      return config;
  }
  return {};
}

bool ReadInputFormat(IWMWriter* writer, DWORD index, InputFormat& out) {
  out = InputFormat{};
  wm::ComPtr<IWMInputMediaProps> props;
  wm::MediaType type;
  if (FAILED(writer->GetInputProps(index, props.put())) || FAILED(wm::ReadMediaType(props.get(), type))) return false;
  out.video = IsEqualGuid(type.majorType, WMMEDIATYPE_Video);
  if (out.video) {
    const auto* info = type.FormatAs<VIDEOINFOHEADER>();
    if (!info) return false;
    out.width = info->bmiHeader.biWidth;
    out.height = std::abs(info->bmiHeader.biHeight);
    out.frameTime = info->AvgTimePerFrame;
    out.imageBytes = info->bmiHeader.biSizeImage;
    return true;
  }
  const auto* wave = type.FormatAs<WAVEFORMATEX>();
  if (!wave) return false;
  out.wave = *wave;
  return true;
}

}  // namespace writer_test
