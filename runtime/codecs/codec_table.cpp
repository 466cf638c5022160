// The codecs of the built-in runtime and the formats each one lists: one
// table of codecs and one ladder of formats, expanded into complete media
// types once per process. Each codec's name says which bitstream it makes;
// the better codec of each kind comes first, because callers that look a
// codec up by part of its name take the first that matches.
#include "codecs.h"

#include <new>

namespace rt {
namespace {

struct CodecRow {
  const char16_t* name;
  const char16_t* shortName;
  WORD formatTag;  // audio
  DWORD fourcc;    // video
};

constexpr CodecRow kAudioCodecs[] = {
    {u"Windows Media Audio 2", u"WMA2", kFormatTagWma2, 0},
    {u"Windows Media Audio 1", u"WMA1", kFormatTagWma1, 0},
};

constexpr CodecRow kVideoCodecs[] = {
    {u"Windows Media Video 8", u"WMV2", 0, kFourccWmv2},
    {u"Windows Media Video 7", u"WMV1", 0, kFourccWmv1},
};

// Constant bit rate, 16-bit input. The encoders take 24 kbps and more at
// every rate up to 48 kHz; the ladder keeps to rates that suit each sample
// rate and channel count.
struct AudioRung {
  DWORD sampleRate;
  WORD channels;
  DWORD kbps[8];  // ascending, 0 ends the list
};

constexpr AudioRung kAudioLadder[] = {
    {8000, 1, {24}},
    {8000, 2, {24, 32}},
    {11025, 1, {24, 32}},
    {11025, 2, {24, 32}},
    {16000, 1, {24, 32}},
    {16000, 2, {24, 32, 48}},
    {22050, 1, {24, 32, 48}},
    {22050, 2, {32, 48, 64}},
    {32000, 1, {32, 48}},
    {32000, 2, {48, 64, 80, 96}},
    {44100, 1, {48, 64}},
    {44100, 2, {48, 64, 80, 96, 128, 160, 192}},
    {48000, 1, {64}},
    {48000, 2, {64, 96, 128, 160, 192}},
};

// The first video format is the one a custom stream is reshaped from.
struct VideoRung {
  LONG width;
  LONG height;
  DWORD framesPerSecond;
  DWORD kbps;
};

constexpr VideoRung kVideoFormats[] = {
    {320, 240, 30, 300},
    {176, 144, 15, 64},
    {640, 480, 30, 1000},
    {1280, 720, 30, 2000},
};

CodecDesc DescribeCodec(const CodecRow& setup, const GUID& majorType) {
  CodecDesc codec;
  codec.name = setup.name;
  codec.shortName = setup.shortName;
  codec.majorType = majorType;
  codec.formatTag = setup.formatTag;
  codec.fourcc = setup.fourcc;
  if (setup.formatTag == kFormatTagWma2) codec.subtype = WMMEDIASUBTYPE_WMAudioV2;
  if (setup.formatTag == kFormatTagWma1) codec.subtype = WMMEDIASUBTYPE_WMAudioV1;
  if (setup.fourcc == kFourccWmv2) codec.subtype = WMMEDIASUBTYPE_WMV2;
  if (setup.fourcc == kFourccWmv1) codec.subtype = WMMEDIASUBTYPE_WMV1;
  return codec;
}

std::vector<CodecDesc> BuildAudioCodecs() {
  std::vector<CodecDesc> codecs;
  for (const CodecRow& setup : kAudioCodecs) {
    CodecDesc codec = DescribeCodec(setup, WMMEDIATYPE_Audio);
    for (const AudioRung& rung : kAudioLadder) {
      for (DWORD kbps : rung.kbps) {
        if (kbps == 0) break;
        CodecFormat format;
        // A combination the encoder refuses is not listed.
        if (SUCCEEDED(MakeAudioFormat(codec, rung.sampleRate, rung.channels, kbps * 1000, format)))
          codec.formats.push_back(std::move(format));
      }
    }
    codecs.push_back(std::move(codec));
  }
  return codecs;
}

std::vector<CodecDesc> BuildVideoCodecs() {
  std::vector<CodecDesc> codecs;
  for (const CodecRow& setup : kVideoCodecs) {
    CodecDesc codec = DescribeCodec(setup, WMMEDIATYPE_Video);
    for (const VideoRung& rung : kVideoFormats) {
      CodecFormat format;
      const LONGLONG frameTime = 10000000LL / rung.framesPerSecond;
      if (SUCCEEDED(MakeVideoFormat(codec, rung.width, rung.height, frameTime, rung.kbps * 1000, format)))
        codec.formats.push_back(std::move(format));
    }
    codecs.push_back(std::move(codec));
  }
  return codecs;
}

const std::vector<CodecDesc>& AudioCodecs() {
  static const std::vector<CodecDesc> codecs = BuildAudioCodecs();
  return codecs;
}

const std::vector<CodecDesc>& VideoCodecs() {
  static const std::vector<CodecDesc> codecs = BuildVideoCodecs();
  return codecs;
}

template <class Match>
const CodecDesc* FindCodec(Match match) {
  for (const auto* list : {&AudioCodecs(), &VideoCodecs()})
    for (const CodecDesc& codec : *list)
      if (match(codec)) return &codec;
  return nullptr;
}

}  // namespace

const std::vector<CodecDesc>& CodecsOf(const GUID& majorType) {
  static const std::vector<CodecDesc> none;
  if (IsEqualGuid(majorType, WMMEDIATYPE_Audio)) return AudioCodecs();
  if (IsEqualGuid(majorType, WMMEDIATYPE_Video)) return VideoCodecs();
  return none;
}

const CodecDesc* FindCodecBySubtype(const GUID& subtype) {
  return FindCodec([&](const CodecDesc& c) { return IsEqualGuid(c.subtype, subtype); });
}

const CodecDesc* FindCodecByFormatTag(WORD formatTag) {
  if (formatTag == 0) return nullptr;
  return FindCodec([&](const CodecDesc& c) { return c.formatTag == formatTag; });
}

const CodecDesc* FindCodecByFourcc(DWORD fourcc) {
  if (fourcc == 0) return nullptr;
  return FindCodec([&](const CodecDesc& c) { return c.fourcc == fourcc; });
}

int FindAudioFormat(const CodecDesc& codec, DWORD sampleRate, WORD channels, DWORD bitrate) {
  for (size_t i = 0; i < codec.formats.size(); ++i) {
    const CodecFormat& format = codec.formats[i];
    WAVEFORMATEX wave{};
    if (format.formatBlock.size() < sizeof(wave)) continue;
    std::memcpy(&wave, format.formatBlock.data(), sizeof(wave));
    if (wave.nSamplesPerSec == sampleRate && wave.nChannels == channels &&
        format.bitrate / 1000 == bitrate / 1000)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace rt
