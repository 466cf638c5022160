// The codecs of the built-in runtime and the formats each one lists: one
// table of codecs and one ladder of formats per kind, expanded into complete
// media types once per process. Adding a codec is a row here and its
// encoder: the catalogue, the encoders' factories, the writer and the muxer
// all read this table.
#include "runtime/codecs/codecs.h"
#include "runtime/codecs/wmv3/wmv3_video_encoder.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cstring>
#include <iterator>
#include <new>

namespace rt {
namespace {

// Our own WMV3 encoder, of the profile the stream asks for.
HRESULT CreateWmv3RowEncoder(const CodecRow&, const VideoEncoderConfig& config, std::unique_ptr<VideoEncoder>& out) {
  return CreateWmv3VideoEncoder(config, config.simpleProfile, out);
}

// Each codec's name says which bitstream it makes; the better codec of each
// kind comes first, because callers that look a codec up by part of its name
// take the first that matches. A row that is not listed is found only by
// the writer's look-ups (its format tag, fourcc or subtype), so a profile
// that names it is written, while the codec information and the custom
// save's choice by name never offer it.
constexpr CodecRow kCodecRows[] = {
    {u"Windows Media Audio 2", u"WMA2", &WMMEDIATYPE_Audio, &WMMEDIASUBTYPE_WMAudioV2, kFormatTagWma2, 0,
     AV_CODEC_ID_WMAV2, BuildWaveFormat, CreateLavcAudioEncoder, nullptr, true},
    {u"Windows Media Audio 1", u"WMA1", &WMMEDIATYPE_Audio, &WMMEDIASUBTYPE_WMAudioV1, kFormatTagWma1, 0,
     AV_CODEC_ID_WMAV1, BuildWaveFormat, CreateLavcAudioEncoder, nullptr, true},
    // Our own encoder, ahead of WMV8: the custom save asks for this name
    // first, and writes it of the Simple profile.
    {u"Windows Media Video 9", u"WMV3", &WMMEDIATYPE_Video, &WMMEDIASUBTYPE_WMV3, 0, kFourccWmv3,
     AV_CODEC_ID_NONE, BuildVideoInfoFormat, nullptr, CreateWmv3RowEncoder, true},
    {u"Windows Media Video 8", u"WMV2", &WMMEDIATYPE_Video, &WMMEDIASUBTYPE_WMV2, 0, kFourccWmv2,
     AV_CODEC_ID_WMV2, BuildVideoInfoFormat, nullptr, CreateLavcVideoEncoder, true},
    {u"Windows Media Video 7", u"WMV1", &WMMEDIATYPE_Video, &WMMEDIASUBTYPE_WMV1, 0, kFourccWmv1,
     AV_CODEC_ID_WMV1, BuildVideoInfoFormat, nullptr, CreateLavcVideoEncoder, true},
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

CodecDesc DescribeCodec(const CodecRow& row) {
  CodecDesc codec;
  codec.name = row.name;
  codec.shortName = row.shortName;
  codec.majorType = *row.majorType;
  codec.subtype = *row.subtype;
  codec.formatTag = row.formatTag;
  codec.fourcc = row.fourcc;
  codec.listed = row.listed;
  codec.row = &row;
  return codec;
}

void AddAudioFormats(CodecDesc& codec) {
  for (const AudioRung& rung : kAudioLadder) {
    for (DWORD kbps : rung.kbps) {
      if (kbps == 0) break;
      CodecFormat format;
      // A combination the encoder refuses is not listed.
      if (SUCCEEDED(MakeAudioFormat(codec, rung.sampleRate, rung.channels, kbps * 1000, format)))
        codec.formats.push_back(std::move(format));
    }
  }
}

void AddVideoFormats(CodecDesc& codec) {
  for (const VideoRung& rung : kVideoFormats) {
    CodecFormat format;
    const LONGLONG frameTime = 10000000LL / rung.framesPerSecond;
    if (SUCCEEDED(MakeVideoFormat(codec, rung.width, rung.height, frameTime, rung.kbps * 1000, format)))
      codec.formats.push_back(std::move(format));
  }
}

const CodecSet& AudioCodecs() {
  static const CodecSet codecs(kCodecRows, std::size(kCodecRows), WMMEDIATYPE_Audio);
  return codecs;
}

const CodecSet& VideoCodecs() {
  static const CodecSet codecs(kCodecRows, std::size(kCodecRows), WMMEDIATYPE_Video);
  return codecs;
}

template <class Match>
const CodecRow* FindRow(Match match) {
  for (const CodecRow& row : kCodecRows)
    if (match(row)) return &row;
  return nullptr;
}

}  // namespace

const CodecRow* CodecRows(size_t* count) {
  if (count) *count = std::size(kCodecRows);
  return kCodecRows;
}

const CodecRow* FindCodecRowByFormatTag(WORD formatTag) {
  if (formatTag == 0) return nullptr;
  return FindRow([&](const CodecRow& r) { return r.formatTag == formatTag; });
}

const CodecRow* FindCodecRowByFourcc(DWORD fourcc) {
  if (fourcc == 0) return nullptr;
  return FindRow([&](const CodecRow& r) { return r.fourcc == fourcc; });
}

CodecSet::CodecSet(const CodecRow* rows, size_t count, const GUID& majorType) {
  // Only listed codecs have formats: nothing lists the others'.
  const bool audio = IsEqualGuid(majorType, WMMEDIATYPE_Audio);
  for (size_t i = 0; i < count; ++i) {
    const CodecRow& row = rows[i];
    if (!IsEqualGuid(*row.majorType, majorType)) continue;
    CodecDesc codec = DescribeCodec(row);
    if (!row.listed) {
      unlisted_.push_back(std::move(codec));
      continue;
    }
    if (row.buildFormat) {
      if (audio)
        AddAudioFormats(codec);
      else
        AddVideoFormats(codec);
    }
    listed_.push_back(std::move(codec));
  }
}

template <class Match>
const CodecDesc* CodecSet::Find(Match match) const {
  for (const auto* list : {&listed_, &unlisted_})
    for (const CodecDesc& codec : *list)
      if (match(codec)) return &codec;
  return nullptr;
}

const CodecDesc* CodecSet::FindBySubtype(const GUID& subtype) const {
  return Find([&](const CodecDesc& c) { return IsEqualGuid(c.subtype, subtype); });
}

const CodecDesc* CodecSet::FindByFormatTag(WORD formatTag) const {
  if (formatTag == 0) return nullptr;
  return Find([&](const CodecDesc& c) { return c.formatTag == formatTag; });
}

const CodecDesc* CodecSet::FindByFourcc(DWORD fourcc) const {
  if (fourcc == 0) return nullptr;
  return Find([&](const CodecDesc& c) { return c.fourcc == fourcc; });
}

const std::vector<CodecDesc>& CodecsOf(const GUID& majorType) {
  static const std::vector<CodecDesc> none;
  if (IsEqualGuid(majorType, WMMEDIATYPE_Audio)) return AudioCodecs().Listed();
  if (IsEqualGuid(majorType, WMMEDIATYPE_Video)) return VideoCodecs().Listed();
  return none;
}

const CodecDesc* FindCodecBySubtype(const GUID& subtype) {
  if (const CodecDesc* codec = AudioCodecs().FindBySubtype(subtype)) return codec;
  return VideoCodecs().FindBySubtype(subtype);
}

const CodecDesc* FindCodecByFormatTag(WORD formatTag) {
  if (const CodecDesc* codec = AudioCodecs().FindByFormatTag(formatTag)) return codec;
  return VideoCodecs().FindByFormatTag(formatTag);
}

const CodecDesc* FindCodecByFourcc(DWORD fourcc) {
  if (const CodecDesc* codec = AudioCodecs().FindByFourcc(fourcc)) return codec;
  return VideoCodecs().FindByFourcc(fourcc);
}

HRESULT AudioEncoder::Create(const AudioEncoderConfig& config, std::unique_ptr<AudioEncoder>& out) {
  out.reset();
  const CodecRow* row = FindCodecRowByFormatTag(config.formatTag);
  if (!row || !row->createAudio) return E_INVALIDARG;
  return row->createAudio(*row, config, out);
}

HRESULT VideoEncoder::Create(const VideoEncoderConfig& config, std::unique_ptr<VideoEncoder>& out) {
  out.reset();
  const CodecRow* row = FindCodecRowByFourcc(config.fourcc);
  if (!row || !row->createVideo) return E_INVALIDARG;
  return row->createVideo(*row, config, out);
}

int FindAudioFormat(const CodecDesc& codec, DWORD sampleRate, WORD channels, DWORD bitrate) {
  for (size_t i = 0; i < codec.formats.size(); ++i) {
    const CodecFormat& format = codec.formats[i];
    WAVEFORMATEX wave{};
    if (format.type.format.size() < sizeof(wave)) continue;
    std::memcpy(&wave, format.type.format.data(), sizeof(wave));
    if (wave.nSamplesPerSec == sampleRate && wave.nChannels == channels &&
        format.bitrate / 1000 == bitrate / 1000)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace rt
