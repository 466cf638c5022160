// Shared pieces of the save tests: host media types, a filled catalogue and
// a fault sweep over an operation.
#pragma once

#include "fake_fixture.h"

#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "asf_api/save_registry.h"
#include "platform/com_ptr.h"
#include "profiles/profile_catalog.h"
#include "save/asf_saver.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A failure value no runtime call gives by itself, so a test can tell that
// an operation handed back exactly the failing call's result.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x80041234L);

// A host's media type record pointing at its own format block.
class HostType {
 public:
  explicit HostType(const fake::MediaType& type) : record_(type.record), format_(type.format) {
    record_.cbFormat = static_cast<ULONG>(format_.size());
    record_.pbFormat = format_.empty() ? nullptr : format_.data();
  }
  HostType(const HostType& other) : HostType(fake::MediaType::From(other.record_)) {}
  HostType& operator=(const HostType&) = delete;

  const WM_MEDIA_TYPE* get() const { return &record_; }
  WM_MEDIA_TYPE& record() { return record_; }
  std::vector<BYTE>& format() { return format_; }

 private:
  WM_MEDIA_TYPE record_;
  std::vector<BYTE> format_;
};

// A saver registered as a start registers it: the exports reach it by its
// handle, get(); -> reaches the object. reset() takes it back from the
// registry and destroys it without ending it.
class RegisteredSaver {
 public:
  RegisteredSaver() = default;
  explicit RegisteredSaver(std::unique_ptr<AsfSaver> saver) {
    SaveHandle reserved;
    handle_ = reserved.Publish(std::move(saver));
    EXPECT_NE(handle_, nullptr);
  }
  RegisteredSaver(RegisteredSaver&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  RegisteredSaver& operator=(RegisteredSaver&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~RegisteredSaver() { reset(); }

  AsfSaver* get() const { return handle_; }
  AsfSaver* operator->() const { return asf_test::FindSave(handle_); }
  void reset() { TakeSave(std::exchange(handle_, nullptr)); }

 private:
  AsfSaver* handle_ = nullptr;
};

class SaveTest : public fake::FakeRuntimeTest {
 protected:
  // A catalogue of two video profiles (system profiles 0 and 2) and two
  // audio-only ones (1 and 3), filled by AsfInit; the log starts after it.
  void LoadCatalogue() {
    fake::script().systemProfiles = {fake::AudioVideoProfile(u"Video A"), fake::AudioProfile(u"Audio A"),
                                     fake::AudioVideoProfile(u"Video B"), fake::AudioProfile(u"Audio B")};
    ASSERT_EQ(AsfInit(), 1);
    fake::ClearCalls();
  }

  // A saver opened on a fake profile with the fixture's types.
  std::unique_ptr<AsfSaver> OpenedSaver(const fake::ProfileSetup& setup = fake::AudioVideoProfile(u"AV"),
                                        bool withVideo = true) {
    auto saver = std::make_unique<AsfSaver>();
    wm::ComPtr<IWMProfile> profile;
    profile.attach(fake::NewProfile(setup));
    HRESULT hr = saver->OpenWriter("out.wmv", profile.get(), audio.get(), withVideo ? video.get() : nullptr);
    EXPECT_EQ(hr, S_OK);
    fake::ClearCalls();
    return saver;
  }

  // The same saver, registered under a handle.
  RegisteredSaver OpenedSave(const fake::ProfileSetup& setup = fake::AudioVideoProfile(u"AV"),
                             bool withVideo = true) {
    return RegisteredSaver(OpenedSaver(setup, withVideo));
  }

  // The object behind a handle the exports gave out (null once it is ended).
  static AsfSaver* Saver(AsfSaver* handle) { return asf_test::FindSave(handle); }

  // Moves a save's next time as a host can: a delivery without data is
  // refused, writes nothing and still takes the time it was given.
  static void MoveAudioTime(AsfSaver* handle, LONGLONG time) {
    EXPECT_EQ(SaveAsfUpdateAudio2(handle, nullptr, 0, time), 0);
  }
  static void MoveVideoTime(AsfSaver* handle, LONGLONG time) {
    EXPECT_EQ(SaveAsfUpdateVideo2(handle, nullptr, 0, time), 0);
  }

  // Runs `run` with its nth failable call failing, for n = 1, 2, 3 ... until a
  // run in which no call failed. Each run starts from `prepare` on a fresh
  // library state and fake; after each failing run `check` looks at the
  // failed call, then the audit must find everything released.
  template <class Prepare, class Run, class Check>
  void SweepFaults(Prepare prepare, Run run, Check check) {
    for (int n = 1; n < 1000; ++n) {
      asf_test::ResetLibraryState();
      asf_test::ResetProfileCatalog();
      fake::Reset();
      prepare();
      fake::ClearCalls();
      fake::FailNthCall(n, kInjected);
      run();
      std::optional<fake::Call> failed = fake::FailedCall();
      if (!failed) return;
      SCOPED_TRACE("call " + std::to_string(n) + " failed: " + fake::NameOf(failed->method));
      check(*failed);
      fake::ExpectAllReleased();
      if (::testing::Test::HasFailure()) return;  // one broken run tells enough
    }
    FAIL() << "the operation did not run to its end";
  }

  HostType audio{fake::PcmAudioType()};  // 44.1 kHz stereo 16-bit: 176,400 bytes per second
  HostType video{fake::RgbVideoType()};  // 320 x 240, AvgTimePerFrame 333,333
};
