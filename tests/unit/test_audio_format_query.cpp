// AsfQuerySupportAudioFormat: which codec formats become records, and the
// count-then-fill protocol with the host's capacity and size fields.
#include "fake_fixture.h"

#include "asf_api/library_state.h"
#include "asf_api/operations.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Has the failure bit set, so FAILED() is true for it, and differs from E_FAIL, which the query
// returns for its own refusals. Seeing it come back shows that the runtime's code was passed on
// unchanged.
constexpr HRESULT kOddFailure = static_cast<HRESULT>(0x80041234L);
// Nonzero, so that a zero written by the query, as in reserved or vbrEnabled, also counts as a
// change.
constexpr unsigned char kUntouched = 0xA5;

// Starts from a complete WMA type and patches the tag and the sample size through a local
// WAVEFORMATEX, because the format block is a plain byte buffer. The stream gets the rate in bits
// per second and the wave header in bytes: 64000 becomes 8000.
fake::StreamSetup Format(WORD tag, WORD channels, DWORD rate, WORD bits, DWORD bitRate) {
  fake::MediaType type = fake::WmaStreamType(channels, rate, bitRate / 8);
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.format.data(), sizeof wave);
  wave.wFormatTag = tag;
  wave.wBitsPerSample = bits;
  std::memcpy(type.format.data(), &wave, sizeof wave);
  return fake::AudioStream(bitRate, type);
}
fake::StreamSetup Stereo16(DWORD rate, DWORD bitRate, WORD tag = 0x161) {
  return Format(tag, 2, rate, 16, bitRate);
}

fake::CodecRow Codec(std::vector<fake::StreamSetup> formats) {
  fake::CodecRow codec;
  codec.name = u"Codec";
  codec.formats = std::move(formats);
  codec.vbrFormats = {Stereo16(96000, 999000)};  // never listed: the query asks for constant
  return codec;
}

// Two codecs: the first offers three distinct stereo 16-bit pairs among
// formats that never qualify; the second repeats one pair and adds one.
void ScriptCodecs() {
  // This and shortWave would qualify by channels and sample size. Their rate of 32000 is missing
  // from kExpected, so listing either one breaks the comparison.
  fake::StreamSetup notWave = Stereo16(32000, 20000);
  notWave.mediaType.record.formattype = WMFORMAT_VideoInfo;
  // Two bytes short of a full WAVEFORMATEX: a reader that doesn't check the block's length would
  // run past its end.
  fake::StreamSetup shortWave = Stereo16(32000, 24000);
  shortWave.mediaType.format.resize(sizeof(WAVEFORMATEX) - 2);
  // The first codec has eight formats, so the ninth GetCodecFormat call of a query is the second
  // codec's first; FailingCalls relies on that. The second codec repeats 44100/64000 under another
  // tag, which must not make it a new pair.
  fake::script().audioCodecs = {
      Codec({Stereo16(44100, 64000), Format(0x161, 1, 44100, 16, 32000),
             Format(0x161, 2, 44100, 8, 48000), Format(0x161, 2, 44100, 24, 96000), notWave,
             shortWave, Stereo16(44100, 128000), Stereo16(48000, 64000)}),
      Codec({Stereo16(44100, 64000, 0x160), Stereo16(22050, 32000, 0x160)}),
  };
}

// Rate and bit rate identify a record. The tag is carried along to show which codec's format was
// kept when two codecs offer the same pair.
struct Pair {
  DWORD rate;
  DWORD bitRate;
  WORD tag;
  bool operator==(const Pair&) const = default;
};
// 44100/64000 has tag 0x161 and not 0x160: the first format found with a pair wins, even across
// codecs.
const std::vector<Pair> kExpected = {
    {44100, 64000, 0x161}, {44100, 128000, 0x161}, {48000, 64000, 0x161}, {22050, 32000, 0x160}};

// Fills whole records with the marker byte and then sets size, which the query reads from each
// record as input.
std::vector<AsfAudioDesc> HostRecords(size_t n, DWORD size = sizeof(AsfAudioDesc)) {
  std::vector<AsfAudioDesc> records(n);
  std::memset(records.data(), kUntouched, n * sizeof(AsfAudioDesc));
  for (AsfAudioDesc& r : records) r.size = size;
  return records;
}

// Starts behind the size field by default, since HostRecords has already overwritten the marker
// there.
bool Untouched(const AsfAudioDesc& r, size_t from = offsetof(AsfAudioDesc, reserved)) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = from; i < sizeof r; ++i)
    if (bytes[i] != kUntouched) return false;
  return true;
}

class AudioFormatQueryTest : public fake::FakeRuntimeTest {
 protected:
  // Runs once per test, so a test that resets the fake inside a loop has to script the codecs
  // again.
  void SetUp() override {
    FakeRuntimeTest::SetUp();
    ScriptCodecs();
  }
};

TEST_F(AudioFormatQueryTest, CountThenFillGivesOneRecordPerPairInCodecOrder) {
  // With null records the count is output only, so a negative start value must not matter.
  int count = -5;
  ASSERT_EQ(QuerySupportAudioFormat(nullptr, &count), S_OK);
  ASSERT_EQ(count, 4);
  // The count from the first call becomes the capacity of the second, the way a host uses the
  // protocol.
  std::vector<AsfAudioDesc> records = HostRecords(count);
  ASSERT_EQ(QuerySupportAudioFormat(records.data(), &count), S_OK);
  ASSERT_EQ(count, 4);
  std::vector<Pair> pairs;
  for (const AsfAudioDesc& r : records) {
    pairs.push_back({r.format.nSamplesPerSec, r.bitRate, r.format.wFormatTag});
    EXPECT_EQ(r.size, 36u);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.alignment[0], 0);
    EXPECT_EQ(r.alignment[1], 0);
    EXPECT_EQ(r.vbrEnabled, 0);
    EXPECT_EQ(r.format.nChannels, 2);
    EXPECT_EQ(r.format.wBitsPerSample, 16);
  }
  // Compares order as well as content: codec by codec, and within a codec in the order of its
  // formats.
  EXPECT_EQ(pairs, kExpected);
  // Formats are listed at constant bit rate, the pass count left alone.
  for (const fake::Call& call : fake::CallsOf(fake::Fn::IWMProfileManager_SetCodecEnumerationSetting))
    EXPECT_EQ(call.text, u"_VBRENABLED");
  // No catalogue is needed.
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMProfileManager_GetSystemProfileCount), 0);
}

TEST_F(AudioFormatQueryTest, CapacityAndCountProtocol) {
  struct Case {
    const char* what;
    bool records;
    int capacity;
    HRESULT result;
    int countAfter;
    bool filled;
  };
  // Too small a capacity still reports the 4 records needed, so the host can allocate and call
  // again. Zero together with a buffer is refused outright and the count stays 0. Negative values
  // count as too small. The lowest int is written as a subtraction because 2147483648 does not fit
  // an int.
  const Case cases[] = {
      {"exact capacity", true, 4, S_OK, 4, true},
      {"room to spare", true, 6, S_OK, 4, true},
      {"one too small", true, 3, TYPE_E_BUFFERTOOSMALL, 4, false},
      {"capacity zero", true, 0, E_FAIL, 0, false},
      {"negative capacity", true, -1, TYPE_E_BUFFERTOOSMALL, 4, false},
      {"most negative capacity", true, -2147483647 - 1, TYPE_E_BUFFERTOOSMALL, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    ScriptCodecs();
    // Six records whatever the capacity, so that a write past the fourth record, or past a smaller
    // capacity, shows up.
    std::vector<AsfAudioDesc> records = HostRecords(6);
    int count = c.capacity;
    EXPECT_EQ(QuerySupportAudioFormat(records.data(), &count), c.result);
    EXPECT_EQ(count, c.countAfter);
    // After a successful fill records 0 to 3 must have changed and 4 and 5 must not; after a
    // refusal none may have changed.
    for (size_t k = 0; k < records.size(); ++k)
      EXPECT_EQ(Untouched(records[k]), !(c.filled && k < 4)) << k;
    // A refused call asks nothing of the runtime.
    if (c.result == E_FAIL) {
      EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateProfileManager), 0);
    }
    fake::ExpectAllReleased();
  }
}

// Without a count there is neither a capacity to read nor a place for the result, so the call is
// refused before a profile manager is created, with or without records.
TEST_F(AudioFormatQueryTest, NullCountIsRefused) {
  std::vector<AsfAudioDesc> records = HostRecords(4);
  EXPECT_EQ(QuerySupportAudioFormat(records.data(), nullptr), E_FAIL);
  EXPECT_EQ(QuerySupportAudioFormat(nullptr, nullptr), E_FAIL);
  EXPECT_TRUE(Untouched(records[0]));
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateProfileManager), 0);
}

// Each record takes as many leading bytes as its own size field asks for,
// never more than the 36 of a record; the size value stays the host's.
TEST_F(AudioFormatQueryTest, ShortAndLongSizeFields) {
  struct Case {
    DWORD size;
    size_t writtenUpTo;  // bytes of the record that hold query data afterwards
  };
  // Size 2 ends inside the size field, which keeps the host's value anyway. Size 20 cuts the
  // record in the middle. Sizes 37 and 1000 are capped at 36, otherwise a record would run into
  // the next one in the array.
  const Case cases[] = {{0, 0}, {2, 4}, {8, 8}, {20, 20}, {36, 36}, {37, 36}, {1000, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    fake::Reset();
    ScriptCodecs();
    std::vector<AsfAudioDesc> records = HostRecords(4, c.size);
    int count = 4;
    ASSERT_EQ(QuerySupportAudioFormat(records.data(), &count), S_OK);
    for (const AsfAudioDesc& r : records) {
      EXPECT_EQ(r.size, c.size);
      // The first 4 bytes are left out of the comparison because they hold the host's size, not
      // the marker. For size 20, bytes 20 to 35 must still be 0xA5.
      EXPECT_TRUE(Untouched(r, std::max<size_t>(c.writtenUpTo, 4)));
      // reserved takes up bytes 4 to 7, so it is complete only from 8 written bytes on.
      if (c.writtenUpTo >= 8) {
        EXPECT_EQ(r.reserved, 0u);
      }
      if (c.writtenUpTo == 36) {
        EXPECT_EQ(r.vbrEnabled, 0);
      }
    }
    if (c.writtenUpTo == 36) {
      EXPECT_EQ(records[1].bitRate, 128000u);  // not overwritten by its neighbour
      EXPECT_EQ(records[3].format.nSamplesPerSec, 22050u);
    }
    if (c.size == 0) {
      EXPECT_TRUE(Untouched(records[0]));
    }
  }
}

TEST_F(AudioFormatQueryTest, SameRateAtTwoBitRatesAndSameBitRateAtTwoRatesAreKept) {
  // Both numbers must match for a duplicate. The first three formats differ in one of them, the
  // fourth repeats the first, which leaves 3.
  fake::script().audioCodecs = {Codec({Stereo16(32000, 40000), Stereo16(32000, 48000),
                                       Stereo16(44100, 48000), Stereo16(32000, 40000)})};
  int count = 0;
  ASSERT_EQ(QuerySupportAudioFormat(nullptr, &count), S_OK);
  EXPECT_EQ(count, 3);
}

TEST_F(AudioFormatQueryTest, NoQualifyingFormatGivesAnEmptyList) {
  // Codecs exist but none has a fitting format, and that is a success with count 0. A runtime
  // without any audio codec is a failure instead; see NoAudioCodecIsAFailure.
  fake::script().audioCodecs = {Codec({Format(0x161, 1, 44100, 16, 32000)}), Codec({})};
  int count = -1;
  EXPECT_EQ(QuerySupportAudioFormat(nullptr, &count), S_OK);
  EXPECT_EQ(count, 0);
  std::vector<AsfAudioDesc> records = HostRecords(1);
  // The counting call left 0 here, and capacity zero with a buffer would be refused, so the
  // capacity is set again.
  count = 1;
  EXPECT_EQ(QuerySupportAudioFormat(records.data(), &count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(Untouched(records[0]));
}

TEST_F(AudioFormatQueryTest, AtMost500Records) {
  std::vector<fake::StreamSetup> many;
  // 520 different bit rates, 8000 to 8519, so no format drops out as a duplicate and the limit
  // alone brings the count to 500. The result is still S_OK.
  for (DWORD i = 0; i < 520; ++i) many.push_back(Stereo16(44100, 8000 + i));
  fake::script().audioCodecs = {Codec(many), Codec({Stereo16(8000, 8000)})};
  int count = 0;
  ASSERT_EQ(QuerySupportAudioFormat(nullptr, &count), S_OK);
  EXPECT_EQ(count, 500);
  std::vector<AsfAudioDesc> records = HostRecords(500);
  ASSERT_EQ(QuerySupportAudioFormat(records.data(), &count), S_OK);
  // The first 500 pairs are kept: the last record has 8499, and the second codec no longer gets a
  // place.
  EXPECT_EQ(records[499].bitRate, 8000u + 499);
}

// Which failures end the query with their own result, which only skip a
// codec; a failed query leaves the count and the records alone.
TEST_F(AudioFormatQueryTest, FailingCalls) {
  struct Case {
    fake::Fn method;
    int nth;
    HRESULT result;
    int count;  // after a successful counting call
  };
  // Skipping the first codec leaves 2, because 44100/64000 is then taken from the second codec and
  // joins 22050/32000. Skipping the second leaves the first codec's 3.
  const Case cases[] = {
      {fake::Fn::WMCreateProfileManager, 1, kOddFailure, 0},
      {fake::Fn::IWMProfileManager_QueryInterface_IWMCodecInfo3, 1, kOddFailure, 0},
      {fake::Fn::IWMProfileManager_GetCodecInfoCount, 1, kOddFailure, 0},
      {fake::Fn::IWMProfileManager_GetCodecFormat, 1, kOddFailure, 0},
      {fake::Fn::IWMProfileManager_GetCodecFormat, 9, kOddFailure, 0},  // the second codec's first
      {fake::Fn::IWMStreamConfig_GetBitrate, 1, kOddFailure, 0},
      {fake::Fn::IWMStreamConfig_QueryInterface_IWMMediaProps, 1, kOddFailure, 0},
      {fake::Fn::IWMStreamConfig_GetMediaType, 1, kOddFailure, 0},  // size
      {fake::Fn::IWMStreamConfig_GetMediaType, 2, kOddFailure, 0},  // fill
      // a codec whose settings or count cannot be read is skipped
      {fake::Fn::IWMProfileManager_SetCodecEnumerationSetting, 1, S_OK, 2},
      {fake::Fn::IWMProfileManager_GetCodecFormatCount, 2, S_OK, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fake::NameOf(c.method)) + " #" + std::to_string(c.nth));
    for (bool filling : {false, true}) {
      fake::Reset();
      ScriptCodecs();
      fake::FailCall(c.method, kOddFailure, c.nth);
      std::vector<AsfAudioDesc> records = HostRecords(4);
      // -7 is no possible result, so a count written during a failed counting call is noticed.
      int count = filling ? 4 : -7;
      EXPECT_EQ(QuerySupportAudioFormat(filling ? records.data() : nullptr, &count), c.result);
      // Makes sure the scripted failure was reached; without this a case could pass although its
      // call was never made.
      EXPECT_TRUE(fake::FailedCall().has_value()) << fake::LogText();
      if (FAILED(c.result)) {
        EXPECT_EQ(count, filling ? 4 : -7);
        for (const AsfAudioDesc& r : records) EXPECT_TRUE(Untouched(r));
      } else {
        EXPECT_EQ(count, c.count);
      }
      fake::ExpectAllReleased();
    }
  }
  // The query reports through its result and leaves the library's fail code alone.
  EXPECT_EQ(GetFailCode(), 0);
}

TEST_F(AudioFormatQueryTest, NoAudioCodecIsAFailure) {
  fake::script().audioCodecs.clear();
  int count = 3;
  EXPECT_EQ(QuerySupportAudioFormat(nullptr, &count), E_FAIL);
  EXPECT_EQ(count, 3);
}

// Every call failing in turn: the result is the scripted failure or success,
// the count changes only on success, every object is released.
TEST_F(AudioFormatQueryTest, FaultSweep) {
  // Fails the first call, then the second, and so on, until a run ends before reaching its failing
  // call. That run is the clean one and ends the loop.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    fake::Reset();
    ScriptCodecs();
    fake::FailNthCall(n, kOddFailure);
    std::vector<AsfAudioDesc> records = HostRecords(4);
    int count = 4;
    HRESULT hr = QuerySupportAudioFormat(records.data(), &count);
    if (hr == S_OK) {
      // Success with fewer than 4 records is allowed, since a failure in a codec's settings or
      // format count only skips that codec.
      EXPECT_LE(count, 4);
    } else {
      EXPECT_EQ(hr, kOddFailure);
      EXPECT_EQ(count, 4);
      for (const AsfAudioDesc& r : records) EXPECT_TRUE(Untouched(r));
    }
    fake::ExpectAllReleased();
    if (!fake::FailedCall()) {
      EXPECT_EQ(count, 4);
      break;
    }
    ASSERT_LT(n, 500) << "the sweep does not end";
  }
}

}  // namespace
