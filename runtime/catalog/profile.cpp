// The profile object: streams in the order they were added, each a copy of
// the configuration the caller built.
#include "runtime/catalog/profile.h"

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"
#include "runtime/catalog/size_query.h"

#include <mutex>

namespace rt {
namespace {

constexpr size_t kMaxProfileNameLength = 0xFFFE;
constexpr WORD kMaxStreamNumber = 127;

class Profile final : public wm::ComObject<Profile, IWMProfile3> {
 public:
  Profile(WMT_VERSION version, std::u16string name, std::vector<StreamSettings> streams)
      : version_(version), name_(std::move(name)), streams_(std::move(streams)) {}

  HRESULT WMAPI GetVersion(WMT_VERSION* version) override {
    if (!version) return E_POINTER;
    *version = version_;  // fixed at creation
    return S_OK;
  }
  HRESULT WMAPI GetName(WCHAR* name, DWORD* length) override {
    std::lock_guard lock(mutex_);
    return CopyWideOut(name_, name, length);
  }
  HRESULT WMAPI SetName(const WCHAR* name) override {
    if (!name) return E_POINTER;
    return Guarded([&] {
      std::u16string copy;
      if (!ReadWide(name, kMaxProfileNameLength, copy)) return E_INVALIDARG;
      std::lock_guard lock(mutex_);
      name_ = std::move(copy);
      return S_OK;
    });
  }
  HRESULT WMAPI GetStreamCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  HRESULT WMAPI GetStream(DWORD index, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    std::lock_guard lock(mutex_);
    if (index >= streams_.size()) return E_INVALIDARG;
    return CreateStreamConfig(streams_[index], config);
  }
  HRESULT WMAPI GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    std::lock_guard lock(mutex_);
    for (const StreamSettings& stream : streams_)
      if (stream.streamNumber == number) return CreateStreamConfig(stream, config);
    return E_INVALIDARG;
  }
  HRESULT WMAPI AddStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    return Guarded([&] {
      StreamSettings stream;
      RETURN_IF_FAILED(ReadStreamSettings(config, stream));
      if (!stream.IsAudio() && !stream.IsVideo()) return E_INVALIDARG;
      // The file tells streams apart by number alone.
      if (stream.streamNumber == 0 || stream.streamNumber > kMaxStreamNumber) return E_INVALIDARG;
      // A stream without a media type could not be encoded.
      if (!stream.hasMediaType) return NS_E_NOT_CONFIGURED;
      std::lock_guard lock(mutex_);
      for (const StreamSettings& existing : streams_)
        if (existing.streamNumber == stream.streamNumber) return E_INVALIDARG;
      streams_.push_back(std::move(stream));
      return S_OK;
    });
  }
  HRESULT WMAPI CreateNewStream(REFGUID type, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    return Guarded([&] {
      StreamSettings fresh;
      fresh.streamType = type;
      return CreateStreamConfig(fresh, config);  // E_INVALIDARG unless audio or video
    });
  }

 private:
  const WMT_VERSION version_;
  std::mutex mutex_;  // guards name_ and streams_
  std::u16string name_;
  std::vector<StreamSettings> streams_;
};

}  // namespace

bool IsKnownVersion(WMT_VERSION version) {
  return version == WMT_VER_4_0 || version == WMT_VER_7_0 || version == WMT_VER_8_0 ||
         version == WMT_VER_9_0;
}

HRESULT CreateProfile(WMT_VERSION version, const std::u16string& name,
                      const std::vector<StreamSettings>& streams, IWMProfile** profile) noexcept {
  if (!profile) return E_POINTER;
  *profile = nullptr;
  return Guarded([&] {
    Profile* object = Profile::Create(version, name, streams);
    if (!object) return E_OUTOFMEMORY;
    *profile = object;
    return S_OK;
  });
}

}  // namespace rt
