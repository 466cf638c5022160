// The codec backend of the built-in runtime: which codecs exist, the formats
// each one lists, and encoders that really compress (over libavcodec).
// The catalogue (profile manager, codec info) and the writer share it; it
// knows nothing of profiles, packets or files.
#pragma once

#include "platform/media_type.h"
#include "platform/wm_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rt {

constexpr DWORD MakeFourcc(char a, char b, char c, char d) {
  return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}
// The codecs the system profiles are made of (the table in codec_table.cpp
// holds every codec).
inline constexpr DWORD kFourccWmv1 = MakeFourcc('W', 'M', 'V', '1');
inline constexpr DWORD kFourccWmv2 = MakeFourcc('W', 'M', 'V', '2');
// Our own encoder's; the writer takes it, nothing lists it yet.
inline constexpr DWORD kFourccWmv3 = MakeFourcc('W', 'M', 'V', '3');
inline constexpr WORD kFormatTagWma1 = 0x0160;
inline constexpr WORD kFormatTagWma2 = 0x0161;

// One format a codec lists, with its complete media type (WAVEFORMATEX +
// codec extra bytes, or VIDEOINFOHEADER + codec extra bytes), as
// GetMediaType hands it out.
struct CodecFormat {
  wm::MediaType type;
  DWORD bitrate = 0;                 // bits per second, agrees with the format
  DWORD bufferWindowMs = 0;          // the buffer window a stream of it gets by default
};

struct AudioEncoderConfig;
struct VideoEncoderConfig;
class AudioEncoder;
class VideoEncoder;
struct CodecDesc;
struct CodecRow;

// What a format is built for: the sound's rate and channels, or the
// picture's size and frame time, and the bit rate.
struct FormatRequest {
  DWORD sampleRate = 0;
  WORD channels = 0;
  LONG width = 0;
  LONG height = 0;
  LONGLONG avgTimePerFrame = 0;
  DWORD bitrate = 0;  // audio: the nominal rate
};

using FormatBuilder = HRESULT (*)(const CodecDesc& codec, const FormatRequest& request, CodecFormat& out);
using AudioEncoderFactory = HRESULT (*)(const CodecRow& row, const AudioEncoderConfig& config,
                                        std::unique_ptr<AudioEncoder>& out);
using VideoEncoderFactory = HRESULT (*)(const CodecRow& row, const VideoEncoderConfig& config,
                                        std::unique_ptr<VideoEncoder>& out);

// One codec, as the codec table (codec_table.cpp) describes it: everything
// the catalogue, the encoders, the writer and the muxer know of it.
struct CodecRow {
  const char16_t* name;       // the codec information's name; tells the truth about the bitstream
  const char16_t* shortName;  // "WMA2", "WMV2" ...: for profile names and tables
  const GUID* majorType;      // &WMMEDIATYPE_Audio or &WMMEDIATYPE_Video
  const GUID* subtype;
  WORD formatTag;             // audio: the WAVEFORMATEX wFormatTag; 0 for video
  DWORD fourcc;               // video: the biCompression fourcc; 0 for audio
  int avCodecId;              // libavcodec's encoder (an AVCodecID); AV_CODEC_ID_NONE for one of our own
  FormatBuilder buildFormat;  // its format block: the record, then its encoder's extra bytes
  AudioEncoderFactory createAudio;  // audio rows
  VideoEncoderFactory createVideo;  // video rows
  // False: the writer takes streams of it (found by format tag, fourcc or
  // subtype), but CodecsOf and the codec information do not list it.
  bool listed;
};

// Every row of the codec table, in its order (CodecsOf keeps that order).
// A constant table: reading it builds nothing, so the encoders' factories
// may look rows up while the codec lists are being built.
const CodecRow* CodecRows(size_t* count);
const CodecRow* FindCodecRowByFormatTag(WORD formatTag);
const CodecRow* FindCodecRowByFourcc(DWORD fourcc);

struct CodecDesc {
  std::u16string name;  // tells the truth about the bitstream
  GUID majorType;       // WMMEDIATYPE_Audio or WMMEDIATYPE_Video
  GUID subtype;
  bool supportsVbr = false;
  std::vector<CodecFormat> formats;  // constant bit rate formats; none for a codec not listed
  // Added for lookups and short labels; the subtype says the same.
  WORD formatTag = 0;     // audio: 0x0161 / 0x0160; video: 0
  DWORD fourcc = 0;       // video: 'WMV2' / 'WMV1'; audio: 0
  std::u16string shortName;  // "WMA2", "WMV2" ...: for profile names and tables
  bool listed = true;
  const CodecRow* row = nullptr;  // its row of the table
};

// The codecs of one major type made from rows of a codec table: the listed
// ones in the rows' order with their formats, and the others, which only
// the look-ups find.
class CodecSet {
 public:
  CodecSet(const CodecRow* rows, size_t count, const GUID& majorType);
  const std::vector<CodecDesc>& Listed() const { return listed_; }
  // Listed codecs first; null when no codec of the set matches (0 never does).
  const CodecDesc* FindBySubtype(const GUID& subtype) const;
  const CodecDesc* FindByFormatTag(WORD formatTag) const;
  const CodecDesc* FindByFourcc(DWORD fourcc) const;

 private:
  template <class Match>
  const CodecDesc* Find(Match match) const;

  std::vector<CodecDesc> listed_;
  std::vector<CodecDesc> unlisted_;
};

// Listed codecs of one major type in index order (the better codec first).
// Built once, on first use; thread-safe. An unknown major type gives an empty list.
const std::vector<CodecDesc>& CodecsOf(const GUID& majorType);

// The codec a stream's media type names, by its subtype GUID, its
// WAVEFORMATEX wFormatTag or its biCompression fourcc, listed or not; null
// when none of ours encodes it.
const CodecDesc* FindCodecBySubtype(const GUID& subtype);
const CodecDesc* FindCodecByFormatTag(WORD formatTag);
const CodecDesc* FindCodecByFourcc(DWORD fourcc);

// Index of the format of `codec` with this sample rate and channel count
// whose bit rate is `bitrate` in whole kbps (formats hold the rate their
// packets really take, a little above the nominal one), or -1.
int FindAudioFormat(const CodecDesc& codec, DWORD sampleRate, WORD channels, DWORD bitrate);

// A complete audio format of `codec`, made by its row's format builder.
// E_INVALIDARG for a codec that is not audio or has no builder, or when the
// encoder refuses the combination.
HRESULT MakeAudioFormat(const CodecDesc& codec, DWORD sampleRate, WORD channels,
                        DWORD nominalBitrate, CodecFormat& out);

// A complete video format of `codec` at this picture size, frame time and
// bit rate, made by its row's format builder. E_INVALIDARG for a codec that
// is not video or has no builder, or when the encoder refuses the
// combination (odd sizes, a frame time of 0).
HRESULT MakeVideoFormat(const CodecDesc& codec, LONG width, LONG height, LONGLONG avgTimePerFrame,
                        DWORD bitrate, CodecFormat& out);

// The format builders of the table's rows.
// A WAVEFORMATEX: 16-bit input, constant bit rate, nBlockAlign the packet
// size the encoder makes for it and the bit rate (nAvgBytesPerSec * 8) at
// least the nominal one and within the same kbps. The encoder is opened once
// to learn its frame length and extra bytes.
HRESULT BuildWaveFormat(const CodecDesc& codec, const FormatRequest& request, CodecFormat& out);
// A VIDEOINFOHEADER, its extra bytes taken from an encoder opened for exactly
// that format. The format's buffer window is kDefaultVideoBufferWindowMs.
HRESULT BuildVideoInfoFormat(const CodecDesc& codec, const FormatRequest& request, CodecFormat& out);

// The encoder factories of the table's rows: libavcodec's encoder of the
// row's avCodecId.
HRESULT CreateLavcAudioEncoder(const CodecRow& row, const AudioEncoderConfig& config,
                               std::unique_ptr<AudioEncoder>& out);
HRESULT CreateLavcVideoEncoder(const CodecRow& row, const VideoEncoderConfig& config,
                               std::unique_ptr<VideoEncoder>& out);

inline constexpr DWORD kDefaultAudioBufferWindowMs = 3000;
inline constexpr DWORD kDefaultVideoBufferWindowMs = 3000;

// Key frame spacing an encoder uses when the stream asks for 0 (100-ns units).
inline constexpr int64_t kDefaultKeyFrameSpacing = 3 * 10000000LL;

// An encoded unit leaving an encoder.
struct EncodedFrame {
  std::vector<uint8_t> data;
  int64_t presentationTime = 0;  // 100-ns units
  int64_t duration = 0;          // 100-ns units
  bool keyFrame = false;
};

// What an encoder is opened for, taken from a stream's media type and
// settings.
struct AudioEncoderConfig {
  WORD formatTag = 0;  // a codec row's format tag: picks the encoder
  DWORD sampleRate = 0;
  WORD channels = 0;
  DWORD bitrate = 0;     // bits per second
  WORD blockAlign = 0;   // bytes per encoded packet, from the format; 0 takes the encoder's
};

struct VideoEncoderConfig {
  DWORD fourcc = 0;  // a codec row's fourcc: picks the encoder
  int width = 0;
  int height = 0;
  DWORD bitrate = 0;
  DWORD bufferWindowMs = 0;
  int64_t avgTimePerFrame = 0;   // 100-ns units
  int64_t maxKeyFrameSpacing = 0;  // 100-ns units; 0 gives kDefaultKeyFrameSpacing (the writer
                                   // asks for the key frames; the encoder never spaces them wider)
  DWORD quality = 0;  // kept for the stream; the rate control holds the bit rate alone
  // The stream asks for Simple profile decoding ("_DECODERCOMPLEXITYPROFILE"
  // is "SP"): an encoder with profiles codes within it. The others ignore it.
  bool simpleProfile = false;
};

// Encoders take host-independent input: audio as interleaved signed 16-bit
// samples at the stream's rate and channel count, video as planar YUV 4:2:0
// frames at the stream's size. Conversion from what hosts deliver lives in
// the writer's inputs (picture_convert.h, sound_convert.h).
//
// The file must carry the extra bytes of the encoder that made its packets
// (ExtraData()), not those of the stream's media type: a media type reshaped
// to another size, rate or frame time (custom profiles) still holds the
// bytes of the format it was drawn from (the WMV2 bytes hold the frame rate
// and bit rate the encoder was opened with).
class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // The encoder of the codec row with config.formatTag. E_INVALIDARG for a
  // format tag no row has, a combination the encoder refuses, or a
  // blockAlign that is not the packet size the encoder makes for it.
  static HRESULT Create(const AudioEncoderConfig& config, std::unique_ptr<AudioEncoder>& out);
  // Samples per channel the encoder takes per frame. Each packet carries one
  // frame. A decoder never gives out the sound of the first frame it is
  // given, and gives out each later one with the packet after it; so the
  // encoder takes one frame of silence before the input (priming), and all
  // of the input is heard.
  virtual int FrameSamples() const = 0;
  // How much later than its stamp the sound a packet brings out belongs
  // (100-ns units): the input's first sample is heard from the packet
  // stamped HeardDelay() on. A file places packet k at k's stamp less this,
  // the packets before at the start, so the sound plays at its own time.
  virtual int64_t HeardDelay() const { return 0; }
  // Samples per channel of silence the encoder puts before the input.
  virtual int PrimingSamples() const { return 0; }
  // Bytes the decoder needs after the WAVEFORMATEX (cbSize of them).
  virtual std::vector<uint8_t> ExtraData() const = 0;
  // Packet size in bytes (nBlockAlign); every packet has exactly this size.
  virtual WORD BlockAlign() const { return 0; }
  // Feeds interleaved samples; encoded frames come out in order. Packet k
  // is stamped with the time of the first sample of the k-th frame the
  // encoder took (the priming frame is frame 0, at 0). Flush pads the last
  // partial frame with silence; decoders give out the last frame at the
  // end of the stream, so nothing more follows.
  virtual HRESULT Encode(const int16_t* samples, int samplesPerChannel,
                         std::vector<EncodedFrame>& out) = 0;
  virtual HRESULT Flush(std::vector<EncodedFrame>& out) = 0;
};

// A video encoder's warm-up. `pictures`: how many pictures before its first
// key frame it wants to have encoded, 0 for an encoder whose packets after a
// key frame do not depend on what it encoded before. `rateCarriesOver`: its
// rate control's state (what it learnt of the pictures and what it spent
// against its share of the rate) carries over from the warm-up into the
// segment, so the segment starts as if the encoder had been encoding the
// stream all along.
struct VideoWarmUp {
  int64_t pictures = 0;
  bool rateCarriesOver = false;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // The encoder of the codec row with config.fourcc. E_INVALIDARG for a
  // fourcc no row has, odd or zero sizes, a frame time of 0, or no bit rate.
  static HRESULT Create(const VideoEncoderConfig& config, std::unique_ptr<VideoEncoder>& out);
  // Bytes the decoder needs after the BITMAPINFOHEADER.
  virtual std::vector<uint8_t> ExtraData() const = 0;
  // Encodes one frame (Y, U, V planes with their strides) at its time. One
  // packet leaves per frame, in input order, with that frame's time. A frame
  // given with keyFrame set is coded as a key frame, and no other is: where
  // the stream's key frames fall (the plan's intervals and the scene cuts)
  // is its caller's decision.
  virtual HRESULT Encode(const uint8_t* const planes[3], const int strides[3], int64_t presentationTime,
                         bool keyFrame, std::vector<EncodedFrame>& out) = 0;
  // What the encoder wants before it takes over a stream in the middle (a
  // lane's first segment): the pictures before that segment, encoded and
  // their packets dropped by the caller.
  virtual VideoWarmUp WarmUp() const = 0;
  // The next picture starts a segment of the key frame plan, whose pictures
  // run from `start` to `end` (100-ns units; `end` is where the next segment
  // starts): the rate control plans the segment from its own start.
  virtual void StartSegment(int64_t start, int64_t end) {
    (void)start;
    (void)end;
  }
  // How many of the pictures just before a segment the encoder wants to see
  // before it starts that segment (0: none), and each of them in turn, the
  // first after a StartSegment opening a new look: coded on the side,
  // nothing comes out, and what the encoder's own coding of the stream
  // holds is left as it was. What a segment's rate control starts from is
  // then learnt from the stream's own pictures, the same on any lane.
  virtual int64_t LookPictures() const { return 0; }
  virtual HRESULT Look(const uint8_t* const planes[3], const int strides[3]) {
    (void)planes;
    (void)strides;
    return S_OK;
  }
  // How many threads the encoder can spread one picture's coding over (1:
  // it codes each on the caller's thread), and how many it is to use, told
  // before its first picture. Its packets are the same for any count.
  virtual int MostPictureThreads() const { return 1; }
  virtual void UsePictureThreads(int threads) { (void)threads; }
  virtual HRESULT Flush(std::vector<EncodedFrame>& out) = 0;
};

}  // namespace rt
