#include "asf/header_writer.h"

#include "asf/asf_guids.h"
#include "asf/asf_layout.h"
#include "asf/objects/object_model.h"
#include "wm_types.h"

namespace asf {

std::vector<uint8_t> AudioTypeData(const WAVEFORMATEX& wave, std::span<const uint8_t> extra) {
  ByteWriter out;
  out.U16(wave.wFormatTag);
  out.U16(wave.nChannels);
  out.U32(wave.nSamplesPerSec);
  out.U32(wave.nAvgBytesPerSec);
  out.U16(wave.nBlockAlign);
  out.U16(wave.wBitsPerSample);
  CheckedU16(out, extra.size());
  out.Bytes(extra);
  return out.Failed() ? std::vector<uint8_t>{} : std::move(out.Data());
}

std::vector<uint8_t> VideoTypeData(const BITMAPINFOHEADER& header, std::span<const uint8_t> extra) {
  constexpr uint32_t kBitmapInfoHeaderSize = 40;
  const size_t formatSize = kBitmapInfoHeaderSize + extra.size();
  ByteWriter out;
  out.U32(static_cast<uint32_t>(header.biWidth));
  out.U32(static_cast<uint32_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight));
  out.U8(2);  // reserved flags, 2 as the format requires
  CheckedU16(out, formatSize);
  out.U32(static_cast<uint32_t>(formatSize));
  out.U32(static_cast<uint32_t>(header.biWidth));
  out.U32(static_cast<uint32_t>(header.biHeight));
  out.U16(header.biPlanes);
  out.U16(header.biBitCount);
  out.U32(header.biCompression);
  out.U32(header.biSizeImage);
  out.U32(static_cast<uint32_t>(header.biXPelsPerMeter));
  out.U32(static_cast<uint32_t>(header.biYPelsPerMeter));
  out.U32(header.biClrUsed);
  out.U32(header.biClrImportant);
  out.Bytes(extra);
  return out.Failed() ? std::vector<uint8_t>{} : std::move(out.Data());
}

uint64_t HeaderObjects::Size() const {
  uint64_t size = kHeaderObjectFixedSize + file.Size() + Extension().Size();
  for (const StreamProperties& s : streams) size += s.Size();
  if (!codecs.empty()) size += CodecList{codecs}.Size();
  if (!bitrates.empty()) size += StreamBitrateProperties{bitrates}.Size();
  if (HasContent()) size += content.Size();
  if (!extendedContent.empty()) size += ExtendedContentDescription{extendedContent}.Size();
  return size;
}

void HeaderObjects::Render(ObjectWriter& header) const {
  ByteWriter& out = header.Out();
  out.U32(ObjectCount());
  out.U8(1);  // reserved, as the format requires
  out.U8(2);
  RenderChild(header, file);
  for (const StreamProperties& s : streams) RenderChild(header, s);
  RenderChild(header, Extension());
  if (!codecs.empty()) RenderChild(header, CodecList{codecs});
  if (!bitrates.empty()) RenderChild(header, StreamBitrateProperties{bitrates});
  if (HasContent()) RenderChild(header, content);
  if (!extendedContent.empty()) RenderChild(header, ExtendedContentDescription{extendedContent});
  // The count written is the number of children really written.
  if (header.ChildCount() != ObjectCount()) out.MarkFailed();
}

bool HeaderObjects::Parse(ByteReader& body) {
  uint32_t count = 0;
  uint8_t reserved1 = 0, reserved2 = 0;
  body.U32(count);
  body.U8(reserved1);
  body.U8(reserved2);
  if (!body.Ok()) return false;
  *this = HeaderObjects{};
  uint32_t children = 0;
  while (body.Remaining() > 0) {
    ChildObject child;
    if (!NextChild(body, child)) return false;
    ++children;
    bool ok = true;
    if (IsEqualGuid(child.id, kFilePropertiesObject)) {
      ok = file.Parse(child.body);
    } else if (IsEqualGuid(child.id, kStreamPropertiesObject)) {
      ok = streams.emplace_back().Parse(child.body);
    } else if (IsEqualGuid(child.id, kHeaderExtensionObject)) {
      HeaderExtension extension;
      ok = extension.Parse(child.body);
      languages = std::move(extension.languages);
      extendedStreams = std::move(extension.extendedStreams);
      streamMetadata = std::move(extension.streamMetadata);
      indexParameters = std::move(extension.indexParameters);
    } else if (IsEqualGuid(child.id, kCodecListObject)) {
      CodecList list;
      ok = list.Parse(child.body);
      codecs = std::move(list.entries);
    } else if (IsEqualGuid(child.id, kStreamBitratePropertiesObject)) {
      StreamBitrateProperties list;
      ok = list.Parse(child.body);
      bitrates = std::move(list.records);
    } else if (IsEqualGuid(child.id, kContentDescriptionObject)) {
      ok = content.Parse(child.body);
    } else if (IsEqualGuid(child.id, kExtendedContentDescriptionObject)) {
      ExtendedContentDescription list;
      ok = list.Parse(child.body);
      extendedContent = std::move(list.descriptors);
    }
    if (!ok) return false;
  }
  return children == count && reserved1 == 1 && reserved2 == 2;
}

HRESULT WriteHeader(ByteWriter& out, const HeaderObjects& h) {
  RenderTopLevel(out, h);
  return out.Failed() ? ASF_E_INVALIDHEADER : S_OK;
}

}  // namespace asf
