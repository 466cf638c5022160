// SaveAsfStart3 through the fake runtime: what a custom start gives the
// writer, every failure row with its code and result, the copies of the
// host's stream descriptions, and that a failed start leaves nothing behind.
#include "custom_profile_support.h"

#include "asf_api/library_state.h"
#include "asf_api/save_registry.h"
#include "save/asf_saver.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The failing result that scripted runtime calls return. SaveAsfStart3 hands back only a handle,
// so these tests tell failures apart by GetFailCode and not by this value.
constexpr HRESULT kScripted = E_ABORT;

// Destroys a save without ending it.
struct SaverDeleter {
  // unique_ptr calls its deleter only for a non-null pointer, so the holder of a failed start does
  // nothing here.
  void operator()(AsfSaver* handle) const { TakeSave(handle); }
};
using SaverHolder = std::unique_ptr<AsfSaver, SaverDeleter>;

// The one audio format, 2 channels at 44100 Hz and 64040 bits a second, is the match for the 64000
// that HostParams asks for. The loops below call this again after each fake::Reset().
void ScriptCodecs() {
  fake::script().audioCodecs = {
      Codec(u"Windows Media Audio 9.2", {fake::AudioStream(64040, fake::WmaStreamType(2, 44100, 8000))})};
  fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {fake::VideoStream()})};
}

// A host's parameter block with everything a video save needs.
struct HostParams {
  // Builds a block that starts a video save as it stands; each test then removes or spoils the one
  // part it is about.
  HostParams() {
    audioType = fake::PcmAudioType(2, 44100, 16);
    videoType = fake::RgbVideoType(320, 240, 333333, 24);
    audioRecord = audioType.record;
    // The copied record must point at format bytes that live as long as this object, so the
    // pointer is set to the vector held in audioType. Resizing that vector later would leave the
    // record dangling.
    audioRecord.pbFormat = audioType.format.data();
    videoRecord = videoType.record;
    videoRecord.pbFormat = videoType.format.data();

    std::memset(&audio, 0, sizeof audio);
    // The saver copies only as many leading bytes as this says, so it has to be set for the fields
    // below to count.
    audio.size = sizeof audio;
    audio.format.nChannels = 2;
    audio.format.nSamplesPerSec = 44100;
    audio.format.wBitsPerSample = 16;
    audio.bitRate = 64000;
    std::memset(&video, 0, sizeof video);
    video.size = sizeof video;
    video.width = 320;
    video.height = 240;
    video.frameRate = 29.97;
    video.bitRate = 300000;
    video.aspectRatioX = 4;
    video.aspectRatioY = 3;
    std::memset(&content, 0, sizeof content);
    content.size = sizeof content;
    std::strcpy(content.title, "A title");
    std::strcpy(content.author, "An author");

    // Zeroing first also leaves null every pointer that is not set below.
    std::memset(&params, 0, sizeof params);
    std::strcpy(params.fileName, "custom.wmv");
    params.audioInputType = &audioRecord;
    params.videoInputType = &videoRecord;
    params.audioDesc = &audio;
    params.videoDesc = &video;
    params.contentDesc = &content;
  }
  // The records and params point at members of this same object, so a copy would still refer to
  // the original's. Deleting this constructor leaves no implicit move constructor either.
  HostParams(const HostParams&) = delete;

  // These two own the format bytes that the records below point into.
  fake::MediaType audioType;
  fake::MediaType videoType;
  WM_MEDIA_TYPE audioRecord;
  WM_MEDIA_TYPE videoRecord;
  AsfAudioDesc audio;
  AsfVideoDesc video;
  AsfContentDesc content;
  AsfCustomParams params;
};

class CustomStart : public fake::FakeRuntimeTest {
 protected:
  void SetUp() override {
    fake::FakeRuntimeTest::SetUp();
    ScriptCodecs();
  }
  // Every start of a test goes through here, so no saver outlives the audit.
  SaverHolder Start(AsfCustomParams* params) { return SaverHolder(SaveAsfStart3(params)); }
};

bool HasAttribute(const fake::WriterView& writer, const std::u16string& name) {
  return writer.attributes.count(name) != 0;
}

// Gives nullopt when the attribute is absent, is not a DWORD or is not 4 bytes long, so a
// comparison such as == 4u fails in all three cases.
std::optional<DWORD> DwordAttributeOf(const fake::WriterView& writer, const std::u16string& name) {
  auto found = writer.attributes.find(name);
  if (found == writer.attributes.end() || found->second.type != WMT_TYPE_DWORD ||
      found->second.value.size() != 4)
    return std::nullopt;
  DWORD value = 0;
  // Copied bytewise because the stored value is a run of bytes, not a DWORD object.
  std::memcpy(&value, found->second.value.data(), 4);
  return value;
}

TEST_F(CustomStart, VideoSaveBeginsWithTheCustomProfileAspectRatioAndContentDescription) {
  HostParams host;
  SaverHolder save = Start(&host.params);
  ASSERT_TRUE(save) << fake::LogText();
  fake::WriterView writer = fake::LastWriter();
  EXPECT_TRUE(writer.began);
  EXPECT_EQ(writer.outputFilename, u"custom.wmv");
  // Input 0 is the audio (PCM) and input 1 the video (RGB24).
  ASSERT_EQ(writer.inputTypes.size(), 2u);
  ASSERT_TRUE(writer.inputTypes[0] && writer.inputTypes[1]);
  EXPECT_TRUE(IsEqualGuid(writer.inputTypes[0]->record.subtype, WMMEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGuid(writer.inputTypes[1]->record.subtype, WMMEDIASUBTYPE_RGB24));
  EXPECT_EQ(DwordAttributeOf(writer, u"AspectRatioX"), 4u);
  EXPECT_EQ(DwordAttributeOf(writer, u"AspectRatioY"), 3u);
  EXPECT_TRUE(HasAttribute(writer, u"Title"));
  EXPECT_TRUE(HasAttribute(writer, u"Author"));
  // The saver keeps its own copies of the descriptions.
  EXPECT_EQ(asf_test::FindSave(save.get())->VideoDesc().width, 320u);
  EXPECT_EQ(asf_test::FindSave(save.get())->AudioDesc().bitRate, 64000u);
  EXPECT_EQ(GetFailCode(), 0);
  // A custom save is never the default save: the exports without a handle do not reach it.
  EXPECT_EQ(DefaultSave(), nullptr);
  // With no default save there is nothing for this export to end, hence 0; the save is ended
  // through its handle on the next line.
  EXPECT_EQ(SaveAsfEnd(), 0);
  // release() gives up ownership first, so the holder does not pass a handle that has already been
  // ended to TakeSave.
  EXPECT_EQ(SaveAsfEnd2(save.release()), 1);
  EXPECT_TRUE(fake::LastWriter().ended);
}

// Either missing part alone turns the start into an audio save. With the type dropped, the host's
// 4:3 description is still there, yet no aspect ratio is written and no video codec name is looked
// up.
TEST_F(CustomStart, AudioOnlyWhenVideoTypeOrVideoDescriptionIsMissing) {
  for (bool dropType : {true, false}) {
    SCOPED_TRACE(dropType ? "no video input type" : "no video description");
    fake::Reset();
    ScriptCodecs();
    HostParams host;
    if (dropType) host.params.videoInputType = nullptr;
    else host.params.videoDesc = nullptr;
    SaverHolder save = Start(&host.params);
    ASSERT_TRUE(save) << fake::LogText();
    fake::WriterView writer = fake::LastWriter();
    EXPECT_EQ(writer.inputTypes.size(), 1u);
    EXPECT_FALSE(HasAttribute(writer, u"AspectRatioX"));
    EXPECT_FALSE(HasAttribute(writer, u"AspectRatioY"));
    EXPECT_EQ(fake::CallCount(fake::Fn::IWMProfileManager_GetCodecName), 0);
    // The video description is copied only for a video file.
    EXPECT_EQ(asf_test::FindSave(save.get())->VideoDesc().width, 0u);
    EXPECT_EQ(asf_test::FindSave(save.get())->VideoDesc().size, 40u);
    EXPECT_EQ(asf_test::FindSave(save.get())->HasVideoType(), 0);
    // The saver has to go before the audit, since a live one still holds its writer.
    save.reset();
    fake::ExpectAllReleased();
  }
}

// Tries 0:3 and then 4:0. Both start normally, and the part that is not zero is not written by
// itself.
TEST_F(CustomStart, AspectRatioWithAZeroPartWritesNeither) {
  for (int zero : {0, 1}) {
    fake::Reset();
    ScriptCodecs();
    HostParams host;
    (zero == 0 ? host.video.aspectRatioX : host.video.aspectRatioY) = 0;
    SaverHolder save = Start(&host.params);
    ASSERT_TRUE(save);
    EXPECT_FALSE(HasAttribute(fake::LastWriter(), u"AspectRatioX"));
    EXPECT_FALSE(HasAttribute(fake::LastWriter(), u"AspectRatioY"));
    save.reset();
    fake::ExpectAllReleased();
  }
}

TEST_F(CustomStart, MissingContentDescriptionStillStarts) {
  HostParams host;
  host.params.contentDesc = nullptr;
  SaverHolder save = Start(&host.params);
  ASSERT_TRUE(save);
  fake::WriterView writer = fake::LastWriter();
  EXPECT_TRUE(writer.began);
  EXPECT_FALSE(HasAttribute(writer, u"Title"));
  EXPECT_EQ(DwordAttributeOf(writer, u"AspectRatioX"), 4u);
}

// The rows of the custom start's failure table: the result, the code
// recorded, whether a writer was ever created, and nothing left referenced.
TEST_F(CustomStart, FailureRows) {
  enum class Host {
    kNone, kNoParams, kNoAudioType, kNoAudioDesc, kEmptyAudioDesc, kUnterminatedName, kNoVideoCodecs
  };
  struct Case {
    const char* what;
    Host host;
    std::optional<fake::Fn> failMethod;  // scripted failure, or none
    // Which call of failMethod fails, counted from 1; 0 where none is scripted. For SetAttribute,
    // call 1 is AspectRatioX, 2 is AspectRatioY and 3 is the first content description attribute.
    int nth;
    bool started;
    int code;
    // Separates rows that share a code: -7 stands both for a missing parameter, before any writer
    // is asked for, and for a writer that cannot be created.
    bool writerAsked;  // WMCreateWriter was called
  } cases[] = {
      {"no parameter block", Host::kNoParams, std::nullopt, 0, false, -7, false},
      {"no audio input type", Host::kNoAudioType, std::nullopt, 0, false, -7, false},
      {"no audio description", Host::kNoAudioDesc, std::nullopt, 0, false, -7, false},
      {"an audio description of size 0 matches no format", Host::kEmptyAudioDesc, std::nullopt, 0, false,
       -8, false},
      {"the profile cannot be built", Host::kNone, fake::Fn::IWMProfileManager_CreateEmptyProfile, 1, false,
       -8, false},
      {"no video codec", Host::kNoVideoCodecs, std::nullopt, 0, false, -8, false},
      {"a file name that does not end in its field", Host::kUnterminatedName, std::nullopt, 0, false, -7,
       false},
      {"the writer cannot be created", Host::kNone, fake::Fn::WMCreateWriter, 1, false, -7, true},
      {"the writer refuses the profile", Host::kNone, fake::Fn::IWMWriter_SetProfile, 1, false, -8, true},
      {"an input refuses its type", Host::kNone, fake::Fn::IWMInputMediaProps_SetMediaType, 1, false, -16,
       true},
      {"no header info for the aspect ratio", Host::kNone, fake::Fn::IWMWriter_QueryInterface_IWMHeaderInfo,
       1, false, 0, true},
      {"AspectRatioX refused", Host::kNone, fake::Fn::IWMWriter_SetAttribute, 1, false, 0, true},
      {"AspectRatioY refused", Host::kNone, fake::Fn::IWMWriter_SetAttribute, 2, false, 0, true},
      {"a content description attribute refused", Host::kNone, fake::Fn::IWMWriter_SetAttribute, 3, true,
       -14, true},
      {"BeginWriting fails", Host::kNone, fake::Fn::IWMWriter_BeginWriting, 1, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps the code checked below independent of the rows before, which matters for rows that
    // expect 0.
    asf_test::ResetLibraryState();
    fake::Reset();
    ScriptCodecs();
    HostParams host;
    AsfCustomParams* params = &host.params;
    switch (c.host) {
      case Host::kNone: break;
      case Host::kNoParams: params = nullptr; break;
      case Host::kNoAudioType: host.params.audioInputType = nullptr; break;
      case Host::kNoAudioDesc: host.params.audioDesc = nullptr; break;
      // No leading bytes are copied, so the saver's format stays all zero and the search finds
      // nothing: -8, not the -7 of a missing description.
      case Host::kEmptyAudioDesc: host.audio.size = 0; break;
      case Host::kUnterminatedName:
        // Fills every byte of the field, so no terminator is left.
        std::memset(host.params.fileName, 'a', sizeof host.params.fileName);
        break;
      case Host::kNoVideoCodecs: fake::script().videoCodecs.clear(); break;
    }
    // Armed after fake::Reset() and the codec script, so that neither disturbs it.
    if (c.failMethod) fake::FailCall(*c.failMethod, kScripted, c.nth);
    SaverHolder save = Start(params);
    EXPECT_EQ(save != nullptr, c.started) << fake::LogText();
    EXPECT_EQ(GetFailCode(), c.code);
    EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateWriter) > 0, c.writerAsked);
    EXPECT_EQ(DefaultSave(), nullptr);
    save.reset();
    fake::ExpectAllReleased();
  }
}

// Two starts give two savers with writers of their own; ending one leaves
// the other writing.
TEST_F(CustomStart, TwoStartsAreIndependent) {
  HostParams first;
  HostParams second;
  std::strcpy(second.params.fileName, "second.wma");
  second.params.videoDesc = nullptr;
  SaverHolder a = Start(&first.params);
  SaverHolder b = Start(&second.params);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  // The handles could differ and still share a writer, so the writers are compared too.
  EXPECT_NE(asf_test::FindSave(a.get())->Writer(), asf_test::FindSave(b.get())->Writer());
  EXPECT_EQ(fake::LastWriter().outputFilename, u"second.wma");
  EXPECT_EQ(DefaultSave(), nullptr);
  EXPECT_EQ(SaveAsfEnd2(a.release()), 1);
  // Counted before b is dropped, so the single EndWriting belongs to a's end.
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_EndWriting), 1);
  b.reset();
}

// Fail each runtime call of a video start in turn: a start that returns a
// saver has begun writing; one that returns null has released everything.
TEST_F(CustomStart, FaultSweep) {
  int refused = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    asf_test::ResetLibraryState();
    fake::Reset();
    ScriptCodecs();
    HostParams host;
    fake::FailNthCall(n, kScripted);
    SaverHolder save = Start(&host.params);
    // Read before the saver is destroyed, so it reports a failure during the start and not one
    // during the clean-up.
    std::optional<fake::Call> failed = fake::FailedCall();
    if (save) {
      EXPECT_TRUE(fake::LastWriter().began);
    } else {
      ++refused;
      // A null result without a scripted failure is an error in itself, and the check below
      // dereferences this value.
      ASSERT_TRUE(failed.has_value());
      // Nothing after a failure begins writing.
      EXPECT_TRUE(fake::CallCount(fake::Fn::IWMWriter_BeginWriting) == 0 ||
                  failed->method == fake::Fn::IWMWriter_BeginWriting)
          << failed->method;
    }
    save.reset();
    fake::ExpectAllReleased();
    if (!failed) {
      EXPECT_TRUE(fake::LastWriter().began);
      break;
    }
  }
  // Guards against a sweep that passes because it ended early or its failures never took effect.
  EXPECT_GT(refused, 20);
}

}  // namespace
