// Complete media types of the codecs' formats: the format block (record and
// the extra bytes the encoder itself reports, so a decoder reading the
// stream's format finds what it needs) and the media type around it.
#include "runtime/codecs/codecs.h"

#include "platform/hresult_flow.h"

#include <cstring>
#include <new>

namespace rt {
namespace {

template <class T>
void AppendRecord(std::vector<uint8_t>& block, const T& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  block.insert(block.end(), bytes, bytes + sizeof(T));
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

HRESULT MakeAudioFormat(const CodecDesc& codec, DWORD sampleRate, WORD channels,
                        DWORD nominalBitrate, CodecFormat& out) {
  if (!IsEqualGuid(codec.majorType, WMMEDIATYPE_Audio) || sampleRate == 0) return E_INVALIDARG;
  if (!codec.row || !codec.row->buildFormat) return E_INVALIDARG;
  FormatRequest request;
  request.sampleRate = sampleRate;
  request.channels = channels;
  request.bitrate = nominalBitrate;
  return codec.row->buildFormat(codec, request, out);
}

HRESULT BuildWaveFormat(const CodecDesc& codec, const FormatRequest& request, CodecFormat& out) {
  const DWORD sampleRate = request.sampleRate;
  const WORD channels = request.channels;
  const DWORD nominalBitrate = request.bitrate;
  if (!codec.row || !codec.row->createAudio || sampleRate == 0) return E_INVALIDARG;
  try {
    // The encoder's frame length at this rate, and its extra bytes.
    std::unique_ptr<AudioEncoder> probe;
    RETURN_IF_FAILED(
        codec.row->createAudio(*codec.row, {codec.formatTag, sampleRate, channels, nominalBitrate, 0}, probe));
    const uint64_t frameLength = static_cast<uint64_t>(probe->FrameSamples());
    // The encoder cuts packets of floor(rate * frame / 8) bytes and so runs
    // a little below what it is asked. Round the packet up instead: the
    // stream then carries at least its nominal rate and stays in the same
    // whole kbps, which is how callers ask for a format.
    const uint64_t blockAlign = CeilDiv(uint64_t(nominalBitrate) * frameLength, uint64_t(sampleRate) * 8);
    const uint64_t bytesPerSecond = CeilDiv(blockAlign * sampleRate, frameLength);
    if (blockAlign == 0 || blockAlign > 0xFFFF || bytesPerSecond * 8 > 0xFFFFFFFFull) return E_INVALIDARG;
    const std::vector<uint8_t> extra = probe->ExtraData();
    if (extra.size() > 0xFFFF - sizeof(WAVEFORMATEX)) return E_FAIL;

    WAVEFORMATEX wave{};
    wave.wFormatTag = codec.formatTag;
    wave.nChannels = channels;
    wave.nSamplesPerSec = sampleRate;
    wave.nAvgBytesPerSec = static_cast<DWORD>(bytesPerSecond);
    wave.nBlockAlign = static_cast<WORD>(blockAlign);
    wave.wBitsPerSample = 16;
    wave.cbSize = static_cast<WORD>(extra.size());

    CodecFormat format;
    wm::MediaType& type = format.type;
    AppendRecord(type.format, wave);
    type.format.insert(type.format.end(), extra.begin(), extra.end());
    type.majorType = WMMEDIATYPE_Audio;
    type.subtype = codec.subtype;
    type.fixedSizeSamples = TRUE;  // every packet is nBlockAlign bytes
    type.temporalCompression = FALSE;
    type.sampleSize = wave.nBlockAlign;
    type.formatType = WMFORMAT_WaveFormatEx;
    format.bitrate = wave.nAvgBytesPerSec * 8;
    format.bufferWindowMs = kDefaultAudioBufferWindowMs;
    out = std::move(format);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT MakeVideoFormat(const CodecDesc& codec, LONG width, LONG height, LONGLONG avgTimePerFrame,
                        DWORD bitrate, CodecFormat& out) {
  if (!IsEqualGuid(codec.majorType, WMMEDIATYPE_Video)) return E_INVALIDARG;
  if (!codec.row || !codec.row->buildFormat) return E_INVALIDARG;
  FormatRequest request;
  request.width = width;
  request.height = height;
  request.avgTimePerFrame = avgTimePerFrame;
  request.bitrate = bitrate;
  return codec.row->buildFormat(codec, request, out);
}

HRESULT BuildVideoInfoFormat(const CodecDesc& codec, const FormatRequest& request, CodecFormat& out) {
  const LONG width = request.width;
  const LONG height = request.height;
  const LONGLONG avgTimePerFrame = request.avgTimePerFrame;
  const DWORD bitrate = request.bitrate;
  if (!codec.row || !codec.row->createVideo) return E_INVALIDARG;
  try {
    VideoEncoderConfig config;
    config.fourcc = codec.fourcc;
    config.width = width;
    config.height = height;
    config.bitrate = bitrate;
    config.bufferWindowMs = kDefaultVideoBufferWindowMs;
    config.avgTimePerFrame = avgTimePerFrame;
    std::unique_ptr<VideoEncoder> probe;
    RETURN_IF_FAILED(codec.row->createVideo(*codec.row, config, probe));
    const std::vector<uint8_t> extra = probe->ExtraData();

    VIDEOINFOHEADER info{};
    info.rcSource = RECT{0, 0, width, height};
    info.rcTarget = info.rcSource;
    info.dwBitRate = bitrate;
    info.dwBitErrorRate = 0;
    info.AvgTimePerFrame = avgTimePerFrame;
    BITMAPINFOHEADER& bmi = info.bmiHeader;
    // The header counts the codec's extra bytes that follow it.
    bmi.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra.size());
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = 24;
    bmi.biCompression = codec.fourcc;
    // A coded picture never needs more than the 4:2:0 picture it codes.
    bmi.biSizeImage = static_cast<DWORD>(int64_t(width) * height * 3 / 2);

    CodecFormat format;
    wm::MediaType& type = format.type;
    AppendRecord(type.format, info);
    type.format.insert(type.format.end(), extra.begin(), extra.end());
    type.majorType = WMMEDIATYPE_Video;
    type.subtype = codec.subtype;
    type.fixedSizeSamples = FALSE;
    type.temporalCompression = TRUE;
    type.sampleSize = 0;
    type.formatType = WMFORMAT_VideoInfo;
    format.bitrate = bitrate;
    format.bufferWindowMs = kDefaultVideoBufferWindowMs;
    out = std::move(format);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
