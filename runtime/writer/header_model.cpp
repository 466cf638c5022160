#include "runtime/writer/header_model.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/asf_layout.h"
#include "runtime/asf/index_writer.h"
#include "runtime/codecs/codecs.h"
#include "platform/hresult_flow.h"

#include <algorithm>
#include <string>

namespace rt {
namespace {

std::vector<uint8_t> LittleEndian(uint32_t value, int bytes) {
  std::vector<uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The codec's name as the codec information of the runtime gives it.
std::u16string CodecName(const CodecDesc* codec) { return codec ? codec->name : u""; }

asf::CodecEntry CodecEntryFor(const MuxStream& s) {
  asf::CodecEntry entry;
  if (s.plan.isVideo) {
    entry.type = asf::kCodecTypeVideo;
    entry.name = CodecName(FindCodecByFourcc(s.plan.video.fourcc));
    entry.description = Ascii(std::to_string(s.plan.video.width) + "x" + std::to_string(s.plan.video.height) +
                              ", " + std::to_string((s.plan.bitrate + 500) / 1000) + " kbps");
    entry.information = LittleEndian(s.plan.video.fourcc, 4);
  } else {
    entry.type = asf::kCodecTypeAudio;
    entry.name = CodecName(FindCodecByFormatTag(s.plan.audio.formatTag));
    entry.description = Ascii(std::to_string((s.plan.bitrate + 500) / 1000) + " kbps, " +
                              std::to_string(s.plan.audio.sampleRate) + " Hz, " +
                              (s.plan.audio.channels == 1 ? "mono" : "stereo"));
    entry.information = LittleEndian(s.plan.audio.formatTag, 2);
  }
  return entry;
}

std::vector<uint8_t> TypeDataFor(const MuxStream& s) {
  if (s.plan.isVideo) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = s.plan.video.width;
    h.biHeight = s.plan.video.height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = s.plan.video.fourcc;
    return asf::VideoTypeData(h, s.extraData);
  }
  WAVEFORMATEX w{};
  w.wFormatTag = s.plan.audio.formatTag;
  w.nChannels = s.plan.audio.channels;
  w.nSamplesPerSec = s.plan.audio.sampleRate;
  // The decoder tunes itself by this rate: it must be the one encoded with.
  w.nAvgBytesPerSec = s.plan.audio.bitrate / 8;
  w.nBlockAlign = s.blockAlign;
  w.wBitsPerSample = 16;
  return asf::AudioTypeData(w, s.extraData);
}

// Each language once, in the streams' order; an empty name at the end when
// some stream has none, so every stream can point at its own.
std::vector<std::u16string> LanguagesOf(const std::vector<MuxStream>& streams) {
  std::vector<std::u16string> languages;
  for (const MuxStream& s : streams) {
    if (!s.plan.language.empty() &&
        std::find(languages.begin(), languages.end(), s.plan.language) == languages.end())
      languages.push_back(s.plan.language);
  }
  const bool anyWithoutLanguage =
      std::any_of(streams.begin(), streams.end(), [](const MuxStream& s) { return s.plan.language.empty(); });
  if (!languages.empty() && anyWithoutLanguage) languages.push_back(u"");
  return languages;
}

// Pictures first, sound last, each kind in the profile's order, with the
// profile's stream numbers: readers that keep one set of sound properties
// take those of the last Stream Properties Object. The other per-stream
// lists follow the same order.
std::vector<const MuxStream*> HeaderOrder(const std::vector<MuxStream>& streams) {
  std::vector<const MuxStream*> order;
  for (const MuxStream& s : streams)
    if (s.plan.isVideo) order.push_back(&s);
  for (const MuxStream& s : streams)
    if (!s.plan.isVideo) order.push_back(&s);
  return order;
}

asf::ExtendedStreamProperties ExtendedPropertiesOf(const MuxStream& s, const std::vector<std::u16string>& languages) {
  asf::ExtendedStreamProperties e;
  e.dataBitrate = s.plan.bitrate;
  e.bufferSizeMs = s.plan.bufferWindowMs;
  e.initialBufferFullnessMs = s.plan.bufferWindowMs;
  // The streams are constant bit rate: the peak values are the same.
  e.alternateDataBitrate = e.dataBitrate;
  e.alternateBufferSizeMs = e.bufferSizeMs;
  e.alternateInitialBufferFullnessMs = e.initialBufferFullnessMs;
  e.flags = asf::kStreamFlagSeekable;
  e.streamNumber = s.plan.streamNumber;
  const auto language = std::find(languages.begin(), languages.end(), s.plan.language);
  e.languageIndex = static_cast<uint16_t>(language == languages.end() ? 0 : language - languages.begin());
  e.avgTimePerFrame = static_cast<uint64_t>(s.frameTime);
  return e;
}

HRESULT AddStream(const MuxStream& s, asf::HeaderObjects& h) {
  asf::StreamProperties p;
  p.streamType = s.plan.isVideo ? asf::kVideoMedia : asf::kAudioMedia;
  p.streamNumber = s.plan.streamNumber;
  p.typeSpecificData = TypeDataFor(s);
  if (p.typeSpecificData.empty()) return E_INVALIDARG;
  h.streams.push_back(std::move(p));
  h.extendedStreams.push_back(ExtendedPropertiesOf(s, h.languages));
  h.codecs.push_back(CodecEntryFor(s));
  h.bitrates.push_back({s.plan.streamNumber, s.plan.bitrate});
  return S_OK;
}

// A file without pictures gets an Index Object of its sound streams from the
// indexer, which reads them in the header's order. Its parameters are known
// now, so the header holds them from the start and keeps its size.
asf::IndexParameters SoundIndexParameters(const asf::HeaderObjects& h) {
  std::vector<asf::IndexedStream> indexed;
  for (const asf::StreamProperties& p : h.streams) {
    asf::IndexedStream stream;
    stream.stream = p.streamNumber;
    indexed.push_back(stream);
  }
  return asf::IndexParametersOf(indexed);
}

std::vector<StreamPictureSizes> PictureSizesOf(const std::vector<MuxStream>& streams) {
  std::vector<StreamPictureSizes> sizes;
  for (const MuxStream& s : streams)
    if (s.plan.isVideo)
      sizes.push_back({s.plan.streamNumber, s.inputWidth, s.inputHeight, s.plan.video.width, s.plan.video.height});
  return sizes;
}

}  // namespace

HRESULT BuildHeaderModel(const std::vector<MuxStream>& streams, const HeaderAttributes& attributes,
                         asf::HeaderObjects& header) {
  if (streams.empty()) return E_INVALIDARG;
  asf::HeaderObjects h;
  h.languages = LanguagesOf(streams);
  const std::vector<const MuxStream*> order = HeaderOrder(streams);
  for (const MuxStream* s : order) RETURN_IF_FAILED(AddStream(*s, h));
  if (!order.front()->plan.isVideo) h.indexParameters = SoundIndexParameters(h);
  attributes.ToHeader(h, PictureSizesOf(streams));
  header = std::move(h);
  return S_OK;
}

}  // namespace rt
