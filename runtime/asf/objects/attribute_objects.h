// The objects that carry named attributes: the Content Description and the
// Extended Content Description Objects (Header Object), the Metadata and Metadata Library Objects (Header
// Extension), and the Language List Object that the library's records and
// the streams point into.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/object_model.h"

#include <optional>
#include <string>
#include <vector>

namespace asf {

// Value types as the attribute objects number them. A value read from a file
// may be outside this list; it is kept as stored.
enum class ContentValueType : uint16_t { kString = 0, kBinary = 1, kBool = 2, kDword = 3, kQword = 4, kWord = 5, kGuid = 6 };

// One descriptor or record; value holds the bytes as the file stores them (a
// string with its terminator, a BOOL as 4 bytes in the Extended Content
// Description and as 2 in the metadata objects).
struct ContentDescriptor {
  std::u16string name;            // without terminator
  ContentValueType type = ContentValueType::kString;
  std::vector<uint8_t> value;
  uint16_t streamNumber = 0;      // metadata objects only
  uint16_t languageIndex = 0;     // Metadata Library only (reserved, 0, in the Metadata Object)
  bool operator==(const ContentDescriptor&) const = default;
};

// The five fixed text fields; a field that is set is written with its
// terminator even when empty, one that is not set has length 0.
struct ContentDescription {
  std::optional<std::u16string> title, author, copyright, description, rating;

  static const GUID& Id() { return kContentDescriptionObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  // A field of length 0 is not set; the text of one that is ends at its
  // first of the terminating NULs.
  bool Parse(ByteReader& body);
  bool operator==(const ContentDescription&) const = default;
};

// Names and values with WORD lengths; file-wide.
struct ExtendedContentDescription {
  std::vector<ContentDescriptor> descriptors;  // at most 65535

  static const GUID& Id() { return kExtendedContentDescriptionObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const ExtendedContentDescription&) const = default;
};

// Records per stream, DWORD value lengths. The two objects differ only in
// the first field of a record (reserved, or a language index).
struct MetadataObject {
  std::vector<ContentDescriptor> records;  // at most 65535

  static const GUID& Id() { return kMetadataObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const MetadataObject&) const = default;
};

struct MetadataLibraryObject {
  std::vector<ContentDescriptor> records;  // at most 65535

  static const GUID& Id() { return kMetadataLibraryObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const MetadataLibraryObject&) const = default;
};

// RFC 1766 language names; a stream names its language by index.
struct LanguageList {
  std::vector<std::u16string> languages;  // at most 65535, each at most 126 characters

  static const GUID& Id() { return kLanguageListObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const LanguageList&) const = default;
};

}  // namespace asf
