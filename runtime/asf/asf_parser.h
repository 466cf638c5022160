// Reading ASF files: the Header Object with the objects inside it (Header
// Extension included), the Data Object's own header, the top-level objects
// that follow the data, and the payloads of one data packet. The header is
// read once, into its object model (asf/objects/header_object.h); what the
// reader, the indexer and the metadata editor use of it (Header below) is
// derived from that model.
//
// Every object is read only inside its declared size, and a size must hold the
// object's fields and fit in its parent. What producers commonly get wrong is
// not trusted: the header's count of objects, the File Properties file size
// and packet count. Malformed input gives ASF_E_INVALIDHEADER (header) or
// WM_E_INVALID_DATA (data), never a read past the input; no allocation is
// larger than the input that asked for it.
#pragma once

#include "runtime/asf/asf_layout.h"
#include "runtime/asf/header_writer.h"
#include "runtime/asf/objects/data_object.h"
#include "runtime/asf/objects/file_properties.h"
#include "runtime/asf/objects/index_objects.h"
#include "asfsave.h"
#include "platform/wm_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace asf {

// The File Properties as read, and where the object lies inside the header,
// for writing fields back.
struct FileInfo : FileProperties {
  uint64_t objectOffset = 0;
};

struct StreamInfo {
  uint16_t number = 0;  // 1..127; 0 in a broken file
  GUID type{};
  bool encrypted = false;
  std::vector<uint8_t> typeData;  // the Stream Properties' type-specific data, as stored
  // Bits per second: the Stream Bitrate Properties' average, else the
  // Extended Stream Properties' data bit rate; 0 when the file gives neither.
  uint32_t bitrate = 0;
  uint64_t avgTimePerFrame = 0;  // 100-ns units, from the Extended Stream Properties; 0 when none
};

// Where an attribute was found; also the order in which a name is looked up.
enum class AttributeSource : uint8_t {
  kContentDescription,
  kExtendedContentDescription,
  kMetadata,
  kMetadataLibrary,
  kFileProperties,  // worked out from the file's properties, not stored as such
};

// One header attribute with its value as the runtime hands values out:
// text as UTF-16LE ending in one NUL character, BOOL as 4 bytes, the other
// fixed types at their width, binary as stored.
struct Attribute {
  std::u16string name;
  uint16_t stream = 0;  // 0: the whole file
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  std::vector<uint8_t> value;
  AttributeSource source = AttributeSource::kExtendedContentDescription;
};

// The Index Parameters Object of a Header Extension: where it lies, so the
// indexer can write it in place, and what it says.
struct IndexParametersInfo {
  uint64_t objectOffset = 0;  // in the file
  uint64_t objectSize = 0;
  bool whole = false;         // its fields lie inside it and were read into `value`
  IndexParameters value;
};

struct Header {
  uint64_t size = 0;  // of the whole Header Object
  bool hasFileProperties = false;
  FileInfo fileProperties;
  std::vector<StreamInfo> streams;
  // Content Description slots that hold text come first, then the other
  // objects in the order of AttributeSource, each in file order.
  std::vector<Attribute> attributes;
  // The first Index Parameters Object of the Header Extension, if any. One
  // whose fields do not fit it does not make the header unreadable.
  std::optional<IndexParametersInfo> indexParameters;
  // The Codec List Object's entries, as stored. Only informational: a list
  // that does not read is left out rather than refusing the header.
  std::vector<CodecEntry> codecs;
};

// Parses a whole Header Object (its GUID first) into its object model, the
// objects it does not know kept as found; `size`: the Header Object's.
HRESULT ParseHeader(std::span<const uint8_t> bytes, HeaderObjects& out, uint64_t& size) noexcept;
// The same reading, as the reader's view of it.
HRESULT ParseHeader(std::span<const uint8_t> bytes, Header& out) noexcept;

// The size a Header Object declares, from its first 30 bytes, checked against
// the size of the file it starts: ASF_E_INVALIDHEADER when the bytes are not
// an ASF header or the header cannot be whole.
HRESULT HeaderSizeFromPrefix(std::span<const uint8_t> prefix, uint64_t fileSize,
                             uint64_t& headerSize) noexcept;

// The Data Object's own header (50 bytes) at `offset`.
struct DataObject : DataObjectHeader {
  uint64_t offset = 0;
};
HRESULT ParseDataObjectHeader(std::span<const uint8_t> bytes, uint64_t offset,
                              DataObject& out) noexcept;

// A top-level object after the data (an index, metadata of other producers).
struct TopLevelObject {
  GUID id{};
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Random access to the bytes of a file, so the walks below work the same on
// a file and on memory (tests, fuzzing).
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  virtual HRESULT ReadAt(uint64_t offset, void* data, size_t size) = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  HRESULT ReadAt(uint64_t offset, void* data, size_t size) override;

 private:
  std::span<const uint8_t> bytes_;
};

// Reads and parses the Header Object at the start of `source`.
HRESULT ReadHeader(Source& source, Header& out) noexcept;

// The layout of a file: header, data, and the objects after the data.
struct FileLayout {
  uint64_t fileSize = 0;
  uint64_t headerSize = 0;
  DataObject data;
  // The objects after the data, in order, up to the first that is not whole
  // (an object cut short, bytes too few for an object); trailingEnd is where
  // the last whole one ends.
  std::vector<TopLevelObject> trailing;
  uint64_t trailingEnd = 0;
};
// The Data Object must follow the header directly and be whole.
HRESULT ReadLayout(Source& source, uint64_t headerSize, FileLayout& out) noexcept;

// One payload of a data packet. A compressed payload (several small media
// objects in one payload) is reported as one payload per media object.
struct Payload {
  uint8_t stream = 0;      // 1..127
  bool keyFrame = false;
  uint32_t mediaObject = 0;
  uint32_t offsetInObject = 0;
  uint32_t objectSize = 0;       // 0 when the packet does not say
  uint32_t presentationTime = 0; // ms, preroll included
  bool hasTime = false;
  uint32_t length = 0;           // bytes of this payload
};

class PayloadSink {
 public:
  virtual ~PayloadSink() = default;
  virtual void OnPayload(const Payload& payload) = 0;
};

// Parses one data packet of the file's fixed packet size. The packet is
// checked whole before any payload reaches `sink`, so a malformed packet
// (WM_E_INVALID_DATA) reports nothing.
HRESULT ParsePacket(std::span<const uint8_t> packet, PayloadSink& sink) noexcept;

}  // namespace asf
