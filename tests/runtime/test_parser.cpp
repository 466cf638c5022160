// The ASF parser on byte fixtures: header objects and attribute types,
// malformed headers refused, truncated and mutated input read without a
// step outside it, the payload layouts of data packets.
#include "runtime/asf/asf_guids.h"
#include "runtime/asf/asf_parser.h"
#include "runtime/asf/index_builder.h"
#include "runtime/asf/objects/object_model.h"
#include "reader_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace readertest;

namespace {

const GUID kSomeGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

const asf::Attribute* FindAttribute(const asf::Header& h, const std::u16string& name, uint16_t stream = 0) {
  for (const asf::Attribute& a : h.attributes)
    if (a.name == name && a.stream == stream) return &a;
  return nullptr;
}

// A header with one of each kind of attribute object.
Bytes RichHeader(uint32_t declaredCount) {
  std::vector<Bytes> children = {
      FilePropertiesObject(3200, 1),
      StreamPropertiesObject(1, asf::kAudioMedia),
      ContentDescriptionObject(u"A title", u"", u"(c)", u"", u"PG"),
      ExtendedContentDescriptionObject({{u"WM/Text", 0, Utf16z(u"words")},
                                        {u"WM/Blob", 1, {1, 2, 3}},
                                        {u"WM/Flag", 2, U32(7)},
                                        {u"WM/Dword", 3, U32(0xDEADBEEF)},
                                        {u"WM/Qword", 4, U64(0x0102030405060708ull)},
                                        {u"WM/Word", 5, U16(0xBEEF)},
                                        {u"Description", 0, Utf16z(u"from the extended object")},
                                        {u"WM/Unterminated", 0, {'a', 0, 'b', 0}}}),
      HeaderExtensionObject({MetadataObject(asf::kMetadataObject, {{u"IsVBR", 2, U16(1), 1}}),
                             MetadataObject(asf::kMetadataLibraryObject,
                                            {{u"WM/Guid", 6, GuidBytes(kSomeGuid), 0},
                                             {u"Title", 0, Utf16z(u"library title"), 0}})}),
  };
  return HeaderObject(children, declaredCount);
}

TEST(ParserHeader, WalksObjectsBySizeWhateverCountIsDeclared) {
  for (uint32_t declared : {0u, 5u, 99u}) {
    asf::Header h;
    ASSERT_EQ(asf::ParseHeader(RichHeader(declared), h), S_OK) << declared;
    EXPECT_TRUE(h.hasFileProperties);
    EXPECT_EQ(h.fileProperties.maxPacketSize, 3200u);
    ASSERT_EQ(h.streams.size(), 1u);
    EXPECT_EQ(h.streams[0].number, 1);
    EXPECT_TRUE(FindAttribute(h, u"WM/Guid"));
  }
}

TEST(ParserHeader, AttributesKeepTheirTypesAndValues) {
  asf::Header h;
  ASSERT_EQ(asf::ParseHeader(RichHeader(5), h), S_OK);
  struct Case {
    std::u16string name;
    uint16_t stream;
    WMT_ATTR_DATATYPE type;
    Bytes value;
  } cases[] = {
      {u"WM/Text", 0, WMT_TYPE_STRING, Utf16z(u"words")},
      {u"WM/Blob", 0, WMT_TYPE_BINARY, {1, 2, 3}},
      {u"WM/Flag", 0, WMT_TYPE_BOOL, U32(1)},  // any nonzero BOOL reads as TRUE
      {u"WM/Dword", 0, WMT_TYPE_DWORD, U32(0xDEADBEEF)},
      {u"WM/Qword", 0, WMT_TYPE_QWORD, U64(0x0102030405060708ull)},
      {u"WM/Word", 0, WMT_TYPE_WORD, U16(0xBEEF)},
      {u"IsVBR", 1, WMT_TYPE_BOOL, U32(1)},  // a 2-byte BOOL of the Metadata Object
      {u"WM/Guid", 0, WMT_TYPE_GUID, GuidBytes(kSomeGuid)},
      {u"WM/Unterminated", 0, WMT_TYPE_STRING, Utf16z(u"ab")},  // handed out terminated
  };
  for (const Case& c : cases) {
    const asf::Attribute* a = FindAttribute(h, c.name, c.stream);
    ASSERT_TRUE(a) << Narrow(c.name);
    EXPECT_EQ(a->type, c.type) << Narrow(c.name);
    EXPECT_EQ(a->value, c.value) << Narrow(c.name);
  }
  EXPECT_FALSE(FindAttribute(h, u"IsVBR", 0)) << "stream numbers are kept apart";
}

TEST(ParserHeader, ContentDescriptionSlotsWithTextComeFirstEmptyOnesAreAbsent) {
  asf::Header h;
  ASSERT_EQ(asf::ParseHeader(RichHeader(5), h), S_OK);
  // Lookup takes the first match: the Content Description's title wins over
  // the library's; its empty Description slot leaves the extended one.
  const asf::Attribute* title = FindAttribute(h, u"Title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->source, asf::AttributeSource::kContentDescription);
  EXPECT_EQ(title->value, Utf16z(u"A title"));
  const asf::Attribute* description = FindAttribute(h, u"Description");
  ASSERT_TRUE(description);
  EXPECT_EQ(description->source, asf::AttributeSource::kExtendedContentDescription);
  EXPECT_FALSE(FindAttribute(h, u"Author"));
  ASSERT_TRUE(FindAttribute(h, u"Rating"));
}

TEST(ParserHeader, ValueOfWrongWidthIsLeftOutNotTheFile) {
  asf::Header h;
  Bytes header = HeaderObject({ExtendedContentDescriptionObject(
      {{u"Short", 3, U16(1)}, {u"Unknown", 9, U32(1)}, {u"Kept", 3, U32(2)}})});
  ASSERT_EQ(asf::ParseHeader(header, h), S_OK);
  EXPECT_FALSE(FindAttribute(h, u"Short"));
  EXPECT_FALSE(FindAttribute(h, u"Unknown"));
  EXPECT_TRUE(FindAttribute(h, u"Kept"));
}

// The indexer writes the Index Parameters Object in place, so the parser
// gives where it lies; one whose specifiers overrun it is found but not
// whole, and the header still reads.
TEST(ParserHeader, IndexParametersAreFoundWhereTheyLie) {
  const Bytes fp = FilePropertiesObject(3200);
  const Bytes sp = StreamPropertiesObject(1, asf::kAudioMedia);
  const Bytes metadata = MetadataObject(asf::kMetadataObject, {{u"IsVBR", 2, U16(1), 1}});
  struct Case {
    const char* what;
    Bytes body;
    bool whole;
    asf::IndexParameters value;
  };
  const Case cases[] = {
      {"two specifiers", Concat({U32(1000), U16(2), U16(1), U16(1), U16(3), U16(3)}), true, {1000, {{1, 1}, {3, 3}}}},
      {"a specifier more than it holds", Concat({U32(1000), U16(2), U16(1), U16(1)}), false, {}},
      {"cut inside the interval", Bytes{0xE8, 0x03}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes ipo = Object(asf::kIndexParametersObject, c.body);
    const Bytes header = HeaderObject({fp, sp, HeaderExtensionObject({metadata, ipo, ipo})});
    asf::Header h;
    ASSERT_EQ(asf::ParseHeader(header, h), S_OK);
    ASSERT_TRUE(h.indexParameters);
    // Header Object fields (30), File and Stream Properties, the Header
    // Extension's own fields (46), the Metadata Object: the first of the two.
    EXPECT_EQ(h.indexParameters->objectOffset, 30 + fp.size() + sp.size() + 46 + metadata.size());
    EXPECT_EQ(h.indexParameters->objectSize, ipo.size());
    EXPECT_EQ(h.indexParameters->whole, c.whole);
    EXPECT_EQ(h.indexParameters->value, c.value);
    EXPECT_TRUE(FindAttribute(h, u"IsVBR", 1));
  }
  asf::Header none;
  ASSERT_EQ(asf::ParseHeader(HeaderObject({fp, sp, HeaderExtensionObject({metadata})}), none), S_OK);
  EXPECT_FALSE(none.indexParameters);
}

// The one reading keeps what it does not read: objects of other producers,
// and what only informs when it does not read as we write it. Each keeps its
// GUID, its bytes and where it lies; the header written again from the model
// holds them all and has the same size.
TEST(ParserHeader, ObjectsItDoesNotReadAreKeptWhereTheyLie) {
  const Bytes fp = FilePropertiesObject(3200);
  const Bytes sp = StreamPropertiesObject(1, asf::kAudioMedia);
  const Bytes padding = Object(asf::kPaddingObject, Bytes(8, 0));
  const Bytes unknown = Object(kSomeGuid, {1, 2, 3});
  const Bytes codecsCut = Object(asf::kCodecListObject, Concat({GuidBytes(asf::kReserved1), U32(2)}));  // no entries
  // Stream names and a payload extension system, which our writer never makes.
  const Bytes extendedStream = Object(asf::kExtendedStreamPropertiesObject, Concat({Bytes(60, 0), U16(1), U16(0)}));
  const Bytes ecd = ExtendedContentDescriptionObject({{u"WM/Text", 0, Utf16z(u"x")}});
  const Bytes header = HeaderObject({fp, padding, sp, HeaderExtensionObject({extendedStream, unknown}), codecsCut, unknown, ecd});

  asf::HeaderObjects model;
  uint64_t size = 0;
  ASSERT_EQ(asf::ParseHeader(header, model, size), S_OK);
  EXPECT_EQ(size, header.size());
  EXPECT_TRUE(model.Validate());
  ASSERT_EQ(model.streams.size(), 1u);
  EXPECT_EQ(model.filePlace.offset, 30u);
  ASSERT_EQ(model.extendedContent.size(), 1u);
  EXPECT_TRUE(model.codecs.empty());
  EXPECT_TRUE(model.extendedStreams.empty());
  const size_t extensionAt = 30 + fp.size() + padding.size() + sp.size();
  const size_t extensionSize = 46 + extendedStream.size() + unknown.size();
  struct Expected {
    const asf::KeptObject* kept;
    const Bytes* bytes;
    size_t offset;
  };
  ASSERT_EQ(model.kept.size(), 3u);
  ASSERT_EQ(model.extensionKept.size(), 2u);
  const Expected expected[] = {
      {&model.kept[0], &padding, 30 + fp.size()},
      {&model.kept[1], &codecsCut, extensionAt + extensionSize},
      {&model.kept[2], &unknown, extensionAt + extensionSize + codecsCut.size()},
      {&model.extensionKept[0], &extendedStream, extensionAt + 46},
      {&model.extensionKept[1], &unknown, extensionAt + 46 + extendedStream.size()},
  };
  for (const Expected& e : expected) {
    EXPECT_TRUE(IsEqualGuid(e.kept->id, asf::LoadGuid(e.bytes->data())));
    EXPECT_EQ(e.kept->bytes, *e.bytes);
    EXPECT_EQ(e.kept->place.offset, e.offset);
    EXPECT_EQ(e.kept->place.size, e.bytes->size());
  }

  // Written again: the kept objects follow the ones the model reads.
  std::vector<uint8_t> again;
  ASSERT_TRUE(asf::RenderObject(model, again));
  EXPECT_EQ(again.size(), header.size());
  asf::HeaderObjects back;
  ASSERT_EQ(asf::ParseHeader(again, back, size), S_OK);
  EXPECT_TRUE(back.Validate());
  EXPECT_TRUE(back == model);
  asf::Header view;
  ASSERT_EQ(asf::ParseHeader(header, view), S_OK);
  EXPECT_TRUE(FindAttribute(view, u"WM/Text"));
}

// ---- hostile headers ---------------------------------------------------------

// Overwrites the 64-bit size of the object that starts at `at`.
Bytes WithSize(Bytes b, size_t at, uint64_t size) {
  asf::StoreU64(b.data() + at + 16, size);
  return b;
}

Bytes Append(Bytes header, const Bytes& more) {
  header.insert(header.end(), more.begin(), more.end());
  asf::StoreU64(header.data() + 16, header.size());
  return header;
}

TEST(ParserHostile, MalformedHeadersAreRefused) {
  const Bytes fp = FilePropertiesObject(3200);
  const Bytes good = HeaderObject({fp});
  // A header whose only child claims 23 bytes: less than its own GUID and size.
  const Bytes childOf23 = {
      0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C,  // Header Object
      0x3E, 0, 0, 0, 0, 0, 0, 0,  // size 62
      1, 0, 0, 0, 1, 2,           // one object, reserved bytes
      0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C,  // Content Description
      0x17, 0, 0, 0, 0, 0, 0, 0,  // size 23
      0, 0, 0, 0, 0, 0, 0, 0};
  Bytes notAsf = good;
  std::memcpy(notAsf.data(), GuidBytes(asf::kDataObject).data(), 16);

  Bytes ecdAbsurd = Object(asf::kExtendedContentDescriptionObject, U16(0xFFFF));
  Bytes ecdValueBeyond = Object(asf::kExtendedContentDescriptionObject,
                                Concat({U16(1), U16(4), Utf16z(u"a"), U16(0), U16(200), Utf16z(u"x")}));
  Bytes cdBeyond = Object(asf::kContentDescriptionObject, Concat({U16(100), U16(0), U16(0), U16(0), U16(0)}));
  Bytes spBeyond = Object(asf::kStreamPropertiesObject,
                          Concat({GuidBytes(asf::kAudioMedia), GuidBytes(asf::kNoErrorCorrection), U64(0),
                                  U32(1000), U32(0), U16(1), U32(0)}));
  Bytes fpShort = Object(asf::kFilePropertiesObject, Bytes(40, 0));
  Bytes extDataBeyond = Object(asf::kHeaderExtensionObject,
                               Concat({GuidBytes(asf::kReserved1), U16(6), U32(1000)}));
  Bytes extChildBeyond = HeaderExtensionObject({MetadataObject(asf::kMetadataObject, {})});
  asf::StoreU64(extChildBeyond.data() + 46 + 16, 500);
  Bytes metadataHuge = Object(asf::kMetadataObject,
                              Concat({U16(1), U16(0), U16(0), U16(2), U16(3), U32(0xFFFFFFFF), U16(0)}));
  Bytes libraryAbsurd = Object(asf::kMetadataLibraryObject, Concat({U16(5000), Bytes(12, 0)}));

  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty input", {}},
      {"not an ASF header", notAsf},
      {"header size below its own fields", WithSize(good, 0, 29)},
      {"header larger than the input", WithSize(good, 0, good.size() + 1)},
      {"child of size 23", childOf23},
      {"child of size 0", WithSize(good, 30, 0)},
      {"child larger than the header", WithSize(good, 30, fp.size() + 1)},
      {"bytes left that are no object", Append(good, Bytes(10, 0))},
      {"File Properties too short", HeaderObject({fpShort})},
      {"Stream Properties data beyond the object", HeaderObject({spBeyond})},
      {"Content Description texts beyond the object", HeaderObject({cdBeyond})},
      {"descriptor count that cannot fit", HeaderObject({ecdAbsurd})},
      {"descriptor value beyond the object", HeaderObject({ecdValueBeyond})},
      {"Header Extension data beyond the object", HeaderObject({extDataBeyond})},
      {"Header Extension child beyond its data", HeaderObject({extChildBeyond})},
      {"metadata value of 4 GiB", HeaderObject({HeaderExtensionObject({metadataHuge})})},
      {"library count that cannot fit", HeaderObject({HeaderExtensionObject({libraryAbsurd})})},
  };
  for (const Case& c : cases) {
    asf::Header h;
    EXPECT_EQ(asf::ParseHeader(c.bytes, h), ASF_E_INVALIDHEADER) << c.what;
    EXPECT_TRUE(h.attributes.empty()) << c.what;
  }
}

TEST(ParserHostile, HeaderSizeMustFitTheFileAndTheLimit) {
  const Bytes good = HeaderObject({FilePropertiesObject(3200)});
  uint64_t size;
  EXPECT_EQ(asf::HeaderSizeFromPrefix(good, good.size(), size), S_OK);
  EXPECT_EQ(size, good.size());
  EXPECT_EQ(asf::HeaderSizeFromPrefix(good, good.size() - 1, size), ASF_E_INVALIDHEADER);
  // A header claiming more than any media file's is refused before anything
  // is allocated for it, however large the file.
  Bytes huge = WithSize(good, 0, asf::kMaxHeaderSize + 1);
  EXPECT_EQ(asf::HeaderSizeFromPrefix(huge, uint64_t{1} << 40, size), ASF_E_INVALIDHEADER);
}

// A small file of header, data and a trailing index, for sweeps: video
// stream 1 and audio stream 2 in four packets of 200 bytes.
Bytes SmallFile() {
  const uint32_t packetSize = 200;
  std::vector<Bytes> packets;
  for (uint8_t i = 0; i < 4; ++i)
    packets.push_back(MultiplePayloadPacket(packetSize, {{1, i % 2 == 0, i, 0, 50, 1000u * i, 50},
                                                         {2, true, i, 0, 30, 1000u * i + 10, 30}}));
  const Bytes header = HeaderObject(
      {FilePropertiesObject(packetSize, 4), StreamPropertiesObject(1, asf::kVideoMedia),
       StreamPropertiesObject(2, asf::kAudioMedia), ContentDescriptionObject(u"T", u"A", u"", u"", u""),
       ExtendedContentDescriptionObject({{u"WM/Dword", 3, U32(1)}, {u"WM/Text", 0, Utf16z(u"x")}})});
  asf::SimpleIndex index{1, {{0, 1}, {2, 1}}};
  std::vector<uint8_t> indexBytes;
  asf::WriteSimpleIndex(GUID{}, index, indexBytes);
  return Concat({header, DataObject(packetSize, packets), indexBytes});
}

TEST(ParserHostile, EveryTruncationIsReadInsideTheInput) {
  // Each prefix is copied to a buffer of its own, so a read past it is a
  // read past an allocation (caught in sanitizer builds).
  const Bytes file = SmallFile();
  asf::Header whole;
  ASSERT_EQ(asf::ParseHeader(file, whole), S_OK);
  for (size_t length = 0; length <= file.size(); ++length) {
    const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(length));
    asf::MemorySource source(cut);
    asf::Header h;
    const HRESULT hr = asf::ReadHeader(source, h);
    ASSERT_EQ(SUCCEEDED(hr), length >= whole.size) << length;
    if (FAILED(hr)) continue;
    ASSERT_EQ(h.attributes.size(), whole.attributes.size());
    asf::FileLayout layout;
    if (FAILED(asf::ReadLayout(source, h.size, layout))) continue;
    asf::IndexSet indexes;
    ASSERT_EQ(asf::BuildIndexes(source, h, layout, nullptr, indexes), S_OK) << length;
  }
}

TEST(ParserHostile, EveryChangedByteOfAHeaderIsReadInsideIt) {
  const Bytes header = RichHeader(5);
  int refused = 0;
  for (size_t i = 0; i < header.size(); ++i) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(header[i] + 1)}) {
      Bytes changed = header;
      changed[i] = value;
      asf::Header h;
      if (FAILED(asf::ParseHeader(changed, h))) ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

// ---- the layout of a file -------------------------------------------------------

TEST(ParserLayout, DataFollowsTheHeaderAndWholeObjectsFollowTheData) {
  const Bytes file = SmallFile();
  asf::MemorySource source(file);
  asf::Header h;
  ASSERT_EQ(asf::ReadHeader(source, h), S_OK);
  asf::FileLayout layout;
  ASSERT_EQ(asf::ReadLayout(source, h.size, layout), S_OK);
  EXPECT_EQ(layout.data.offset, h.size);
  EXPECT_EQ(layout.data.size, 50u + 4 * 200u);
  ASSERT_EQ(layout.trailing.size(), 1u);
  EXPECT_TRUE(IsEqualGuid(layout.trailing[0].id, asf::kSimpleIndexObject));
  EXPECT_EQ(layout.trailingEnd, file.size());

  // Bytes after the last whole object end the list there.
  Bytes junk = Concat({file, Bytes(30, 0x55)});
  asf::MemorySource junkSource(junk);
  ASSERT_EQ(asf::ReadLayout(junkSource, h.size, layout), S_OK);
  EXPECT_EQ(layout.trailing.size(), 1u);
  EXPECT_EQ(layout.trailingEnd, file.size());

  // A Data Object cut short, or none behind the header, is no data to walk.
  const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(h.size + 300));
  asf::MemorySource cutSource(cut);
  EXPECT_EQ(asf::ReadLayout(cutSource, h.size, layout), WM_E_INVALID_DATA);
  Bytes noData = Concat({Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(h.size)), Object(kSomeGuid, Bytes(40, 0))});
  asf::MemorySource noDataSource(noData);
  EXPECT_EQ(asf::ReadLayout(noDataSource, h.size, layout), WM_E_INVALID_DATA);
}

// ---- data packets ------------------------------------------------------------------

class Collect final : public asf::PayloadSink {
 public:
  void OnPayload(const asf::Payload& p) override { payloads.push_back(p); }
  std::vector<asf::Payload> payloads;
};

TEST(ParserPacket, MultiplePayloadsWithReplicatedData) {
  Collect c;
  ASSERT_EQ(asf::ParsePacket(MultiplePayloadPacket(300, {{2, true, 7, 0, 1000, 3100, 100},
                                                         {1, false, 9, 40, 80, 3150, 40}}),
                             c),
            S_OK);
  ASSERT_EQ(c.payloads.size(), 2u);
  const asf::Payload& a = c.payloads[0];
  EXPECT_EQ(a.stream, 2);
  EXPECT_TRUE(a.keyFrame);
  EXPECT_EQ(a.mediaObject, 7u);
  EXPECT_EQ(a.offsetInObject, 0u);
  EXPECT_EQ(a.objectSize, 1000u);
  EXPECT_EQ(a.presentationTime, 3100u);
  EXPECT_EQ(a.length, 100u);
  const asf::Payload& b = c.payloads[1];
  EXPECT_EQ(b.stream, 1);
  EXPECT_FALSE(b.keyFrame);
  EXPECT_EQ(b.offsetInObject, 40u);
}

// Single-payload packets without error correction: length type flags, property
// flags (replicated data BYTE, offset DWORD, object number BYTE, stream BYTE),
// then packet length and padding as WORDs, send time, duration.
Bytes SinglePayloadPacket(size_t packetSize, uint16_t packetLength, uint16_t padding, const Bytes& payload) {
  Bytes p = Concat({Bytes{0x50, 0x5D}, U16(packetLength), U16(padding), U32(0), U16(0), payload});
  p.resize(packetSize, 0);
  return p;
}

TEST(ParserPacket, PaddingInsideOrAfterAStatedPacketLength) {
  // Stream 1 key frame, object 3, offset 0, 8 bytes replicated data (size 20,
  // time 5000), then the payload bytes.
  const Bytes start = Concat({Bytes{0x81, 3}, U32(0), Bytes{8}, U32(20), U32(5000)});
  const size_t headerBytes = 2 + 2 + 2 + 4 + 2 + start.size();
  struct Case {
    const char* what;
    uint16_t packetLength;
    uint16_t padding;
    uint32_t expectLength;
  } cases[] = {
      {"no padding", 200, 0, static_cast<uint32_t>(200 - headerBytes)},
      {"padding inside the length", 200, 50, static_cast<uint32_t>(150 - headerBytes)},
      {"padding after the length, up to the packet size", 120, 80, static_cast<uint32_t>(120 - headerBytes)},
  };
  for (const Case& k : cases) {
    Collect c;
    ASSERT_EQ(asf::ParsePacket(SinglePayloadPacket(200, k.packetLength, k.padding, start), c), S_OK) << k.what;
    ASSERT_EQ(c.payloads.size(), 1u) << k.what;
    EXPECT_EQ(c.payloads[0].length, k.expectLength) << k.what;
    EXPECT_EQ(c.payloads[0].presentationTime, 5000u);
  }
}

TEST(ParserPacket, EveryFieldLayoutGivesTheSamePayload) {
  // Stream 1 key frame, object 3, offset 0, size 20 at 5000 ms, in the usual
  // layout (0x5D) and in layouts with a WORD object number (0x6D) or a WORD
  // offset (0x59); cut inside the payload's fields, the packet is refused.
  auto packet = [](uint8_t properties, const Bytes& fields) {
    Bytes p = Concat({Bytes{0x50, properties}, U16(200), U16(0), U32(0), U16(0), fields,
                      Bytes{8}, U32(20), U32(5000)});
    p.resize(200, 0);
    return p;
  };
  // The payload's bytes: what the 12 bytes of packet fields, the payload's
  // own fields and its 9 bytes of replicated data leave of the 200.
  struct Case {
    const char* what;
    Bytes packet;
    uint32_t length;
  } cases[] = {
      {"usual", packet(0x5D, Concat({Bytes{0x81, 3}, U32(0)})), 200 - 12 - 6 - 9},
      {"WORD object number", packet(0x6D, Concat({Bytes{0x81}, U16(3), U32(0)})), 200 - 12 - 7 - 9},
      {"WORD offset", packet(0x59, Concat({Bytes{0x81, 3}, U16(0)})), 200 - 12 - 4 - 9},
  };
  for (const Case& k : cases) {
    Collect c;
    ASSERT_EQ(asf::ParsePacket(k.packet, c), S_OK) << k.what;
    ASSERT_EQ(c.payloads.size(), 1u) << k.what;
    const asf::Payload& p = c.payloads[0];
    EXPECT_EQ(p.stream, 1) << k.what;
    EXPECT_TRUE(p.keyFrame) << k.what;
    EXPECT_EQ(p.mediaObject, 3u) << k.what;
    EXPECT_EQ(p.offsetInObject, 0u) << k.what;
    EXPECT_EQ(p.objectSize, 20u) << k.what;
    EXPECT_EQ(p.presentationTime, 5000u) << k.what;
    EXPECT_EQ(p.length, k.length) << k.what;
  }
  // The usual layout with its packet ending three bytes into a payload's fields.
  Bytes cut = Concat({Bytes{0x50, 0x5D}, U16(17), U16(0), U32(0), U16(0), Bytes{0x81, 3, 0, 0, 0}});
  Collect none;
  EXPECT_EQ(asf::ParsePacket(cut, none), WM_E_INVALID_DATA);
  EXPECT_TRUE(none.payloads.empty());
}

TEST(ParserPacket, CompressedPayloadsAreOneMediaObjectEach) {
  // Single compressed payload: stream 2, object 10, presentation time 4000 in
  // the offset field, replicated length 1, time delta 20, sub-payloads 3, 1, 2.
  const Bytes payload = Concat({Bytes{0x02, 10}, U32(4000), Bytes{1, 20}, Bytes{3, 'a', 'b', 'c', 1, 'd', 2, 'e', 'f'}});
  const size_t used = 12 + payload.size();
  Collect single;
  ASSERT_EQ(asf::ParsePacket(SinglePayloadPacket(used, static_cast<uint16_t>(used), 0, payload), single), S_OK);
  ASSERT_EQ(single.payloads.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(single.payloads[i].stream, 2);
    EXPECT_EQ(single.payloads[i].mediaObject, 10 + i);
    EXPECT_EQ(single.payloads[i].offsetInObject, 0u);
    EXPECT_EQ(single.payloads[i].presentationTime, 4000 + 20 * i);
  }
  EXPECT_EQ(single.payloads[0].objectSize, 3u);
  EXPECT_EQ(single.payloads[1].objectSize, 1u);

  // The same inside a multiple-payload packet, followed by an ordinary payload.
  const Bytes compressed = Concat({Bytes{0x82, 10}, U32(4000), Bytes{1, 20}, U16(4), Bytes{1, 'a', 1, 'b'}});
  const Bytes plain = Concat({Bytes{0x01, 4}, U32(0), Bytes{8}, U32(5), U32(4100), U16(5), Bytes(5, 'x')});
  Bytes packet = Concat({Bytes{0x82, 0, 0, 0x11, 0x5D}, U16(0), U32(0), U16(0), Bytes{0x80 | 2}, compressed, plain});
  Collect multiple;
  ASSERT_EQ(asf::ParsePacket(packet, multiple), S_OK);
  ASSERT_EQ(multiple.payloads.size(), 3u);
  EXPECT_TRUE(multiple.payloads[1].keyFrame);
  EXPECT_EQ(multiple.payloads[1].presentationTime, 4020u);
  EXPECT_EQ(multiple.payloads[2].stream, 1);
  EXPECT_EQ(multiple.payloads[2].presentationTime, 4100u);
}

TEST(ParserPacket, MalformedPacketsReportNothing) {
  const Bytes good = MultiplePayloadPacket(200, {{1, true, 1, 0, 10, 0, 10}, {1, true, 2, 0, 10, 0, 10}});
  auto changed = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  // Offsets in our layout: 0 error correction flags, 3 length types, 4 property
  // flags, 5 padding, 13 payload flags, 14 first payload.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"error correction length type set", changed(0, {0xE2})},
      {"padding beyond the packet", changed(5, {0xFF, 0x00})},
      {"stream number of no defined width", changed(4, {0x1D})},
      {"payload lengths of no width", changed(13, {0x02})},
      {"more payloads than there are", changed(13, {0x80 | 40})},
      {"replicated data of 5 bytes", changed(20, {5})},
      {"payload length beyond the packet", changed(29, {0xFF, 0x0F})},
      {"cut after the header", Bytes(good.begin(), good.begin() + 14)},
  };
  for (const Case& k : cases) {
    Collect c;
    EXPECT_EQ(asf::ParsePacket(k.bytes, c), WM_E_INVALID_DATA) << k.what;
    EXPECT_TRUE(c.payloads.empty()) << k.what;
  }
}

}  // namespace
