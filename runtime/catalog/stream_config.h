// What a stream configuration holds, as plain data, and the stream
// configuration objects of the built-in runtime (IWMStreamConfig/2/3,
// IWMMediaProps, IWMVideoMediaProps, IWMPropertyVault) built from it.
//
// The writer reads a profile's streams with ReadStreamSettings, which goes
// through the published interfaces only, so a profile built by a caller (or
// another runtime) reads the same way as one of the system profiles.
#pragma once

#include "platform/media_type.h"
#include "platform/wm_guids.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rt {

// A named stream property ("_VBRENABLED", "_DECODERCOMPLEXITYPROFILE"), its
// value kept as the bytes it was set with.
struct StreamProperty {
  std::u16string name;
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  std::vector<uint8_t> value;
};

struct StreamSettings {
  GUID streamType{};  // WMMEDIATYPE_Audio or WMMEDIATYPE_Video
  WORD streamNumber = 0;  // 0 until numbered; a profile holds 1..127, each once
  std::u16string streamName;
  std::u16string connectionName;  // the writer makes one input per connection name
  DWORD bitrate = 0;         // bits per second
  DWORD bufferWindowMs = 0;
  std::u16string language;   // RFC 1766 tag, empty when none was set
  // The media type and its format block; hasMediaType is false until one is
  // set.
  bool hasMediaType = false;
  wm::MediaType mediaType;
  // Video streams only.
  DWORD quality = 0;                // 0..100
  LONGLONG maxKeyFrameSpacing = 0;  // 100-ns units; 0 lets the encoder choose
  std::vector<StreamProperty> properties;

  bool IsAudio() const;
  bool IsVideo() const;
  // Copies of the format block's leading record, when the media type has that
  // format type and a block long enough for it; false otherwise.
  bool GetWaveFormat(WAVEFORMATEX& out) const;
  bool GetVideoInfo(VIDEOINFOHEADER& out) const;
  // The bytes behind the WAVEFORMATEX or BITMAPINFOHEADER (codec extra bytes).
  std::vector<uint8_t> FormatExtraBytes() const;
  const StreamProperty* FindProperty(const std::u16string& name) const;
  // "_VBRENABLED" set to a nonzero BOOL.
  bool VbrEnabled() const;
};

// Checks a media type for a stream of `streamType` and stores a copy of it
// (pUnk is not kept):
// E_POINTER for a null type or a missing block, E_INVALIDARG for another
// major type, a block over kMaxFormatBlock, or a WAVEFORMATEX/VIDEOINFOHEADER
// block too short for its record (and, for a WAVEFORMATEX, its cbSize).
inline constexpr ULONG kMaxFormatBlock = 64 * 1024;
HRESULT StoreMediaType(const WM_MEDIA_TYPE* type, StreamSettings& settings);

// Reads every setting of `config` through its interfaces (IWMStreamConfig,
// IWMStreamConfig3, IWMMediaProps, IWMVideoMediaProps, IWMPropertyVault).
// Interfaces the object does not offer leave their settings at the defaults;
// any other failure is returned.
HRESULT ReadStreamSettings(IWMStreamConfig* config, StreamSettings& out) noexcept;

// Every stream of `profile` in index order, read as above.
HRESULT ReadProfileStreams(IWMProfile* profile, std::vector<StreamSettings>& out) noexcept;

// A new stream configuration object holding a copy of `settings`; the caller
// owns the one reference. E_INVALIDARG for a stream type that is neither
// audio nor video.
HRESULT CreateStreamConfig(const StreamSettings& settings, IWMStreamConfig** config) noexcept;

// Answered by this runtime's stream configurations: a copy of every setting
// in one call, properties included (the vault has no way to list them).
struct IStreamSettingsSource : IUnknown {
  virtual HRESULT WMAPI CopySettings(StreamSettings* out) = 0;
};
extern const GUID IID_IStreamSettingsSource;

}  // namespace rt

template <> struct wm::IidOf<rt::IStreamSettingsSource> {
  static const GUID& get() { return rt::IID_IStreamSettingsSource; }
};
