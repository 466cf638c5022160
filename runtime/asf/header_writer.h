// The ASF Header Object and its children. The children that have a model
// (asf/objects/) are rendered by it; the others are written by one function
// each from a plain struct. The muxer fills the structs twice: with provisional values
// when writing begins (so an unfinished file is readable) and with the final
// ones at the end; the two headers have the same size, so the final one
// overwrites the first in place.
#pragma once

#include "asf/object_writer.h"
#include "asf/objects/file_properties.h"
#include "asf/objects/index_objects.h"
#include "asf/objects/stream_objects.h"
#include "wm_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace asf {

struct StreamProperties {
  GUID streamType{};              // kAudioMedia or kVideoMedia
  uint16_t streamNumber = 0;      // 1..127
  uint64_t timeOffset = 0;
  std::vector<uint8_t> typeSpecificData;  // AudioTypeData / VideoTypeData
};

// Type-specific data of an audio stream: the WAVEFORMATEX with cbSize set to
// the extra bytes that follow it.
std::vector<uint8_t> AudioTypeData(const WAVEFORMATEX& wave, std::span<const uint8_t> extra);
// Type-specific data of a video stream: encoded width and height, the
// reserved flags byte, the format data size and the BITMAPINFOHEADER (biSize
// covering the extra bytes) followed by the extra bytes.
std::vector<uint8_t> VideoTypeData(const BITMAPINFOHEADER& header, std::span<const uint8_t> extra);

struct CodecEntry {
  uint16_t type = 0;              // kCodecTypeVideo / kCodecTypeAudio
  std::u16string name;
  std::u16string description;
  std::vector<uint8_t> information;  // format tag (audio) or fourcc (video)
};
inline constexpr uint16_t kCodecTypeVideo = 1;
inline constexpr uint16_t kCodecTypeAudio = 2;

// The five fields; a field that is set is written with its terminator even
// when empty, one that is not set has length 0.
struct ContentDescription {
  std::optional<std::u16string> title, author, copyright, description, rating;
};

// Value types as the Extended Content Description Object numbers them.
enum class ContentValueType : uint16_t { kString = 0, kBinary = 1, kBool = 2, kDword = 3, kQword = 4, kWord = 5, kGuid = 6 };

// One descriptor; value holds the bytes as the file stores them (a string
// with its terminator, a BOOL as 4 bytes in the Extended Content
// Description and as 2 in the Metadata Object).
struct ContentDescriptor {
  std::u16string name;            // without terminator
  ContentValueType type = ContentValueType::kString;
  std::vector<uint8_t> value;
  uint16_t streamNumber = 0;      // Metadata Object records only
};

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
};

void WriteStreamProperties(ObjectWriter& parent, const StreamProperties& p);
void WriteLanguageList(ObjectWriter& parent, const std::vector<std::u16string>& languages);
void WriteMetadata(ObjectWriter& parent, const std::vector<ContentDescriptor>& records);
void WriteHeaderExtension(ObjectWriter& parent, const HeaderObjects& h);
void WriteCodecList(ObjectWriter& parent, const std::vector<CodecEntry>& codecs);
void WriteContentDescription(ObjectWriter& parent, const ContentDescription& c);
void WriteExtendedContentDescription(ObjectWriter& parent,
                                     const std::vector<ContentDescriptor>& descriptors);

// The whole Header Object. Fails (ASF_E_INVALIDHEADER) when a value does not
// fit its field (a name longer than a WORD length, more than 65535 records)
// or an object's size disagrees with what it declared.
HRESULT WriteHeader(ByteWriter& out, const HeaderObjects& h);

}  // namespace asf
