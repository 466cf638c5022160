// The Header Object and the objects inside it.
#include "asf/asf_parser.h"

#include "asf/asf_guids.h"
#include "asf/byte_reader.h"

#include <cstring>
#include <new>

namespace asf {
namespace {

constexpr HRESULT kBadHeader = ASF_E_INVALIDHEADER;

using Child = ChildObject;

// Text as the runtime hands it out: whole characters ending in exactly one
// NUL, whatever the producer stored.
std::vector<uint8_t> TextValue(const std::u16string& text) {
  std::vector<uint8_t> value;
  value.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    value.push_back(static_cast<uint8_t>(c));
    value.push_back(static_cast<uint8_t>(c >> 8));
  }
  value.push_back(0);
  value.push_back(0);
  return value;
}

// Turns a stored value into an attribute. A value whose length does not suit
// its type, or of a type unknown, is left out (false): the object around it
// is still sound, so the file is not refused for it.
bool MakeAttribute(std::u16string name, uint16_t stream, ContentValueType storedType,
                   std::span<const uint8_t> data, AttributeSource source, Attribute& out) {
  out.name = std::move(name);
  out.stream = stream;
  out.source = source;
  auto fixed = [&](WMT_ATTR_DATATYPE type, size_t width) {
    if (data.size() != width) return false;
    out.type = type;
    out.value.assign(data.begin(), data.end());
    return true;
  };
  switch (storedType) {
    case ContentValueType::kString:
      out.type = WMT_TYPE_STRING;
      out.value = TextValue(DecodeUtf16(data));
      return true;
    case ContentValueType::kBinary:
      out.type = WMT_TYPE_BINARY;
      out.value.assign(data.begin(), data.end());
      return true;
    case ContentValueType::kBool: {
      // 4 bytes in the Extended Content Description, 2 in the metadata
      // objects; handed out as a 4-byte BOOL either way.
      if (data.size() != 4 && data.size() != 2) return false;
      uint32_t v = data.size() == 4 ? LoadU32(data.data()) : LoadU16(data.data());
      out.type = WMT_TYPE_BOOL;
      out.value = {static_cast<uint8_t>(v != 0), 0, 0, 0};
      return true;
    }
    case ContentValueType::kDword: return fixed(WMT_TYPE_DWORD, 4);
    case ContentValueType::kQword: return fixed(WMT_TYPE_QWORD, 8);
    case ContentValueType::kWord: return fixed(WMT_TYPE_WORD, 2);
    case ContentValueType::kGuid: return fixed(WMT_TYPE_GUID, 16);
    default: return false;
  }
}

bool ParseFileProperties(ByteReader body, uint64_t objectOffset, Header& out) {
  if (out.hasFileProperties) return true;  // a second one is not looked at
  FileInfo& fp = out.fileProperties;
  fp.objectOffset = objectOffset;
  out.hasFileProperties = fp.Parse(body);
  return out.hasFileProperties;
}

bool ParseStreamProperties(ByteReader body, Header& out) {
  StreamProperties object;
  if (!object.Parse(body)) return false;
  StreamInfo stream;
  stream.number = object.streamNumber;
  stream.type = object.streamType;
  stream.encrypted = object.encrypted;
  out.streams.push_back(stream);
  return true;
}

bool ParseContentDescription(ByteReader body, Header& out) {
  static const char16_t* const kNames[5] = {u"Title", u"Author", u"Copyright", u"Description",
                                            u"Rating"};
  ContentDescription object;
  if (!object.Parse(body)) return false;
  const std::optional<std::u16string>* fields[5] = {&object.title, &object.author, &object.copyright,
                                                    &object.description, &object.rating};
  for (int i = 0; i < 5; ++i) {
    // An empty slot is no attribute: the name may then come from the other
    // objects (some producers keep "Description" there).
    if (!*fields[i] || (*fields[i])->empty()) continue;
    Attribute attribute;
    attribute.name = kNames[i];
    attribute.type = WMT_TYPE_STRING;
    attribute.source = AttributeSource::kContentDescription;
    attribute.value = TextValue(**fields[i]);
    out.attributes.push_back(std::move(attribute));
  }
  return true;
}

// Descriptors and records become attributes in file order; one that does not
// make an attribute is left out.
void AddAttributes(std::vector<ContentDescriptor>& stored, AttributeSource source, Header& out) {
  for (ContentDescriptor& d : stored) {
    Attribute attribute;
    if (MakeAttribute(std::move(d.name), d.streamNumber, d.type, d.value,
                      source, attribute))
      out.attributes.push_back(std::move(attribute));
  }
}

bool ParseExtendedContentDescription(ByteReader body, Header& out) {
  ExtendedContentDescription object;
  if (!object.Parse(body)) return false;
  AddAttributes(object.descriptors, AttributeSource::kExtendedContentDescription, out);
  return true;
}

// Informational only: a list that does not read is left out rather than
// refusing the header.
void ParseCodecList(ByteReader body, Header& out) {
  CodecList object;
  if (!object.Parse(body)) return;
  // A second list in one header is not a file's own: the first stays.
  if (out.codecs.empty()) out.codecs = std::move(object.entries);
}

// The library's language index names no attribute of its own.
template <class Object>
bool ParseMetadataRecords(ByteReader body, AttributeSource source, Header& out) {
  Object object;
  if (!object.Parse(body)) return false;
  AddAttributes(object.records, source, out);
  return true;
}

void ParseIndexParameters(ByteReader body, uint64_t objectOffset, uint64_t objectSize,
                          std::optional<IndexParametersInfo>& out) {
  if (out) return;  // a second one is not looked at
  IndexParametersInfo info;
  info.objectOffset = objectOffset;
  info.objectSize = objectSize;
  info.whole = info.value.Parse(body);
  if (!info.whole) info.value = IndexParameters{};
  out = std::move(info);
}

// What the Header Extension holds, gathered apart so that the metadata
// objects' attributes follow the Extended Content Description whatever their
// order in the file.
struct ExtensionContents {
  Header metadata;
  Header library;
  std::optional<IndexParametersInfo> indexParameters;
};

// `objectOffset`: where the Header Extension Object starts in the file.
bool ParseHeaderExtension(ByteReader body, uint64_t objectOffset, ExtensionContents& found) {
  ByteReader data;
  if (!HeaderExtension::ParseFields(body, data)) return false;
  const uint64_t dataOffset = objectOffset + kHeaderExtensionFixedSize;
  while (data.Remaining() > 0) {
    Child child;
    if (!NextChild(data, child)) return false;
    bool ok = true;
    if (IsEqualGuid(child.id, kMetadataObject))
      ok = ParseMetadataRecords<MetadataObject>(child.body, AttributeSource::kMetadata, found.metadata);
    else if (IsEqualGuid(child.id, kMetadataLibraryObject))
      ok = ParseMetadataRecords<MetadataLibraryObject>(child.body, AttributeSource::kMetadataLibrary,
                                                           found.library);
    else if (IsEqualGuid(child.id, kIndexParametersObject))
      ParseIndexParameters(child.body, dataOffset + child.offset, child.size, found.indexParameters);
    if (!ok) return false;
  }
  return true;
}

void Append(std::vector<Attribute>& to, std::vector<Attribute>& from) {
  for (Attribute& a : from) to.push_back(std::move(a));
  from.clear();
}

HRESULT ParseHeaderObjects(ByteReader& objects, Header& out) {
  ExtensionContents extension;
  Header described;  // Content Description slots, which come first
  Header extended;   // Extended Content Description
  while (objects.Remaining() > 0) {
    Child child;
    if (!NextChild(objects, child)) return kBadHeader;
    bool ok = true;
    if (IsEqualGuid(child.id, kFilePropertiesObject))
      ok = ParseFileProperties(child.body, child.offset, out);
    else if (IsEqualGuid(child.id, kStreamPropertiesObject))
      ok = ParseStreamProperties(child.body, out);
    else if (IsEqualGuid(child.id, kContentDescriptionObject))
      ok = ParseContentDescription(child.body, described);
    else if (IsEqualGuid(child.id, kExtendedContentDescriptionObject))
      ok = ParseExtendedContentDescription(child.body, extended);
    else if (IsEqualGuid(child.id, kHeaderExtensionObject))
      ok = ParseHeaderExtension(child.body, child.offset, extension);
    else if (IsEqualGuid(child.id, kCodecListObject))
      ParseCodecList(child.body, out);
    if (!ok) return kBadHeader;
  }
  Append(out.attributes, described.attributes);
  Append(out.attributes, extended.attributes);
  Append(out.attributes, extension.metadata.attributes);
  Append(out.attributes, extension.library.attributes);
  out.indexParameters = std::move(extension.indexParameters);
  return S_OK;
}

}  // namespace

HRESULT HeaderSizeFromPrefix(std::span<const uint8_t> prefix, uint64_t fileSize,
                             uint64_t& headerSize) noexcept {
  headerSize = 0;
  ByteReader r(prefix);
  GUID id;
  uint64_t size = 0;
  if (!r.Guid(id) || !r.U64(size) || !IsEqualGuid(id, kHeaderObject)) return kBadHeader;
  if (size < kHeaderObjectFixedSize || size > fileSize || size > kMaxHeaderSize) return kBadHeader;
  headerSize = size;
  return S_OK;
}

HRESULT ParseHeader(std::span<const uint8_t> bytes, Header& out) noexcept {
  out = Header{};
  try {
    uint64_t size = 0;
    HRESULT hr = HeaderSizeFromPrefix(bytes, bytes.size(), size);
    if (FAILED(hr)) return hr;
    ByteReader header(bytes.first(static_cast<size_t>(size)));
    // The declared number of objects is not trusted (producers get it wrong);
    // the objects are walked by their sizes.
    uint32_t declaredCount = 0;
    uint8_t reserved1 = 0, reserved2 = 0;
    header.Skip(kObjectHeaderSize);
    header.U32(declaredCount);
    header.U8(reserved1);
    header.U8(reserved2);
    if (!header.Ok()) return kBadHeader;
    out.size = size;
    hr = ParseHeaderObjects(header, out);
    if (FAILED(hr)) out = Header{};
    return hr;
  } catch (const std::bad_alloc&) {
    out = Header{};
    return E_OUTOFMEMORY;
  } catch (...) {
    out = Header{};
    return E_FAIL;
  }
}

HRESULT ParseDataObjectHeader(std::span<const uint8_t> bytes, uint64_t offset,
                              DataObject& out) noexcept {
  out = DataObject{};
  ByteReader r(bytes);
  if (!out.Parse(r)) {
    out = DataObject{};
    return WM_E_INVALID_DATA;
  }
  out.offset = offset;
  return S_OK;
}

HRESULT MemorySource::ReadAt(uint64_t offset, void* data, size_t size) {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return WM_E_READ_FAULT;
  if (size) std::memcpy(data, bytes_.data() + offset, size);
  return S_OK;
}

HRESULT ReadHeader(Source& source, Header& out) noexcept {
  out = Header{};
  try {
    uint8_t prefix[kHeaderObjectFixedSize];
    const uint64_t fileSize = source.Size();
    if (fileSize < sizeof prefix) return kBadHeader;
    HRESULT hr = source.ReadAt(0, prefix, sizeof prefix);
    if (FAILED(hr)) return hr;
    uint64_t headerSize = 0;
    hr = HeaderSizeFromPrefix(prefix, fileSize, headerSize);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> bytes(static_cast<size_t>(headerSize));
    hr = source.ReadAt(0, bytes.data(), bytes.size());
    if (FAILED(hr)) return hr;
    return ParseHeader(bytes, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace asf
