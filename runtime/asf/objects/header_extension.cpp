#include "runtime/asf/objects/header_extension.h"

#include "platform/wm_types.h"

namespace asf {

uint64_t HeaderExtension::Size() const {
  uint64_t size = kHeaderExtensionFixedSize;
  if (!languages.empty()) size += LanguageList{languages}.Size();
  for (const ExtendedStreamProperties& p : extendedStreams) size += p.Size();
  if (!streamMetadata.empty()) size += MetadataObject{streamMetadata}.Size();
  if (!libraryMetadata.empty()) size += MetadataLibraryObject{libraryMetadata}.Size();
  if (indexParameters) size += indexParameters->Size();
  for (const KeptObject& k : kept) size += k.bytes.size();
  return size;
}

void HeaderExtension::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  const uint64_t dataSize = Size() - kHeaderExtensionFixedSize;
  if (dataSize > UINT32_MAX) out.MarkFailed();
  out.Guid(kReserved1);
  out.U16(kHeaderExtensionReserved2);
  out.U32(static_cast<uint32_t>(dataSize));
  if (!languages.empty()) RenderChild(object, LanguageList{languages});
  for (const ExtendedStreamProperties& p : extendedStreams) RenderChild(object, p);
  if (!streamMetadata.empty()) RenderChild(object, MetadataObject{streamMetadata});
  if (!libraryMetadata.empty()) RenderChild(object, MetadataLibraryObject{libraryMetadata});
  if (indexParameters) RenderChild(object, *indexParameters);
  for (const KeptObject& k : kept) RenderKept(object, k);
}

bool HeaderExtension::Parse(ByteReader& body, uint64_t objectOffset) {
  *this = HeaderExtension{};
  return Append(body, objectOffset);
}

bool HeaderExtension::Append(ByteReader& body, uint64_t objectOffset) {
  GUID reserved1;
  uint16_t reserved2 = 0;
  uint32_t dataSize = 0;
  ByteReader data;
  body.Guid(reserved1);
  body.U16(reserved2);
  body.U32(dataSize);
  if (!body.Sub(dataSize, data)) return false;
  const uint64_t dataOffset = objectOffset + kHeaderExtensionFixedSize;
  while (data.Remaining() > 0) {
    ChildObject child;
    if (!NextChild(data, child) || !AppendChild(child, dataOffset)) return false;
  }
  return true;
}

namespace {

template <class Model>
bool AppendRecords(const ChildObject& child, std::vector<ContentDescriptor>& to) {
  Model object;
  if (!ReadAs(child, object)) return false;
  for (ContentDescriptor& r : object.records) to.push_back(std::move(r));
  return true;
}

}  // namespace

bool HeaderExtension::AppendChild(const ChildObject& child, uint64_t dataOffset) {
  // The attributes must read: a file whose metadata is broken is refused.
  if (IsEqualGuid(child.id, kMetadataObject)) return AppendRecords<MetadataObject>(child, streamMetadata);
  if (IsEqualGuid(child.id, kMetadataLibraryObject))
    return AppendRecords<MetadataLibraryObject>(child, libraryMetadata);
  if (IsEqualGuid(child.id, kLanguageListObject)) {
    LanguageList list;
    if (ReadAs(child, list)) {
      for (std::u16string& l : list.languages) languages.push_back(std::move(l));
      return true;
    }
  } else if (IsEqualGuid(child.id, kExtendedStreamPropertiesObject)) {
    ExtendedStreamProperties properties;
    if (ReadAs(child, properties)) {
      extendedStreams.push_back(properties);
      return true;
    }
  } else if (IsEqualGuid(child.id, kIndexParametersObject) && !indexParametersPlace.Found()) {
    // The first is the one the indexer rewrites, whole or not.
    indexParametersPlace = {dataOffset + child.offset, child.size};
    IndexParameters value;
    if (ReadAs(child, value)) {
      indexParameters = std::move(value);
      return true;
    }
  }
  kept.push_back(Keep(child, dataOffset));
  return true;
}

}  // namespace asf
