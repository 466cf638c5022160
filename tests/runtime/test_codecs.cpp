// The codec backend: what the codecs list, that every listed format opens
// the real encoder with exactly the parameters its media type states, and
// that what the encoders make decodes with the format's extra bytes.
#include "runtime/codecs/av_handles.h"
#include "runtime/codecs/codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

using rt::CodecDesc;
using rt::CodecFormat;
using rt::CodecsOf;

WAVEFORMATEX WaveOf(const CodecFormat& format) {
  WAVEFORMATEX wave{};
  EXPECT_GE(format.type.format.size(), sizeof(wave));
  std::memcpy(&wave, format.type.format.data(), sizeof(wave));
  return wave;
}

VIDEOINFOHEADER VideoOf(const CodecFormat& format) {
  VIDEOINFOHEADER info{};
  EXPECT_GE(format.type.format.size(), sizeof(info));
  std::memcpy(&info, format.type.format.data(), sizeof(info));
  return info;
}

template <class Record>
std::vector<uint8_t> ExtraBytes(const CodecFormat& format) {
  return std::vector<uint8_t>(format.type.format.begin() + sizeof(Record), format.type.format.end());
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(Codecs, ListTheBetterCodecFirstAndNameTheBitstreamTruly) {
  const auto& audio = CodecsOf(WMMEDIATYPE_Audio);
  const auto& video = CodecsOf(WMMEDIATYPE_Video);
  ASSERT_EQ(audio.size(), 2u);
  ASSERT_EQ(video.size(), 3u);
  // Each codec's name is the version of the bitstream it makes, newest first.
  struct Listed {
    const CodecDesc& codec;
    const char* name;
    const GUID& subtype;
    WORD formatTag;
    DWORD fourcc;
  };
  const Listed listed[] = {
      {audio[0], "Windows Media Audio 2", WMMEDIASUBTYPE_WMAudioV2, 0x0161, 0},
      {audio[1], "Windows Media Audio 1", WMMEDIASUBTYPE_WMAudioV1, 0x0160, 0},
      {video[0], "Windows Media Video 9", WMMEDIASUBTYPE_WMV3, 0, rt::kFourccWmv3},
      {video[1], "Windows Media Video 8", WMMEDIASUBTYPE_WMV2, 0, rt::kFourccWmv2},
      {video[2], "Windows Media Video 7", WMMEDIASUBTYPE_WMV1, 0, rt::kFourccWmv1},
  };
  for (const Listed& l : listed) {
    EXPECT_EQ(Narrow(l.codec.name), l.name);
    EXPECT_TRUE(IsEqualGuid(l.codec.subtype, l.subtype)) << l.name;
    EXPECT_EQ(l.codec.formatTag, l.formatTag) << l.name;
    EXPECT_EQ(l.codec.fourcc, l.fourcc) << l.name;
    EXPECT_TRUE(l.codec.listed) << l.name;
    EXPECT_FALSE(l.codec.formats.empty()) << l.name;
  }
  // Lookups by part of the name take the first codec: the better one.
  EXPECT_NE(Narrow(video[0].name).find("Windows Media Video"), std::string::npos);
  EXPECT_NE(Narrow(audio[0].name).find("Windows Media Audio"), std::string::npos);
  EXPECT_TRUE(CodecsOf(WMFORMAT_VideoInfo).empty());
}

TEST(Codecs, LookupsFindEachCodecByItsBitstream) {
  const auto& audio = CodecsOf(WMMEDIATYPE_Audio);
  const auto& video = CodecsOf(WMMEDIATYPE_Video);
  EXPECT_EQ(rt::FindCodecByFormatTag(0x0161), &audio[0]);
  EXPECT_EQ(rt::FindCodecByFormatTag(0x0160), &audio[1]);
  EXPECT_EQ(rt::FindCodecByFourcc(rt::kFourccWmv3), &video[0]);
  EXPECT_EQ(rt::FindCodecBySubtype(WMMEDIASUBTYPE_WMV3), &video[0]);
  EXPECT_EQ(rt::FindCodecByFourcc(rt::kFourccWmv2), &video[1]);
  EXPECT_EQ(rt::FindCodecBySubtype(WMMEDIASUBTYPE_WMV1), &video[2]);
  EXPECT_EQ(rt::FindCodecByFormatTag(0x0001), nullptr);
  EXPECT_EQ(rt::FindCodecByFormatTag(0), nullptr);
  EXPECT_EQ(rt::FindCodecByFourcc(0), nullptr);
  EXPECT_EQ(rt::FindCodecBySubtype(WMMEDIASUBTYPE_PCM), nullptr);
}

// Every row of the codec table is found by each of its keys, and the listed
// rows are what CodecsOf gives, in the table's order.
TEST(CodecTable, EveryRowIsFoundByItsKeysAndListedRowsKeepTheirOrder) {
  size_t count = 0;
  const rt::CodecRow* rows = rt::CodecRows(&count);
  ASSERT_GT(count, 0u);
  std::vector<const rt::CodecRow*> listedAudio, listedVideo;
  for (size_t i = 0; i < count; ++i) {
    const rt::CodecRow& row = rows[i];
    const std::string name = Narrow(row.name);
    const bool audio = IsEqualGuid(*row.majorType, WMMEDIATYPE_Audio);
    ASSERT_TRUE(audio || IsEqualGuid(*row.majorType, WMMEDIATYPE_Video)) << name;
    // One key of its own kind, a format builder and the encoder of its kind.
    EXPECT_EQ(row.formatTag != 0, audio) << name;
    EXPECT_EQ(row.fourcc != 0, !audio) << name;
    EXPECT_NE(row.buildFormat, nullptr) << name;
    EXPECT_EQ(row.createAudio != nullptr, audio) << name;
    EXPECT_EQ(row.createVideo != nullptr, !audio) << name;
    for (size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(IsEqualGuid(*rows[j].subtype, *row.subtype)) << name;
      if (audio) {
        EXPECT_NE(rows[j].formatTag, row.formatTag) << name;
      } else {
        EXPECT_NE(rows[j].fourcc, row.fourcc) << name;
      }
    }
    const rt::CodecDesc* bySubtype = rt::FindCodecBySubtype(*row.subtype);
    const rt::CodecDesc* byKey = audio ? rt::FindCodecByFormatTag(row.formatTag) : rt::FindCodecByFourcc(row.fourcc);
    ASSERT_NE(bySubtype, nullptr) << name;
    EXPECT_EQ(bySubtype, byKey) << name;
    EXPECT_EQ(bySubtype->row, &row) << name;
    EXPECT_EQ(bySubtype->listed, row.listed) << name;
    EXPECT_EQ(audio ? rt::FindCodecRowByFormatTag(row.formatTag) : rt::FindCodecRowByFourcc(row.fourcc), &row)
        << name;
    if (row.listed) (audio ? listedAudio : listedVideo).push_back(&row);
  }
  for (const auto& [type, expected] : {std::pair{WMMEDIATYPE_Audio, listedAudio}, {WMMEDIATYPE_Video, listedVideo}}) {
    std::vector<const rt::CodecRow*> listed;
    for (const CodecDesc& codec : CodecsOf(type)) listed.push_back(codec.row);
    EXPECT_EQ(listed, expected);
  }
}

// A table of this test's own: a row that is not listed (even one ahead of
// the listed rows) is found by the writer's look-ups, is not listed, and
// gets no formats; the listed rows keep their order.
HRESULT StubFormat(const CodecDesc& codec, const rt::FormatRequest& request, CodecFormat& out) {
  out = CodecFormat{};
  out.type.majorType = codec.majorType;
  out.type.subtype = codec.subtype;
  out.bitrate = request.bitrate;
  return S_OK;
}
HRESULT NoVideoEncoder(const rt::CodecRow&, const rt::VideoEncoderConfig&, std::unique_ptr<rt::VideoEncoder>&) {
  return E_NOTIMPL;
}
HRESULT NoAudioEncoder(const rt::CodecRow&, const rt::AudioEncoderConfig&, std::unique_ptr<rt::AudioEncoder>&) {
  return E_NOTIMPL;
}
constexpr GUID kSubtypeOf(DWORD fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr DWORD kHidden = rt::MakeFourcc('T', 'S', 'T', '0');
constexpr DWORD kFirst = rt::MakeFourcc('T', 'S', 'T', '1');
constexpr DWORD kSecond = rt::MakeFourcc('T', 'S', 'T', '2');
constexpr WORD kSoundTag = 0x7001;
constexpr GUID kHiddenSubtype = kSubtypeOf(kHidden);
constexpr GUID kFirstSubtype = kSubtypeOf(kFirst);
constexpr GUID kSecondSubtype = kSubtypeOf(kSecond);
constexpr GUID kSoundSubtype = kSubtypeOf(kSoundTag);

TEST(CodecTable, ARowNotListedIsFoundByTheWriterButNotListed) {
  static const rt::CodecRow rows[] = {
      {u"Hidden", u"HID", &WMMEDIATYPE_Video, &kHiddenSubtype, 0, kHidden, 0, StubFormat, nullptr, NoVideoEncoder,
       false},
      {u"First", u"FST", &WMMEDIATYPE_Video, &kFirstSubtype, 0, kFirst, 0, StubFormat, nullptr, NoVideoEncoder, true},
      {u"Sound", u"SND", &WMMEDIATYPE_Audio, &kSoundSubtype, kSoundTag, 0, 0, StubFormat, NoAudioEncoder, nullptr,
       true},
      {u"Second", u"SEC", &WMMEDIATYPE_Video, &kSecondSubtype, 0, kSecond, 0, StubFormat, nullptr, NoVideoEncoder,
       true},
  };
  const rt::CodecSet video(rows, std::size(rows), WMMEDIATYPE_Video);
  const rt::CodecSet audio(rows, std::size(rows), WMMEDIATYPE_Audio);

  ASSERT_EQ(video.Listed().size(), 2u);
  EXPECT_EQ(video.Listed()[0].row, &rows[1]);
  EXPECT_EQ(video.Listed()[1].row, &rows[3]);
  for (const CodecDesc& codec : video.Listed()) {
    EXPECT_TRUE(codec.listed);
    EXPECT_FALSE(codec.formats.empty()) << Narrow(codec.name);  // one per rung of the video ladder
  }
  ASSERT_EQ(audio.Listed().size(), 1u);
  EXPECT_EQ(audio.Listed()[0].row, &rows[2]);
  EXPECT_FALSE(audio.Listed()[0].formats.empty());

  const CodecDesc* hidden = video.FindByFourcc(kHidden);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->row, &rows[0]);
  EXPECT_FALSE(hidden->listed);
  EXPECT_TRUE(hidden->formats.empty());
  EXPECT_EQ(video.FindBySubtype(kHiddenSubtype), hidden);
  EXPECT_EQ(video.FindByFourcc(kFirst), &video.Listed()[0]);
  EXPECT_EQ(video.FindBySubtype(kSecondSubtype), &video.Listed()[1]);
  EXPECT_EQ(audio.FindByFormatTag(kSoundTag), &audio.Listed()[0]);
  // Each set holds its own major type only, and 0 names no codec.
  EXPECT_EQ(video.FindByFormatTag(kSoundTag), nullptr);
  EXPECT_EQ(audio.FindByFourcc(kHidden), nullptr);
  EXPECT_EQ(video.FindByFourcc(0), nullptr);
  EXPECT_EQ(audio.FindByFormatTag(0), nullptr);
  // None of these is a codec of the runtime's own table.
  EXPECT_EQ(rt::FindCodecByFourcc(kHidden), nullptr);
  EXPECT_EQ(rt::FindCodecRowByFourcc(kHidden), nullptr);
}

TEST(Codecs, AudioLadderSpansTheRatesAndBitRatesTheEncoderTakes) {
  for (const CodecDesc& codec : CodecsOf(WMMEDIATYPE_Audio)) {
    DWORD minRate = ~0u, maxRate = 0, minKbps = ~0u, maxKbps = 0;
    bool mono = false, stereo = false;
    for (const CodecFormat& format : codec.formats) {
      WAVEFORMATEX wave = WaveOf(format);
      minRate = std::min(minRate, wave.nSamplesPerSec);
      maxRate = std::max(maxRate, wave.nSamplesPerSec);
      minKbps = std::min(minKbps, format.bitrate / 1000);
      maxKbps = std::max(maxKbps, format.bitrate / 1000);
      (wave.nChannels == 1 ? mono : stereo) = true;
    }
    EXPECT_EQ(minRate, 8000u);
    EXPECT_EQ(maxRate, 48000u);
    // The encoders refuse less than 24 kbps at any rate.
    EXPECT_EQ(minKbps, 24u);
    EXPECT_EQ(maxKbps, 192u);
    EXPECT_TRUE(mono && stereo);
  }
}

TEST(Codecs, EveryAudioFormatIsCompleteAndOpensTheEncoderAsStated) {
  for (const CodecDesc& codec : CodecsOf(WMMEDIATYPE_Audio)) {
    for (const CodecFormat& format : codec.formats) {
      const WAVEFORMATEX wave = WaveOf(format);
      const std::string where = Narrow(codec.shortName) + " " + std::to_string(wave.nSamplesPerSec) + " Hz " +
                                std::to_string(wave.nChannels) + " ch " + std::to_string(format.bitrate);
      SCOPED_TRACE(where);
      EXPECT_TRUE(IsEqualGuid(format.type.majorType, WMMEDIATYPE_Audio));
      EXPECT_TRUE(IsEqualGuid(format.type.subtype, codec.subtype));
      EXPECT_TRUE(IsEqualGuid(format.type.formatType, WMFORMAT_WaveFormatEx));
      EXPECT_EQ(format.type.Record().cbFormat, sizeof(WAVEFORMATEX) + wave.cbSize);
      EXPECT_EQ(format.type.format.size(), format.type.Record().cbFormat);
      EXPECT_EQ(format.type.sampleSize, wave.nBlockAlign);
      EXPECT_EQ(wave.wFormatTag, codec.formatTag);
      EXPECT_EQ(wave.wBitsPerSample, 16);
      EXPECT_TRUE(wave.nChannels == 1 || wave.nChannels == 2);
      EXPECT_EQ(format.bitrate, wave.nAvgBytesPerSec * 8);
      EXPECT_GT(wave.cbSize, 0);

      std::unique_ptr<rt::AudioEncoder> encoder;
      ASSERT_EQ(rt::AudioEncoder::Create({wave.wFormatTag, wave.nSamplesPerSec, wave.nChannels,
                                          format.bitrate, wave.nBlockAlign},
                                         encoder),
                S_OK);
      EXPECT_EQ(encoder->BlockAlign(), wave.nBlockAlign);
      EXPECT_EQ(encoder->ExtraData(), ExtraBytes<WAVEFORMATEX>(format));
      // The packets carry at least the stated rate, within the same kbps.
      const double coded = 8.0 * wave.nBlockAlign * wave.nSamplesPerSec / encoder->FrameSamples();
      EXPECT_LE(coded, format.bitrate);
      EXPECT_GT(coded, format.bitrate - 8.0);
      EXPECT_EQ(unsigned(coded) / 1000, format.bitrate / 1000);
    }
  }
}

TEST(Codecs, EveryVideoFormatIsCompleteAndOpensTheEncoderAsStated) {
  for (const CodecDesc& codec : CodecsOf(WMMEDIATYPE_Video)) {
    for (const CodecFormat& format : codec.formats) {
      const VIDEOINFOHEADER info = VideoOf(format);
      const BITMAPINFOHEADER& bmi = info.bmiHeader;
      SCOPED_TRACE(Narrow(codec.shortName) + " " + std::to_string(bmi.biWidth) + "x" + std::to_string(bmi.biHeight));
      EXPECT_TRUE(IsEqualGuid(format.type.majorType, WMMEDIATYPE_Video));
      EXPECT_TRUE(IsEqualGuid(format.type.subtype, codec.subtype));
      EXPECT_TRUE(IsEqualGuid(format.type.formatType, WMFORMAT_VideoInfo));
      EXPECT_TRUE(format.type.temporalCompression);
      EXPECT_EQ(format.type.Record().cbFormat, format.type.format.size());
      EXPECT_EQ(bmi.biSize, sizeof(BITMAPINFOHEADER) + format.type.format.size() - sizeof(VIDEOINFOHEADER));
      EXPECT_EQ(bmi.biCompression, codec.fourcc);
      EXPECT_EQ(bmi.biPlanes, 1);
      EXPECT_GT(bmi.biSizeImage, 0u);
      EXPECT_EQ(info.rcSource.right, bmi.biWidth);
      EXPECT_EQ(info.rcSource.bottom, bmi.biHeight);
      EXPECT_EQ(info.rcTarget.right, bmi.biWidth);
      EXPECT_EQ(info.rcTarget.bottom, bmi.biHeight);
      EXPECT_EQ(info.dwBitRate, format.bitrate);
      EXPECT_GT(info.AvgTimePerFrame, 0);

      rt::VideoEncoderConfig config;
      config.fourcc = bmi.biCompression;
      config.width = bmi.biWidth;
      config.height = bmi.biHeight;
      config.bitrate = info.dwBitRate;
      config.bufferWindowMs = format.bufferWindowMs;
      config.avgTimePerFrame = info.AvgTimePerFrame;
      std::unique_ptr<rt::VideoEncoder> encoder;
      ASSERT_EQ(rt::VideoEncoder::Create(config, encoder), S_OK);
      EXPECT_EQ(encoder->ExtraData(), ExtraBytes<VIDEOINFOHEADER>(format));
    }
  }
  // WMV3 and WMV2 pictures cannot be parsed without the extra bytes.
  for (DWORD fourcc : {rt::kFourccWmv3, rt::kFourccWmv2}) {
    const CodecDesc* codec = rt::FindCodecByFourcc(fourcc);
    ASSERT_TRUE(codec && !codec->formats.empty());
    EXPECT_FALSE(ExtraBytes<VIDEOINFOHEADER>(codec->formats[0]).empty());
  }
}

TEST(Codecs, FindAudioFormatComparesWholeKbps) {
  const CodecDesc& codec = CodecsOf(WMMEDIATYPE_Audio)[0];
  int index = rt::FindAudioFormat(codec, 44100, 2, 64000);
  ASSERT_GE(index, 0);
  const CodecFormat& format = codec.formats[size_t(index)];
  EXPECT_EQ(WaveOf(format).nSamplesPerSec, 44100u);
  EXPECT_EQ(WaveOf(format).nChannels, 2);
  EXPECT_EQ(format.bitrate / 1000, 64u);
  EXPECT_EQ(rt::FindAudioFormat(codec, 44100, 2, 64999), index);
  EXPECT_EQ(rt::FindAudioFormat(codec, 44100, 2, 63999), -1);
  EXPECT_EQ(rt::FindAudioFormat(codec, 44100, 1, 192000), -1);
  EXPECT_EQ(rt::FindAudioFormat(codec, 96000, 2, 64000), -1);
}

TEST(Codecs, MediaTypeBytesPutTheBlockRightBehindTheRecord) {
  const CodecFormat& format = CodecsOf(WMMEDIATYPE_Audio)[0].formats[0];
  std::vector<uint8_t> bytes = format.type.Bytes();
  ASSERT_EQ(bytes.size(), sizeof(WM_MEDIA_TYPE) + format.type.format.size());
  WM_MEDIA_TYPE record;
  std::memcpy(&record, bytes.data(), sizeof(record));
  EXPECT_EQ(record.pbFormat, bytes.data() + sizeof(WM_MEDIA_TYPE));
  EXPECT_EQ(record.cbFormat, format.type.format.size());
  EXPECT_EQ(record.pUnk, nullptr);
  EXPECT_EQ(0, std::memcmp(bytes.data() + sizeof(WM_MEDIA_TYPE), format.type.format.data(), record.cbFormat));
}

TEST(Codecs, EncodersRefuseWhatTheyCannotMake) {
  struct AudioCase {
    const char* what;
    rt::AudioEncoderConfig config;
  } audioCases[] = {
      {"unknown format tag", {0x0001, 44100, 2, 64000, 0}},
      {"below 24 kbps", {0x0161, 22050, 1, 16000, 0}},
      {"three channels", {0x0161, 44100, 3, 128000, 0}},
      {"no channels", {0x0161, 44100, 0, 64000, 0}},
      {"above 48 kHz", {0x0161, 96000, 2, 128000, 0}},
      {"no sample rate", {0x0161, 0, 2, 64000, 0}},
      {"a packet size the encoder does not make", {0x0161, 44100, 2, 64000, 100}},
  };
  for (const AudioCase& c : audioCases) {
    std::unique_ptr<rt::AudioEncoder> encoder;
    EXPECT_EQ(rt::AudioEncoder::Create(c.config, encoder), E_INVALIDARG) << c.what;
    EXPECT_FALSE(encoder) << c.what;
  }
  struct VideoCase {
    const char* what;
    DWORD fourcc;
    int width, height;
    DWORD bitrate;
    int64_t frameTime, keySpacing;
  } videoCases[] = {
      {"unknown fourcc", rt::MakeFourcc('M', 'P', '4', '3'), 320, 240, 300000, 333333, 0},
      {"odd width", rt::kFourccWmv2, 321, 240, 300000, 333333, 0},
      {"odd height", rt::kFourccWmv2, 320, 241, 300000, 333333, 0},
      {"zero size", rt::kFourccWmv2, 0, 0, 300000, 333333, 0},
      {"no frame time", rt::kFourccWmv2, 320, 240, 300000, 0, 0},
      {"no bit rate", rt::kFourccWmv1, 320, 240, 0, 333333, 0},
      {"negative key frame spacing", rt::kFourccWmv1, 320, 240, 300000, 333333, -1},
  };
  for (const VideoCase& c : videoCases) {
    rt::VideoEncoderConfig config;
    config.fourcc = c.fourcc;
    config.width = c.width;
    config.height = c.height;
    config.bitrate = c.bitrate;
    config.avgTimePerFrame = c.frameTime;
    config.maxKeyFrameSpacing = c.keySpacing;
    std::unique_ptr<rt::VideoEncoder> encoder;
    EXPECT_EQ(rt::VideoEncoder::Create(config, encoder), E_INVALIDARG) << c.what;
  }
}

// --- round trips through libavcodec's decoders, fed only what a file says ----

rt::av::ContextPtr OpenDecoder(AVCodecID id, const std::vector<uint8_t>& extra,
                               void (*configure)(AVCodecContext&, const CodecFormat&), const CodecFormat& format) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;
  rt::av::ContextPtr context(avcodec_alloc_context3(codec));
  configure(*context, format);
  if (!extra.empty()) {
    context->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, extra.data(), extra.size());
    context->extradata_size = static_cast<int>(extra.size());
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

// Decodes each packet; returns the number of frames (or samples per channel)
// that came out, -1 on a decoding error. `onFrame` sees each decoded frame.
int64_t DecodeAll(AVCodecContext& context, const std::vector<rt::EncodedFrame>& packets, bool audio,
                  const std::function<void(const AVFrame&)>& onFrame = {}) {
  rt::av::PacketPtr packet(av_packet_alloc());
  rt::av::FramePtr frame(av_frame_alloc());
  int64_t out = 0;
  auto drain = [&]() -> bool {
    for (;;) {
      int r = avcodec_receive_frame(&context, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      out += audio ? frame->nb_samples : 1;
      if (onFrame) onFrame(*frame);
      av_frame_unref(frame.get());
    }
  };
  for (const rt::EncodedFrame& encoded : packets) {
    av_new_packet(packet.get(), static_cast<int>(encoded.data.size()));
    std::memcpy(packet->data, encoded.data.data(), encoded.data.size());
    if (avcodec_send_packet(&context, packet.get()) < 0) return -1;
    av_packet_unref(packet.get());
    if (!drain()) return -1;
  }
  avcodec_send_packet(&context, nullptr);
  if (!drain()) return -1;
  return out;
}

class AudioRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(AudioRoundTrip, PacketsHaveTheFormatsSizeAndDecodeWithItsExtraBytes) {
  const CodecDesc& codec = CodecsOf(WMMEDIATYPE_Audio)[size_t(GetParam())];
  const int index = rt::FindAudioFormat(codec, 44100, 2, 64000);
  ASSERT_GE(index, 0);
  const CodecFormat& format = codec.formats[size_t(index)];
  const WAVEFORMATEX wave = WaveOf(format);
  std::unique_ptr<rt::AudioEncoder> encoder;
  ASSERT_EQ(rt::AudioEncoder::Create({wave.wFormatTag, wave.nSamplesPerSec, wave.nChannels, format.bitrate,
                                      wave.nBlockAlign},
                                     encoder),
            S_OK);
  // One second of a 440 Hz tone, delivered in uneven pieces.
  std::vector<int16_t> tone(44100 * 2);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
  std::vector<rt::EncodedFrame> packets;
  size_t done = 0;
  for (int piece : {1000, 7, 20000, 23093}) {
    ASSERT_EQ(encoder->Encode(tone.data() + done * 2, piece, packets), S_OK);
    done += size_t(piece);
  }
  ASSERT_EQ(done, 44100u);
  ASSERT_EQ(encoder->Flush(packets), S_OK);
  const int frame = encoder->FrameSamples();
  // The last partial frame, then one frame that brings out the tail.
  EXPECT_EQ(packets.size(), size_t((44100 + frame - 1) / frame + 1));
  for (size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].data.size(), wave.nBlockAlign);
    EXPECT_EQ(packets[k].presentationTime, int64_t(k) * frame * 10000000 / 44100);
  }

  auto configure = [](AVCodecContext& c, const CodecFormat& f) {
    const WAVEFORMATEX w = WaveOf(f);
    c.sample_rate = int(w.nSamplesPerSec);
    av_channel_layout_default(&c.ch_layout, w.nChannels);
    c.bit_rate = int64_t(w.nAvgBytesPerSec) * 8;
    c.block_align = w.nBlockAlign;
  };
  auto decoder = OpenDecoder(wave.wFormatTag == 0x0161 ? AV_CODEC_ID_WMAV2 : AV_CODEC_ID_WMAV1,
                             ExtraBytes<WAVEFORMATEX>(format), configure, format);
  ASSERT_TRUE(decoder);
  EXPECT_GE(DecodeAll(*decoder, packets, true), 44100);
}

INSTANTIATE_TEST_SUITE_P(EachAudioCodec, AudioRoundTrip, ::testing::Values(0, 1));

struct VideoTrip {
  int codec;
  DWORD bitrate;
};

class VideoRoundTrip : public ::testing::TestWithParam<VideoTrip> {};

// The WMV1 decoder reads the bit rate from each key frame in 1024 bit/s
// units to decide how pictures are coded; 51500 bit/s sits in the band where
// the encoder, testing its exact rate, would disagree with it.
TEST_P(VideoRoundTrip, EveryFrameDecodesWithTheFormatsExtraBytes) {
  const CodecDesc& codec = CodecsOf(WMMEDIATYPE_Video)[size_t(GetParam().codec)];
  CodecFormat format;
  ASSERT_EQ(rt::MakeVideoFormat(codec, 176, 144, 666666, GetParam().bitrate, format), S_OK);
  const VIDEOINFOHEADER info = VideoOf(format);
  rt::VideoEncoderConfig config;
  config.fourcc = codec.fourcc;
  config.width = 176;
  config.height = 144;
  config.bitrate = info.dwBitRate;
  config.bufferWindowMs = format.bufferWindowMs;
  config.avgTimePerFrame = info.AvgTimePerFrame;
  config.maxKeyFrameSpacing = 10000000;  // a key frame every second
  std::unique_ptr<rt::VideoEncoder> encoder;
  ASSERT_EQ(rt::VideoEncoder::Create(config, encoder), S_OK);

  // A smooth picture that moves: easy to code, easy to compare.
  auto luma = [](int row, int col, int n) { return uint8_t(128 + 60 * std::sin((col + 2 * n) / 20.0) * std::cos(row / 15.0)); };
  std::vector<uint8_t> y(176 * 144), u(88 * 72, 128), v(88 * 72, 128);
  std::vector<rt::EncodedFrame> packets;
  constexpr int kFrames = 30;
  for (int n = 0; n < kFrames; ++n) {
    for (int row = 0; row < 144; ++row)
      for (int col = 0; col < 176; ++col) y[size_t(row * 176 + col)] = luma(row, col, n);
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {176, 88, 88};
    // The caller asks for a key frame each second.
    ASSERT_EQ(encoder->Encode(planes, strides, n * info.AvgTimePerFrame, n % 15 == 0, packets), S_OK);
  }
  ASSERT_EQ(encoder->Flush(packets), S_OK);
  ASSERT_EQ(packets.size(), size_t(kFrames));
  int keyFrames = 0;
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_EQ(packets[size_t(n)].presentationTime, n * info.AvgTimePerFrame);
    keyFrames += packets[size_t(n)].keyFrame;
  }
  EXPECT_TRUE(packets[0].keyFrame);
  EXPECT_TRUE(packets[15].keyFrame);
  EXPECT_GE(keyFrames, 2);  // 2 s of pictures, a key frame each second

  auto configure = [](AVCodecContext& c, const CodecFormat& f) {
    const VIDEOINFOHEADER vi = VideoOf(f);
    c.width = vi.bmiHeader.biWidth;
    c.height = vi.bmiHeader.biHeight;
    c.codec_tag = vi.bmiHeader.biCompression;
  };
  const AVCodecID decoderId = codec.fourcc == rt::kFourccWmv3   ? AV_CODEC_ID_WMV3
                              : codec.fourcc == rt::kFourccWmv2 ? AV_CODEC_ID_WMV2
                                                                : AV_CODEC_ID_WMV1;
  auto decoder = OpenDecoder(decoderId, ExtraBytes<VIDEOINFOHEADER>(format), configure, format);
  ASSERT_TRUE(decoder);
  decoder->err_recognition = AV_EF_EXPLODE;  // a picture that does not parse is an error
  int n = 0;
  double worst = 0;
  auto compare = [&](const AVFrame& picture) {
    double error = 0;
    for (int row = 0; row < 144; ++row)
      for (int col = 0; col < 176; ++col)
        error += std::abs(int(picture.data[0][row * picture.linesize[0] + col]) - int(luma(row, col, n)));
    worst = std::max(worst, error / (176 * 144));
    ++n;
  };
  EXPECT_EQ(DecodeAll(*decoder, packets, false, compare), kFrames);
  // Pictures that were parsed wrongly come out as noise, far from the input.
  EXPECT_LT(worst, 8.0);
}

INSTANTIATE_TEST_SUITE_P(EachVideoCodec, VideoRoundTrip,
                         ::testing::Values(VideoTrip{0, 64000}, VideoTrip{0, 51500}, VideoTrip{1, 64000},
                                           VideoTrip{1, 51500}, VideoTrip{2, 64000}, VideoTrip{2, 51500}));

}  // namespace
