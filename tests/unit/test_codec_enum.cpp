// The codec enumeration settings: obtaining codec information, the settings
// calls made for constant and variable bit rate, and the format count.
#include "fake_fixture.h"

#include "asf_api/library_state.h"
#include "platform/com_ptr.h"
#include "profiles/codec_enum.h"
#include "platform/runtime_seam.h"

#include <cstring>
#include <string>

namespace {

// Handing back exactly this value shows that a failing call's own result passes through unchanged,
// not replaced by a general code such as E_FAIL. The cast keeps the bits, and the set top bit
// makes it a failure for FAILED.
constexpr HRESULT kOddFailure = static_cast<HRESULT>(0x80041234L);

// Builds a codec whose two format lists have different lengths, so a count tells which list
// answered. Codec(true, 3, 2) gives first arguments 32000, 33000 and 34000 in the constant list,
// and 0 and 1000 in the variable one.
fake::CodecRow Codec(bool vbrSetting, int formats, int vbrFormats) {
  fake::CodecRow codec;
  codec.name = u"Codec";
  codec.vbrSetting = vbrSetting;
  for (int i = 0; i < formats; ++i) codec.formats.push_back(fake::AudioStream(32000 + 1000 * i));
  for (int i = 0; i < vbrFormats; ++i) codec.vbrFormats.push_back(fake::AudioStream(1000 * i));
  return codec;
}

// A recorded value that is not four bytes long reads as 0, which is also what FALSE gives, so
// callers check the recorded length as well.
DWORD SettingValue(const fake::Call& call) {
  DWORD value = 0;
  if (call.bytes.size() == 4) std::memcpy(&value, call.bytes.data(), 4);
  return value;
}

class CodecEnumTest : public fake::FakeRuntimeTest {
 protected:
  void SetUp() override {
    FakeRuntimeTest::SetUp();
    fake::script().audioCodecs = {Codec(true, 3, 2), Codec(false, 4, 0)};
  }
  // The local manager reference is dropped on return, so the caller's pointer alone keeps the
  // object alive. Making it logs one WMCreateProfileManager call, which tests that count creations
  // must allow for. The checks are EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  wm::ComPtr<IWMCodecInfo3> CodecInfo() {
    wm::ComPtr<IWMProfileManager> manager;
    EXPECT_EQ(WMCreateProfileManager(manager.put()), S_OK);
    wm::ComPtr<IWMCodecInfo3> info;
    EXPECT_EQ(manager.queryTo(info), S_OK);
    return info;
  }
};

TEST_F(CodecEnumTest, AcquireWithoutAPointerGivesEPointer) {
  EXPECT_EQ(AcquireCodecInfo(nullptr), E_POINTER);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateProfileManager), 0);
}

TEST_F(CodecEnumTest, AcquireSharesAnObjectTheCallerHolds) {
  wm::ComPtr<IWMCodecInfo3> held = CodecInfo();
  // Taken after the test's own object exists, so an equal count later means that the call created
  // nothing.
  int created = fake::CreatedObjectCount();
  IWMCodecInfo3* info = held.get();
  ASSERT_EQ(AcquireCodecInfo(&info), S_OK);
  EXPECT_EQ(info, held.get());
  EXPECT_EQ(fake::CreatedObjectCount(), created);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateProfileManager), 1);  // only the test's own
  // Exactly one reference was added: the caller's release and ours bring it to zero.
  info->Release();
  held.reset();
  EXPECT_EQ(fake::LiveObjectCount(), 0) << fake::AuditText();
}

TEST_F(CodecEnumTest, AcquireCreatesOneObjectThatOneReleaseFrees) {
  IWMCodecInfo3* info = nullptr;
  ASSERT_EQ(AcquireCodecInfo(&info), S_OK);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateProfileManager), 1);
  // Manager and codec info are two interfaces of one object. The reference used for the query must
  // already be gone, or the single Release below would not free it.
  EXPECT_EQ(fake::LiveObjectCount(), 1);
  info->Release();
  EXPECT_EQ(fake::LiveObjectCount(), 0) << fake::AuditText();
}

// When the query fails the manager already exists, so the release check proves that this path
// frees it too. The caller's pointer must stay null in both cases.
TEST_F(CodecEnumTest, AcquireReturnsTheFailureOfCreationOrQuery) {
  for (fake::Fn method :
       {fake::Fn::WMCreateProfileManager, fake::Fn::IWMProfileManager_QueryInterface_IWMCodecInfo3}) {
    SCOPED_TRACE(method);
    fake::Reset();
    fake::FailCall(method, kOddFailure);
    IWMCodecInfo3* info = nullptr;
    EXPECT_EQ(AcquireCodecInfo(&info), kOddFailure);
    EXPECT_EQ(info, nullptr);
    fake::ExpectAllReleased();
  }
}

// The count has no room for an error: a missing object gives 0, just as a codec without matching
// formats does.
TEST_F(CodecEnumTest, SettingsWithoutAnObjectGiveInvalidArgAndNoFormats) {
  EXPECT_EQ(ApplyCodecEnumSettings(nullptr, WMMEDIATYPE_Audio, 0, FALSE, 0), E_INVALIDARG);
  EXPECT_EQ(CountCodecFormats(nullptr, WMMEDIATYPE_Audio, 0, TRUE, 1), 0u);
}

// Which settings calls are made, and what the settings and the count give.
TEST_F(CodecEnumTest, SettingCallsAndCountsByCase) {
  struct Case {
    const char* what;
    DWORD codec;
    BOOL vbr;
    DWORD passes;
    std::optional<fake::Fn> failMethod;  // nth call of it fails with kOddFailure
    int failNth;
    HRESULT applied;
    int settingCalls;
    DWORD count;
  };
  // A codec without the setting still succeeds for constant bit rate and counts 4 formats, but
  // refuses variable. In the last row applying gives S_OK because it never asks for the count,
  // while counting turns the failure into 0.
  const Case cases[] = {
      {"constant bit rate", 0, FALSE, 0, std::nullopt, 0, S_OK, 1, 3},
      {"variable bit rate, two passes", 0, TRUE, 2, std::nullopt, 0, S_OK, 2, 2},
      {"any nonzero means variable", 0, 7, 1, std::nullopt, 0, S_OK, 2, 2},
      {"no setting, constant bit rate wanted", 1, FALSE, 0, std::nullopt, 0, S_OK, 1, 4},
      {"no setting, variable bit rate wanted", 1, TRUE, 1, std::nullopt, 0, NS_E_UNSUPPORTED_PROPERTY,
       1, 0},
      {"bit rate setting fails otherwise", 0, FALSE, 0,
       fake::Fn::IWMProfileManager_SetCodecEnumerationSetting, 1, kOddFailure, 1, 0},
      {"pass setting fails", 0, TRUE, 2, fake::Fn::IWMProfileManager_SetCodecEnumerationSetting, 2,
       kOddFailure, 2, 0},
      {"format count fails", 0, FALSE, 0, fake::Fn::IWMProfileManager_GetCodecFormatCount, 1, S_OK, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row runs once through applying and once through counting, since both must make the same
    // setting calls.
    for (bool counting : {false, true}) {
      fake::Reset();
      fake::script().audioCodecs = {Codec(true, 3, 2), Codec(false, 4, 0)};
      if (c.failMethod) fake::FailCall(*c.failMethod, kOddFailure, c.failNth);
      {
        // The inner block releases this pointer before the audit below looks for objects still
        // held.
        wm::ComPtr<IWMCodecInfo3> info = CodecInfo();
        if (counting)
          EXPECT_EQ(CountCodecFormats(info.get(), WMMEDIATYPE_Audio, c.codec, c.vbr, c.passes),
                    c.count);
        else
          EXPECT_EQ(ApplyCodecEnumSettings(info.get(), WMMEDIATYPE_Audio, c.codec, c.vbr, c.passes),
                    c.applied);
      }
      auto settings = fake::CallsOf(fake::Fn::IWMProfileManager_SetCodecEnumerationSetting);
      ASSERT_EQ(static_cast<int>(settings.size()), c.settingCalls);
      EXPECT_EQ(settings[0].text, u"_VBRENABLED");
      EXPECT_EQ(settings[0].args, (std::vector<long long>{c.codec, WMT_TYPE_BOOL, 4}));
      // The caller's value goes through as it came: the row with 7 expects 7 here, not TRUE.
      EXPECT_EQ(SettingValue(settings[0]), static_cast<DWORD>(c.vbr));
      EXPECT_TRUE(IsEqualGuid(settings[0].guid, WMMEDIATYPE_Audio));
      // The pass count is sent only for variable bit rate, and only once the first setting was
      // accepted.
      if (c.settingCalls == 2) {
        EXPECT_EQ(settings[1].text, u"_PASSESUSED");
        EXPECT_EQ(settings[1].args, (std::vector<long long>{c.codec, WMT_TYPE_DWORD, 4}));
        EXPECT_EQ(SettingValue(settings[1]), c.passes);
      }
      fake::ExpectAllReleased();
    }
  }
  // These failures are reported by their results alone and leave no fail code.
  EXPECT_EQ(GetFailCode(), 0);
}

// The count is read under the settings just applied, on the same object.
TEST_F(CodecEnumTest, CountFollowsTheLatestSetting) {
  wm::ComPtr<IWMCodecInfo3> info = CodecInfo();
  // Variable first, then constant: had the second call skipped sending FALSE, the object would
  // still be in variable mode and give 2 instead of 3.
  EXPECT_EQ(CountCodecFormats(info.get(), WMMEDIATYPE_Audio, 0, TRUE, 1), 2u);
  EXPECT_EQ(CountCodecFormats(info.get(), WMMEDIATYPE_Audio, 0, FALSE, 0), 3u);
  auto names = fake::CallNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), fake::Fn::IWMProfileManager_GetCodecFormatCount);
}

}  // namespace
