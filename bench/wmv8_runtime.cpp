#include "bench/wmv8_runtime.h"

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"
#include "platform/runtime_seam.h"
#include "runtime/runtime_factories.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace bench {
namespace {

constexpr WCHAR kWmv9Name[] = WM_TEXT("Windows Media Video 9");

bool IsVideo(REFGUID type) { return IsEqualGuid(type, WMMEDIATYPE_Video); }

bool IsWmv9(IWMCodecInfo2* codecs, DWORD codec) {
  DWORD length = 0;
  if (FAILED(codecs->GetCodecName(WMMEDIATYPE_Video, codec, nullptr, &length)) || length != std::size(kWmv9Name))
    return false;
  std::vector<WCHAR> name(length);
  if (FAILED(codecs->GetCodecName(WMMEDIATYPE_Video, codec, name.data(), &length))) return false;
  return std::equal(name.begin(), name.end(), std::begin(kWmv9Name));
}

// The built-in profile manager and codec information, the video codecs
// renumbered past the left-out row; audio and the catalogue as they are.
class ProfileManagerWithoutWmv9 final
    : public wm::ComObject<ProfileManagerWithoutWmv9, IWMProfileManager2, IWMCodecInfo3> {
 public:
  ProfileManagerWithoutWmv9(wm::ComPtr<IWMProfileManager2> manager, wm::ComPtr<IWMCodecInfo3> codecs,
                            std::vector<DWORD> videoRows)
      : manager_(std::move(manager)), codecs_(std::move(codecs)), videoRows_(std::move(videoRows)) {}

  static HRESULT Open(IWMProfileManager** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    wm::ComPtr<IWMProfileManager> inner;
    RETURN_IF_FAILED(rt::CreateProfileManager(inner.put()));
    wm::ComPtr<IWMProfileManager2> manager;
    RETURN_IF_FAILED(inner.queryTo(manager.put()));
    wm::ComPtr<IWMCodecInfo3> codecs;
    RETURN_IF_FAILED(inner.queryTo(codecs.put()));
    DWORD count = 0;
    RETURN_IF_FAILED(codecs->GetCodecInfoCount(WMMEDIATYPE_Video, &count));
    std::vector<DWORD> videoRows;
    for (DWORD codec = 0; codec < count; ++codec)
      if (!IsWmv9(codecs.get(), codec)) videoRows.push_back(codec);
    ProfileManagerWithoutWmv9* self = ComObject::Create(std::move(manager), std::move(codecs), std::move(videoRows));
    if (!self) return E_OUTOFMEMORY;
    *out = static_cast<IWMProfileManager2*>(self);
    return S_OK;
  }

  HRESULT WMAPI CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override {
    return manager_->CreateEmptyProfile(version, profile);
  }
  HRESULT WMAPI GetSystemProfileCount(DWORD* count) override { return manager_->GetSystemProfileCount(count); }
  HRESULT WMAPI LoadSystemProfile(DWORD index, IWMProfile** profile) override {
    return manager_->LoadSystemProfile(index, profile);
  }
  HRESULT WMAPI GetSystemProfileVersion(WMT_VERSION* version) override {
    return manager_->GetSystemProfileVersion(version);
  }
  HRESULT WMAPI SetSystemProfileVersion(WMT_VERSION version) override {
    return manager_->SetSystemProfileVersion(version);
  }

  HRESULT WMAPI GetCodecInfoCount(REFGUID type, DWORD* count) override {
    if (!IsVideo(type)) return codecs_->GetCodecInfoCount(type, count);
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(videoRows_.size());
    return S_OK;
  }
  HRESULT WMAPI GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override {
    return codecs_->GetCodecFormatCount(type, Row(type, codec), count);
  }
  HRESULT WMAPI GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override {
    return codecs_->GetCodecFormat(type, Row(type, codec), format, config);
  }
  HRESULT WMAPI GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override {
    return codecs_->GetCodecName(type, Row(type, codec), name, length);
  }
  HRESULT WMAPI SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE dataType,
                                           const BYTE* value, DWORD size) override {
    return codecs_->SetCodecEnumerationSetting(type, Row(type, codec), name, dataType, value, size);
  }
  HRESULT WMAPI GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* dataType,
                                           BYTE* value, DWORD* size) override {
    return codecs_->GetCodecEnumerationSetting(type, Row(type, codec), name, dataType, value, size);
  }

 private:
  // A video codec's index in the built-in list; other kinds keep theirs, and
  // an index past the list goes on past it, for the built-in to refuse.
  DWORD Row(REFGUID type, DWORD codec) const {
    if (!IsVideo(type)) return codec;
    return codec < videoRows_.size() ? videoRows_[codec] : static_cast<DWORD>(-1);
  }

  wm::ComPtr<IWMProfileManager2> manager_;
  wm::ComPtr<IWMCodecInfo3> codecs_;
  std::vector<DWORD> videoRows_;
};

constexpr wm::Runtime kRuntimeWithoutWmv9 = {rt::CreateWriter, ProfileManagerWithoutWmv9::Open, rt::CreateIndexer,
                                             rt::CreateEditor};

}  // namespace

void InstallRuntimeWithoutWmv9() { wm::InstallRuntime(&kRuntimeWithoutWmv9); }

bool BuiltinRuntimeOffersWmv9() {
  wm::ComPtr<IWMProfileManager> manager;
  wm::ComPtr<IWMCodecInfo3> codecs;
  DWORD count = 0;
  if (FAILED(rt::CreateProfileManager(manager.put())) || FAILED(manager.queryTo(codecs.put())) ||
      FAILED(codecs->GetCodecInfoCount(WMMEDIATYPE_Video, &count)))
    return false;
  for (DWORD codec = 0; codec < count; ++codec)
    if (IsWmv9(codecs.get(), codec)) return true;
  return false;
}

}  // namespace bench
