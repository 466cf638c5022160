// The Header Object and the objects inside it.
#include "runtime/asf/asf_parser.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/byte_reader.h"
#include "platform/exception_guard.h"
#include "platform/hresult_flow.h"

#include <cstring>
#include <new>

namespace asf {
namespace {

constexpr HRESULT kBadHeader = ASF_E_INVALIDHEADER;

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

// The five text slots in the order their attributes take; an empty slot is
// no attribute, so the name may then come from the other objects (some
// producers keep "Description" there).
void AddContentDescription(const ContentDescription& object, std::vector<Attribute>& out) {
  static const char16_t* const kNames[5] = {u"Title", u"Author", u"Copyright", u"Description",
                                            u"Rating"};
  const std::optional<std::u16string>* fields[5] = {&object.title, &object.author, &object.copyright,
                                                    &object.description, &object.rating};
  for (int i = 0; i < 5; ++i) {
    if (!*fields[i] || (*fields[i])->empty()) continue;
    Attribute attribute;
    attribute.name = kNames[i];
    attribute.type = WMT_TYPE_STRING;
    attribute.source = AttributeSource::kContentDescription;
    attribute.value = TextValue(**fields[i]);
    out.push_back(std::move(attribute));
  }
}

// Descriptors and records become attributes in file order; one that does not
// make an attribute is left out.
void AddAttributes(const std::vector<ContentDescriptor>& stored, AttributeSource source,
                   std::vector<Attribute>& out) {
  for (const ContentDescriptor& d : stored) {
    Attribute attribute;
    if (MakeAttribute(d.name, d.streamNumber, d.type, d.value, source, attribute))
      out.push_back(std::move(attribute));
  }
}

// A stream's facts from the objects beside its Stream Properties. A file may
// name a stream in several records; the first one counts.
StreamInfo StreamOf(const HeaderObjects& objects, const StreamProperties& s) {
  StreamInfo info{s.streamNumber, s.streamType, s.encrypted, s.typeSpecificData};
  const ExtendedStreamProperties* extended = nullptr;
  for (const ExtendedStreamProperties& e : objects.extendedStreams)
    if (e.streamNumber == s.streamNumber) {
      extended = &e;
      break;
    }
  for (const StreamBitrate& b : objects.bitrates)
    if (b.streamNumber == s.streamNumber) {
      info.bitrate = b.averageBitrate;
      break;
    }
  if (extended) {
    if (info.bitrate == 0) info.bitrate = extended->dataBitrate;
    info.avgTimePerFrame = extended->avgTimePerFrame;
  }
  return info;
}

// The reader's view of a header's objects.
void ViewOf(const HeaderObjects& objects, Header& out) {
  out.hasFileProperties = objects.filePlace.Found();
  if (out.hasFileProperties) {
    static_cast<FileProperties&>(out.fileProperties) = objects.file;
    out.fileProperties.objectOffset = objects.filePlace.offset;
  }
  for (const StreamProperties& s : objects.streams) out.streams.push_back(StreamOf(objects, s));
  AddContentDescription(objects.content, out.attributes);
  for (const ContentDescription& c : objects.moreContent) AddContentDescription(c, out.attributes);
  AddAttributes(objects.extendedContent, AttributeSource::kExtendedContentDescription, out.attributes);
  AddAttributes(objects.streamMetadata, AttributeSource::kMetadata, out.attributes);
  AddAttributes(objects.libraryMetadata, AttributeSource::kMetadataLibrary, out.attributes);
  if (objects.indexParametersPlace.Found()) {
    IndexParametersInfo info;
    info.objectOffset = objects.indexParametersPlace.offset;
    info.objectSize = objects.indexParametersPlace.size;
    info.whole = objects.indexParameters.has_value();
    if (info.whole) info.value = *objects.indexParameters;
    out.indexParameters = std::move(info);
  }
  out.codecs = objects.codecs;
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

HRESULT ParseHeader(std::span<const uint8_t> bytes, HeaderObjects& out, uint64_t& size) noexcept {
  out = HeaderObjects{};
  size = 0;
  const HRESULT hr = wm::Guarded([&]() -> HRESULT {
    uint64_t declared = 0;
    RETURN_IF_FAILED(HeaderSizeFromPrefix(bytes, bytes.size(), declared));
    ByteReader body(bytes.first(static_cast<size_t>(declared)).subspan(kObjectHeaderSize));
    if (!out.Parse(body)) return kBadHeader;
    size = declared;
    return S_OK;
  });
  // A header that does not read leaves no part of itself behind.
  if (FAILED(hr)) out = HeaderObjects{};
  return hr;
}

HRESULT ParseHeader(std::span<const uint8_t> bytes, Header& out) noexcept {
  out = Header{};
  const HRESULT hr = wm::Guarded([&]() -> HRESULT {
    HeaderObjects objects;
    uint64_t size = 0;
    RETURN_IF_FAILED(ParseHeader(bytes, objects, size));
    out.size = size;
    ViewOf(objects, out);
    return S_OK;
  });
  if (FAILED(hr)) out = Header{};
  return hr;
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
  return wm::Guarded([&]() -> HRESULT {
    uint8_t prefix[kHeaderObjectFixedSize];
    const uint64_t fileSize = source.Size();
    if (fileSize < sizeof prefix) return kBadHeader;
    RETURN_IF_FAILED(source.ReadAt(0, prefix, sizeof prefix));
    uint64_t headerSize = 0;
    RETURN_IF_FAILED(HeaderSizeFromPrefix(prefix, fileSize, headerSize));
    std::vector<uint8_t> bytes(static_cast<size_t>(headerSize));
    RETURN_IF_FAILED(source.ReadAt(0, bytes.data(), bytes.size()));
    return ParseHeader(bytes, out);
  });
}

}  // namespace asf
