// Media types from the type-specific data of Stream Properties Objects: an
// audio stream stores a WAVEFORMATEX as it is, a video stream its encoded size
// and a BITMAPINFOHEADER, which becomes the VIDEOINFOHEADER hosts know.
#include "runtime/reader/file_streams.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/byte_reader.h"

#include <cstring>
#include <limits>
#include <span>

namespace rt {
namespace {

constexpr size_t kWaveRecordSize = 18;   // WAVEFORMATEX as stored, cbSize included
constexpr size_t kBitmapHeaderSize = 40;  // BITMAPINFOHEADER as stored

// The subtype the format tag or FourCC names: {tag}-0000-0010-8000-00AA00389B71.
GUID SubtypeOf(uint32_t tag) {
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

template <class T>
void Append(std::vector<uint8_t>& to, const T& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  to.insert(to.end(), bytes, bytes + sizeof record);
}

// Some producers store the 16 bytes of a PCM format without cbSize; the
// extra bytes are clipped to what the object holds.
bool AudioType(std::span<const uint8_t> data, wm::MediaType& type) {
  asf::ByteReader r(data);
  WAVEFORMATEX wave{};
  // DWORD is not uint32_t everywhere, so the 32-bit fields are read into their own.
  uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
  if (!r.U16(wave.wFormatTag) || !r.U16(wave.nChannels) || !r.U32(samplesPerSec) || !r.U32(avgBytesPerSec) ||
      !r.U16(wave.nBlockAlign) || !r.U16(wave.wBitsPerSample))
    return false;
  wave.nSamplesPerSec = samplesPerSec;
  wave.nAvgBytesPerSec = avgBytesPerSec;
  std::span<const uint8_t> extra;
  uint16_t extraSize = 0;
  if (data.size() >= kWaveRecordSize) {
    r.U16(extraSize);
    const size_t held = data.size() - kWaveRecordSize;
    r.Bytes(extraSize < held ? extraSize : held, extra);
  }
  wave.cbSize = static_cast<WORD>(extra.size());
  type.majorType = WMMEDIATYPE_Audio;
  type.subtype = SubtypeOf(wave.wFormatTag);
  type.fixedSizeSamples = TRUE;
  type.sampleSize = wave.nBlockAlign;
  type.formatType = WMFORMAT_WaveFormatEx;
  type.format.clear();
  Append(type.format, wave);
  type.format.insert(type.format.end(), extra.begin(), extra.end());
  return true;
}

bool VideoType(std::span<const uint8_t> data, DWORD bitrate, uint64_t avgTimePerFrame, wm::MediaType& type) {
  asf::ByteReader r(data);
  uint32_t encodedWidth = 0, encodedHeight = 0, bitmapSize = 0;
  uint8_t flags = 0;
  uint16_t formatSize = 0;
  VIDEOINFOHEADER info{};
  BITMAPINFOHEADER& bmi = info.bmiHeader;
  uint32_t width = 0, height = 0, compression = 0, sizeImage = 0, xPels = 0, yPels = 0, clrUsed = 0, clrImportant = 0;
  if (!r.U32(encodedWidth) || !r.U32(encodedHeight) || !r.U8(flags) || !r.U16(formatSize) ||
      formatSize < kBitmapHeaderSize || !r.U32(bitmapSize) || !r.U32(width) || !r.U32(height) ||
      !r.U16(bmi.biPlanes) || !r.U16(bmi.biBitCount) || !r.U32(compression) || !r.U32(sizeImage) ||
      !r.U32(xPels) || !r.U32(yPels) || !r.U32(clrUsed) || !r.U32(clrImportant))
    return false;
  bmi.biCompression = compression;
  bmi.biSizeImage = sizeImage;
  bmi.biClrUsed = clrUsed;
  bmi.biClrImportant = clrImportant;
  std::span<const uint8_t> extra;
  if (!r.Bytes(formatSize - kBitmapHeaderSize, extra)) return false;
  bmi.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra.size());
  bmi.biWidth = static_cast<LONG>(width);
  bmi.biHeight = static_cast<LONG>(height);
  // A top-down picture stores its height negated; the most negative height
  // has no positive one, so no picture has it.
  if (bmi.biHeight == std::numeric_limits<LONG>::min()) return false;
  bmi.biXPelsPerMeter = static_cast<LONG>(xPels);
  bmi.biYPelsPerMeter = static_cast<LONG>(yPels);
  const LONG shownHeight = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  info.rcSource = RECT{0, 0, bmi.biWidth, shownHeight};
  info.rcTarget = info.rcSource;
  info.dwBitRate = bitrate;
  info.AvgTimePerFrame = static_cast<LONGLONG>(avgTimePerFrame);
  type.majorType = WMMEDIATYPE_Video;
  type.subtype = SubtypeOf(bmi.biCompression);
  type.fixedSizeSamples = FALSE;
  type.temporalCompression = TRUE;
  type.sampleSize = 0;
  type.formatType = WMFORMAT_VideoInfo;
  type.format.clear();
  Append(type.format, info);
  type.format.insert(type.format.end(), extra.begin(), extra.end());
  return true;
}

}  // namespace

std::vector<StreamSettings> FileStreamSettings(const std::vector<asf::StreamInfo>& streams) {
  std::vector<StreamSettings> out;
  for (const asf::StreamInfo& s : streams) {
    StreamSettings settings;
    const bool audio = IsEqualGuid(s.type, asf::kAudioMedia);
    if (!audio && !IsEqualGuid(s.type, asf::kVideoMedia)) continue;
    if (s.number == 0 || s.number > 127) continue;
    settings.streamType = audio ? WMMEDIATYPE_Audio : WMMEDIATYPE_Video;
    settings.streamNumber = s.number;
    settings.bitrate = s.bitrate;
    wm::MediaType type;
    const bool read = audio ? AudioType(s.typeData, type)
                            : VideoType(s.typeData, s.bitrate, s.avgTimePerFrame, type);
    if (read) {
      settings.mediaType = std::move(type);
      settings.hasMediaType = true;
      // Without a stored bit rate, a sound format still states its own.
      WAVEFORMATEX wave;
      if (audio && settings.bitrate == 0 && settings.GetWaveFormat(wave))
        settings.bitrate = wave.nAvgBytesPerSec * 8;
    }
    out.push_back(std::move(settings));
  }
  return out;
}

}  // namespace rt
