// The Header Extension Object: the objects of the header that came later to
// the format, inside a data block of their own. We write a Language List,
// one Extended Stream Properties per stream, a Metadata Object and the Index
// Parameters. On read the metadata objects must be sound (they carry the
// file's attributes); the others only inform, so one that does not read as
// we write it is kept as found, as are the objects of other producers.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/attribute_objects.h"
#include "runtime/asf/objects/index_objects.h"
#include "runtime/asf/objects/object_model.h"
#include "runtime/asf/objects/stream_objects.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace asf {

struct HeaderExtension {
  std::vector<std::u16string> languages;                  // a Language List when not empty
  std::vector<ExtendedStreamProperties> extendedStreams;  // one per stream
  std::vector<ContentDescriptor> streamMetadata;          // a Metadata Object when not empty
  std::vector<ContentDescriptor> libraryMetadata;         // a Metadata Library Object when not empty
  // The first Index Parameters Object; its value when its fields lie inside
  // it. The indexer writes it in place, so where it lies is kept too.
  std::optional<IndexParameters> indexParameters;
  Place indexParametersPlace;
  std::vector<KeptObject> kept;  // written after the others

  static const GUID& Id() { return kHeaderExtensionObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  // Its own fields and then the objects inside; `objectOffset`: where the
  // object starts in the file, for the places of what it holds.
  bool Parse(ByteReader& body, uint64_t objectOffset = 0);
  // One more Header Extension of the same header, read into this one: its
  // lists add to ours, and an Index Parameters Object after the first is
  // kept as found.
  bool Append(ByteReader& body, uint64_t objectOffset);
  bool operator==(const HeaderExtension&) const = default;

 private:
  bool AppendChild(const ChildObject& child, uint64_t dataOffset);
};

}  // namespace asf
