// The ASF Header Object as the muxer writes it: the model of every child is
// in asf/objects/, this one holds them in the order of the file, and the type
// data of the Stream Properties. The muxer fills it twice: with provisional
// values when writing begins (so an unfinished file is readable) and with the final
// ones at the end; the two headers have the same size, so the final one
// overwrites the first in place.
#pragma once

#include "asf/object_writer.h"
#include "asf/objects/attribute_objects.h"
#include "asf/objects/codec_list.h"
#include "asf/objects/file_properties.h"
#include "asf/objects/header_extension.h"
#include "asf/objects/index_objects.h"
#include "asf/objects/stream_objects.h"
#include "asf/objects/stream_properties.h"
#include "wm_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace asf {

// Type-specific data of an audio stream: the WAVEFORMATEX with cbSize set to
// the extra bytes that follow it.
std::vector<uint8_t> AudioTypeData(const WAVEFORMATEX& wave, std::span<const uint8_t> extra);
// Type-specific data of a video stream: encoded width and height, the
// reserved flags byte, the format data size and the BITMAPINFOHEADER (biSize
// covering the extra bytes) followed by the extra bytes.
std::vector<uint8_t> VideoTypeData(const BITMAPINFOHEADER& header, std::span<const uint8_t> extra);

struct HeaderObjects {
  FileProperties file;
  // In the order of the file; readers that keep one set of sound properties
  // take those of the last stream, so sound streams come last.
  std::vector<StreamProperties> streams;
  std::vector<ExtendedStreamProperties> extendedStreams;  // one per stream
  std::vector<std::u16string> languages;                  // Language List; none when empty
  std::vector<ContentDescriptor> streamMetadata;          // Metadata Object; none when empty
  // What the Index Object that the indexer appends will hold; none when the
  // file gets no Index Object. Known in full when writing begins, so the
  // provisional header already has it and the final header keeps its size.
  std::optional<IndexParameters> indexParameters;
  std::vector<CodecEntry> codecs;
  std::vector<StreamBitrate> bitrates;
  ContentDescription content;                             // written when any field is set
  std::vector<ContentDescriptor> extendedContent;         // written when not empty

  // The Header Object's model: the objects above in this order, their count
  // and the two reserved bytes.
  static const GUID& Id() { return kHeaderObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  // A header as we write it, for round trips; the reader of any producer's
  // files is ParseHeader (asf_parser.h).
  bool Parse(ByteReader& body);
  bool operator==(const HeaderObjects&) const = default;

  HeaderExtension Extension() const {
    return HeaderExtension{languages, extendedStreams, streamMetadata, indexParameters};
  }
  bool HasContent() const {
    return content.title || content.author || content.copyright || content.description || content.rating;
  }
  // The objects directly inside the Header Object; readers trust this count.
  uint32_t ObjectCount() const {
    return static_cast<uint32_t>(1 + streams.size() + 1 + !codecs.empty() + !bitrates.empty() +
                                 HasContent() + !extendedContent.empty());
  }
};

// The whole Header Object. Fails (ASF_E_INVALIDHEADER) when a value does not
// fit its field (a name longer than a WORD length, more than 65535 records)
// or an object's size disagrees with what it declared.
HRESULT WriteHeader(ByteWriter& out, const HeaderObjects& h);

}  // namespace asf
