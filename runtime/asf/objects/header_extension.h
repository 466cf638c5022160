// The Header Extension Object: the objects of the header that came later to
// the format, inside a data block of their own. We write a Language List,
// one Extended Stream Properties per stream, a Metadata Object and the Index
// Parameters; objects of other producers are skipped on read.
#pragma once

#include "asf/asf_guids.h"
#include "asf/objects/attribute_objects.h"
#include "asf/objects/index_objects.h"
#include "asf/objects/object_model.h"
#include "asf/objects/stream_objects.h"

#include <optional>
#include <string>
#include <vector>

namespace asf {

struct HeaderExtension {
  std::vector<std::u16string> languages;                  // a Language List when not empty
  std::vector<ExtendedStreamProperties> extendedStreams;  // one per stream
  std::vector<ContentDescriptor> streamMetadata;          // a Metadata Object when not empty
  std::optional<IndexParameters> indexParameters;

  static const GUID& Id() { return kHeaderExtensionObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  // Its own fields and then the objects inside, as we write them; a second
  // list of one kind adds to the first.
  bool Parse(ByteReader& body);
  bool operator==(const HeaderExtension&) const = default;

  // Its own fields alone: `data` is the block of objects inside, for a
  // reader that walks them itself.
  static bool ParseFields(ByteReader& body, ByteReader& data);
};

}  // namespace asf
