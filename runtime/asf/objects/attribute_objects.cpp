#include "runtime/asf/objects/attribute_objects.h"

namespace asf {
namespace {

// The smallest descriptor or record, to refuse counts that cannot fit before
// anything is reserved for them: name length, type, value length (2 each);
// first field, stream, name length, type (2 each), value length (4).
constexpr uint64_t kExtendedDescriptorMinSize = 6;
constexpr uint64_t kMetadataRecordMinSize = 12;

uint64_t RecordsSize(const std::vector<ContentDescriptor>& records) {
  uint64_t size = kObjectHeaderSize + 2;
  for (const ContentDescriptor& r : records)
    size += kMetadataRecordMinSize + TerminatedBytes(r.name) + r.value.size();
  return size;
}

void RenderRecords(ByteWriter& out, const std::vector<ContentDescriptor>& records, bool library) {
  CheckedU16(out, records.size());
  for (const ContentDescriptor& r : records) {
    if (r.value.size() > UINT32_MAX) out.MarkFailed();
    out.U16(library ? r.languageIndex : 0);
    out.U16(r.streamNumber);
    CheckedU16(out, TerminatedBytes(r.name));
    out.U16(static_cast<uint16_t>(r.type));
    out.U32(static_cast<uint32_t>(r.value.size()));
    TerminatedUtf16(out, r.name);
    out.Bytes(r.value);
  }
}

bool ParseRecords(ByteReader& body, std::vector<ContentDescriptor>& records, bool library) {
  uint16_t count = 0;
  if (!body.U16(count) || count * kMetadataRecordMinSize > body.Remaining()) return false;
  records.clear();
  records.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t firstField = 0, stream = 0, nameLength = 0, storedType = 0;
    uint32_t dataLength = 0;
    std::span<const uint8_t> name, data;
    body.U16(firstField);
    body.U16(stream);
    body.U16(nameLength);
    body.U16(storedType);
    body.U32(dataLength);
    body.Bytes(nameLength, name);
    if (!body.Bytes(dataLength, data)) return false;
    ContentDescriptor& r = records.emplace_back();
    r.name = DecodeUtf16(name);
    r.type = static_cast<ContentValueType>(storedType);
    r.value.assign(data.begin(), data.end());
    r.streamNumber = stream;
    r.languageIndex = library ? firstField : 0;
  }
  return true;
}

}  // namespace

uint64_t ContentDescription::Size() const {
  uint64_t size = kContentDescriptionFixedSize;
  for (const auto* field : {&title, &author, &copyright, &description, &rating})
    if (*field) size += TerminatedBytes(**field);
  return size;
}

void ContentDescription::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  const std::optional<std::u16string>* fields[] = {&title, &author, &copyright, &description, &rating};
  for (const auto* field : fields) CheckedU16(out, *field ? TerminatedBytes(**field) : 0);
  for (const auto* field : fields)
    if (*field) TerminatedUtf16(out, **field);
}

bool ContentDescription::Parse(ByteReader& body) {
  std::optional<std::u16string>* fields[] = {&title, &author, &copyright, &description, &rating};
  uint16_t lengths[5];
  for (uint16_t& length : lengths) body.U16(length);
  if (!body.Ok()) return false;
  for (int i = 0; i < 5; ++i) {
    std::span<const uint8_t> text;
    if (!body.Bytes(lengths[i], text)) return false;
    if (lengths[i] == 0)
      fields[i]->reset();
    else
      *fields[i] = DecodeUtf16(text);
  }
  return true;
}

uint64_t ExtendedContentDescription::Size() const {
  uint64_t size = kObjectHeaderSize + 2;
  for (const ContentDescriptor& d : descriptors)
    size += kExtendedDescriptorMinSize + TerminatedBytes(d.name) + d.value.size();
  return size;
}

void ExtendedContentDescription::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  CheckedU16(out, descriptors.size());
  for (const ContentDescriptor& d : descriptors) {
    CheckedU16(out, TerminatedBytes(d.name));
    TerminatedUtf16(out, d.name);
    out.U16(static_cast<uint16_t>(d.type));
    CheckedU16(out, d.value.size());
    out.Bytes(d.value);
  }
}

bool ExtendedContentDescription::Parse(ByteReader& body) {
  uint16_t count = 0;
  if (!body.U16(count) || count * kExtendedDescriptorMinSize > body.Remaining()) return false;
  descriptors.clear();
  descriptors.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t nameLength = 0, storedType = 0, valueLength = 0;
    std::span<const uint8_t> name, value;
    body.U16(nameLength);
    body.Bytes(nameLength, name);
    body.U16(storedType);
    body.U16(valueLength);
    if (!body.Bytes(valueLength, value)) return false;
    ContentDescriptor& d = descriptors.emplace_back();
    d.name = DecodeUtf16(name);
    d.type = static_cast<ContentValueType>(storedType);
    d.value.assign(value.begin(), value.end());
  }
  return true;
}

uint64_t MetadataObject::Size() const { return RecordsSize(records); }
void MetadataObject::Render(ObjectWriter& object) const { RenderRecords(object.Out(), records, false); }
bool MetadataObject::Parse(ByteReader& body) { return ParseRecords(body, records, false); }

uint64_t MetadataLibraryObject::Size() const { return RecordsSize(records); }
void MetadataLibraryObject::Render(ObjectWriter& object) const { RenderRecords(object.Out(), records, true); }
bool MetadataLibraryObject::Parse(ByteReader& body) { return ParseRecords(body, records, true); }

uint64_t LanguageList::Size() const {
  uint64_t size = kObjectHeaderSize + 2;
  for (const std::u16string& language : languages) size += 1 + TerminatedBytes(language);
  return size;
}

void LanguageList::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  CheckedU16(out, languages.size());
  for (const std::u16string& language : languages) {
    const uint64_t bytes = TerminatedBytes(language);
    if (bytes > 255) out.MarkFailed();
    out.U8(static_cast<uint8_t>(bytes));
    TerminatedUtf16(out, language);
  }
}

bool LanguageList::Parse(ByteReader& body) {
  uint16_t count = 0;
  // Each name takes at least its length byte.
  if (!body.U16(count) || count > body.Remaining()) return false;
  languages.clear();
  languages.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t length = 0;
    std::span<const uint8_t> name;
    body.U8(length);
    if (!body.Bytes(length, name)) return false;
    languages.push_back(DecodeUtf16(name));
  }
  return true;
}

}  // namespace asf
