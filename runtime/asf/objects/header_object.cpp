/*
 * Assembles a whole Header Object from its parts and takes one apart again. Render writes the
 * object count, two reserved bytes and then the children. Parse walks the children and hands each
 * to ParseChild, which fills a member, merges it into the extension's members or keeps it as
 * bytes. Size, ObjectCount and Render must agree on which objects are present.
 */
#include "runtime/asf/objects/header_object.h"

#include "platform/wm_types.h"

namespace asf {

uint64_t HeaderObjects::Size() const {
  // File Properties and the Header Extension are counted without a condition because Render writes
  // both even when they hold nothing.
  uint64_t size = kHeaderObjectFixedSize + file.Size() + Extension().Size();
  for (const StreamProperties& s : streams) size += s.Size();
  if (!codecs.empty()) size += CodecList{codecs}.Size();
  if (!bitrates.empty()) size += StreamBitrateProperties{bitrates}.Size();
  if (HasContent()) size += content.Size();
  for (const ContentDescription& c : moreContent) size += c.Size();
  if (!extendedContent.empty()) size += ExtendedContentDescription{extendedContent}.Size();
  for (const KeptObject& k : kept) size += k.bytes.size();
  return size;
}

void HeaderObjects::Render(ObjectWriter& header) const {
  ByteWriter& out = header.Out();
  // The count goes out before any child exists, so it is a prediction; the check at the end fails
  // the writer if it was wrong.
  out.U32(ObjectCount());
  out.U8(1);  // reserved, as the format requires
  out.U8(2);
  RenderChild(header, file);
  // The Header Extension before the streams: some demuxers take a stream's
  // pixel aspect ratio (the Metadata Object) only while they read its Stream
  // Properties, so it must be known by then.
  RenderChild(header, Extension());
  for (const StreamProperties& s : streams) RenderChild(header, s);
  if (!codecs.empty()) RenderChild(header, CodecList{codecs});
  if (!bitrates.empty()) RenderChild(header, StreamBitrateProperties{bitrates});
  if (HasContent()) RenderChild(header, content);
  for (const ContentDescription& c : moreContent) RenderChild(header, c);
  if (!extendedContent.empty()) RenderChild(header, ExtendedContentDescription{extendedContent});
  for (const KeptObject& k : kept) RenderKept(header, k);
  // The count written is the number of children really written.
  if (header.ChildCount() != ObjectCount()) out.MarkFailed();
}

bool HeaderObjects::Parse(ByteReader& body, uint64_t objectOffset) {
  *this = HeaderObjects{};
  body.U32(declared.objectCount);
  body.U8(declared.reserved1);
  body.U8(declared.reserved2);
  if (!body.Ok()) return false;
  // Child offsets count from the start of the body, before the 6 bytes just read. In a header at 0
  // the first child has offset 6 and so lies at 24 + 6 = 30.
  const uint64_t bodyOffset = objectOffset + kObjectHeaderSize;
  bool contentRead = false;
  while (body.Remaining() > 0) {
    ChildObject child;
    if (!NextChild(body, child) || !ParseChild(child, bodyOffset, contentRead)) return false;
    // Kept objects count too, since the stored count covers all children.
    ++declared.objectsFound;
  }
  return true;
}

// Parse accepts a wrong count or wrong reserved bytes and just records them, so a caller that
// needs them right must ask here afterwards.
bool HeaderObjects::Validate() const {
  return declared.objectCount == declared.objectsFound && declared.reserved1 == 1 && declared.reserved2 == 2;
}

bool HeaderObjects::ParseChild(const ChildObject& child, uint64_t bodyOffset, bool& contentRead) {
  const Place place{bodyOffset + child.offset, child.size};
  // What the file is read by must read.
  if (IsEqualGuid(child.id, kStreamPropertiesObject)) return ReadAs(child, streams.emplace_back());
  if (IsEqualGuid(child.id, kContentDescriptionObject)) {
    // A flag is needed because the first Content Description may have no field set; judged by its
    // content alone, the next one would overwrite it.
    if (contentRead) return ReadAs(child, moreContent.emplace_back());
    contentRead = true;
    return ReadAs(child, content);
  }
  if (IsEqualGuid(child.id, kExtendedContentDescriptionObject)) {
    ExtendedContentDescription object;
    if (!ReadAs(child, object)) return false;
    for (ContentDescriptor& d : object.descriptors) extendedContent.push_back(std::move(d));
    return true;
  }
  if (IsEqualGuid(child.id, kHeaderExtensionObject)) return AppendExtension(child, place.offset);
  // Once the place is set, a further File Properties Object skips this branch and ends up in kept,
  // leaving the first one's values alone.
  if (IsEqualGuid(child.id, kFilePropertiesObject) && !filePlace.Found()) {
    filePlace = place;
    return ReadAs(child, file);
  }
  // What only informs: the first that reads is taken, the others are kept.
  if (IsEqualGuid(child.id, kCodecListObject) && codecs.empty()) {
    CodecList list;
    // The slot is free as long as codecs is empty, so when one list fails to read and is kept as
    // bytes, a later one can still be taken.
    if (ReadAs(child, list)) {
      codecs = std::move(list.entries);
      return true;
    }
  } else if (IsEqualGuid(child.id, kStreamBitratePropertiesObject) && bitrates.empty()) {
    StreamBitrateProperties list;
    if (ReadAs(child, list)) {
      bitrates = std::move(list.records);
      return true;
    }
  }
  kept.push_back(Keep(child, bodyOffset));
  return true;
}

bool HeaderObjects::AppendExtension(const ChildObject& child, uint64_t objectOffset) {
  // Lends the header's extension members to a HeaderExtension, so that several such objects in one
  // header add up in the same lists. The initializers go by position and must follow the order of
  // that struct's members.
  HeaderExtension extension{std::move(languages),       std::move(extendedStreams),
                            std::move(streamMetadata),  std::move(libraryMetadata),
                            std::move(indexParameters), indexParametersPlace,
                            std::move(extensionKept)};
  // Reading advances a reader, and the child is const, so Append works on a copy.
  ByteReader body = child.body;
  const bool ok = extension.Append(body, objectOffset);
  // The members are moved back even when Append failed; otherwise the header would lose what
  // earlier extensions gave it.
  languages = std::move(extension.languages);
  extendedStreams = std::move(extension.extendedStreams);
  streamMetadata = std::move(extension.streamMetadata);
  libraryMetadata = std::move(extension.libraryMetadata);
  indexParameters = std::move(extension.indexParameters);
  indexParametersPlace = extension.indexParametersPlace;
  extensionKept = std::move(extension.kept);
  return ok;
}

}  // namespace asf
