// Sample delivery and AsfVideoFast through the fake runtime.
#include "save_test_fixture.h"

#include <cstring>

namespace {

// Fixture for feeding samples to a save. Tests hand buffers to the update functions, then judge
// the result by two things: the fake's log of runtime calls and the save's next audio and video
// times.
class DeliveryTest : public SaveTest {
 protected:
  void TearDown() override {
    // Members outlive TearDown and are destroyed with the fixture object, so a save left open here
    // would still hold its runtime objects while the base class checks.
    saver.reset();  // before the audit
    SaveTest::TearDown();
  }
  // Replaces whatever save the fixture held. Without a video type the save has no frame duration,
  // which StreamsWithoutAFormatToTimeThemByAreRefused relies on.
  void Open(bool withVideo = true) { saver = OpenedSave(fake::AudioVideoProfile(u"AV"), withVideo); }

  // One logged WriteSample call: its first three arguments in order, and the number of bytes the
  // sample carried.
  struct Written {
    long long input;
    long long time;
    long long flags;
    size_t size;
  };
  // Reads the log from where it was last cleared. A write the fake refused is in it too, since the
  // call was made.
  static std::vector<Written> WrittenSamples() {
    std::vector<Written> result;
    for (const fake::Call& c : fake::CallsOf(fake::Fn::IWMWriter_WriteSample))
      result.push_back({c.args[0], c.args[1], c.args[2], c.bytes.size()});
    return result;
  }
  // Patches the byte rate inside the raw format block and sets cbFormat in the record alone. The
  // block keeps its bytes, so a cbFormat of 0 or 16 declares less than is there and tests that the
  // declared size is what counts.
  static HostType AudioWithByteRate(DWORD bytesPerSec, ULONG cbFormat = sizeof(WAVEFORMATEX)) {
    HostType type(fake::PcmAudioType());
    std::memcpy(type.format().data() + offsetof(WAVEFORMATEX, nAvgBytesPerSec), &bytesPerSec, 4);
    type.record().cbFormat = cbFormat;
    return type;
  }

  RegisteredSaver saver;
  // A full 24-bit picture of 320 by 240, 230400 bytes. Many tests pass just 64 or 100 of them,
  // because a frame's duration comes from the video type and not from its length.
  std::vector<BYTE> frame = std::vector<BYTE>(320 * 240 * 3, 0x5A);
  // At 176400 bytes per second, 4410 bytes last 25 ms, which is 250000 in units of 100 ns.
  std::vector<BYTE> sound = std::vector<BYTE>(4410, 0x11);
};

TEST_F(DeliveryTest, DefaultSaveFramesFollowEachOtherFromZero) {
  LoadCatalogue();
  ASSERT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 1);
  fake::ClearCalls();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SaveAsfUpdateVideo(frame.data(), static_cast<int>(frame.size())), 1);
  std::vector<Written> written = WrittenSamples();
  ASSERT_EQ(written.size(), 3u);
  const long long expected[] = {0, 333333, 666666};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(written[i].input, 1);  // the video input of the profile
    EXPECT_EQ(written[i].time, expected[i]);
    EXPECT_EQ(written[i].flags, 0);  // neither clean point nor discontinuity
  }
  // The frame duration is added as a whole number each time, so three frames end at 3 * 333333 =
  // 999999 and not at a rounded 1000000.
  EXPECT_EQ(Saver(DefaultSave())->NextVideoTime(), 999999);
  EXPECT_EQ(SaveAsfEnd(), 1);
}

TEST_F(DeliveryTest, AudioAdvancesByItsByteCountOverTheByteRate) {
  LoadCatalogue();
  ASSERT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 1);
  // A start other than 0 shows that the sample is stamped with the time before the advance, and
  // that the duration is added to that time instead of replacing it.
  MoveAudioTime(DefaultSave(), 1000);
  fake::ClearCalls();
  EXPECT_EQ(SaveAsfUpdateAudio(sound.data(), 4410), 1);
  std::vector<Written> written = WrittenSamples();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].input, 0);
  EXPECT_EQ(written[0].time, 1000);
  EXPECT_EQ(written[0].size, 4410u);
  EXPECT_EQ(Saver(DefaultSave())->NextAudioTime(), 1000 + 250000);  // 25 ms
  EXPECT_EQ(SaveAsfEnd(), 1);
}

TEST_F(DeliveryTest, ExplicitTimeThenDefaultContinuesFromThere) {
  LoadCatalogue();
  ASSERT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 1);
  fake::ClearCalls();
  const LONGLONG t = 12345678;
  // The explicit time becomes the save's own next video time, so the following call without a time
  // starts one frame later, at 12345678 + 333333 = 12679011.
  EXPECT_EQ(SaveAsfUpdateVideo2(DefaultSave(), frame.data(), 100, t), 1);
  EXPECT_EQ(SaveAsfUpdateVideo(frame.data(), 100), 1);
  std::vector<Written> written = WrittenSamples();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].time, t);
  EXPECT_EQ(written[1].time, t + 333333);
  EXPECT_EQ(SaveAsfEnd(), 1);
}

TEST_F(DeliveryTest, EachCallMakesOneSampleOfExactlyTheCallersBytes) {
  Open();
  // Distinct values make a shifted or partly repeated copy show up. Bytes 256 to 299 keep the fill
  // value 0x11.
  for (int i = 0; i < 256; ++i) sound[i] = static_cast<BYTE>(i);
  ASSERT_EQ(SaveAsfUpdateAudio2(saver.get(), sound.data(), 300, 0), 1);
  std::vector<fake::Call> allocations = fake::CallsOf(fake::Fn::IWMWriter_AllocateSample);
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].args[0], 300);
  EXPECT_EQ(fake::CallCount(fake::Fn::INSSBuffer_GetBuffer), 1);
  std::vector<fake::Call> lengths = fake::CallsOf(fake::Fn::INSSBuffer_SetLength);
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0].args[0], 300);
  std::vector<fake::Call> writes = fake::CallsOf(fake::Fn::IWMWriter_WriteSample);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, std::vector<BYTE>(sound.begin(), sound.begin() + 300));
  // The sample is the library's to release once written.
  std::vector<const void*> released = fake::FinalReleases();
  ASSERT_FALSE(released.empty());
  // An interface pointer need not equal the address of the object behind it. The dynamic_cast to
  // void gives the address of the complete object, which is what the release list is compared by.
  EXPECT_EQ(released.back(), dynamic_cast<const void*>(static_cast<const IUnknown*>(
                                 static_cast<const INSSBuffer*>(writes[0].object))));
}

// The given time is stored even when the buffer is then refused, and no duration is added, so the
// next time is exactly 777. Length 0 is refused for video but not for audio, as the next test
// shows.
TEST_F(DeliveryTest, RefusedCallsKeepTheTimeTheyWereGiven) {
  Open();
  struct Case {
    const char* label;
    bool videoStream;
    const BYTE* data;
    int length;
  } cases[] = {
      {"video without data", true, nullptr, 100},
      {"video of length 0", true, frame.data(), 0},
      {"video of negative length", true, frame.data(), -1},
      {"audio without data", false, nullptr, 100},
      {"audio of negative length", false, sound.data(), -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake::ClearCalls();
    int result = c.videoStream ? SaveAsfUpdateVideo2(saver.get(), c.data, c.length, 777)
                               : SaveAsfUpdateAudio2(saver.get(), c.data, c.length, 777);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(c.videoStream ? saver->NextVideoTime() : saver->NextAudioTime(), 777);
    EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_AllocateSample), 0);
  }
}

TEST_F(DeliveryTest, EmptyAudioBufferIsAnEmptySampleAtItsTime) {
  Open();
  EXPECT_EQ(SaveAsfUpdateAudio2(saver.get(), sound.data(), 0, 5000), 1);
  std::vector<Written> written = WrittenSamples();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].time, 5000);
  EXPECT_EQ(written[0].size, 0u);
  // Zero bytes last no time, so the clock stays at 5000.
  EXPECT_EQ(saver->NextAudioTime(), 5000);
}

// The rows follow the order of the runtime calls for one sample. A failure up to GetBuffer leaves
// the next time at 1000; from SetLength on, the duration counts, giving 334333 for video and
// 251000 for audio.
TEST_F(DeliveryTest, RuntimeFailuresReachTheHost) {
  struct Case {
    fake::Fn method;
    bool reachedWriter;  // WriteSample was called with the sample
    bool advanced;       // the stream's next time moved on by the sample
  } cases[] = {
      {fake::Fn::IWMWriter_AllocateSample, false, false},
      {fake::Fn::INSSBuffer_GetBuffer, false, false},
      // A sample whose length did not take is not written, but keeps its
      // place in the timing, as a refused one does.
      {fake::Fn::INSSBuffer_SetLength, false, true},
      {fake::Fn::IWMWriter_WriteSample, true, true},
  };
  for (const Case& c : cases) {
    for (bool videoStream : {true, false}) {
      SCOPED_TRACE(std::string(fake::NameOf(c.method)) + (videoStream ? ", video" : ", audio"));
      fake::Reset();
      Open();
      // Set after the save is open, so that the failure meets the delivery and not the opening.
      fake::FailCall(c.method, kInjected);
      const int result = videoStream ? SaveAsfUpdateVideo2(saver.get(), frame.data(), 64, 1000)
                                     : SaveAsfUpdateAudio2(saver.get(), sound.data(), 4410, 1000);
      EXPECT_EQ(result, 0);
      const LONGLONG duration = videoStream ? 333333 : 250000;
      EXPECT_EQ(videoStream ? saver->NextVideoTime() : saver->NextAudioTime(),
                c.advanced ? 1000 + duration : 1000);
      EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_WriteSample), c.reachedWriter ? 1 : 0);
      // The save goes on: the next call of either stream works.
      EXPECT_EQ(SaveAsfUpdateVideo2(saver.get(), frame.data(), 64, 5000000), 1);
      EXPECT_EQ(SaveAsfUpdateAudio2(saver.get(), sound.data(), 4410, 5000000), 1);
      EXPECT_EQ(GetFailCode(), 0);  // delivery records nothing
      // The save has to go first, or the objects it still holds would count as unreleased.
      saver.reset();
      fake::ExpectAllReleased();  // the sample released also when it failed
    }
  }
}

TEST_F(DeliveryTest, ARefusedSampleReachesTheHostWhereverItFalls) {
  // A host feeds nine samples, sound or picture as AsfVideoFast says, and the
  // writer refuses the first, a middle or the last of them.
  constexpr int kSamples = 9;
  struct Case {
    const char* label;
    int refused;
    bool defaultSave;
  } cases[] = {
      {"first", 1, false},       {"middle", 5, false},       {"last", kSamples, false},
      {"first, default save", 1, true}, {"middle, default save", 5, true}, {"last, default save", kSamples, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The catalogue and the default save are shared library state, so each round starts from
    // nothing and loads the catalogue again.
    asf_test::ResetLibraryState();
    fake::Reset();
    LoadCatalogue();
    AsfSaver* save = nullptr;
    if (c.defaultSave) {
      ASSERT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 1);
      save = DefaultSave();
    } else {
      save = SaveAsfStart2("out.wmv", 0, audio.get(), video.get(), 0);
    }
    ASSERT_NE(save, nullptr);
    fake::ClearCalls();
    // The count runs over the writes of both streams together: 5 means the fifth sample, whichever
    // stream it belongs to.
    fake::FailCall(fake::Fn::IWMWriter_WriteSample, kInjected, c.refused);

    // The host's own clocks, passed along for an explicit save. The default save keeps its times
    // itself, so there they are counted but not used.
    LONGLONG audioTime = 0;
    LONGLONG videoTime = 0;
    for (int i = 1; i <= kSamples; ++i) {
      // A nonzero answer means video is level or ahead, so sound is due. From 0 and 0 the sound
      // moves to 250000, then the picture to 333333, then the sound to 500000; the nine samples
      // alternate, beginning and ending with sound.
      const bool audioNext = c.defaultSave ? AsfVideoFast() : AsfVideoFast2(save);
      int result;
      if (audioNext) {
        result = c.defaultSave ? SaveAsfUpdateAudio(sound.data(), 4410)
                               : SaveAsfUpdateAudio2(save, sound.data(), 4410, audioTime);
        // Moves on for a refused sample as well, matching the save, which also counts the duration
        // when WriteSample fails.
        audioTime += 250000;
      } else {
        result = c.defaultSave ? SaveAsfUpdateVideo(frame.data(), 64)
                               : SaveAsfUpdateVideo2(save, frame.data(), 64, videoTime);
        videoTime += 333333;
      }
      EXPECT_EQ(result, i == c.refused ? 0 : 1) << "sample " << i;
    }
    // Each stream's samples follow each other, the refused one in its place,
    // so the samples after it keep the host's timing.
    std::vector<Written> written = WrittenSamples();
    ASSERT_EQ(written.size(), static_cast<size_t>(kSamples));
    LONGLONG expected[2] = {0, 0};
    for (const Written& w : written) {
      // The input number indexes expected below, so it must be 0 for sound or 1 for pictures.
      ASSERT_TRUE(w.input == 0 || w.input == 1);
      EXPECT_EQ(w.time, expected[w.input]);
      expected[w.input] += w.input == 0 ? 250000 : 333333;
    }
    EXPECT_EQ(GetFailCode(), 0);
    EXPECT_EQ(c.defaultSave ? SaveAsfEnd() : SaveAsfEnd2(save), 1);
    fake::ExpectAllReleased();
  }
}

TEST_F(DeliveryTest, PicturesOnAnAudioOnlySaveAreRefusedBeforeAnythingIsWritten) {
  // An audio-only profile started with a video type as well: the type is
  // kept, but there is no input to give pictures to (the video input number
  // would be that of the sound).
  LoadCatalogue();
  AsfSaver* save = SaveAsfStart2("out.wma", 0, audio.get(), video.get(), 1);
  ASSERT_NE(save, nullptr);
  // Makes sure the refusal below comes from the missing input and not from a missing video type.
  ASSERT_EQ(Saver(save)->HasVideoType(), 1);
  fake::ClearCalls();
  EXPECT_EQ(SaveAsfUpdateVideo2(save, frame.data(), static_cast<int>(frame.size()), 0), 0);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_AllocateSample), 0);
  EXPECT_EQ(SaveAsfUpdateAudio2(save, sound.data(), 4410, 0), 1);
  std::vector<Written> written = WrittenSamples();
  ASSERT_EQ(written.size(), 1u);  // the sound alone reached its input
  EXPECT_EQ(written[0].input, 0);
  EXPECT_EQ(written[0].size, 4410u);
  EXPECT_EQ(SaveAsfEnd2(save), 1);
}

TEST_F(DeliveryTest, VideoFastComparesTheNextTimes) {
  Open();
  EXPECT_EQ(AsfVideoFast2(saver.get()), 1);  // both at 0
  EXPECT_EQ(SaveAsfUpdateVideo2(saver.get(), frame.data(), 64, 0), 1);
  EXPECT_EQ(AsfVideoFast2(saver.get()), 1);  // video ahead
  // 17640 bytes last 100 ms, or 1000000 units. Starting at 300000, the audio reaches 1300000 and
  // passes the video's 333333.
  std::vector<BYTE> longer(17640);
  EXPECT_EQ(SaveAsfUpdateAudio2(saver.get(), longer.data(), 17640, 300000), 1);  // to 400,000
  EXPECT_EQ(AsfVideoFast2(saver.get()), 0);  // audio passed the video
  EXPECT_EQ(AsfVideoFast2(nullptr), 0);

  // The pairs around 4294967296 have low 32-bit halves that order the opposite way to the full
  // values, so comparing low halves alone would fail. The negative times would fail if compared as
  // unsigned.
  struct Case {
    LONGLONG audioTime;
    LONGLONG videoTime;
    int fast;
  } cases[] = {
      {-1, 0, 1},
      {4294967296LL, 4294967295LL, 0},  // high halves decide, signed
      {4294967295LL, 4294967296LL, 1},
      {-4294967296LL, 1, 1},
      {5, 5, 1},
  };
  for (const Case& c : cases) {
    // Sets the clocks directly, so pairs no real sequence of samples would reach can be compared.
    MoveAudioTime(saver.get(), c.audioTime);
    MoveVideoTime(saver.get(), c.videoTime);
    EXPECT_EQ(AsfVideoFast2(saver.get()), c.fast) << c.audioTime << " vs " << c.videoTime;
  }
}

TEST_F(DeliveryTest, NullSaveChangesNothing) {
  EXPECT_EQ(SaveAsfUpdateVideo2(nullptr, frame.data(), 64, 10), 0);
  EXPECT_EQ(SaveAsfUpdateAudio2(nullptr, sound.data(), 64, 10), 0);
  // No save is opened in this test, so an empty log proves that neither call reached the runtime.
  EXPECT_EQ(fake::CallNames().size(), 0u);
}

// The duration is length * 10000000 / byte rate, rounded: one byte at 176400 gives 56.69, so 57.
// The length 2147483 is the largest whose thousandfold, 2147483000, still fits a signed 32-bit
// integer. A duration of -1 does not refuse the sample; it moves the time back by one unit.
TEST_F(DeliveryTest, AudioDurationFromTheByteRate) {
  struct Case {
    const char* label;
    DWORD bytesPerSec;
    int length;
    LONGLONG duration;
  } cases[] = {
      {"25 ms", 176400, 4410, 250000},
      {"rounded to nearest", 176400, 1, 57},       // 56.69
      {"byte rate 0", 0, 4410, -1},                // as the formula gives it
      {"quotient beyond 32 bits", 1, 1000, -1},    // likewise
      {"longest buffer of the formula", 176400, 2147483, 121739399},  // 121,739,399.09
      {"longer buffer, 64-bit", 176400, 3000000, 170068027},           // 170,068,027.2
      {"longer buffer, byte rate 0", 0, 3000000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake::Reset();
    HostType rate = AudioWithByteRate(c.bytesPerSec);
    saver = RegisteredSaver(std::make_unique<AsfSaver>());
    wm::ComPtr<IWMProfile> profile;
    profile.attach(fake::NewProfile(fake::AudioProfile(u"A")));
    ASSERT_EQ(saver->OpenWriter("out.wma", profile.get(), rate.get(), nullptr), S_OK);
    // The buffer really has the full length, because the sample is filled from it.
    std::vector<BYTE> buffer(static_cast<size_t>(c.length));
    EXPECT_EQ(SaveAsfUpdateAudio2(saver.get(), buffer.data(), c.length, 0), 1);
    // The sample starts at 0, so the next time is the duration itself.
    EXPECT_EQ(saver->NextAudioTime(), c.duration);
    // Lets go of the runtime objects before the next round resets the fake.
    saver.reset();
  }
}

TEST_F(DeliveryTest, StreamsWithoutAFormatToTimeThemByAreRefused) {
  // No video type at the start: nothing gives a frame duration.
  Open(/*withVideo=*/false);
  EXPECT_EQ(SaveAsfUpdateVideo2(saver.get(), frame.data(), 64, 10), 0);
  // The time is taken over before the refusal, here as with a bad buffer.
  EXPECT_EQ(saver->NextVideoTime(), 10);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_AllocateSample), 0);
  saver.reset();

  // An audio type without its wave format: nothing gives a byte rate.
  HostType bare = AudioWithByteRate(176400, 0);
  saver = RegisteredSaver(std::make_unique<AsfSaver>());
  wm::ComPtr<IWMProfile> profile;
  profile.attach(fake::NewProfile(fake::AudioProfile(u"A")));
  ASSERT_EQ(saver->OpenWriter("out.wma", profile.get(), bare.get(), nullptr), S_OK);
  fake::ClearCalls();
  EXPECT_EQ(SaveAsfUpdateAudio2(saver.get(), sound.data(), 4410, 20), 0);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_AllocateSample), 0);
}

// A cbFormat of 16 ends just before cbSize, the last field of the 18-byte WAVEFORMATEX. The byte
// rate lies in bytes 8 to 11, so the sound can still be timed.
TEST_F(DeliveryTest, PlainPcmFormatWithoutCbSizeIsEnough) {
  HostType pcm = AudioWithByteRate(176400, 16);
  saver = RegisteredSaver(std::make_unique<AsfSaver>());
  wm::ComPtr<IWMProfile> profile;
  profile.attach(fake::NewProfile(fake::AudioProfile(u"A")));
  ASSERT_EQ(saver->OpenWriter("out.wma", profile.get(), pcm.get(), nullptr), S_OK);
  EXPECT_EQ(SaveAsfUpdateAudio2(saver.get(), sound.data(), 4410, 0), 1);
  EXPECT_EQ(saver->NextAudioTime(), 250000);
}

}  // namespace
