// The Header Object's model: every child of it, in the order we write them,
// and what a header of another producer holds besides. The muxer builds it
// from the streams and the attributes; reading a file parses it, and the
// reader's view of the header (asf_parser.h) is derived from it.
//
// Reading is lenient, as the files of the world need: the count of objects
// the header declares is not trusted (its objects are walked by their
// sizes), only the first File Properties is read, and what only informs
// (codec list, bit rates, languages, extended stream properties) is kept as
// found when it does not read as we write it. What the file cannot be read
// without must be sound: every Stream Properties and attribute object.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/attribute_objects.h"
#include "runtime/asf/objects/codec_list.h"
#include "runtime/asf/objects/file_properties.h"
#include "runtime/asf/objects/header_extension.h"
#include "runtime/asf/objects/index_objects.h"
#include "runtime/asf/objects/object_model.h"
#include "runtime/asf/objects/stream_objects.h"
#include "runtime/asf/objects/stream_properties.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace asf {

struct HeaderObjects {
  FileProperties file;
  Place filePlace;  // the indexer writes fields of it back in place
  // In the order of the file, after the Header Extension; readers that keep
  // one set of sound properties take those of the last stream, so sound
  // streams come last.
  std::vector<StreamProperties> streams;
  // The Header Extension's objects (all of them, when a header has several),
  // written before the Stream Properties.
  std::vector<ExtendedStreamProperties> extendedStreams;  // one per stream
  std::vector<std::u16string> languages;                  // Language List; none when empty
  std::vector<ContentDescriptor> streamMetadata;          // Metadata Object; none when empty
  std::vector<ContentDescriptor> libraryMetadata;         // Metadata Library Object; none when empty
  // What the Index Object that the indexer appends will hold; none when the
  // file gets no Index Object. Known in full when writing begins, so the
  // provisional header already has it and the final header keeps its size.
  std::optional<IndexParameters> indexParameters;
  Place indexParametersPlace;  // of the first one read, whole or not
  std::vector<KeptObject> extensionKept;
  std::vector<CodecEntry> codecs;                         // the first list that reads
  std::vector<StreamBitrate> bitrates;                    // the first list that reads
  ContentDescription content;                             // written when any field is set
  // Content Descriptions after the first, which no writer should make; read
  // for their attributes.
  std::vector<ContentDescription> moreContent;
  std::vector<ContentDescriptor> extendedContent;         // written when not empty; all of a file's
  std::vector<KeptObject> kept;                           // written after the others

  // What a header read declared of itself; not part of its value.
  struct Declared {
    uint32_t objectCount = 0;
    uint32_t objectsFound = 0;
    uint8_t reserved1 = 0, reserved2 = 0;
    bool operator==(const Declared&) const { return true; }
  } declared;

  // The Header Object's model: the objects above in this order, their count
  // and the two reserved bytes.
  static const GUID& Id() { return kHeaderObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  // The one reading of a header, of any producer. `objectOffset`: where the
  // Header Object starts in the file, for the places of what it holds.
  bool Parse(ByteReader& body, uint64_t objectOffset = 0);
  // Of a header read: whether it is whole as we write it, its declared count
  // of objects the count found and its reserved bytes as the format has
  // them. The reading does not ask it (producers get the count wrong).
  bool Validate() const;
  bool operator==(const HeaderObjects&) const = default;

  HeaderExtension Extension() const {
    return HeaderExtension{languages,       extendedStreams, streamMetadata, libraryMetadata,
                           indexParameters, indexParametersPlace, extensionKept};
  }
  bool HasContent() const {
    return content.title || content.author || content.copyright || content.description || content.rating;
  }
  // The objects directly inside the Header Object; readers trust this count.
  uint32_t ObjectCount() const {
    return static_cast<uint32_t>(1 + streams.size() + 1 + !codecs.empty() + !bitrates.empty() +
                                 HasContent() + moreContent.size() + !extendedContent.empty() + kept.size());
  }

 private:
  bool ParseChild(const ChildObject& child, uint64_t bodyOffset, bool& contentRead);
  bool AppendExtension(const ChildObject& child, uint64_t objectOffset);
};

}  // namespace asf
