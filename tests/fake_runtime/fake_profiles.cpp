// The fake profile manager with its codec information, profiles and stream
// configurations.
#include "fake_objects.h"

#include <cstring>

namespace fake::detail {

// ---- stream configuration ----------------------------------------------------

bool FakeStreamConfig::Refuses(REFIID riid) const {
  // True means this stream must not offer the video properties interface. The decision rests on
  // setup.type, which SetMediaType never touches, so a stream's answer stays the same whatever
  // media type it is given later.
  return IsEqualGuid(riid, wm::IID_IWMVideoMediaProps) && !IsEqualGuid(setup.type, WMMEDIATYPE_Video);
}

// Enter comes before the pointer check here and in the methods below: it logs the call and returns
// any scripted failure. A bad call is therefore still logged, and a scripted failure wins. With
// E_FAIL scripted, GetStreamType(nullptr) gives E_FAIL; without it, E_POINTER.
HRESULT FakeStreamConfig::GetStreamType(GUID* type) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetStreamType, this));
  if (FAILED(hr)) return hr;
  if (!type) return E_POINTER;
  *type = setup.type;
  return S_OK;
}

HRESULT FakeStreamConfig::GetStreamNumber(WORD* number) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetStreamNumber, this));
  if (FAILED(hr)) return hr;
  if (!number) return E_POINTER;
  *number = setup.number;
  return S_OK;
}

HRESULT FakeStreamConfig::SetStreamNumber(WORD number) {
  Call call = NewCall(Fn::IWMStreamConfig_SetStreamNumber, this);
  // Arguments have to be filled in before Enter, because the call is moved into it. This way a
  // call failed by the script also shows what it was given.
  call.args = {number};
  HRESULT hr = Enter(std::move(call));
  // State changes only when Enter succeeds, so after a scripted failure GetStreamNumber still
  // gives the old number. FakeProfile::GetStreamByNumber reads this same field, so renumbering a
  // stream held by a profile changes how it is found there.
  if (SUCCEEDED(hr)) setup.number = number;
  return hr;
}

HRESULT FakeStreamConfig::GetStreamName(WCHAR* name, WORD* length) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetStreamName, this));
  return FAILED(hr) ? hr : CopyName(setup.name, name, length);
}

HRESULT FakeStreamConfig::SetStreamName(const WCHAR* name) {
  Call call = NewCall(Fn::IWMStreamConfig_SetStreamName, this);
  // WideText runs here before the null check further down, so it has to accept a null name. The
  // null call is logged first and then answered with E_POINTER.
  call.text = WideText(name);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!name) return E_POINTER;
  setup.name = WideText(name);
  return S_OK;
}

HRESULT FakeStreamConfig::GetConnectionName(WCHAR* name, WORD* length) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetConnectionName, this));
  return FAILED(hr) ? hr : CopyName(setup.connection, name, length);
}

HRESULT FakeStreamConfig::SetConnectionName(const WCHAR* name) {
  Call call = NewCall(Fn::IWMStreamConfig_SetConnectionName, this);
  call.text = WideText(name);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!name) return E_POINTER;
  setup.connection = WideText(name);
  return S_OK;
}

HRESULT FakeStreamConfig::GetBitrate(DWORD* bitrate) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetBitrate, this));
  if (FAILED(hr)) return hr;
  if (!bitrate) return E_POINTER;
  *bitrate = setup.bitrate;
  return S_OK;
}

HRESULT FakeStreamConfig::SetBitrate(DWORD bitrate) {
  Call call = NewCall(Fn::IWMStreamConfig_SetBitrate, this);
  call.args = {bitrate};
  HRESULT hr = Enter(std::move(call));
  if (SUCCEEDED(hr)) setup.bitrate = bitrate;
  return hr;
}

HRESULT FakeStreamConfig::GetBufferWindow(DWORD* ms) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetBufferWindow, this));
  if (FAILED(hr)) return hr;
  if (!ms) return E_POINTER;
  *ms = setup.bufferWindow;
  return S_OK;
}

HRESULT FakeStreamConfig::SetBufferWindow(DWORD ms) {
  Call call = NewCall(Fn::IWMStreamConfig_SetBufferWindow, this);
  call.args = {ms};
  HRESULT hr = Enter(std::move(call));
  if (SUCCEEDED(hr)) setup.bufferWindow = ms;
  return hr;
}

HRESULT FakeStreamConfig::GetLanguage(WCHAR* out, WORD* length) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetLanguage, this));
  return FAILED(hr) ? hr : CopyName(language, out, length);
}

HRESULT FakeStreamConfig::SetLanguage(const WCHAR* in) {
  Call call = NewCall(Fn::IWMStreamConfig_SetLanguage, this);
  call.text = WideText(in);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!in) return E_POINTER;
  language = WideText(in);
  return S_OK;
}

// Reads the major type inside the media type, whereas GetStreamType reads setup.type. The two are
// separate fields: SetMediaType can change this answer but not the other one.
HRESULT FakeStreamConfig::GetType(GUID* majorType) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetType, this));
  if (FAILED(hr)) return hr;
  if (!majorType) return E_POINTER;
  *majorType = setup.mediaType.record.majortype;
  return S_OK;
}

HRESULT FakeStreamConfig::GetMediaType(WM_MEDIA_TYPE* type, DWORD* cbType) {
  Call call = NewCall(Fn::IWMStreamConfig_GetMediaType, this);
  // Logs 1 when the caller passed a buffer and 0 when it only asks for the size, so a test can
  // tell the two steps of the usual pair of calls apart.
  call.args = {type ? 1 : 0};
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  return FillMediaType(setup.mediaType, type, cbType);
}

HRESULT FakeStreamConfig::SetMediaType(WM_MEDIA_TYPE* type) {
  Call call = NewCall(Fn::IWMStreamConfig_SetMediaType, this);
  // The log gets its own copy, format block included, so the entry stays readable after the caller
  // frees its record. With a null type the entry's mediaType stays unset.
  if (type) call.mediaType = MediaType::From(*type);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  return TakeMediaType(type, &setup.mediaType);
}

HRESULT FakeStreamConfig::GetMaxKeyFrameSpacing(LONGLONG* time) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetMaxKeyFrameSpacing, this));
  if (FAILED(hr)) return hr;
  if (!time) return E_POINTER;
  *time = maxKeyFrameSpacing;
  return S_OK;
}

HRESULT FakeStreamConfig::SetMaxKeyFrameSpacing(LONGLONG time) {
  Call call = NewCall(Fn::IWMStreamConfig_SetMaxKeyFrameSpacing, this);
  call.args = {time};
  HRESULT hr = Enter(std::move(call));
  if (SUCCEEDED(hr)) maxKeyFrameSpacing = time;
  return hr;
}

HRESULT FakeStreamConfig::GetQuality(DWORD* out) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetQuality, this));
  if (FAILED(hr)) return hr;
  if (!out) return E_POINTER;
  *out = quality;
  return S_OK;
}

HRESULT FakeStreamConfig::SetQuality(DWORD in) {
  Call call = NewCall(Fn::IWMStreamConfig_SetQuality, this);
  call.args = {in};
  HRESULT hr = Enter(std::move(call));
  if (SUCCEEDED(hr)) quality = in;
  return hr;
}

HRESULT FakeStreamConfig::GetPropertyCount(DWORD* count) {
  HRESULT hr = Enter(NewCall(Fn::IWMStreamConfig_GetPropertyCount, this));
  if (FAILED(hr)) return hr;
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(properties.size());
  return S_OK;
}

HRESULT FakeStreamConfig::GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type,
                                            BYTE* value, DWORD* size) {
  Call call = NewCall(Fn::IWMStreamConfig_GetPropertyByName, this);
  call.text = WideText(name);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  // The lookup comes before the check of the output pointers, so an unknown name gives
  // NS_E_UNSUPPORTED_PROPERTY even when type or size is null.
  auto found = properties.find(WideText(name));
  if (found == properties.end()) return NS_E_UNSUPPORTED_PROPERTY;
  if (!type || !size) return E_POINTER;
  *type = found->second.type;
  DWORD needed = static_cast<DWORD>(found->second.value.size());
  // A null value asks for the size alone. For a 4-byte property, a null value gives *size = 4, a
  // buffer with *size = 2 gives ASF_E_BUFFERTOOSMALL without copying, and one with *size = 10
  // receives 4 bytes and *size = 4.
  if (value) {
    if (*size < needed) return ASF_E_BUFFERTOOSMALL;
    std::memcpy(value, found->second.value.data(), needed);
  }
  *size = needed;
  return S_OK;
}

HRESULT FakeStreamConfig::SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value,
                                      DWORD size) {
  Call call = NewCall(Fn::IWMStreamConfig_SetProperty, this);
  call.text = WideText(name);
  call.args = {type, size};
  if (value) call.bytes.assign(value, value + size);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  // A null value is accepted only with size 0 and stores an empty property; a null value with size
  // 4 is E_POINTER.
  if (!name || (size && !value)) return E_POINTER;
  Attribute a;
  a.type = type;
  if (value) a.value.assign(value, value + size);
  // Setting a name again replaces its type and value, so GetPropertyCount grows only for new
  // names.
  properties[WideText(name)] = a;
  return S_OK;
}

// ---- profile -----------------------------------------------------------------

FakeProfile::FakeProfile(const ProfileSetup& setup, WMT_VERSION version)
    : name(setup.name), version(version) {
  // The profile keeps the one reference that Make gives each stream, and OnFinalRelease drops it.
  // The order of setup.streams becomes the index order of GetStream.
  for (const StreamSetup& s : setup.streams) streams.push_back(Make<FakeStreamConfig>(s));
}

// Gives up the profile's own reference to each stream. A stream the caller still holds from
// GetStream or GetStreamByNumber outlives the profile until that reference is released as well.
void FakeProfile::OnFinalRelease() {
  for (FakeStreamConfig* s : streams) s->Release();
  streams.clear();
}

HRESULT FakeProfile::GetVersion(WMT_VERSION* out) {
  HRESULT hr = Enter(NewCall(Fn::IWMProfile_GetVersion, this));
  if (FAILED(hr)) return hr;
  if (!out) return E_POINTER;
  *out = version;
  return S_OK;
}

HRESULT FakeProfile::GetName(WCHAR* out, DWORD* length) {
  Call call = NewCall(Fn::IWMProfile_GetName, this);
  call.args = {out ? 1 : 0};
  HRESULT hr = Enter(std::move(call));
  return FAILED(hr) ? hr : CopyName(name, out, length);
}

HRESULT FakeProfile::SetName(const WCHAR* in) {
  Call call = NewCall(Fn::IWMProfile_SetName, this);
  call.text = WideText(in);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!in) return E_POINTER;
  name = WideText(in);
  return S_OK;
}

HRESULT FakeProfile::GetStreamCount(DWORD* count) {
  HRESULT hr = Enter(NewCall(Fn::IWMProfile_GetStreamCount, this));
  if (FAILED(hr)) return hr;
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(streams.size());
  return S_OK;
}

HRESULT FakeProfile::GetStream(DWORD index, IWMStreamConfig** config) {
  Call call = NewCall(Fn::IWMProfile_GetStream, this);
  call.args = {index};
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!config) return E_POINTER;
  *config = nullptr;
  // *config is already null at this point, so a caller that ignores the error does not keep a
  // stale pointer. With two streams, index 2 is the first one refused.
  if (index >= streams.size()) return E_INVALIDARG;
  // The caller gets the profile's own object, not a copy, so changes made through it change the
  // profile. The added reference is the caller's to release.
  streams[index]->AddRef();
  *config = streams[index];
  return S_OK;
}

HRESULT FakeProfile::GetStreamByNumber(WORD number, IWMStreamConfig** config) {
  Call call = NewCall(Fn::IWMProfile_GetStreamByNumber, this);
  call.args = {number};
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!config) return E_POINTER;
  *config = nullptr;
  // A linear search over the current numbers: if two streams share a number, the one added first
  // is returned. A number that is not found gives NS_E_INVALID_REQUEST, unlike the E_INVALIDARG of
  // a bad index in GetStream.
  for (FakeStreamConfig* s : streams) {
    if (s->setup.number == number) {
      s->AddRef();
      *config = s;
      return S_OK;
    }
  }
  return NS_E_INVALID_REQUEST;
}

HRESULT FakeProfile::AddStream(IWMStreamConfig* config) {
  Call call = NewCall(Fn::IWMProfile_AddStream, this);
  // The cast gives null both for a null config and for an object that is not a FakeStreamConfig.
  // The checks after Enter tell them apart: E_POINTER for the first, E_INVALIDARG for the second,
  // whose state could not be copied.
  auto* source = dynamic_cast<FakeStreamConfig*>(config);
  if (source) {
    call.args = {source->setup.number};
    call.guid = source->setup.type;
    call.mediaType = source->setup.mediaType;
  }
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!config) return E_POINTER;
  if (!source) return E_INVALIDARG;
  // The profile keeps a copy: later changes to the caller's object do not reach it.
  FakeStreamConfig* copy = Make<FakeStreamConfig>(source->setup);
  // These four fields live on the object rather than in StreamSetup, so the constructor does not
  // carry them over. A new field added to FakeStreamConfig outside setup needs a line here, or it
  // is lost when a stream is added.
  copy->language = source->language;
  copy->maxKeyFrameSpacing = source->maxKeyFrameSpacing;
  copy->quality = source->quality;
  copy->properties = source->properties;
  // The copy's first reference passes to the profile; the reference count of the caller's config
  // is left alone, so the caller still has to release it.
  streams.push_back(copy);
  return S_OK;
}

// Builds a stream that does not belong to the profile yet: GetStreamCount stays the same until the
// caller passes it to AddStream. It starts with number, bitrate and buffer window 0 and empty
// names.
HRESULT FakeProfile::CreateNewStream(REFGUID type, IWMStreamConfig** config) {
  Call call = NewCall(Fn::IWMProfile_CreateNewStream, this);
  call.guid = type;
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  if (!config) return E_POINTER;
  *config = nullptr;
  StreamSetup setup;
  setup.type = type;
  // The type is stored in both places so that GetStreamType and GetType agree on a new stream.
  setup.mediaType.record.majortype = type;
  *config = Make<FakeStreamConfig>(setup);
  return S_OK;
}

// ---- profile manager and codec information -----------------------------------

namespace {

// Serves system profiles and codec lists from the script, which is read on each call, so a change
// to the script shows at once. The object itself holds only the system profile version and the
// enumeration settings per codec. Both interface families share that object, so a setting made
// through SetCodecEnumerationSetting decides which formats GetCodecFormatCount and GetCodecFormat
// work on.
class FakeProfileManager final
    : public FakeObject<FakeProfileManager, IWMProfileManager2, IWMCodecInfo3> {
 public:
  static constexpr const char* kName = "IWMProfileManager";

  // IWMProfileManager / IWMProfileManager2
  HRESULT WMAPI CreateEmptyProfile(WMT_VERSION v, IWMProfile** profile) override {
    Call call = NewCall(Fn::IWMProfileManager_CreateEmptyProfile, this);
    // The empty profile carries the version given here; version_ applies only to system profiles.
    call.args = {v};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!profile) return E_POINTER;
    *profile = Make<FakeProfile>(ProfileSetup{}, v);
    return S_OK;
  }
  HRESULT WMAPI GetSystemProfileCount(DWORD* count) override {
    HRESULT hr = Enter(NewCall(Fn::IWMProfileManager_GetSystemProfileCount, this));
    if (FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(script().systemProfiles.size());
    return S_OK;
  }
  // Each load builds a new profile from the script's entry, with one reference for the caller.
  // Edits to a loaded profile therefore reach neither the script nor a later load of the same
  // index. The profile is stamped with the manager's current version_.
  HRESULT WMAPI LoadSystemProfile(DWORD index, IWMProfile** profile) override {
    Call call = NewCall(Fn::IWMProfileManager_LoadSystemProfile, this);
    call.args = {index};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!profile) return E_POINTER;
    *profile = nullptr;
    if (index >= script().systemProfiles.size()) return E_INVALIDARG;
    *profile = Make<FakeProfile>(script().systemProfiles[index], version_);
    return S_OK;
  }
  HRESULT WMAPI GetSystemProfileVersion(WMT_VERSION* v) override {
    HRESULT hr = Enter(NewCall(Fn::IWMProfileManager_GetSystemProfileVersion, this));
    if (FAILED(hr)) return hr;
    if (!v) return E_POINTER;
    *v = version_;
    return S_OK;
  }
  HRESULT WMAPI SetSystemProfileVersion(WMT_VERSION v) override {
    Call call = NewCall(Fn::IWMProfileManager_SetSystemProfileVersion, this);
    call.args = {v};
    HRESULT hr = Enter(std::move(call));
    // Applies to later loads only: profiles already loaded keep the version they were built with.
    if (SUCCEEDED(hr)) version_ = v;
    return hr;
  }

  // IWMCodecInfo / 2 / 3
  HRESULT WMAPI GetCodecInfoCount(REFGUID type, DWORD* count) override {
    Call call = NewCall(Fn::IWMProfileManager_GetCodecInfoCount, this);
    call.guid = type;
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    const std::vector<CodecRow>* codecs = Codecs(type);
    // Only a type that is neither audio nor video is refused. A known type with an empty codec
    // list succeeds with a count of 0.
    if (!codecs) return E_INVALIDARG;
    *count = static_cast<DWORD>(codecs->size());
    return S_OK;
  }
  HRESULT WMAPI GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override {
    Call call = NewCall(Fn::IWMProfileManager_GetCodecFormatCount, this);
    call.guid = type;
    call.args = {codec};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    // The count follows the codec's current "_VBRENABLED" setting. With 2 entries in formats and 3
    // in vbrFormats it is 2 at first and 3 once the setting is on, so callers have to set it
    // before they count or index formats.
    const std::vector<StreamSetup>* formats = Formats(type, codec);
    if (!formats) return E_INVALIDARG;
    *count = static_cast<DWORD>(formats->size());
    return S_OK;
  }
  HRESULT WMAPI GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                               IWMStreamConfig** config) override {
    Call call = NewCall(Fn::IWMProfileManager_GetCodecFormat, this);
    call.guid = type;
    call.args = {codec, format};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!config) return E_POINTER;
    *config = nullptr;
    const std::vector<StreamSetup>* formats = Formats(type, codec);
    // A null list covers both an unknown type and a codec index out of range. The format index is
    // checked against the list now selected, so an index counted under the other setting may be
    // refused or name a different format.
    if (!formats || format >= formats->size()) return E_INVALIDARG;
    *config = Make<FakeStreamConfig>((*formats)[format]);
    return S_OK;
  }
  HRESULT WMAPI GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override {
    Call call = NewCall(Fn::IWMProfileManager_GetCodecName, this);
    call.guid = type;
    // The last argument is 1 when a name buffer was passed and 0 when it was null.
    call.args = {codec, name ? 1 : 0};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    const std::vector<CodecRow>* codecs = Codecs(type);
    if (!codecs || codec >= codecs->size()) return E_INVALIDARG;
    return CopyName((*codecs)[codec].name, name, length);
  }
  HRESULT WMAPI SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                           WMT_ATTR_DATATYPE dataType, const BYTE* value,
                                           DWORD size) override {
    Call call = NewCall(Fn::IWMProfileManager_SetCodecEnumerationSetting, this);
    call.guid = type;
    call.text = WideText(name);
    call.args = {codec, dataType, size};
    if (value) call.bytes.assign(value, value + size);
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    const std::vector<CodecRow>* codecs = Codecs(type);
    if (!codecs || codec >= codecs->size() || !name) return E_INVALIDARG;
    // Both settings are read as 4-byte numbers, so fewer bytes are refused; of a longer value only
    // the first 4 count.
    if (!value || size < 4) return E_INVALIDARG;
    DWORD number = 0;
    // Copied rather than read through a cast, since a BYTE pointer need not be aligned for a
    // DWORD.
    std::memcpy(&number, value, 4);
    // This creates the codec's entry even if the name is refused below. It then holds the
    // defaults, which is also how a missing entry reads, so nothing changes for the caller.
    Settings& s = settings_[Key(type, codec)];
    std::u16string setting = WideText(name);
    if (setting == u"_VBRENABLED") {
      // A codec without this setting refuses it whatever the value, so switching it off with 0
      // fails too.
      if (!(*codecs)[codec].vbrSetting) return NS_E_UNSUPPORTED_PROPERTY;
      // Any nonzero number switches it on, and GetCodecEnumerationSetting then gives 1: a value of
      // 2 reads back as 1.
      s.vbr = number != 0;
    } else if (setting == u"_PASSESUSED") {
      // The pass count is kept just to be read back; the choice of formats does not depend on it.
      s.passes = number;
    } else {
      return NS_E_UNSUPPORTED_PROPERTY;
    }
    return S_OK;
  }
  HRESULT WMAPI GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                           WMT_ATTR_DATATYPE* dataType, BYTE* value,
                                           DWORD* size) override {
    Call call = NewCall(Fn::IWMProfileManager_GetCodecEnumerationSetting, this);
    call.guid = type;
    call.text = WideText(name);
    call.args = {codec};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!dataType || !size) return E_POINTER;
    // A codec that was never set gets a default entry here, so "_VBRENABLED" reads 0 and
    // "_PASSESUSED" reads 1.
    const Settings& s = settings_[Key(type, codec)];
    std::u16string setting = WideText(name);
    DWORD number = 0;
    if (setting == u"_VBRENABLED") {
      *dataType = WMT_TYPE_BOOL;
      number = s.vbr ? 1 : 0;
    } else if (setting == u"_PASSESUSED") {
      *dataType = WMT_TYPE_DWORD;
      number = s.passes;
    } else {
      return NS_E_UNSUPPORTED_PROPERTY;
    }
    // With a null value the caller learns only the type and the size, 4. With a buffer, *size must
    // be at least 4 on entry.
    if (value) {
      if (*size < 4) return ASF_E_BUFFERTOOSMALL;
      std::memcpy(value, &number, 4);
    }
    *size = 4;
    return S_OK;
  }

 private:
  // The member defaults are what a codec has before any setting is made: plain formats and one
  // pass.
  struct Settings {
    bool vbr = false;
    DWORD passes = 1;
  };
  // Puts video codecs above bit 32 so that they cannot collide with audio codecs of the same
  // index, as a codec index fits in the lower 32 bits. Audio codec 3 has key 3, video codec 3 has
  // key 4294967299.
  static long long Key(REFGUID type, DWORD codec) {
    return (IsEqualGuid(type, WMMEDIATYPE_Video) ? (1LL << 32) : 0) + codec;
  }
  // The result points into the script itself, so it must not be kept across a change to the
  // script. Null means the type has no codec list.
  static const std::vector<CodecRow>* Codecs(REFGUID type) {
    if (IsEqualGuid(type, WMMEDIATYPE_Audio)) return &script().audioCodecs;
    if (IsEqualGuid(type, WMMEDIATYPE_Video)) return &script().videoCodecs;
    return nullptr;
  }
  // Picks between the codec's two format lists by its current setting, or gives null for an
  // unknown type or codec. It cannot be const because operator[] may add a default entry to
  // settings_. The range check comes first, so no entry is added for a codec that does not exist.
  const std::vector<StreamSetup>* Formats(REFGUID type, DWORD codec) {
    const std::vector<CodecRow>* codecs = Codecs(type);
    if (!codecs || codec >= codecs->size()) return nullptr;
    const CodecRow& c = (*codecs)[codec];
    return settings_[Key(type, codec)].vbr ? &c.vbrFormats : &c.formats;
  }

  // The version a new manager reports, and gives to the profiles it loads, until
  // SetSystemProfileVersion succeeds.
  WMT_VERSION version_ = WMT_VER_8_0;
  // Belongs to this manager alone: settings made on one manager are not seen by the next one
  // created.
  std::map<long long, Settings> settings_;
};

}  // namespace

HRESULT CreateProfileManager(IWMProfileManager** manager) {
  // No object exists yet, so the call is logged with a null one. Enter runs before Make, so a
  // scripted failure creates no object that the audit would expect to be released.
  HRESULT hr = Enter(NewCall(Fn::WMCreateProfileManager, nullptr));
  if (FAILED(hr)) return hr;
  *manager = Make<FakeProfileManager>();
  return S_OK;
}

}  // namespace fake::detail

namespace fake {
// Makes the profile without going through Enter, so a test can prepare one without adding to the
// log or using up a step of FailNthCall.
IWMProfile* NewProfile(const ProfileSetup& setup, WMT_VERSION version) {
  return detail::Make<detail::FakeProfile>(setup, version);
}
}  // namespace fake
