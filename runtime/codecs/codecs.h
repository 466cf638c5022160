// The codec backend of the built-in runtime: which codecs exist, the formats
// each one lists, and encoders that really compress (over libavcodec).
// The catalogue (profile manager, codec info) and the writer share it; it
// knows nothing of profiles, packets or files.
#pragma once

#include "wm_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rt {

// One format a codec lists, with its complete media type: the WM_MEDIA_TYPE
// record and its format block (WAVEFORMATEX + codec extra bytes, or
// VIDEOINFOHEADER + codec extra bytes), as GetMediaType hands them out.
struct CodecFormat {
  WM_MEDIA_TYPE type{};              // pbFormat is null here; see formatBlock
  std::vector<uint8_t> formatBlock;  // what pbFormat points to, cbFormat bytes
  DWORD bitrate = 0;                 // bits per second, agrees with the format
  DWORD bufferWindowMs = 0;          // the buffer window a stream of it gets by default
};

struct CodecDesc {
  std::u16string name;  // tells the truth about the bitstream
  GUID majorType;       // WMMEDIATYPE_Audio or WMMEDIATYPE_Video
  GUID subtype;
  bool supportsVbr = false;
  std::vector<CodecFormat> formats;  // constant bit rate formats
};

// Codecs of one major type in index order (the better codec first). Built
// once, on first use; thread-safe.
const std::vector<CodecDesc>& CodecsOf(const GUID& majorType);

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
  WORD formatTag = 0;  // 0x0161 or 0x0160
  DWORD sampleRate = 0;
  WORD channels = 0;
  DWORD bitrate = 0;     // bits per second
  WORD blockAlign = 0;   // bytes per encoded packet, from the format
};

struct VideoEncoderConfig {
  DWORD fourcc = 0;  // 'WMV2' or 'WMV1'
  int width = 0;
  int height = 0;
  DWORD bitrate = 0;
  DWORD bufferWindowMs = 0;
  int64_t avgTimePerFrame = 0;   // 100-ns units
  int64_t maxKeyFrameSpacing = 0;  // 100-ns units; 0 lets the encoder choose
  DWORD quality = 0;
};

// Encoders take host-independent input: audio as interleaved signed 16-bit
// samples at the stream's rate and channel count, video as planar YUV 4:2:0
// frames at the stream's size. Conversion from what hosts deliver lives in
// the writer's inputs (picture_convert.h, sound_convert.h).
class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  static HRESULT Create(const AudioEncoderConfig& config, std::unique_ptr<AudioEncoder>& out);
  // Samples per channel the encoder takes per frame.
  virtual int FrameSamples() const = 0;
  // Bytes the decoder needs after the WAVEFORMATEX (cbSize of them).
  virtual std::vector<uint8_t> ExtraData() const = 0;
  // Feeds interleaved samples; encoded frames come out in order.
  virtual HRESULT Encode(const int16_t* samples, int samplesPerChannel,
                         std::vector<EncodedFrame>& out) = 0;
  virtual HRESULT Flush(std::vector<EncodedFrame>& out) = 0;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  static HRESULT Create(const VideoEncoderConfig& config, std::unique_ptr<VideoEncoder>& out);
  // Bytes the decoder needs after the BITMAPINFOHEADER.
  virtual std::vector<uint8_t> ExtraData() const = 0;
  // Encodes one frame (Y, U, V planes with their strides) at its time.
  virtual HRESULT Encode(const uint8_t* const planes[3], const int strides[3],
                         int64_t presentationTime, std::vector<EncodedFrame>& out) = 0;
  virtual HRESULT Flush(std::vector<EncodedFrame>& out) = 0;
};

}  // namespace rt
