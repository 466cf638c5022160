// Inside the fake runtime: the audited object base, the call gate every
// method passes, and the object classes that refer to one another.
#pragma once

#include "platform/com_object.h"
#include "fake_runtime.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake::detail {

// One object handed out by the fake. The registry owns the memory, so an
// object that reaches zero stays readable for the audit and a stray Release
// is counted instead of touching freed memory.
class Tracked {
 public:
  explicit Tracked(const char* name) : className(name) {}
  virtual ~Tracked() = default;
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  const char* const className;
  std::atomic<long> refs{1};
  std::atomic<int> overReleases{0};
  std::atomic<int> revivals{0};  // AddRef on an object already at zero

 protected:
  ULONG TrackedAddRef();
  ULONG TrackedRelease();
  // Runs once when the count first reaches zero: drop what the object holds.
  virtual void OnFinalRelease() {}
};

// Hands the object to the registry (which frees it at Reset()).
void Register(Tracked* object);

template <class T, class... Args>
T* Make(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  Register(object);
  return object;
}

std::mutex& StateMutex();

// Logs the call and answers from the script: S_OK, or the failure scripted
// for this call.
HRESULT Enter(Call call);
Call NewCall(Fn method, const void* object);
const char* IidName(REFIID riid);

// Copies a media type out in the runtime's protocol: a null type asks for the
// size (record + format block), a short buffer is refused.
HRESULT FillMediaType(const MediaType& source, WM_MEDIA_TYPE* type, DWORD* cbType);
// Copies a caller's media type in; a format block is read only through pbFormat.
HRESULT TakeMediaType(const WM_MEDIA_TYPE* type, MediaType* target);

template <class Derived, class... Interfaces>
class FakeObject : public Tracked, public Interfaces... {
 public:
  FakeObject() : Tracked(Derived::kName) {}

  HRESULT WMAPI QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::string method = std::string(Derived::kName) + "::QueryInterface(" + IidName(riid) + ")";
    Call call = NewCall(FnOf(method), this);
    call.guid = riid;
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    auto* self = static_cast<Derived*>(this);
    if (self->Refuses(riid)) return E_NOINTERFACE;
    using First = typename wm::detail::FirstOf<Interfaces...>::type;
    bool found = false;
    if (IsEqualGuid(riid, wm::IidUnknown())) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(self));
      found = true;
    } else {
      ((found = found || wm::detail::MatchInterface<Derived, Interfaces>(self, riid, ppv)), ...);
    }
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG WMAPI AddRef() override { return TrackedAddRef(); }
  ULONG WMAPI Release() override { return TrackedRelease(); }

  // An interface the object has but will not give out in this script.
  bool Refuses(REFIID) const { return false; }
};

// ---- objects other objects look into ----------------------------------------

class FakeStreamConfig final
    : public FakeObject<FakeStreamConfig, IWMStreamConfig3, IWMVideoMediaProps, IWMPropertyVault> {
 public:
  static constexpr const char* kName = "IWMStreamConfig";
  explicit FakeStreamConfig(const StreamSetup& setup) : setup(setup) {}
  bool Refuses(REFIID riid) const;

  // IWMStreamConfig
  HRESULT WMAPI GetStreamType(GUID* type) override;
  HRESULT WMAPI GetStreamNumber(WORD* number) override;
  HRESULT WMAPI SetStreamNumber(WORD number) override;
  HRESULT WMAPI GetStreamName(WCHAR* name, WORD* length) override;
  HRESULT WMAPI SetStreamName(const WCHAR* name) override;
  HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) override;
  HRESULT WMAPI SetConnectionName(const WCHAR* name) override;
  HRESULT WMAPI GetBitrate(DWORD* bitrate) override;
  HRESULT WMAPI SetBitrate(DWORD bitrate) override;
  HRESULT WMAPI GetBufferWindow(DWORD* ms) override;
  HRESULT WMAPI SetBufferWindow(DWORD ms) override;
  // IWMStreamConfig3
  HRESULT WMAPI GetLanguage(WCHAR* language, WORD* length) override;
  HRESULT WMAPI SetLanguage(const WCHAR* language) override;
  // IWMMediaProps / IWMVideoMediaProps
  HRESULT WMAPI GetType(GUID* majorType) override;
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* cbType) override;
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE* type) override;
  HRESULT WMAPI GetMaxKeyFrameSpacing(LONGLONG* time) override;
  HRESULT WMAPI SetMaxKeyFrameSpacing(LONGLONG time) override;
  HRESULT WMAPI GetQuality(DWORD* quality) override;
  HRESULT WMAPI SetQuality(DWORD quality) override;
  // IWMPropertyVault
  HRESULT WMAPI GetPropertyCount(DWORD* count) override;
  HRESULT WMAPI GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                  DWORD* size) override;
  HRESULT WMAPI SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value,
                            DWORD size) override;

  StreamSetup setup;
  std::u16string language;
  LONGLONG maxKeyFrameSpacing = 0;
  DWORD quality = 0;
  std::map<std::u16string, Attribute> properties;
};

class FakeProfile final : public FakeObject<FakeProfile, IWMProfile3> {
 public:
  static constexpr const char* kName = "IWMProfile";
  FakeProfile(const ProfileSetup& setup, WMT_VERSION version);

  HRESULT WMAPI GetVersion(WMT_VERSION* version) override;
  HRESULT WMAPI GetName(WCHAR* name, DWORD* length) override;
  HRESULT WMAPI SetName(const WCHAR* name) override;
  HRESULT WMAPI GetStreamCount(DWORD* count) override;
  HRESULT WMAPI GetStream(DWORD index, IWMStreamConfig** config) override;
  HRESULT WMAPI GetStreamByNumber(WORD number, IWMStreamConfig** config) override;
  HRESULT WMAPI AddStream(IWMStreamConfig* config) override;
  HRESULT WMAPI CreateNewStream(REFGUID type, IWMStreamConfig** config) override;

  std::u16string name;
  WMT_VERSION version;
  std::vector<FakeStreamConfig*> streams;  // one reference each

 protected:
  void OnFinalRelease() override;
};

class FakeInputProps final : public FakeObject<FakeInputProps, IWMInputMediaProps> {
 public:
  static constexpr const char* kName = "IWMInputMediaProps";
  FakeInputProps(GUID major, MediaType type) : major(major), type(std::move(type)) {}

  HRESULT WMAPI GetType(GUID* majorType) override;
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* cbType) override;
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE* type) override;
  HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) override;
  HRESULT WMAPI GetGroupName(WCHAR* name, WORD* length) override;

  GUID major;
  MediaType type;
};

class FakeBuffer final : public FakeObject<FakeBuffer, INSSBuffer> {
 public:
  static constexpr const char* kName = "INSSBuffer";
  explicit FakeBuffer(DWORD size) : bytes(size), length(size) {}

  HRESULT WMAPI GetLength(DWORD* length) override;
  HRESULT WMAPI SetLength(DWORD length) override;
  HRESULT WMAPI GetMaxLength(DWORD* length) override;
  HRESULT WMAPI GetBuffer(BYTE** buffer) override;
  HRESULT WMAPI GetBufferAndLength(BYTE** buffer, DWORD* length) override;

  std::vector<BYTE> bytes;
  DWORD length;
};

// Copies wide text out in the name-getter protocol (length in characters,
// terminator included; a null buffer asks for the length).
template <class Length>
HRESULT CopyName(const std::u16string& text, WCHAR* name, Length* length) {
  if (!length) return E_POINTER;
  Length needed = static_cast<Length>(text.size() + 1);
  if (!name) {
    *length = needed;
    return S_OK;
  }
  if (*length < needed) {
    *length = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  for (size_t i = 0; i < text.size(); ++i) name[i] = text[i];
  name[text.size()] = 0;
  *length = needed;
  return S_OK;
}

std::u16string WideText(const WCHAR* text);  // empty for null

// Forgets the writer LastWriter() reports on (its memory goes with Reset()).
void ForgetLastWriter();

// Indexer threads, joined by Reset() and ExpectAllReleased().
void AddIndexerThread(std::thread thread);
void NoteIndexerStatus();
void JoinIndexerThreads();

}  // namespace fake::detail
