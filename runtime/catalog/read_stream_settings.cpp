// Reading a stream configuration's settings through its interfaces, so that
// a profile's streams read the same whoever built them. Configurations of
// this runtime hand over a copy in one call.
#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"
#include "runtime/catalog/size_query.h"
#include "runtime/catalog/stream_config.h"

#include <cstring>
#include <memory>

namespace rt {
namespace {

using wm::ComPtr;

// Properties a stream may carry that the writer looks at. The vault cannot
// list its names, so a foreign configuration is asked for these by name.
constexpr const char16_t* kKnownProperties[] = {u"_VBRENABLED", u"_DECODERCOMPLEXITYPROFILE"};

template <class Getter>
HRESULT ReadName(Getter get, std::u16string& out) {
  WORD length = 0;
  RETURN_IF_FAILED(get(nullptr, &length));
  if (length == 0) {
    out.clear();
    return S_OK;
  }
  std::u16string buffer(length, u'\0');
  WORD size = length;
  RETURN_IF_FAILED(get(reinterpret_cast<WCHAR*>(buffer.data()), &size));
  // Up to the terminator, wherever the object put it.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  out = std::move(buffer);
  return S_OK;
}

HRESULT ReadMediaType(IWMMediaProps* props, StreamSettings& out) {
  DWORD size = 0;
  HRESULT hr = props->GetMediaType(nullptr, &size);
  if (hr == NS_E_NOT_CONFIGURED) return S_OK;  // no media type set yet
  RETURN_IF_FAILED(hr);
  if (size < sizeof(WM_MEDIA_TYPE) || size > sizeof(WM_MEDIA_TYPE) + kMaxFormatBlock) return E_UNEXPECTED;
  // Aligned for the record that heads it.
  std::unique_ptr<uint64_t[]> buffer(new uint64_t[(size + 7) / 8]());
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.get());
  DWORD filled = size;
  RETURN_IF_FAILED(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes), &filled));
  WM_MEDIA_TYPE type;
  std::memcpy(&type, bytes, sizeof(type));
  // The block must lie inside what was handed out.
  if (type.cbFormat) {
    const uint8_t* begin = type.pbFormat;
    if (begin < bytes + sizeof(WM_MEDIA_TYPE) || begin > bytes + size ||
        type.cbFormat > static_cast<size_t>(bytes + size - begin))
      return E_UNEXPECTED;
  }
  return StoreMediaType(&type, out);
}

void ReadKnownProperties(IWMPropertyVault* vault, StreamSettings& out) {
  for (const char16_t* name : kKnownProperties) {
    auto* wide = reinterpret_cast<const WCHAR*>(name);
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    DWORD size = 0;
    if (FAILED(vault->GetPropertyByName(wide, &type, nullptr, &size))) continue;
    StreamProperty property;
    property.name = name;
    property.value.resize(size);
    if (FAILED(vault->GetPropertyByName(wide, &type, property.value.data(), &size))) continue;
    property.value.resize(size);
    property.type = type;
    out.properties.push_back(std::move(property));
  }
}

HRESULT ReadThroughInterfaces(IWMStreamConfig* config, StreamSettings& s) {
  RETURN_IF_FAILED(config->GetStreamType(&s.streamType));
  RETURN_IF_FAILED(config->GetStreamNumber(&s.streamNumber));
  RETURN_IF_FAILED(ReadName([&](WCHAR* n, WORD* l) { return config->GetStreamName(n, l); }, s.streamName));
  RETURN_IF_FAILED(
      ReadName([&](WCHAR* n, WORD* l) { return config->GetConnectionName(n, l); }, s.connectionName));
  RETURN_IF_FAILED(config->GetBitrate(&s.bitrate));
  RETURN_IF_FAILED(config->GetBufferWindow(&s.bufferWindowMs));

  ComPtr<IWMStreamConfig> holder = ComPtr<IWMStreamConfig>::share(config);
  ComPtr<IWMStreamConfig3> config3;
  if (SUCCEEDED(holder.queryTo(config3))) {
    RETURN_IF_FAILED(
        ReadName([&](WCHAR* n, WORD* l) { return config3->GetLanguage(n, l); }, s.language));
  }
  ComPtr<IWMMediaProps> props;
  if (SUCCEEDED(holder.queryTo(props))) {
    RETURN_IF_FAILED(ReadMediaType(props.get(), s));
  }
  ComPtr<IWMVideoMediaProps> video;
  if (s.IsVideo() && SUCCEEDED(holder.queryTo(video))) {
    RETURN_IF_FAILED(video->GetQuality(&s.quality));
    RETURN_IF_FAILED(video->GetMaxKeyFrameSpacing(&s.maxKeyFrameSpacing));
  }
  ComPtr<IWMPropertyVault> vault;
  if (SUCCEEDED(holder.queryTo(vault))) ReadKnownProperties(vault.get(), s);
  return S_OK;
}

}  // namespace

HRESULT ReadStreamSettings(IWMStreamConfig* config, StreamSettings& out) noexcept {
  if (!config) return E_POINTER;
  return Guarded([&] {
    ComPtr<IStreamSettingsSource> source;
    StreamSettings settings;
    HRESULT hr = config->QueryInterface(IID_IStreamSettingsSource, source.putVoid());
    hr = SUCCEEDED(hr) ? source->CopySettings(&settings) : ReadThroughInterfaces(config, settings);
    if (SUCCEEDED(hr)) out = std::move(settings);
    return hr;
  });
}

HRESULT ReadProfileStreams(IWMProfile* profile, std::vector<StreamSettings>& out) noexcept {
  if (!profile) return E_POINTER;
  return Guarded([&] {
    DWORD count = 0;
    RETURN_IF_FAILED(profile->GetStreamCount(&count));
    std::vector<StreamSettings> streams(count);
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IWMStreamConfig> config;
      RETURN_IF_FAILED(profile->GetStream(i, config.put()));
      RETURN_IF_FAILED(ReadStreamSettings(config.get(), streams[i]));
    }
    out = std::move(streams);
    return S_OK;
  });
}

}  // namespace rt
