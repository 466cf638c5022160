// The stream configuration object: one stream of a profile, or a codec
// format handed out by the codec information. Audio streams do not answer
// IWMVideoMediaProps.
#include "runtime/catalog/stream_config.h"

#include "platform/com_object.h"
#include "runtime/catalog/size_query.h"

#include <cstring>
#include <mutex>

namespace rt {

const GUID IID_IStreamSettingsSource = {
    0xE56217BD, 0x2239, 0x400E, {0x86, 0xA3, 0xCC, 0xE3, 0xE2, 0x5B, 0x6F, 0x12}};

namespace {

// Longest name a WORD length (terminator included) can report.
constexpr size_t kMaxNameLength = 0xFFFE;
constexpr DWORD kMaxQuality = 100;
constexpr WORD kMaxStreamNumber = 127;  // stream numbers have 7 bits in the file
constexpr DWORD kMaxPropertySize = 64 * 1024;

bool FixedSizeFits(WMT_ATTR_DATATYPE type, DWORD size) {
  switch (type) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: return size == 4;
    case WMT_TYPE_QWORD: return size == 8;
    case WMT_TYPE_WORD: return size == 2;
    case WMT_TYPE_GUID: return size == 16;
    case WMT_TYPE_STRING: return size % 2 == 0;
    case WMT_TYPE_BINARY: return true;
  }
  return false;
}

class StreamConfig final
    : public wm::ComObject<StreamConfig, IWMStreamConfig3, IWMVideoMediaProps, IWMPropertyVault,
                           IStreamSettingsSource> {
 public:
  explicit StreamConfig(StreamSettings settings) : s_(std::move(settings)) {}

  HRESULT WMAPI QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && IsEqualGuid(riid, wm::IID_IWMVideoMediaProps) && !s_.IsVideo()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
  }

  // IWMStreamConfig
  HRESULT WMAPI GetStreamType(GUID* type) override { return Get(type, s_.streamType); }
  HRESULT WMAPI GetStreamNumber(WORD* number) override {
    if (!number) return E_POINTER;
    std::lock_guard lock(mutex_);
    *number = s_.streamNumber;
    return S_OK;
  }
  HRESULT WMAPI SetStreamNumber(WORD number) override {
    if (number > kMaxStreamNumber) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    s_.streamNumber = number;
    return S_OK;
  }
  HRESULT WMAPI GetStreamName(WCHAR* name, WORD* length) override {
    std::lock_guard lock(mutex_);
    return CopyWideOut(s_.streamName, name, length);
  }
  HRESULT WMAPI SetStreamName(const WCHAR* name) override { return SetText(name, s_.streamName); }
  HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) override {
    std::lock_guard lock(mutex_);
    return CopyWideOut(s_.connectionName, name, length);
  }
  HRESULT WMAPI SetConnectionName(const WCHAR* name) override { return SetText(name, s_.connectionName); }
  HRESULT WMAPI GetBitrate(DWORD* bitrate) override { return Get(bitrate, s_.bitrate); }
  HRESULT WMAPI SetBitrate(DWORD bitrate) override { return Set(s_.bitrate, bitrate); }
  HRESULT WMAPI GetBufferWindow(DWORD* ms) override { return Get(ms, s_.bufferWindowMs); }
  HRESULT WMAPI SetBufferWindow(DWORD ms) override { return Set(s_.bufferWindowMs, ms); }

  // IWMStreamConfig3
  HRESULT WMAPI GetLanguage(WCHAR* language, WORD* length) override {
    std::lock_guard lock(mutex_);
    return CopyWideOut(s_.language, language, length);
  }
  HRESULT WMAPI SetLanguage(const WCHAR* language) override { return SetText(language, s_.language); }

  // IWMMediaProps
  HRESULT WMAPI GetType(GUID* majorType) override { return GetStreamType(majorType); }
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* cbType) override {
    if (!cbType) return E_POINTER;
    std::lock_guard lock(mutex_);
    return wm::AnswerGetMediaType(s_.hasMediaType ? &s_.mediaType : nullptr, type, cbType);
  }
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE* type) override {
    return Guarded([&] {
      std::lock_guard lock(mutex_);
      StreamSettings updated = s_;
      HRESULT hr = StoreMediaType(type, updated);
      if (SUCCEEDED(hr)) s_ = std::move(updated);
      return hr;
    });
  }

  // IWMVideoMediaProps (video streams only)
  HRESULT WMAPI GetMaxKeyFrameSpacing(LONGLONG* time) override { return Get(time, s_.maxKeyFrameSpacing); }
  HRESULT WMAPI SetMaxKeyFrameSpacing(LONGLONG time) override {
    if (time < 0) return E_INVALIDARG;
    return Set(s_.maxKeyFrameSpacing, time);
  }
  HRESULT WMAPI GetQuality(DWORD* quality) override { return Get(quality, s_.quality); }
  HRESULT WMAPI SetQuality(DWORD quality) override {
    if (quality > kMaxQuality) return E_INVALIDARG;
    return Set(s_.quality, quality);
  }

  // IWMPropertyVault
  HRESULT WMAPI GetPropertyCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(s_.properties.size());
    return S_OK;
  }
  HRESULT WMAPI GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                  DWORD* size) override {
    if (!name || !type || !size) return E_POINTER;
    return Guarded([&] {
      std::u16string key;
      if (!ReadWide(name, kMaxNameLength, key)) return E_INVALIDARG;
      std::lock_guard lock(mutex_);
      const StreamProperty* property = s_.FindProperty(key);
      if (!property) return ASF_E_NOTFOUND;
      HRESULT hr = CopyBytesOut(property->value, value, size);
      if (SUCCEEDED(hr)) *type = property->type;
      return hr;
    });
  }
  HRESULT WMAPI SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value,
                            DWORD size) override {
    if (!name) return E_POINTER;
    if (size > kMaxPropertySize || !FixedSizeFits(type, size)) return E_INVALIDARG;
    if (size && !value) return E_POINTER;
    return Guarded([&] {
      StreamProperty property;
      if (!ReadWide(name, kMaxNameLength, property.name) || property.name.empty()) return E_INVALIDARG;
      property.type = type;
      property.value.assign(value, value + size);
      std::lock_guard lock(mutex_);
      for (StreamProperty& existing : s_.properties) {
        if (existing.name == property.name) {
          existing = std::move(property);
          return S_OK;
        }
      }
      s_.properties.push_back(std::move(property));
      return S_OK;
    });
  }

  // IStreamSettingsSource
  HRESULT WMAPI CopySettings(StreamSettings* out) override {
    if (!out) return E_POINTER;
    return Guarded([&] {
      std::lock_guard lock(mutex_);
      *out = s_;
      return S_OK;
    });
  }

 private:
  template <class T>
  HRESULT Get(T* out, const T& field) {
    if (!out) return E_POINTER;
    std::lock_guard lock(mutex_);
    *out = field;
    return S_OK;
  }
  template <class T>
  HRESULT Set(T& field, T value) {
    std::lock_guard lock(mutex_);
    field = value;
    return S_OK;
  }
  HRESULT SetText(const WCHAR* text, std::u16string& field) {
    if (!text) return E_POINTER;
    return Guarded([&] {
      std::u16string copy;
      if (!ReadWide(text, kMaxNameLength, copy)) return E_INVALIDARG;
      std::lock_guard lock(mutex_);
      field = std::move(copy);
      return S_OK;
    });
  }

  std::mutex mutex_;  // guards s_: a configuration may be read by the writer's thread
  StreamSettings s_;
};

}  // namespace

bool StreamSettings::IsAudio() const { return IsEqualGuid(streamType, WMMEDIATYPE_Audio); }
bool StreamSettings::IsVideo() const { return IsEqualGuid(streamType, WMMEDIATYPE_Video); }

bool StreamSettings::GetWaveFormat(WAVEFORMATEX& out) const {
  if (!hasMediaType || !IsEqualGuid(mediaType.formatType, WMFORMAT_WaveFormatEx) ||
      mediaType.format.size() < sizeof(WAVEFORMATEX))
    return false;
  std::memcpy(&out, mediaType.format.data(), sizeof(WAVEFORMATEX));
  return true;
}

bool StreamSettings::GetVideoInfo(VIDEOINFOHEADER& out) const {
  if (!hasMediaType || !IsEqualGuid(mediaType.formatType, WMFORMAT_VideoInfo) ||
      mediaType.format.size() < sizeof(VIDEOINFOHEADER))
    return false;
  std::memcpy(&out, mediaType.format.data(), sizeof(VIDEOINFOHEADER));
  return true;
}

std::vector<uint8_t> StreamSettings::FormatExtraBytes() const {
  size_t record = 0;
  WAVEFORMATEX wave{};
  VIDEOINFOHEADER video{};
  if (GetWaveFormat(wave))
    record = sizeof(WAVEFORMATEX);
  else if (GetVideoInfo(video))
    record = sizeof(VIDEOINFOHEADER);
  else
    return {};
  const std::vector<uint8_t>& block = mediaType.format;
  return std::vector<uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(record), block.end());
}

const StreamProperty* StreamSettings::FindProperty(const std::u16string& name) const {
  for (const StreamProperty& property : properties)
    if (property.name == name) return &property;
  return nullptr;
}

bool StreamSettings::VbrEnabled() const {
  const StreamProperty* property = FindProperty(u"_VBRENABLED");
  if (!property || property->value.size() != sizeof(BOOL)) return false;
  BOOL value = FALSE;
  std::memcpy(&value, property->value.data(), sizeof(value));
  return value != FALSE;
}

HRESULT StoreMediaType(const WM_MEDIA_TYPE* type, StreamSettings& settings) {
  if (!type) return E_POINTER;
  if (!IsEqualGuid(type->majortype, settings.streamType)) return E_INVALIDARG;
  if (type->cbFormat > kMaxFormatBlock) return E_INVALIDARG;
  if (type->cbFormat && !type->pbFormat) return E_POINTER;
  if (IsEqualGuid(type->formattype, WMFORMAT_WaveFormatEx)) {
    if (type->cbFormat < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
    WAVEFORMATEX wave;
    std::memcpy(&wave, type->pbFormat, sizeof(wave));
    if (sizeof(WAVEFORMATEX) + wave.cbSize > type->cbFormat) return E_INVALIDARG;
  } else if (IsEqualGuid(type->formattype, WMFORMAT_VideoInfo)) {
    if (type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  }
  settings.mediaType = wm::MediaType::FromRecord(*type);  // no reference is taken on pUnk
  settings.hasMediaType = true;
  return S_OK;
}

HRESULT CreateStreamConfig(const StreamSettings& settings, IWMStreamConfig** config) noexcept {
  if (!config) return E_POINTER;
  *config = nullptr;
  if (!settings.IsAudio() && !settings.IsVideo()) return E_INVALIDARG;
  return Guarded([&] {
    StreamConfig* object = StreamConfig::Create(settings);
    if (!object) return E_OUTOFMEMORY;
    *config = object;
    return S_OK;
  });
}

}  // namespace rt
