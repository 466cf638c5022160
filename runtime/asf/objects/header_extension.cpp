#include "asf/objects/header_extension.h"

#include "wm_types.h"

namespace asf {

uint64_t HeaderExtension::Size() const {
  uint64_t size = kHeaderExtensionFixedSize;
  if (!languages.empty()) size += LanguageList{languages}.Size();
  for (const ExtendedStreamProperties& p : extendedStreams) size += p.Size();
  if (!streamMetadata.empty()) size += MetadataObject{streamMetadata}.Size();
  if (indexParameters) size += indexParameters->Size();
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
  if (indexParameters) RenderChild(object, *indexParameters);
}

bool HeaderExtension::ParseFields(ByteReader& body, ByteReader& data) {
  GUID reserved1;
  uint16_t reserved2 = 0;
  uint32_t dataSize = 0;
  body.Guid(reserved1);
  body.U16(reserved2);
  body.U32(dataSize);
  return body.Sub(dataSize, data);
}

bool HeaderExtension::Parse(ByteReader& body) {
  ByteReader data;
  if (!ParseFields(body, data)) return false;
  *this = HeaderExtension{};
  while (data.Remaining() > 0) {
    ChildObject child;
    if (!NextChild(data, child)) return false;
    bool ok = true;
    if (IsEqualGuid(child.id, kLanguageListObject)) {
      LanguageList list;
      ok = list.Parse(child.body);
      for (std::u16string& l : list.languages) languages.push_back(std::move(l));
    } else if (IsEqualGuid(child.id, kExtendedStreamPropertiesObject)) {
      ok = extendedStreams.emplace_back().Parse(child.body);
    } else if (IsEqualGuid(child.id, kMetadataObject)) {
      MetadataObject metadata;
      ok = metadata.Parse(child.body);
      for (ContentDescriptor& r : metadata.records) streamMetadata.push_back(std::move(r));
    } else if (IsEqualGuid(child.id, kIndexParametersObject) && !indexParameters) {
      ok = indexParameters.emplace().Parse(child.body);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace asf
