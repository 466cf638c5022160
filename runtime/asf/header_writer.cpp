#include "asf/header_writer.h"

#include "asf/asf_guids.h"
#include "asf/asf_layout.h"
#include "asf/objects/object_model.h"

namespace asf {
namespace {

// Bytes of a UTF-16 string with its terminator.
size_t TerminatedBytes(const std::u16string& text) { return (text.size() + 1) * 2; }

void TerminatedUtf16(ByteWriter& out, const std::u16string& text) {
  out.Utf16(text);
  out.U16(0);
}

}  // namespace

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

void WriteStreamProperties(ObjectWriter& parent, const StreamProperties& p) {
  ObjectWriter object(parent.Out(), kStreamPropertiesObject, &parent,
                      78 + p.typeSpecificData.size());
  ByteWriter& out = object.Out();
  if (p.typeSpecificData.empty() || p.streamNumber == 0 || p.streamNumber > 127) out.MarkFailed();
  out.Guid(p.streamType);
  out.Guid(kNoErrorCorrection);
  out.U64(p.timeOffset);
  out.U32(static_cast<uint32_t>(p.typeSpecificData.size()));
  out.U32(0);  // no error correction data
  out.U16(static_cast<uint16_t>(p.streamNumber & 0x7F));
  out.U32(0);  // reserved
  out.Bytes(p.typeSpecificData);
}

void WriteLanguageList(ObjectWriter& parent, const std::vector<std::u16string>& languages) {
  ObjectWriter object(parent.Out(), kLanguageListObject, &parent);
  ByteWriter& out = object.Out();
  CheckedU16(out, languages.size());
  for (const std::u16string& language : languages) {
    const size_t bytes = TerminatedBytes(language);
    if (bytes > 255) out.MarkFailed();
    out.U8(static_cast<uint8_t>(bytes));
    TerminatedUtf16(out, language);
  }
}

void WriteMetadata(ObjectWriter& parent, const std::vector<ContentDescriptor>& records) {
  ObjectWriter object(parent.Out(), kMetadataObject, &parent);
  ByteWriter& out = object.Out();
  CheckedU16(out, records.size());
  for (const ContentDescriptor& r : records) {
    out.U16(0);  // reserved
    out.U16(r.streamNumber);
    CheckedU16(out, TerminatedBytes(r.name));
    out.U16(static_cast<uint16_t>(r.type));
    out.U32(static_cast<uint32_t>(r.value.size()));
    TerminatedUtf16(out, r.name);
    out.Bytes(r.value);
  }
}

void WriteHeaderExtension(ObjectWriter& parent, const HeaderObjects& h) {
  ObjectWriter object(parent.Out(), kHeaderExtensionObject, &parent);
  ByteWriter& out = object.Out();
  out.Guid(kReserved1);
  out.U16(6);
  const size_t dataSizeAt = out.Position();
  out.U32(0);  // patched below
  const size_t dataStart = out.Position();
  if (!h.languages.empty()) WriteLanguageList(object, h.languages);
  for (const ExtendedStreamProperties& p : h.extendedStreams) RenderChild(object, p);
  if (!h.streamMetadata.empty()) WriteMetadata(object, h.streamMetadata);
  if (h.indexParameters) RenderChild(object, *h.indexParameters);
  out.PatchU32(dataSizeAt, static_cast<uint32_t>(out.Position() - dataStart));
}

void WriteCodecList(ObjectWriter& parent, const std::vector<CodecEntry>& codecs) {
  ObjectWriter object(parent.Out(), kCodecListObject, &parent);
  ByteWriter& out = object.Out();
  out.Guid(kReserved2);
  out.U32(static_cast<uint32_t>(codecs.size()));
  for (const CodecEntry& c : codecs) {
    out.U16(c.type);
    CheckedU16(out, c.name.size() + 1);  // in characters, terminator included
    TerminatedUtf16(out, c.name);
    CheckedU16(out, c.description.size() + 1);
    TerminatedUtf16(out, c.description);
    CheckedU16(out, c.information.size());
    out.Bytes(c.information);
  }
}

void WriteContentDescription(ObjectWriter& parent, const ContentDescription& c) {
  ObjectWriter object(parent.Out(), kContentDescriptionObject, &parent);
  ByteWriter& out = object.Out();
  const std::optional<std::u16string>* fields[] = {&c.title, &c.author, &c.copyright,
                                                   &c.description, &c.rating};
  for (const auto* field : fields) CheckedU16(out, *field ? TerminatedBytes(**field) : 0);
  for (const auto* field : fields)
    if (*field) TerminatedUtf16(out, **field);
}

void WriteExtendedContentDescription(ObjectWriter& parent,
                                     const std::vector<ContentDescriptor>& descriptors) {
  ObjectWriter object(parent.Out(), kExtendedContentDescriptionObject, &parent);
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

HRESULT WriteHeader(ByteWriter& out, const HeaderObjects& h) {
  const bool hasContent = h.content.title || h.content.author || h.content.copyright ||
                          h.content.description || h.content.rating;
  {
    ObjectWriter header(out, kHeaderObject);
    const size_t countAt = out.Position();
    out.U32(0);  // object count, patched below
    out.U8(1);   // reserved, as the format requires
    out.U8(2);
    RenderChild(header, h.file);
    for (const StreamProperties& s : h.streams) WriteStreamProperties(header, s);
    WriteHeaderExtension(header, h);
    if (!h.codecs.empty()) WriteCodecList(header, h.codecs);
    if (!h.bitrates.empty()) RenderChild(header, StreamBitrateProperties{h.bitrates});
    if (hasContent) WriteContentDescription(header, h.content);
    if (!h.extendedContent.empty()) WriteExtendedContentDescription(header, h.extendedContent);
    // Readers trust this count; it is the number of children really written.
    out.PatchU32(countAt, header.ChildCount());
  }
  return out.Failed() ? ASF_E_INVALIDHEADER : S_OK;
}

}  // namespace asf
