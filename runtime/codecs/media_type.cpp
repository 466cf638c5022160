// Complete media types of the codecs' formats: the WM_MEDIA_TYPE record and
// its format block, with the extra bytes the encoder itself reports, so a
// decoder reading the stream's format finds what it needs.
#include "codecs.h"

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
  try {
    // The encoder's frame length at this rate, and its extra bytes.
    std::unique_ptr<AudioEncoder> probe;
    HRESULT hr = AudioEncoder::Create({codec.formatTag, sampleRate, channels, nominalBitrate, 0}, probe);
    if (FAILED(hr)) return hr;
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
    AppendRecord(format.formatBlock, wave);
    format.formatBlock.insert(format.formatBlock.end(), extra.begin(), extra.end());
    WM_MEDIA_TYPE& type = format.type;
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = codec.subtype;
    type.bFixedSizeSamples = TRUE;  // every packet is nBlockAlign bytes
    type.bTemporalCompression = FALSE;
    type.lSampleSize = wave.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = static_cast<ULONG>(format.formatBlock.size());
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
  try {
    VideoEncoderConfig config;
    config.fourcc = codec.fourcc;
    config.width = width;
    config.height = height;
    config.bitrate = bitrate;
    config.bufferWindowMs = kDefaultVideoBufferWindowMs;
    config.avgTimePerFrame = avgTimePerFrame;
    std::unique_ptr<VideoEncoder> probe;
    HRESULT hr = VideoEncoder::Create(config, probe);
    if (FAILED(hr)) return hr;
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
    AppendRecord(format.formatBlock, info);
    format.formatBlock.insert(format.formatBlock.end(), extra.begin(), extra.end());
    WM_MEDIA_TYPE& type = format.type;
    type.majortype = WMMEDIATYPE_Video;
    type.subtype = codec.subtype;
    type.bFixedSizeSamples = FALSE;
    type.bTemporalCompression = TRUE;
    type.lSampleSize = 0;
    type.formattype = WMFORMAT_VideoInfo;
    type.cbFormat = static_cast<ULONG>(format.formatBlock.size());
    format.bitrate = bitrate;
    format.bufferWindowMs = kDefaultVideoBufferWindowMs;
    out = std::move(format);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

std::vector<uint8_t> MediaTypeBytes(const CodecFormat& format) {
  std::vector<uint8_t> bytes(sizeof(WM_MEDIA_TYPE) + format.formatBlock.size());
  WM_MEDIA_TYPE record = format.type;
  record.pUnk = nullptr;
  record.cbFormat = static_cast<ULONG>(format.formatBlock.size());
  record.pbFormat = bytes.data() + sizeof(WM_MEDIA_TYPE);
  std::memcpy(bytes.data(), &record, sizeof(record));
  if (!format.formatBlock.empty())
    std::memcpy(bytes.data() + sizeof(WM_MEDIA_TYPE), format.formatBlock.data(), format.formatBlock.size());
  return bytes;
}

}  // namespace rt
