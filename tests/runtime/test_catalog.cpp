// The catalogue side of the built-in runtime: profile manager, system
// profiles, codec information and its enumeration settings, profiles and
// stream configurations, through the interfaces the library calls.
#include "runtime/catalog/stream_config.h"
#include "catalog_markdown.h"
#include "runtime/catalog/system_profiles.h"
#include "runtime/codecs/codecs.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "runtime/runtime_factories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using wm::ComPtr;

// Widens one char to one UTF-16 unit, which is right for ASCII text only; a multi-byte character
// would become several units. The result owns the characters, so callers keep it in a named
// variable while a pointer from W is in use.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }
// Borrows the string's own buffer, so the pointer is good only while that string lives and is not
// changed.
const WCHAR* W(const std::u16string& text) { return reinterpret_cast<const WCHAR*>(text.c_str()); }
// Cuts a UTF-16 unit down to one char. That loses nothing for printable ASCII, which the system
// profile test requires of profile names.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// References a holder's object has beyond the one the holder owns.
template <class T>
ULONG ExtraRefs(const ComPtr<T>& p) {
  // Release returns the count left after it, so the pair reads the count without changing it. With
  // the holder and two other references the count goes 3, 4, 3, and the result is 3 - 1 = 2.
  p->AddRef();
  return p->Release() - 1;
}

// Version 7 is the default here because a new manager starts at version 8, which lists no system
// profiles. The checks are EXPECT rather than ASSERT because gtest's ASSERT macros return without
// a value and so do not compile in a function that returns something.
ComPtr<IWMProfileManager> NewManager(WMT_VERSION version = WMT_VER_7_0) {
  ComPtr<IWMProfileManager> manager;
  EXPECT_EQ(rt::CreateProfileManager(manager.put()), S_OK);
  // This second interface is released when the function returns, so the caller's holder owns the
  // only reference. The tests that expect a final Release to return 0 depend on that.
  ComPtr<IWMProfileManager2> manager2;
  EXPECT_EQ(manager.queryTo(manager2), S_OK);
  EXPECT_EQ(manager2->SetSystemProfileVersion(version), S_OK);
  return manager;
}

// The manager and the codec information are one object. The temporary holder from NewManager goes
// away at the end of the statement, and the reference in info then keeps the object alive.
ComPtr<IWMCodecInfo3> NewCodecInfo() {
  ComPtr<IWMCodecInfo3> info;
  EXPECT_EQ(NewManager().queryTo(info), S_OK);
  return info;
}

// Asks for the length first and then fetches the name. The length counts the terminator, so an
// empty name has length 1 and comes back here as an empty string.
std::u16string ProfileName(IWMProfile* profile) {
  DWORD length = 0;
  EXPECT_EQ(profile->GetName(nullptr, &length), S_OK);
  // Filled with question marks so that the check for a closing zero below can pass only if GetName
  // wrote the terminator itself.
  std::u16string name(length, u'?');
  EXPECT_EQ(profile->GetName(reinterpret_cast<WCHAR*>(name.data()), &length), S_OK);
  EXPECT_EQ(name.back(), u'\0');
  // A std::u16string would count the terminator as a character, and comparisons with plain
  // literals would then fail.
  name.pop_back();
  return name;
}

// The media type as GetMediaType hands it out, after the size query.
std::vector<uint8_t> MediaTypeOf(IWMStreamConfig* config) {
  // The caller's pointer is only borrowed: share takes a reference of its own for the query, and
  // it is given back on return.
  ComPtr<IWMMediaProps> props;
  EXPECT_EQ(ComPtr<IWMStreamConfig>::share(config).queryTo(props), S_OK);
  DWORD size = 0;
  EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  // One block holds the WM_MEDIA_TYPE record with the format bytes straight behind it, so the size
  // is that of both together.
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()), &size), S_OK);
  return bytes;
}

// Copies the record out because a byte vector promises no typed object at its start. The copied
// pbFormat still points to wherever the original pointed, not into the copy.
WM_MEDIA_TYPE RecordOf(const std::vector<uint8_t>& bytes) {
  WM_MEDIA_TYPE record;
  std::memcpy(&record, bytes.data(), sizeof(record));
  return record;
}

// Reads the format structure that starts right behind the record. The bytes must hold at least the
// record plus a whole T, and T must be a plain structure that memcpy may fill.
template <class T>
T BlockOf(const std::vector<uint8_t>& bytes) {
  T value;
  std::memcpy(&value, bytes.data() + sizeof(WM_MEDIA_TYPE), sizeof(T));
  return value;
}

// The library's two list tests, as it applies them to each system profile.
enum class Kind { kVideo, kAudio, kNeither };

// Counts the streams by major type without looking at their order. One audio and one video stream
// make kVideo and a lone audio stream makes kAudio; two audio streams, or a lone video stream, end
// up as kNeither.
Kind KindOf(IWMProfile* profile) {
  DWORD count = 0;
  EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
  int audio = 0, video = 0;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IWMStreamConfig> stream;
    EXPECT_EQ(profile->GetStream(i, stream.put()), S_OK);
    GUID type;
    EXPECT_EQ(stream->GetStreamType(&type), S_OK);
    if (IsEqualGuid(type, WMMEDIATYPE_Video)) ++video;
    if (IsEqualGuid(type, WMMEDIATYPE_Audio)) ++audio;
  }
  // The total is compared as well as the two tallies, so a profile with a further stream of some
  // other type does not pass as a video profile.
  if (count == 2 && audio == 1 && video == 1) return Kind::kVideo;
  if (count == 1 && audio == 1) return Kind::kAudio;
  return Kind::kNeither;
}

TEST(ProfileManager, AnswersItsInterfacesByComRules) {
  ComPtr<IWMProfileManager> manager;
  // The creator hands over exactly one reference, which this holder owns; the count of 5 further
  // down and the final 0 are both reckoned from it.
  ASSERT_EQ(rt::CreateProfileManager(manager.put()), S_OK);
  EXPECT_EQ(rt::CreateProfileManager(nullptr), E_POINTER);
  ComPtr<IWMProfileManager2> manager2;
  ComPtr<IWMCodecInfo> info;
  ComPtr<IWMCodecInfo2> info2;
  ComPtr<IWMCodecInfo3> info3;
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(manager.queryTo(manager2), S_OK);
  EXPECT_EQ(manager.queryTo(info), S_OK);
  EXPECT_EQ(manager.queryTo(info2), S_OK);
  EXPECT_EQ(manager.queryTo(info3), S_OK);
  EXPECT_EQ(manager.queryTo(unknown), S_OK);
  EXPECT_EQ(ExtraRefs(manager), 5u);  // one per interface handed out
  ComPtr<IWMWriter> writer;
  EXPECT_EQ(manager.queryTo(writer), E_NOINTERFACE);
  // A refused query must leave the out-pointer null, or the holder would later release an object
  // it never got.
  EXPECT_FALSE(writer);
  EXPECT_EQ(manager->QueryInterface(wm::IID_IWMProfile, nullptr), E_POINTER);
  // The same object behind every interface: the settings are shared.
  ComPtr<IUnknown> again;
  // COM asks that a query for IUnknown give the same address whichever interface it starts from.
  // Pointers to other interfaces of one object may differ, so identity is compared through
  // IUnknown only.
  EXPECT_EQ(info3.queryTo(again), S_OK);
  EXPECT_EQ(again.get(), unknown.get());
  again.reset();
  manager2.reset();
  info.reset();
  info2.reset();
  info3.reset();
  unknown.reset();
  // detach gives up the pointer without releasing it, so the count returned by the last Release
  // can be checked. The holders above had to be emptied first, since one still full would make
  // this 1 or more.
  EXPECT_EQ(manager.detach()->Release(), 0u);
}

TEST(ProfileManager, OnlyVersion7HasSystemProfiles) {
  ComPtr<IWMProfileManager> manager;
  ASSERT_EQ(rt::CreateProfileManager(manager.put()), S_OK);
  ComPtr<IWMProfileManager2> manager2;
  ASSERT_EQ(manager.queryTo(manager2), S_OK);
  WMT_VERSION version{};
  EXPECT_EQ(manager2->GetSystemProfileVersion(&version), S_OK);
  EXPECT_EQ(version, WMT_VER_8_0);  // the published default

  // Version 7 stands last in the table on purpose of order: the checks after the loop expect it to
  // be the version still set, and the index test there needs a list that is not empty.
  struct Case {
    WMT_VERSION version;
    DWORD count;
  } cases[] = {{WMT_VER_4_0, 0}, {WMT_VER_8_0, 0}, {WMT_VER_9_0, 0},
               {WMT_VER_7_0, DWORD(rt::SystemProfiles().size())}};
  for (const Case& c : cases) {
    ASSERT_EQ(manager2->SetSystemProfileVersion(c.version), S_OK);
    // Starts at a value no row expects to see, so a call that succeeds without writing the count
    // fails the check even where 0 is right.
    DWORD count = 99;
    EXPECT_EQ(manager->GetSystemProfileCount(&count), S_OK);
    EXPECT_EQ(count, c.count) << std::hex << c.version;
    ComPtr<IWMProfile> profile;
    // Index 0 must load exactly where the list has entries, which ties LoadSystemProfile to the
    // same version setting as the count.
    EXPECT_EQ(SUCCEEDED(manager->LoadSystemProfile(0, profile.put())), c.count > 0);
  }
  // An unknown version is refused and the one set stays.
  EXPECT_EQ(manager2->SetSystemProfileVersion(WMT_VERSION(0x00050000)), E_INVALIDARG);
  EXPECT_EQ(manager2->GetSystemProfileVersion(&version), S_OK);
  EXPECT_EQ(version, WMT_VER_7_0);

  ComPtr<IWMProfile> profile;
  DWORD count = 0;
  ASSERT_EQ(manager->GetSystemProfileCount(&count), S_OK);
  // Indices run from 0 to count - 1, so the count itself is the first one out of range.
  EXPECT_EQ(manager->LoadSystemProfile(count, profile.put()), E_INVALIDARG);
  EXPECT_FALSE(profile);
  EXPECT_EQ(manager->LoadSystemProfile(0, nullptr), E_POINTER);
  EXPECT_EQ(manager->GetSystemProfileCount(nullptr), E_POINTER);
  EXPECT_EQ(manager2->GetSystemProfileVersion(nullptr), E_POINTER);
}

TEST(SystemProfiles, EveryRowBecomesAProfileAndTheListsAreFilled) {
  // A row lost while the profiles are built would make these two numbers differ.
  ASSERT_EQ(rt::SystemProfiles().size(), rt::SystemProfileRowCount());
  auto manager = NewManager();
  DWORD count = 0;
  ASSERT_EQ(manager->GetSystemProfileCount(&count), S_OK);
  int video = 0, audio = 0, neither = 0;
  std::set<std::u16string> names;
  // The minimums start above and the maximums below what a real profile has, so the first one seen
  // replaces them. The largest picture expected, 1280 x 720 = 921600, is well under 1 << 30.
  LONG smallest = 1 << 30, largest = 0;
  DWORD lowestTotal = ~0u, highestTotal = 0, lowestAudio = ~0u, highestAudio = 0;
  WORD lowestChannels = 0, highestChannels = 0;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IWMProfile> profile;
    ASSERT_EQ(manager->LoadSystemProfile(i, profile.put()), S_OK);
    WMT_VERSION version{};
    EXPECT_EQ(profile->GetVersion(&version), S_OK);
    EXPECT_EQ(version, WMT_VER_7_0);
    const std::u16string name = ProfileName(profile.get());
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(name).second) << "duplicate name " << Narrow(name);
    // At most 259 characters, which leaves room for the terminator in 260. The next check keeps
    // the names to ASCII, so a character stays one byte.
    EXPECT_LT(name.size(), 260u);  // fits the host's ANSI field
    for (char16_t c : name) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << Narrow(name);

    std::vector<rt::StreamSettings> streams;
    ASSERT_EQ(rt::ReadProfileStreams(profile.get(), streams), S_OK);
    DWORD total = 0;
    for (const rt::StreamSettings& s : streams) total += s.bitrate;
    // The streams were read through the profile's interfaces above, and KindOf goes through those
    // interfaces again, so both views describe the same loaded object.
    switch (KindOf(profile.get())) {
      case Kind::kVideo: {
        ++video;
        VIDEOINFOHEADER info{};
        // KindOf ignores order, so this line adds a rule of its own: a video profile has its audio
        // stream first and its video stream at index 1. ComRules also takes index 1 for the video
        // stream.
        ASSERT_TRUE(streams[1].GetVideoInfo(info));
        // Pictures are ranked by area, so 176 x 144 counts as 25344 whatever its shape.
        smallest = std::min(smallest, info.bmiHeader.biWidth * info.bmiHeader.biHeight);
        largest = std::max(largest, info.bmiHeader.biWidth * info.bmiHeader.biHeight);
        lowestTotal = std::min(lowestTotal, total);
        highestTotal = std::max(highestTotal, total);
        // The name tells the picture size and the total bit rate.
        const std::string text = Narrow(name);
        EXPECT_NE(text.find(std::to_string(info.bmiHeader.biWidth) + "x" + std::to_string(info.bmiHeader.biHeight)),
                  std::string::npos) << text;
        // The total covers audio and video together and the division drops the remainder: 48500
        // bits per second would be looked for as 48 kbps. A new row needs a name that follows the
        // same rounding.
        EXPECT_NE(text.find(std::to_string(total / 1000) + " kbps"), std::string::npos) << text;
        break;
      }
      case Kind::kAudio: {
        ++audio;
        WAVEFORMATEX wave{};
        ASSERT_TRUE(streams[0].GetWaveFormat(wave));
        // The comma joins both assignments into the one statement the if governs, so the channel
        // count belongs to the profile that set the record. On a tie the earlier profile stays.
        if (total < lowestAudio) lowestAudio = total, lowestChannels = wave.nChannels;
        if (total > highestAudio) highestAudio = total, highestChannels = wave.nChannels;
        EXPECT_NE(Narrow(name).find(wave.nChannels == 1 ? "mono" : "stereo"), std::string::npos);
        break;
      }
      case Kind::kNeither: ++neither; break;
    }
  }
  // These are lower bounds, so adding rows to the table does not break the test, while losing most
  // of one kind does.
  EXPECT_GE(video, 10);
  EXPECT_GE(audio, 8);
  EXPECT_GE(neither, 1);  // the library's list filter meets one for real
  // The ends of the picture range are exact: a row smaller than 176 x 144 or larger than 1280 x
  // 720 in area has to be matched by a change here.
  EXPECT_EQ(smallest, 176 * 144);
  EXPECT_EQ(largest, 1280 * 720);
  EXPECT_LE(lowestTotal, 48000u);
  EXPECT_GE(highestTotal, 1900000u);
  EXPECT_LE(highestTotal, 2100000u);
  EXPECT_EQ(lowestAudio / 1000, 24u);  // the encoders take no less
  // Dividing first lets the exact rate lie anywhere from 192000 to 192999, since an encoder's real
  // rate need not be a round number.
  EXPECT_EQ(highestAudio / 1000, 192u);
  // Ties the ends of the audio range to channels: the lowest rate must be a mono profile and the
  // highest a stereo one.
  EXPECT_EQ(lowestChannels, 1);
  EXPECT_EQ(highestChannels, 2);
}

TEST(SystemProfiles, StreamsAreNumberedNamedAndCarryFormatsTheEncodersAccept) {
  // Works on the table directly, without a manager, so a failure here lies in the profile data and
  // not in the interface layer.
  for (const rt::SystemProfile& profile : rt::SystemProfiles()) {
    SCOPED_TRACE(Narrow(profile.name));
    // Both sets are made anew for each profile: numbers and connection names must be unique within
    // a profile but may repeat from one profile to the next.
    std::set<WORD> numbers;
    std::set<std::u16string> connections;
    for (const rt::StreamSettings& s : profile.streams) {
      EXPECT_TRUE(numbers.insert(s.streamNumber).second);
      EXPECT_TRUE(connections.insert(s.connectionName).second);
      EXPECT_GE(s.streamNumber, 1);
      EXPECT_FALSE(s.streamName.empty());
      EXPECT_GT(s.bufferWindowMs, 0u);
      ASSERT_TRUE(s.hasMediaType);
      EXPECT_TRUE(IsEqualGuid(s.mediaType.majorType, s.streamType));
      // The record built for callers must announce exactly as many format bytes as the stored
      // block has, because readers copy by cbFormat.
      EXPECT_EQ(s.mediaType.Record().cbFormat, s.mediaType.format.size());
      if (s.IsAudio()) {
        // rfind with position 0 can match only at the start, so this means the name begins with
        // Audio and may have something after it.
        EXPECT_EQ(s.connectionName.rfind(u"Audio", 0), 0u);
        // The very format the codec lists, with its own bit rate.
        const rt::CodecDesc* codec = rt::FindCodecBySubtype(s.mediaType.subtype);
        // Has to stop the test here, since the loop below reads through the pointer.
        ASSERT_NE(codec, nullptr);
        bool listed = false;
        for (const rt::CodecFormat& f : codec->formats)
          listed = listed || (f.type.format == s.mediaType.format && f.bitrate == s.bitrate);
        EXPECT_TRUE(listed);
      } else {
        EXPECT_EQ(s.connectionName, u"Video");
        VIDEOINFOHEADER info{};
        ASSERT_TRUE(s.GetVideoInfo(info));
        // The bit rate is kept twice, in the stream settings and in the video header, and a change
        // to a row has to keep them equal.
        EXPECT_EQ(info.dwBitRate, s.bitrate);
        // Builds an encoder from nothing but the profile's own numbers, so a size, rate or frame
        // time the encoder refuses shows up here rather than when a file is written.
        rt::VideoEncoderConfig config;
        config.fourcc = info.bmiHeader.biCompression;
        config.width = info.bmiHeader.biWidth;
        config.height = info.bmiHeader.biHeight;
        config.bitrate = info.dwBitRate;
        config.bufferWindowMs = s.bufferWindowMs;
        config.avgTimePerFrame = info.AvgTimePerFrame;
        config.maxKeyFrameSpacing = s.maxKeyFrameSpacing;
        std::unique_ptr<rt::VideoEncoder> encoder;
        ASSERT_EQ(rt::VideoEncoder::Create(config, encoder), S_OK);
        // The profile's extra format bytes must equal what an encoder with the same settings
        // produces. A change to the encoder's extra data therefore has to reach the system
        // profiles too.
        EXPECT_EQ(encoder->ExtraData(), s.FormatExtraBytes());
      }
    }
  }
}

TEST(SystemProfiles, NamesAndMediaTypesFollowTheSizeQueryProtocol) {
  auto manager = NewManager();
  ComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->LoadSystemProfile(0, profile.put()), S_OK);
  DWORD length = 0;
  ASSERT_EQ(profile->GetName(nullptr, &length), S_OK);
  // More than the terminator alone, so the name is not empty and length - 1 below is still a real,
  // non-zero buffer size.
  ASSERT_GT(length, 1u);
  // One short: the size needed comes back and nothing is written.
  std::vector<WCHAR> name(length + 1, WCHAR(0x7777));
  // The buffer is one unit longer than needed, but the call is told one less. For a name of length
  // 10 there are 11 units, the call hears 9, and it must answer 10.
  DWORD small = length - 1;
  EXPECT_EQ(profile->GetName(name.data(), &small), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(small, length);
  for (WCHAR c : name) EXPECT_EQ(c, WCHAR(0x7777));
  DWORD exact = length;
  // With an exact fit the terminator lands in the last unit allowed, and the spare unit behind it
  // must keep its filler.
  EXPECT_EQ(profile->GetName(name.data(), &exact), S_OK);
  EXPECT_EQ(name[length - 1], 0);
  EXPECT_EQ(name[length], WCHAR(0x7777));
  EXPECT_EQ(profile->GetName(name.data(), nullptr), E_POINTER);

  ComPtr<IWMStreamConfig> stream;
  ASSERT_EQ(profile->GetStream(0, stream.put()), S_OK);
  ComPtr<IWMMediaProps> props;
  ASSERT_EQ(stream.queryTo(props), S_OK);
  DWORD size = 0;
  ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  // The 16 bytes past the end are a guard: they must still hold the filler after a successful
  // call, which shows that no more than size bytes were written.
  std::vector<uint8_t> buffer(size + 16, 0xEE);
  DWORD tooSmall = size - 1;
  EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data()), &tooSmall), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(tooSmall, size);
  for (uint8_t b : buffer) EXPECT_EQ(b, 0xEE);
  DWORD fits = size;
  ASSERT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data()), &fits), S_OK);
  for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
  WM_MEDIA_TYPE record = RecordOf(buffer);
  // pbFormat must point into the caller's buffer, right behind the record, and not into the stream
  // object. The block is therefore tied to its address, and copying it elsewhere leaves the
  // pointer on the old buffer.
  EXPECT_EQ(record.pbFormat, buffer.data() + sizeof(WM_MEDIA_TYPE));
  EXPECT_EQ(sizeof(WM_MEDIA_TYPE) + record.cbFormat, size);
  EXPECT_EQ(props->GetMediaType(nullptr, nullptr), E_POINTER);

  // Connection names follow the same protocol as profile names, but the length is a WORD here and
  // not a DWORD.
  WORD nameLength = 0;
  ASSERT_EQ(stream->GetConnectionName(nullptr, &nameLength), S_OK);
  std::vector<WCHAR> connection(nameLength);
  WORD shortBy = WORD(nameLength - 1);
  EXPECT_EQ(stream->GetConnectionName(connection.data(), &shortBy), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(shortBy, nameLength);
}

TEST(SystemProfiles, GetStreamHandsOutACopy) {
  auto manager = NewManager();
  ComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->LoadSystemProfile(0, profile.put()), S_OK);
  ComPtr<IWMStreamConfig> first, second;
  ASSERT_EQ(profile->GetStream(0, first.put()), S_OK);
  // 1 serves as a marker no real profile uses, so finding it in the second configuration would
  // mean that both share their state.
  ASSERT_EQ(first->SetBitrate(1), S_OK);
  ASSERT_EQ(profile->GetStream(0, second.put()), S_OK);
  // Both objects are alive at this point, so different addresses really mean different objects and
  // not memory used again.
  EXPECT_NE(first.get(), second.get());
  DWORD bitrate = 0;
  EXPECT_EQ(second->GetBitrate(&bitrate), S_OK);
  EXPECT_NE(bitrate, 1u);
  DWORD count = 0;
  ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
  ComPtr<IWMStreamConfig> none;
  // The count is the first index out of range.
  EXPECT_EQ(profile->GetStream(count, none.put()), E_INVALIDARG);
  EXPECT_EQ(profile->GetStream(0, nullptr), E_POINTER);
  ComPtr<IWMStreamConfig> byNumber;
  // GetStream takes an index from 0, while this takes the stream number, which starts at 1. The
  // number is looked up among the streams, so 100 is refused although it would be a valid number
  // to set.
  EXPECT_EQ(profile->GetStreamByNumber(1, byNumber.put()), S_OK);
  EXPECT_EQ(profile->GetStreamByNumber(100, byNumber.put()), E_INVALIDARG);
  // A system profile loaded again is a new, untouched object.
  ComPtr<IWMProfile> again;
  ASSERT_EQ(manager->LoadSystemProfile(0, again.put()), S_OK);
  EXPECT_NE(again.get(), profile.get());
}

// --- codec information ----------------------------------------------------------

TEST(CodecInfo, CountsNamesAndFormatsAgreeWithTheCodecTable) {
  auto info = NewCodecInfo();
  for (const GUID* type : {&WMMEDIATYPE_Audio, &WMMEDIATYPE_Video}) {
    const auto& codecs = rt::CodecsOf(*type);
    DWORD count = 0;
    ASSERT_EQ(info->GetCodecInfoCount(*type, &count), S_OK);
    // Must stop the test on a mismatch, because count is used below as the bound for indexing the
    // codec table.
    ASSERT_EQ(count, codecs.size());
    for (DWORD c = 0; c < count; ++c) {
      DWORD length = 0;
      ASSERT_EQ(info->GetCodecName(*type, c, nullptr, &length), S_OK);
      EXPECT_EQ(length, codecs[c].name.size() + 1);
      std::u16string name(length, u'?');
      // Keeps the failing call away from length, which still holds the right size for the full
      // fetch that follows.
      DWORD small = length - 1;
      EXPECT_EQ(info->GetCodecName(*type, c, reinterpret_cast<WCHAR*>(name.data()), &small), ASF_E_BUFFERTOOSMALL);
      EXPECT_EQ(small, length);
      // The untouched question marks show that a refused call writes no part of the name.
      EXPECT_EQ(name, std::u16string(length, u'?'));
      ASSERT_EQ(info->GetCodecName(*type, c, reinterpret_cast<WCHAR*>(name.data()), &length), S_OK);
      // Drops the terminator, which the table's name does not include.
      name.pop_back();
      EXPECT_EQ(name, codecs[c].name);

      DWORD formats = 0;
      ASSERT_EQ(info->GetCodecFormatCount(*type, c, &formats), S_OK);
      ASSERT_EQ(formats, codecs[c].formats.size());
      for (DWORD f = 0; f < formats; ++f) {
        ComPtr<IWMStreamConfig> config;
        ASSERT_EQ(info->GetCodecFormat(*type, c, f, config.put()), S_OK);
        GUID streamType;
        EXPECT_EQ(config->GetStreamType(&streamType), S_OK);
        EXPECT_TRUE(IsEqualGuid(streamType, *type));
        DWORD bitrate = 0;
        EXPECT_EQ(config->GetBitrate(&bitrate), S_OK);
        EXPECT_EQ(bitrate, codecs[c].formats[f].bitrate);
        // Leaves out the record and compares only the format bytes, because pbFormat in the record
        // holds an address that differs from one buffer to the next.
        const std::vector<uint8_t> bytes = MediaTypeOf(config.get());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + sizeof(WM_MEDIA_TYPE), bytes.end()),
                  codecs[c].formats[f].type.format);
        // The stream's rate must agree with the one inside its format. Audio formats state bytes
        // per second, so 8000 there means 64000 bits; the video header already counts bits.
        if (IsEqualGuid(*type, WMMEDIATYPE_Audio))
          EXPECT_EQ(bitrate, BlockOf<WAVEFORMATEX>(bytes).nAvgBytesPerSec * 8);
        else
          EXPECT_EQ(bitrate, BlockOf<VIDEOINFOHEADER>(bytes).dwBitRate);
        // The caller gets the only reference. MediaTypeOf borrowed more for its query, and this
        // also shows that they were given back.
        EXPECT_EQ(ExtraRefs(config), 0u);
      }
    }
  }
}

TEST(CodecInfo, EveryFormatIsANewConfiguration) {
  auto info = NewCodecInfo();
  ComPtr<IWMStreamConfig> a, b;
  ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 0, a.put()), S_OK);
  // Changes the first configuration before the second is fetched, so a shared or cached object
  // would show the 5 and not the table's rate.
  ASSERT_EQ(a->SetBitrate(5), S_OK);
  ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 0, b.put()), S_OK);
  EXPECT_NE(a.get(), b.get());
  DWORD bitrate = 0;
  EXPECT_EQ(b->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats[0].bitrate);
}

TEST(CodecInfo, RefusesBadArguments) {
  auto info = NewCodecInfo();
  DWORD count = 0, length = 0;
  ComPtr<IWMStreamConfig> config;
  // Both sizes are used below as indices: a list of n entries has n as its first bad index, so
  // these cases follow the table when it grows.
  const DWORD audioCodecs = DWORD(rt::CodecsOf(WMMEDIATYPE_Audio).size());
  const DWORD formats = DWORD(rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats.size());
  // This is a well-formed GUID, but it names a format type and not a major type, so there is no
  // codec list for it.
  EXPECT_EQ(info->GetCodecInfoCount(WMFORMAT_VideoInfo, &count), E_INVALIDARG);
  EXPECT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Audio, nullptr), E_POINTER);
  EXPECT_EQ(info->GetCodecFormatCount(WMMEDIATYPE_Audio, audioCodecs, &count), E_INVALIDARG);
  EXPECT_EQ(info->GetCodecFormatCount(WMMEDIATYPE_Audio, 0, nullptr), E_POINTER);
  EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, formats, config.put()), E_INVALIDARG);
  EXPECT_FALSE(config);
  // Index 9 stays out of range as long as there are fewer than ten video codecs.
  EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 9, 0, config.put()), E_INVALIDARG);
  EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 0, nullptr), E_POINTER);
  // A null name is a valid size query, so the refusal here comes from the codec index alone.
  EXPECT_EQ(info->GetCodecName(WMMEDIATYPE_Video, 9, nullptr, &length), E_INVALIDARG);
  EXPECT_EQ(info->GetCodecName(WMMEDIATYPE_Video, 0, nullptr, nullptr), E_POINTER);
}

// Passes the address of its own parameter as the raw value bytes. The wide name is a local
// variable so that the pointer from W lasts through the call.
HRESULT SetBool(IWMCodecInfo3* info, const GUID& type, DWORD codec, const char* name, BOOL value) {
  const std::u16string wide = Wide(name);
  return info->SetCodecEnumerationSetting(type, codec, W(wide), WMT_TYPE_BOOL,
                                          reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

HRESULT SetDword(IWMCodecInfo3* info, const GUID& type, DWORD codec, const char* name, DWORD value) {
  const std::u16string wide = Wide(name);
  return info->SetCodecEnumerationSetting(type, codec, W(wide), WMT_TYPE_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Starts at an unlikely number, so a call that leaves the count unwritten does not pass for a
// codec that lists nothing.
DWORD FormatCount(IWMCodecInfo3* info, const GUID& type, DWORD codec) {
  DWORD count = 12345;
  EXPECT_EQ(info->GetCodecFormatCount(type, codec, &count), S_OK);
  return count;
}

// Our encoders are constant bit rate and one pass: asking for variable bit
// rate or two passes is accepted and the codec then lists nothing.
TEST(CodecInfo, EnumerationSettingsChangeWhatThatCodecLists) {
  auto info = NewCodecInfo();
  // The expected numbers come from the codec table, which the settings do not touch, and not from
  // an earlier answer of the object under test.
  const DWORD full = DWORD(rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats.size());
  const DWORD fullOther = DWORD(rt::CodecsOf(WMMEDIATYPE_Audio)[1].formats.size());
  const DWORD fullVideo = DWORD(rt::CodecsOf(WMMEDIATYPE_Video)[0].formats.size());
  ASSERT_EQ(FormatCount(info.get(), WMMEDIATYPE_Audio, 0), full);

  ASSERT_EQ(SetBool(info.get(), WMMEDIATYPE_Audio, 0, "_VBRENABLED", TRUE), S_OK);
  EXPECT_EQ(FormatCount(info.get(), WMMEDIATYPE_Audio, 0), 0u);
  ComPtr<IWMStreamConfig> config;
  // Index 0 was valid a moment ago. The setting empties the list for fetching as well as for
  // counting, so the two calls cannot disagree.
  EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 0, config.put()), E_INVALIDARG);
  // Held per major type and codec index.
  EXPECT_EQ(FormatCount(info.get(), WMMEDIATYPE_Audio, 1), fullOther);
  EXPECT_EQ(FormatCount(info.get(), WMMEDIATYPE_Video, 0), fullVideo);
  // ... and on the object: another profile manager is untouched.
  EXPECT_EQ(FormatCount(NewCodecInfo().get(), WMMEDIATYPE_Audio, 0), full);

  ASSERT_EQ(SetBool(info.get(), WMMEDIATYPE_Audio, 0, "_VBRENABLED", FALSE), S_OK);
  EXPECT_EQ(FormatCount(info.get(), WMMEDIATYPE_Audio, 0), full);

  // Zero and one pass list the formats and two passes list none. The last row goes back from 2 to
  // 1, which shows that the listing follows the latest setting and that the earlier one leaves
  // nothing behind.
  struct PassCase {
    DWORD passes;
    bool listed;
  } passes[] = {{0, true}, {1, true}, {2, false}, {1, true}};
  for (const PassCase& p : passes) {
    ASSERT_EQ(SetDword(info.get(), WMMEDIATYPE_Video, 0, "_PASSESUSED", p.passes), S_OK);
    EXPECT_EQ(FormatCount(info.get(), WMMEDIATYPE_Video, 0), p.listed ? fullVideo : 0u) << p.passes;
  }

  // Read back.
  ASSERT_EQ(SetBool(info.get(), WMMEDIATYPE_Video, 1, "_VBRENABLED", 7), S_OK);
  WMT_ATTR_DATATYPE type{};
  BOOL value = FALSE;
  DWORD size = sizeof(value);
  const std::u16string vbr = u"_VBRENABLED";
  ASSERT_EQ(info->GetCodecEnumerationSetting(WMMEDIATYPE_Video, 1, W(vbr), &type, reinterpret_cast<BYTE*>(&value),
                                             &size),
            S_OK);
  EXPECT_EQ(type, WMT_TYPE_BOOL);
  // The setting was made with 7 and reads back as TRUE, which is 1, so the value is normalised and
  // not kept as raw bytes.
  EXPECT_EQ(value, TRUE);
  EXPECT_EQ(size, 4u);
}

TEST(CodecInfo, EnumerationSettingsRefuseWhatTheyDoNotKnow) {
  auto info = NewCodecInfo();
  // One four-byte value serves all the cases, so a row that states size 2 changes only what the
  // call is told, not the memory behind the pointer.
  const BOOL on = TRUE;
  const auto* value = reinterpret_cast<const BYTE*>(&on);
  const std::u16string vbr = u"_VBRENABLED", passes = u"_PASSESUSED", other = u"_VBRQUALITY";
  // The rows vary the name, type, size, codec index and major type. The row with codec index 2
  // expects exactly two audio codecs at most, so a third one in the table means raising that
  // number.
  struct Case {
    const char* what;
    const GUID* type;
    DWORD codec;
    const std::u16string* name;
    WMT_ATTR_DATATYPE dataType;
    DWORD size;
    HRESULT expected;
  } cases[] = {
      {"unknown setting", &WMMEDIATYPE_Audio, 0, &other, WMT_TYPE_DWORD, 4, NS_E_UNSUPPORTED_PROPERTY},
      {"BOOL given as DWORD", &WMMEDIATYPE_Audio, 0, &vbr, WMT_TYPE_DWORD, 4, E_INVALIDARG},
      {"BOOL of 2 bytes", &WMMEDIATYPE_Audio, 0, &vbr, WMT_TYPE_BOOL, 2, E_INVALIDARG},
      {"passes given as BOOL", &WMMEDIATYPE_Audio, 0, &passes, WMT_TYPE_BOOL, 4, E_INVALIDARG},
      {"codec index out of range", &WMMEDIATYPE_Audio, 2, &vbr, WMT_TYPE_BOOL, 4, E_INVALIDARG},
      {"unknown major type", &WMFORMAT_WaveFormatEx, 0, &vbr, WMT_TYPE_BOOL, 4, E_INVALIDARG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(info->SetCodecEnumerationSetting(*c.type, c.codec, W(*c.name), c.dataType, value, c.size), c.expected)
        << c.what;
  // With the other arguments valid, a missing name and a missing value are each reported as a null
  // pointer and not as a bad argument.
  EXPECT_EQ(info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, nullptr, WMT_TYPE_BOOL, value, 4), E_POINTER);
  EXPECT_EQ(info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, W(vbr), WMT_TYPE_BOOL, nullptr, 4), E_POINTER);
  // Nothing refused changed the listing.
  EXPECT_EQ(FormatCount(info.get(), WMMEDIATYPE_Audio, 0), rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats.size());
}

// --- profiles and stream configurations -------------------------------------------

ComPtr<IWMProfile> EmptyProfile() {
  ComPtr<IWMProfile> profile;
  // The temporary manager is released at the end of this statement, so an empty profile has to
  // work without the manager that made it.
  EXPECT_EQ(NewManager()->CreateEmptyProfile(WMT_VER_9_0, profile.put()), S_OK);
  return profile;
}

// A fresh audio stream numbered `number` with the first audio format.
ComPtr<IWMStreamConfig> AudioStream(IWMProfile* profile, WORD number, bool withType = true) {
  ComPtr<IWMStreamConfig> config;
  EXPECT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, config.put()), S_OK);
  // The setter takes 0 without complaint; it is AddStream that refuses it. The refusal test relies
  // on this to build its stream with number 0.
  EXPECT_EQ(config->SetStreamNumber(number), S_OK);
  // Without this step the configuration has no media type at all, which is the state AddStream
  // answers with NS_E_NOT_CONFIGURED.
  if (withType) {
    // A local copy, since SetMediaType takes a pointer to non-const data. It is gone when the
    // function returns, so the stream has to keep the format bytes itself.
    std::vector<uint8_t> type = rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats[0].type.Bytes();
    ComPtr<IWMMediaProps> props;
    EXPECT_EQ(config.queryTo(props), S_OK);
    EXPECT_EQ(props->SetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(type.data())), S_OK);
  }
  return config;
}

TEST(Profile, EmptyProfilesHaveTheirVersionAndNoStreams) {
  auto manager = NewManager();
  // All four versions are accepted although this manager is set to version 7: the system profile
  // version governs the built-in list and not which empty profiles can be made.
  for (WMT_VERSION version : {WMT_VER_4_0, WMT_VER_7_0, WMT_VER_8_0, WMT_VER_9_0}) {
    ComPtr<IWMProfile> profile;
    ASSERT_EQ(manager->CreateEmptyProfile(version, profile.put()), S_OK);
    WMT_VERSION got{};
    EXPECT_EQ(profile->GetVersion(&got), S_OK);
    EXPECT_EQ(got, version);
    // Starts away from 0, so the expected 0 must have been written by the call.
    DWORD count = 9;
    EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ProfileName(profile.get()), u"");
    ComPtr<IWMProfile3> profile3;
    EXPECT_EQ(profile.queryTo(profile3), S_OK);
  }
  ComPtr<IWMProfile> profile;
  // A number between two known versions is refused, not rounded to a neighbour.
  EXPECT_EQ(manager->CreateEmptyProfile(WMT_VERSION(0x00060000), profile.put()), E_INVALIDARG);
  EXPECT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, nullptr), E_POINTER);
}

TEST(Profile, CreateNewStreamGivesAFreshConfigurationOfThatType) {
  auto profile = EmptyProfile();
  ComPtr<IWMStreamConfig> video;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, video.put()), S_OK);
  GUID type;
  EXPECT_EQ(video->GetStreamType(&type), S_OK);
  EXPECT_TRUE(IsEqualGuid(type, WMMEDIATYPE_Video));
  // Both start at 9 so that the zeros checked below come from the object. Number 0 means not yet
  // numbered, and AddStream will not take the stream until that changes.
  WORD number = 9;
  DWORD bitrate = 9;
  EXPECT_EQ(video->GetStreamNumber(&number), S_OK);
  EXPECT_EQ(video->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(bitrate, 0u);
  ComPtr<IWMMediaProps> props;
  ASSERT_EQ(video.queryTo(props), S_OK);
  DWORD size = 0;
  // With no media type set even the size query fails, so callers see this error before they
  // allocate anything.
  EXPECT_EQ(props->GetMediaType(nullptr, &size), NS_E_NOT_CONFIGURED);
  // Not part of the profile until added.
  DWORD count = 9;
  EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ComPtr<IWMStreamConfig> other;
  EXPECT_EQ(profile->CreateNewStream(WMFORMAT_VideoInfo, other.put()), E_INVALIDARG);
  EXPECT_FALSE(other);
  EXPECT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, nullptr), E_POINTER);
}

TEST(Profile, AddStreamCopiesTheConfiguration) {
  auto profile = EmptyProfile();
  auto config = AudioStream(profile.get(), 1);
  ASSERT_EQ(config->SetStreamName(WM_TEXT("Audio Stream")), S_OK);
  ASSERT_EQ(config->SetConnectionName(WM_TEXT("Audio")), S_OK);
  // Set after the media type, and read back below as given: the stream's bit rate is a setting of
  // its own next to the format.
  ASSERT_EQ(config->SetBitrate(64000), S_OK);
  ASSERT_EQ(profile->AddStream(config.get()), S_OK);
  EXPECT_EQ(ExtraRefs(config), 0u);  // the profile keeps no reference to it
  ASSERT_EQ(config->SetBitrate(1), S_OK);  // later changes stay outside the profile

  ComPtr<IWMStreamConfig> added;
  ASSERT_EQ(profile->GetStream(0, added.put()), S_OK);
  // Reads all the settings back from the profile's copy, so the values checked are those AddStream
  // took over before the original was changed to 1.
  rt::StreamSettings s;
  ASSERT_EQ(rt::ReadStreamSettings(added.get(), s), S_OK);
  EXPECT_EQ(s.streamNumber, 1);
  EXPECT_EQ(s.streamName, u"Audio Stream");
  EXPECT_EQ(s.connectionName, u"Audio");
  EXPECT_EQ(s.bitrate, 64000u);
  EXPECT_EQ(s.mediaType.format, rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats[0].type.format);
}

TEST(Profile, AddStreamRefusesWhatNoFileCouldHold) {
  auto profile = EmptyProfile();
  // Takes number 1 first, which the duplicate row below needs.
  ASSERT_EQ(profile->AddStream(AudioStream(profile.get(), 1).get()), S_OK);
  // Each row goes through AudioStream, which makes the stream with its own calls succeeding, so
  // the refusal comes from AddStream.
  struct Case {
    const char* what;
    WORD number;
    bool withType;
    HRESULT expected;
  } cases[] = {
      {"stream number 0", 0, true, E_INVALIDARG},
      {"stream number already used", 1, true, E_INVALIDARG},
      {"no media type", 2, false, NS_E_NOT_CONFIGURED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(profile->AddStream(AudioStream(profile.get(), c.number, c.withType).get()), c.expected) << c.what;
  EXPECT_EQ(profile->AddStream(nullptr), E_POINTER);
  DWORD count = 0;
  EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
  // Only the first stream is there: a refused stream leaves the profile as it was.
  EXPECT_EQ(count, 1u);
  // The upper limit is checked by the setter, unlike 0, which is refused only on adding. Seven
  // bits reach 127, so 128 is the first number too large.
  ComPtr<IWMStreamConfig> config;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, config.put()), S_OK);
  EXPECT_EQ(config->SetStreamNumber(128), E_INVALIDARG);  // seven bits in the file
}

// A stream configuration of another runtime, answering only IWMStreamConfig
// and IWMMediaProps: AddStream reads it through those.
class ForeignStream final : public wm::ComObject<ForeignStream, IWMStreamConfig, IWMMediaProps> {
 public:
  // Takes the record and format bytes in one block, laid out as Bytes gives them, and keeps them
  // for GetMediaType.
  explicit ForeignStream(std::vector<uint8_t> type) : type_(std::move(type)) {}
  // The comma expression stores the answer and then yields S_OK as the return value; the other
  // short getters are written the same way.
  HRESULT WMAPI GetStreamType(GUID* t) override { return *t = WMMEDIATYPE_Audio, S_OK; }
  HRESULT WMAPI GetStreamNumber(WORD* n) override { return *n = 3, S_OK; }
  // The setters all refuse, so adding this stream can succeed only if AddStream never depends on
  // changing the configuration it is given.
  HRESULT WMAPI SetStreamNumber(WORD) override { return E_NOTIMPL; }
  HRESULT WMAPI GetStreamName(WCHAR* name, WORD* length) override { return Name(u"Foreign", name, length); }
  HRESULT WMAPI SetStreamName(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) override { return Name(u"Audio", name, length); }
  HRESULT WMAPI SetConnectionName(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT WMAPI GetBitrate(DWORD* b) override { return *b = 32000, S_OK; }
  HRESULT WMAPI SetBitrate(DWORD) override { return E_NOTIMPL; }
  HRESULT WMAPI GetBufferWindow(DWORD* ms) override { return *ms = 1578, S_OK; }
  HRESULT WMAPI SetBufferWindow(DWORD) override { return E_NOTIMPL; }
  HRESULT WMAPI GetType(GUID* t) override { return GetStreamType(t); }
  // Copies the block only when there is a buffer and it is large enough. In the other cases it
  // just reports the size needed, still with S_OK, so a caller learns of a short buffer from the
  // returned size. The size pointer itself must not be null.
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (type && *size >= type_.size()) {
      std::memcpy(type, type_.data(), type_.size());
      // The stored record points at some other memory, so the pointer is set anew to the format
      // bytes behind the caller's copy.
      type->pbFormat = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
    }
    *size = DWORD(type_.size());
    return S_OK;
  }
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }

 private:
  // Serves both name getters. The length includes the terminator, so Audio needs 6 units. A null
  // buffer asks for the length only; with a buffer, the caller must have made room for that many
  // units beforehand.
  static HRESULT Name(const char16_t* text, WCHAR* name, WORD* length) {
    const WORD needed = WORD(std::char_traits<char16_t>::length(text) + 1);
    if (name) std::memcpy(name, text, needed * sizeof(WCHAR));
    *length = needed;
    return S_OK;
  }
  std::vector<uint8_t> type_;
};

TEST(Profile, AddStreamReadsAnyConfigurationThroughItsInterfaces) {
  auto profile = EmptyProfile();
  // Uses the second audio format, so the block read back cannot be a first entry that some default
  // picked.
  const rt::CodecFormat& format = rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats[1];
  ComPtr<IWMStreamConfig> foreign;
  // attach takes over the reference Create returns without adding one. The check for no extra
  // references at the end counts on this.
  foreign.attach(ForeignStream::Create(format.type.Bytes()));
  ASSERT_EQ(profile->AddStream(foreign.get()), S_OK);
  std::vector<rt::StreamSettings> streams;
  ASSERT_EQ(rt::ReadProfileStreams(profile.get(), streams), S_OK);
  ASSERT_EQ(streams.size(), 1u);
  // The number comes from the foreign object's getter: the profile keeps 3 even for its first and
  // only stream and does not renumber by position.
  EXPECT_EQ(streams[0].streamNumber, 3);
  EXPECT_EQ(streams[0].streamName, u"Foreign");
  EXPECT_EQ(streams[0].bufferWindowMs, 1578u);
  EXPECT_EQ(streams[0].mediaType.format, format.type.format);
  EXPECT_EQ(ExtraRefs(foreign), 0u);
}

TEST(StreamConfig, SettersRoundTripAndRefuseOutOfRangeValues) {
  auto profile = EmptyProfile();
  ComPtr<IWMStreamConfig> config;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, config.put()), S_OK);
  ASSERT_EQ(config->SetStreamName(WM_TEXT("Video Stream")), S_OK);
  ASSERT_EQ(config->SetConnectionName(WM_TEXT("Video")), S_OK);
  ASSERT_EQ(config->SetBitrate(300000), S_OK);
  ASSERT_EQ(config->SetBufferWindow(3000), S_OK);
  ComPtr<IWMStreamConfig3> config3;
  ASSERT_EQ(config.queryTo(config3), S_OK);
  ASSERT_EQ(config3->SetLanguage(WM_TEXT("en-us")), S_OK);
  ComPtr<IWMVideoMediaProps> video;
  ASSERT_EQ(config.queryTo(video), S_OK);
  // 100 is the top of the quality range and 101 just past it; for key frame spacing the edge lies
  // between 0 and -1.
  ASSERT_EQ(video->SetQuality(100), S_OK);
  EXPECT_EQ(video->SetQuality(101), E_INVALIDARG);
  ASSERT_EQ(video->SetMaxKeyFrameSpacing(0), S_OK);
  EXPECT_EQ(video->SetMaxKeyFrameSpacing(-1), E_INVALIDARG);
  std::vector<uint8_t> type = rt::CodecsOf(WMMEDIATYPE_Video)[0].formats[0].type.Bytes();
  // IWMVideoMediaProps extends IWMMediaProps, so the type set through it is the one the whole
  // stream reports below.
  ASSERT_EQ(video->SetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(type.data())), S_OK);
  EXPECT_EQ(config->SetStreamName(nullptr), E_POINTER);
  EXPECT_EQ(config3->SetLanguage(nullptr), E_POINTER);

  rt::StreamSettings s;
  // Read after the refused calls above, so the values also show that a quality of 101, a spacing
  // of -1 and a null name left the earlier settings in place.
  ASSERT_EQ(rt::ReadStreamSettings(config.get(), s), S_OK);
  EXPECT_EQ(s.streamName, u"Video Stream");
  EXPECT_EQ(s.connectionName, u"Video");
  EXPECT_EQ(s.bitrate, 300000u);
  EXPECT_EQ(s.bufferWindowMs, 3000u);
  EXPECT_EQ(s.language, u"en-us");
  EXPECT_EQ(s.quality, 100u);
  EXPECT_EQ(s.maxKeyFrameSpacing, 0);
  EXPECT_EQ(s.mediaType.format, rt::CodecsOf(WMMEDIATYPE_Video)[0].formats[0].type.format);

  // Audio streams have no video properties.
  ComPtr<IWMStreamConfig> audio;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, audio.put()), S_OK);
  ComPtr<IWMVideoMediaProps> none;
  // The interfaces a stream answers depend on its major type, although both kinds are made by the
  // same call.
  EXPECT_EQ(audio.queryTo(none), E_NOINTERFACE);
  ComPtr<IWMMediaProps> props;
  EXPECT_EQ(audio.queryTo(props), S_OK);
}

TEST(StreamConfig, SetMediaTypeRefusesMalformedTypes) {
  auto profile = EmptyProfile();
  const rt::CodecFormat& audioFormat = rt::CodecsOf(WMMEDIATYPE_Audio)[0].formats[0];
  const rt::CodecFormat& videoFormat = rt::CodecsOf(WMMEDIATYPE_Video)[0].formats[0];
  // A row takes a valid type and spoils one thing in it. A cbFormat of 17 is one byte under the 18
  // of WAVEFORMATEX; taking 1 off the true size leaves cbSize promising a byte more than the block
  // has. The huge size must be refused before it is used for a copy, as the real block is far
  // smaller.
  struct Case {
    const char* what;
    const rt::CodecFormat* format;
    void (*spoil)(WM_MEDIA_TYPE&);
    HRESULT expected;
  } cases[] = {
      {"video type on an audio stream", &videoFormat, [](WM_MEDIA_TYPE&) {}, E_INVALIDARG},
      {"block shorter than WAVEFORMATEX", &audioFormat, [](WM_MEDIA_TYPE& t) { t.cbFormat = 17; }, E_INVALIDARG},
      {"cbSize beyond the block", &audioFormat, [](WM_MEDIA_TYPE& t) { t.cbFormat -= 1; }, E_INVALIDARG},
      {"block pointer missing", &audioFormat, [](WM_MEDIA_TYPE& t) { t.pbFormat = nullptr; }, E_POINTER},
      {"huge block", &audioFormat, [](WM_MEDIA_TYPE& t) { t.cbFormat = 0x7FFFFFFF; }, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // A new stream for each row, so NS_E_NOT_CONFIGURED below proves that this row's type was not
    // stored, not even in part.
    ComPtr<IWMStreamConfig> config;
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, config.put()), S_OK);
    ComPtr<IWMMediaProps> props;
    ASSERT_EQ(config.queryTo(props), S_OK);
    // spoil changes the record in place, so it works on a copy and the codec table stays as it is
    // for the next row.
    std::vector<uint8_t> bytes = c.format->type.Bytes();
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
    c.spoil(*type);
    EXPECT_EQ(props->SetMediaType(type), c.expected) << c.what;
    DWORD size = 0;
    EXPECT_EQ(props->GetMediaType(nullptr, &size), NS_E_NOT_CONFIGURED) << c.what;
  }
  ComPtr<IWMStreamConfig> video;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, video.put()), S_OK);
  ComPtr<IWMMediaProps> props;
  ASSERT_EQ(video.queryTo(props), S_OK);
  std::vector<uint8_t> bytes = videoFormat.type.Bytes();
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
  // One byte less than the video header needs, the counterpart of the 17-byte audio case.
  type->cbFormat = sizeof(VIDEOINFOHEADER) - 1;
  EXPECT_EQ(props->SetMediaType(type), E_INVALIDARG);
  EXPECT_EQ(props->SetMediaType(nullptr), E_POINTER);
}

TEST(StreamConfig, PropertyVaultKeepsNamedValues) {
  auto profile = EmptyProfile();
  ComPtr<IWMStreamConfig> config;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, config.put()), S_OK);
  ComPtr<IWMPropertyVault> vault;
  ASSERT_EQ(config.queryTo(vault), S_OK);
  BOOL off = FALSE;
  ASSERT_EQ(vault->SetProperty(WM_TEXT("_VBRENABLED"), WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&off), 4), S_OK);
  // Two letters and the terminator are three units of two bytes, which gives the size of 6 passed
  // below.
  char16_t sp[] = u"SP";
  ASSERT_EQ(vault->SetProperty(WM_TEXT("_DECODERCOMPLEXITYPROFILE"), WMT_TYPE_STRING, reinterpret_cast<BYTE*>(sp), 6), S_OK);
  BOOL on = TRUE;  // set again: replaced, not added
  ASSERT_EQ(vault->SetProperty(WM_TEXT("_VBRENABLED"), WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&on), 4), S_OK);
  DWORD count = 0;
  EXPECT_EQ(vault->GetPropertyCount(&count), S_OK);
  // Three calls but two names: setting a name again replaces its value and type instead of adding
  // an entry.
  EXPECT_EQ(count, 2u);

  WMT_ATTR_DATATYPE type{};
  DWORD size = 0;
  ASSERT_EQ(vault->GetPropertyByName(WM_TEXT("_DECODERCOMPLEXITYPROFILE"), &type, nullptr, &size), S_OK);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, WMT_TYPE_STRING);
  char16_t text[3] = {};
  // Room for two of the three units. The call must ask for 6 and leave the buffer alone, not hand
  // back a shortened string.
  DWORD small = 4;
  EXPECT_EQ(vault->GetPropertyByName(WM_TEXT("_DECODERCOMPLEXITYPROFILE"), &type, reinterpret_cast<BYTE*>(text), &small),
            ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(small, 6u);
  EXPECT_EQ(text[0], 0);
  ASSERT_EQ(vault->GetPropertyByName(WM_TEXT("_DECODERCOMPLEXITYPROFILE"), &type, reinterpret_cast<BYTE*>(text), &size), S_OK);
  EXPECT_EQ(std::u16string(text), u"SP");
  EXPECT_EQ(vault->GetPropertyByName(WM_TEXT("_PEAKBITRATE"), &type, nullptr, &size), ASF_E_NOTFOUND);

  // BOOL takes 4 bytes, QWORD takes 8 and a string an even number. All rows point at the same
  // four-byte value, so the refusal has to come from the type and size alone.
  struct Case {
    const char* what;
    WMT_ATTR_DATATYPE type;
    DWORD size;
  } refused[] = {{"BOOL of 2 bytes", WMT_TYPE_BOOL, 2}, {"QWORD of 4 bytes", WMT_TYPE_QWORD, 4},
                 {"odd string", WMT_TYPE_STRING, 3}, {"unknown type", WMT_ATTR_DATATYPE(42), 4}};
  for (const Case& c : refused)
    EXPECT_EQ(vault->SetProperty(WM_TEXT("_X"), c.type, reinterpret_cast<BYTE*>(&on), c.size), E_INVALIDARG) << c.what;
  EXPECT_EQ(vault->SetProperty(nullptr, WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&on), 4), E_POINTER);

  rt::StreamSettings s;
  ASSERT_EQ(rt::ReadStreamSettings(config.get(), s), S_OK);
  // The settings helper sees the value set last: the first call stored FALSE, and the replacement
  // turned it to TRUE.
  EXPECT_TRUE(s.VbrEnabled());
  ASSERT_NE(s.FindProperty(u"_DECODERCOMPLEXITYPROFILE"), nullptr);
}

// Each kind of object, asked for every interface it has: the references
// handed out balance, and the last release frees it (returns 0).
TEST(ComRules, EveryObjectFreesItselfAtZero) {
  auto manager = NewManager();
  ComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->LoadSystemProfile(0, profile.put()), S_OK);
  ComPtr<IWMStreamConfig> stream, format, fresh;
  ASSERT_EQ(profile->GetStream(1, stream.put()), S_OK);  // the video stream
  ComPtr<IWMCodecInfo3> info;
  ASSERT_EQ(manager.queryTo(info), S_OK);
  ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 0, format.put()), S_OK);
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, fresh.put()), S_OK);
  // This is a second reference to the manager, and the manager's last Release at the end could not
  // return 0 while it was held.
  info.reset();
  // Plain pointers, so the list itself adds no references. The holders made in the loop body are
  // gone after each pass, which leaves the three outer holders as sole owners.
  for (IWMStreamConfig* config : {stream.get(), format.get(), fresh.get()}) {
    auto holder = ComPtr<IWMStreamConfig>::share(config);
    ComPtr<IWMStreamConfig3> c3;
    ComPtr<IWMMediaProps> props;
    ComPtr<IWMPropertyVault> vault;
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(holder.queryTo(c3), S_OK);
    EXPECT_EQ(holder.queryTo(props), S_OK);
    EXPECT_EQ(holder.queryTo(vault), S_OK);
    EXPECT_EQ(holder.queryTo(unknown), S_OK);
    EXPECT_EQ(ExtraRefs(holder), 5u);  // the loop's own and four interfaces
  }
  ComPtr<IWMProfile3> profile3;
  EXPECT_EQ(profile.queryTo(profile3), S_OK);
  profile3.reset();
  // The streams are released while the profile and the manager still live, so a 0 here shows that
  // neither keeps a reference to a stream it handed out. The profile then reaches 0 with the
  // manager still alive.
  EXPECT_EQ(stream.detach()->Release(), 0u);
  EXPECT_EQ(format.detach()->Release(), 0u);
  EXPECT_EQ(fresh.detach()->Release(), 0u);
  EXPECT_EQ(profile.detach()->Release(), 0u);
  EXPECT_EQ(manager.detach()->Release(), 0u);
}

// --- the README lists what the tables hold --------------------------------------

TEST(CatalogListing, ReadmeShowsTheTablesAsTheyAre) {
  const std::filesystem::path readme =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "README.md";
  // A file that cannot be opened gives no error here but an empty text, and the test is then
  // skipped for want of the markers.
  std::ifstream in(readme);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // The begin marker includes its line break and the end marker does not, so the text between them
  // starts on a new line and ends with the last line break of the listing.
  const std::string begin = "<!-- catalog:begin -->\n", end = "<!-- catalog:end -->";
  // Both positions are those of the markers' first characters. The text compared below therefore
  // starts at from plus the marker's length, and its length is to - from less that same amount.
  const size_t from = all.find(begin), to = all.find(end);
  if (from == std::string::npos || to == std::string::npos)
    GTEST_SKIP() << "README has no generated catalogue block (tools/list_catalog prints it)";
  EXPECT_EQ(all.substr(from + begin.size(), to - from - begin.size()), CatalogMarkdown())
      << "regenerate the README block with tools/list_catalog";
}

}  // namespace
