// Our ASF muxer read back byte by byte: packets of one size carrying whole
// media objects, a header whose counts and sizes are exact, and times that
// do not wrap on long saves.
#include "runtime/asf/asf_guids.h"
#include "runtime/asf/asf_layout.h"
#include "runtime/asf/asf_parser.h"
#include "runtime/asf/header_writer.h"
#include "runtime/asf/packet_writer.h"
#include "interop_util.h"
#include "runtime/writer/asf_muxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }
bool IsGuid(const uint8_t* p, const GUID& g) {
  return U32(p) == g.Data1 && U16(p + 4) == g.Data2 && U16(p + 6) == g.Data3 && std::memcmp(p + 8, g.Data4, 8) == 0;
}

struct Payload {
  int stream;
  bool key;
  int objectNumber;
  uint32_t offset, objectSize, presentationMs;
  std::vector<uint8_t> data;
};

struct Packet {
  uint32_t sendMs;
  std::vector<Payload> payloads;
};

// Reads packets laid out as our muxer writes them (the layout constants are
// the muxer's; the reading is this test's own).
std::vector<Packet> ReadPackets(const std::vector<uint8_t>& bytes, uint32_t packetSize) {
  std::vector<Packet> packets;
  for (size_t at = 0; at + packetSize <= bytes.size(); at += packetSize) {
    const uint8_t* p = bytes.data() + at;
    EXPECT_EQ(p[0], 0x82);
    EXPECT_EQ(p[3], 0x11);
    EXPECT_EQ(p[4], 0x5D);
    const uint16_t padding = U16(p + 5);
    Packet packet;
    packet.sendMs = U32(p + 7);
    const int count = p[13] & 0x3F;
    EXPECT_EQ(p[13] & 0xC0, 0x80);
    size_t pos = 14;
    for (int i = 0; i < count; ++i) {
      Payload payload;
      payload.stream = p[pos] & 0x7F;
      payload.key = (p[pos] & 0x80) != 0;
      payload.objectNumber = p[pos + 1];
      payload.offset = U32(p + pos + 2);
      EXPECT_EQ(p[pos + 6], 8);
      payload.objectSize = U32(p + pos + 7);
      payload.presentationMs = U32(p + pos + 11);
      const uint16_t length = U16(p + pos + 15);
      pos += 17;
      payload.data.assign(p + pos, p + pos + length);
      pos += length;
      packet.payloads.push_back(std::move(payload));
    }
    EXPECT_EQ(pos + padding, packetSize) << "packet " << packets.size();
    packets.push_back(std::move(packet));
  }
  EXPECT_EQ(bytes.size() % packetSize, 0u);
  return packets;
}

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(Muxer, PacketsHaveOneSizeAndCarryEveryObjectWhole) {
  struct Object {
    uint8_t stream;
    size_t size;
    bool key;
    uint32_t ms;
  };
  // Empty, small, larger than a packet, many small ones in a row (more than
  // a packet's 63 payloads), from two streams.
  std::vector<Object> objects = {{1, 0, true, 0}, {2, 10, true, 0}, {2, 3000, false, 33}, {1, 10000, true, 40}};
  for (int i = 0; i < 100; ++i) objects.push_back({1, 1, true, static_cast<uint32_t>(50 + i)});
  objects.push_back({2, 20000, true, 200});

  constexpr uint32_t kPacketSize = 1000;
  asf::PacketWriter writer(kPacketSize);
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> sent;
  uint8_t numbers[3] = {};
  for (size_t i = 0; i < objects.size(); ++i) {
    sent.push_back(Bytes(objects[i].size, static_cast<uint8_t>(i)));
    asf::MediaObject o;
    o.streamNumber = objects[i].stream;
    o.objectNumber = numbers[objects[i].stream]++;
    o.keyFrame = objects[i].key;
    o.sendMs = objects[i].ms;
    o.presentationMs = objects[i].ms + 3000;
    o.data = sent.back();
    writer.Add(o, out);
  }
  writer.Flush(out);
  EXPECT_EQ(writer.PacketCount(), out.size() / kPacketSize);

  std::vector<Packet> packets = ReadPackets(out, kPacketSize);
  // Reassemble by stream and object number, in order of arrival.
  std::vector<std::vector<uint8_t>> received;
  std::vector<const Payload*> firsts;
  uint32_t lastSend = 0;
  for (const Packet& packet : packets) {
    EXPECT_GE(packet.sendMs, lastSend);
    lastSend = packet.sendMs;
    EXPECT_LE(packet.payloads.size(), 63u);
    for (const Payload& p : packet.payloads) {
      if (p.offset == 0) {
        received.emplace_back();
        firsts.push_back(&p);
      }
      ASSERT_FALSE(received.empty());
      EXPECT_EQ(p.offset, received.back().size()) << "fragments arrive in order";
      received.back().insert(received.back().end(), p.data.begin(), p.data.end());
    }
  }
  ASSERT_EQ(received.size(), objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(received[i], sent[i]) << "object " << i;
    EXPECT_EQ(firsts[i]->stream, objects[i].stream);
    EXPECT_EQ(firsts[i]->key, objects[i].key);
    EXPECT_EQ(firsts[i]->objectSize, objects[i].size);
    EXPECT_EQ(firsts[i]->presentationMs, objects[i].ms + 3000);
  }
}

// The children of the Header Object as (GUID matches, offset, size).
struct Child {
  size_t offset;
  uint64_t size;
};
std::vector<Child> HeaderChildren(const std::vector<uint8_t>& h, size_t start, size_t end) {
  std::vector<Child> children;
  for (size_t at = start; at + 24 <= end;) {
    const uint64_t size = U64(h.data() + at + 16);
    if (size < 24 || at + size > end) {
      ADD_FAILURE() << "object at " << at << " overruns its parent";
      break;
    }
    children.push_back({at, size});
    at += size;
  }
  return children;
}

asf::HeaderObjects SampleHeader() {
  asf::HeaderObjects h;
  h.file.minPacketSize = h.file.maxPacketSize = 3200;
  h.file.prerollMs = 3000;
  WAVEFORMATEX wave{};
  wave.wFormatTag = 0x0161;
  wave.nChannels = 2;
  const uint8_t extra[10] = {};
  h.streams.push_back({asf::kAudioMedia, 1, 0, asf::AudioTypeData(wave, extra)});
  BITMAPINFOHEADER bih{};
  bih.biWidth = 320;
  bih.biHeight = 240;
  const uint8_t vextra[4] = {1, 2, 3, 4};
  h.streams.push_back({asf::kVideoMedia, 2, 0, asf::VideoTypeData(bih, vextra)});
  for (uint16_t n : {1, 2}) {
    asf::ExtendedStreamProperties e;
    e.streamNumber = n;
    e.avgTimePerFrame = n == 2 ? 333333 : 464399;
    h.extendedStreams.push_back(e);
  }
  h.languages = {u"en-us"};
  h.codecs.push_back({asf::kCodecTypeAudio, u"A", u"d", {0x61, 0x01}});
  h.bitrates = {{1, 128000}, {2, 500000}};
  h.content.title = u"T";
  h.content.author = u"";
  h.content.copyright = u"C";
  h.content.description = u"D";
  h.content.rating = u"R";
  h.extendedContent.push_back({u"AspectRatioX", asf::ContentValueType::kDword, {4, 0, 0, 0}});
  h.streamMetadata.push_back({u"S", asf::ContentValueType::kWord, {1, 0}, 2});
  h.indexParameters = asf::IndexParameters{1000, {{1, 1}, {3, 3}}};
  return h;
}

TEST(Muxer, HeaderCountsAndSizesAreExact) {
  asf::ByteWriter out;
  ASSERT_EQ(asf::WriteHeader(out, SampleHeader()), S_OK);
  const std::vector<uint8_t>& h = out.Data();
  ASSERT_TRUE(IsGuid(h.data(), asf::kHeaderObject));
  EXPECT_EQ(U64(h.data() + 16), h.size());
  EXPECT_EQ(h[28], 1);
  EXPECT_EQ(h[29], 2);
  auto children = HeaderChildren(h, 30, h.size());
  EXPECT_EQ(U32(h.data() + 24), children.size()) << "the object count readers trust";
  // File Properties, Header Extension (a stream's aspect ratio known before
  // its Stream Properties are read), two Stream Properties, Codec List,
  // Stream Bitrate Properties, Content Description, Extended Content Description.
  ASSERT_EQ(children.size(), 8u);
  const GUID* order[] = {&asf::kFilePropertiesObject, &asf::kHeaderExtensionObject, &asf::kStreamPropertiesObject,
                         &asf::kStreamPropertiesObject, &asf::kCodecListObject, &asf::kStreamBitratePropertiesObject,
                         &asf::kContentDescriptionObject, &asf::kExtendedContentDescriptionObject};
  for (size_t i = 0; i < children.size(); ++i) EXPECT_TRUE(IsGuid(h.data() + children[i].offset, *order[i])) << i;

  // The Header Extension's data size and its children: Language List, one
  // Extended Stream Properties per stream with its frame time, Metadata,
  // Index Parameters.
  const Child& ext = children[1];
  const uint8_t* e = h.data() + ext.offset;
  EXPECT_EQ(U32(e + 42), ext.size - 46);
  auto inner = HeaderChildren(h, ext.offset + 46, ext.offset + ext.size);
  ASSERT_EQ(inner.size(), 5u);
  EXPECT_TRUE(IsGuid(h.data() + inner[0].offset, asf::kLanguageListObject));
  for (int i : {1, 2}) {
    const uint8_t* esp = h.data() + inner[i].offset;
    EXPECT_TRUE(IsGuid(esp, asf::kExtendedStreamPropertiesObject));
    EXPECT_EQ(U16(esp + 24 + 48), i);                            // stream number
    EXPECT_EQ(U64(esp + 24 + 52), i == 2 ? 333333u : 464399u);  // average time per frame
  }
  EXPECT_TRUE(IsGuid(h.data() + inner[3].offset, asf::kMetadataObject));
  // Index Parameters: interval (ms), specifier count, then stream number and
  // index type of each.
  const uint8_t* ipo = h.data() + inner[4].offset;
  EXPECT_TRUE(IsGuid(ipo, asf::kIndexParametersObject));
  ASSERT_EQ(inner[4].size, 24u + 4 + 2 + 2 * 4);
  EXPECT_EQ(U32(ipo + 24), 1000u);
  EXPECT_EQ(U16(ipo + 28), 2);
  EXPECT_EQ(U16(ipo + 30), 1);
  EXPECT_EQ(U16(ipo + 32), 1);
  EXPECT_EQ(U16(ipo + 34), 3);
  EXPECT_EQ(U16(ipo + 36), 3);
  std::vector<uint8_t> alone;
  ASSERT_TRUE(asf::RenderObject(*SampleHeader().indexParameters, alone));
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), ipo)) << "the object the indexer writes is the header's";

  // Content Description: all five lengths, an empty Author with its terminator.
  const uint8_t* cd = h.data() + children[6].offset + 24;
  EXPECT_EQ(U16(cd), 4);
  EXPECT_EQ(U16(cd + 2), 2);
  EXPECT_EQ(U16(cd + 4), 4);
  EXPECT_EQ(U16(cd + 6), 4);
  EXPECT_EQ(U16(cd + 8), 4);
  // Video Stream Properties: encoded size, then BITMAPINFOHEADER with biSize
  // covering the 4 extra bytes.
  const uint8_t* vs = h.data() + children[3].offset + 78;
  EXPECT_EQ(U32(vs), 320u);
  EXPECT_EQ(U32(vs + 4), 240u);
  EXPECT_EQ(U16(vs + 9), 44);
  EXPECT_EQ(U32(vs + 11), 44u);
  EXPECT_EQ(U32(vs + 51), 0x04030201u);
}

TEST(Muxer, ValuesThatDoNotFitTheirFieldsFailTheHeader) {
  asf::HeaderObjects h = SampleHeader();
  h.extendedContent.push_back({std::u16string(40000, u'x'), asf::ContentValueType::kDword, {0, 0, 0, 0}});
  asf::ByteWriter out;
  EXPECT_EQ(asf::WriteHeader(out, h), ASF_E_INVALIDHEADER);
  h = SampleHeader();
  h.languages = {std::u16string(200, u'x')};
  asf::ByteWriter out2;
  EXPECT_EQ(asf::WriteHeader(out2, h), ASF_E_INVALIDHEADER);
  // An Index Object indexes at least one stream.
  h = SampleHeader();
  h.indexParameters->specifiers.clear();
  asf::ByteWriter out3;
  EXPECT_EQ(asf::WriteHeader(out3, h), ASF_E_INVALIDHEADER);
  std::vector<uint8_t> alone;
  EXPECT_FALSE(asf::RenderObject(*h.indexParameters, alone));
}

rt::MuxStream SoundStream(WORD number) {
  rt::MuxStream s;
  s.plan.streamNumber = number;
  s.plan.bitrate = 64000;
  s.plan.bufferWindowMs = 3000;
  s.plan.audio = {0x0161, 44100, 2, 64000, 2973};
  s.blockAlign = 2973;
  s.frameTime = 464399;
  return s;
}

rt::MuxStream PictureStream(WORD number) {
  rt::MuxStream s;
  s.plan.isVideo = true;
  s.plan.streamNumber = number;
  s.plan.bitrate = 300000;
  s.plan.bufferWindowMs = 3000;
  s.plan.video.fourcc = 0x32564D57;
  s.plan.video.width = 64;
  s.plan.video.height = 48;
  s.frameTime = 333333;
  return s;
}

// The header's model from the streams alone: pictures before sound, each
// language once with an empty one for the streams that name none, and the
// index parameters of a file without pictures. Written and read back through
// the reader's one reading, it is the same model.
TEST(Muxer, HeaderModelFollowsTheStreams) {
  auto named = [](rt::MuxStream s, const char16_t* language) {
    s.plan.language = language;
    return s;
  };
  struct Case {
    const char* what;
    std::vector<rt::MuxStream> streams;
    std::vector<uint16_t> order;                 // Stream Properties, in the file
    std::vector<std::u16string> languages;
    std::vector<uint16_t> languageIndexes;       // of each stream, in the file's order
    std::vector<uint16_t> indexed;               // the index parameters' streams; none: no parameters
  };
  const Case cases[] = {
      {"sound named, pictures not", {named(SoundStream(1), u"en-us"), PictureStream(2)}, {2, 1}, {u"en-us", u""}, {1, 0}, {}},
      {"no languages", {SoundStream(1), SoundStream(3)}, {1, 3}, {}, {0, 0}, {1, 3}},
      {"a language twice", {named(SoundStream(1), u"de"), named(SoundStream(2), u"de"), named(PictureStream(3), u"fr")},
       {3, 1, 2}, {u"de", u"fr"}, {1, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asf::HeaderObjects h;
    ASSERT_EQ(rt::BuildHeaderModel(c.streams, rt::HeaderAttributes{}, h), S_OK);
    std::vector<uint16_t> order, languageIndexes, indexed;
    for (const asf::StreamProperties& p : h.streams) order.push_back(p.streamNumber);
    for (const asf::ExtendedStreamProperties& e : h.extendedStreams) languageIndexes.push_back(e.languageIndex);
    if (h.indexParameters)
      for (const asf::IndexSpecifier& i : h.indexParameters->specifiers) indexed.push_back(i.stream);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(h.languages, c.languages);
    EXPECT_EQ(languageIndexes, c.languageIndexes);
    EXPECT_EQ(indexed, c.indexed);
    EXPECT_EQ(h.indexParameters.has_value(), !c.indexed.empty());
    EXPECT_EQ(h.codecs.size(), c.streams.size());
    EXPECT_EQ(h.bitrates.size(), c.streams.size());

    asf::ByteWriter out;
    ASSERT_EQ(asf::WriteHeader(out, h), S_OK);
    asf::HeaderObjects back;
    uint64_t size = 0;
    ASSERT_EQ(asf::ParseHeader(out.Data(), back, size), S_OK);
    EXPECT_EQ(size, out.Data().size());
    EXPECT_TRUE(back.Validate());
    EXPECT_TRUE(back == h);
  }
  rt::MuxStream shapeless = PictureStream(1);
  shapeless.extraData.assign(70000, 0);  // more than the format's WORD size holds
  asf::HeaderObjects h;
  EXPECT_EQ(rt::BuildHeaderModel({shapeless}, rt::HeaderAttributes{}, h), E_INVALIDARG);
  EXPECT_EQ(rt::BuildHeaderModel({}, rt::HeaderAttributes{}, h), E_INVALIDARG);
}

// The per-stream lists of a header as the file has them, each in its order.
struct StreamLists {
  std::vector<std::pair<uint16_t, bool>> streams;      // Stream Properties: number, video
  std::vector<std::pair<uint16_t, uint32_t>> extended;  // Extended Stream Properties: number, max object size
  std::vector<uint16_t> codecTypes;                     // Codec List
  std::vector<uint16_t> bitrates;                       // Stream Bitrate Properties: numbers
};
StreamLists ReadStreamLists(const std::vector<uint8_t>& file) {
  StreamLists lists;
  const size_t headerSize = static_cast<size_t>(U64(file.data() + 16));
  for (const Child& c : HeaderChildren(file, 30, headerSize)) {
    const uint8_t* o = file.data() + c.offset;
    if (IsGuid(o, asf::kStreamPropertiesObject)) {
      lists.streams.push_back({U16(o + 24 + 48) & 0x7F, IsGuid(o + 24, asf::kVideoMedia)});
    } else if (IsGuid(o, asf::kHeaderExtensionObject)) {
      for (const Child& e : HeaderChildren(file, c.offset + 46, c.offset + c.size))
        if (IsGuid(file.data() + e.offset, asf::kExtendedStreamPropertiesObject))
          lists.extended.push_back({U16(file.data() + e.offset + 24 + 48), U32(file.data() + e.offset + 24 + 40)});
    } else if (IsGuid(o, asf::kCodecListObject)) {
      const uint8_t* p = o + 24 + 16 + 4;
      for (uint32_t i = 0; i < U32(o + 24 + 16); ++i) {
        lists.codecTypes.push_back(U16(p));
        p += 2;
        p += 2 + 2 * U16(p);  // name, in characters
        p += 2 + 2 * U16(p);  // description
        p += 2 + U16(p);      // information, in bytes
      }
    } else if (IsGuid(o, asf::kStreamBitratePropertiesObject)) {
      for (uint16_t i = 0; i < U16(o + 24); ++i) lists.bitrates.push_back(U16(o + 24 + 2 + 6 * i) & 0x7F);
    }
  }
  return lists;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Readers that keep one set of sound properties take the last Stream
// Properties Object's: pictures come first and sound last, the profile's
// stream numbers kept, and every per-stream list in the same order, each
// stream with its own largest object.
TEST(Muxer, HeaderListsPicturesFirstAndSoundLastWithTheirOwnNumbers) {
  const std::string dir = interop::TempDir("muxer-order");
  struct Case {
    const char* what;
    std::vector<rt::MuxStream> streams;  // the profile's order
    std::vector<std::pair<uint16_t, bool>> header;
    std::optional<asf::IndexParameters> indexParameters;
  };
  const Case cases[] = {
      {"sound, pictures, sound", {SoundStream(1), PictureStream(3), SoundStream(2)}, {{3, true}, {1, false}, {2, false}},
       std::nullopt},
      {"sound only", {SoundStream(2), SoundStream(1)}, {{2, false}, {1, false}}, asf::IndexParameters{1000, {{2, 1}, {1, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir + "/order.asf";
    auto out = std::make_unique<rt::OutputFile>();
    const std::u16string name(file.begin(), file.end());
    ASSERT_EQ(out->Open(reinterpret_cast<const WCHAR*>(name.c_str())), S_OK);
    rt::SaveStatus status;
    rt::AsfMuxer muxer(status);
    std::vector<rt::MuxStream> streams = c.streams;
    ASSERT_EQ(muxer.Begin(std::move(out), std::move(streams), rt::HeaderAttributes{}), S_OK);
    // The header on the disk while writing already holds what the index
    // will need, at its final size.
    asf::Header provisional;
    ASSERT_EQ(asf::ParseHeader(ReadFile(file), provisional), S_OK);
    EXPECT_EQ(provisional.indexParameters.has_value(), c.indexParameters.has_value());
    if (c.indexParameters && provisional.indexParameters) {
      EXPECT_TRUE(provisional.indexParameters->whole);
      EXPECT_EQ(provisional.indexParameters->value, *c.indexParameters);
    }
    // Objects of a size of their own in each stream (index in the profile's order).
    std::map<uint16_t, uint32_t> largest;
    for (size_t i = 0; i < c.streams.size(); ++i) {
      std::vector<rt::EncodedFrame> frames(3);
      for (int f = 0; f < 3; ++f) {
        frames[f].data = Bytes(100 * (i + 1) + 10 * f, static_cast<uint8_t>(f));
        frames[f].presentationTime = f * 1000000LL;
        frames[f].duration = 1000000;
        frames[f].keyFrame = true;
      }
      largest[c.streams[i].plan.streamNumber] = static_cast<uint32_t>(frames[2].data.size());
      muxer.Submit(i, frames);
      muxer.EndStream(i, 3000000);
    }
    ASSERT_EQ(muxer.Finish(), S_OK);

    const std::vector<uint8_t> bytes = ReadFile(file);
    const StreamLists lists = ReadStreamLists(bytes);
    EXPECT_EQ(lists.streams, c.header);
    ASSERT_EQ(lists.extended.size(), c.header.size());
    ASSERT_EQ(lists.codecTypes.size(), c.header.size());
    ASSERT_EQ(lists.bitrates.size(), c.header.size());
    for (size_t i = 0; i < c.header.size(); ++i) {
      EXPECT_EQ(lists.extended[i].first, c.header[i].first) << i;
      EXPECT_EQ(lists.extended[i].second, largest[c.header[i].first]) << i;
      EXPECT_EQ(lists.codecTypes[i], c.header[i].second ? asf::kCodecTypeVideo : asf::kCodecTypeAudio) << i;
      EXPECT_EQ(lists.bitrates[i], c.header[i].first) << i;
    }
    asf::Header final;
    ASSERT_EQ(asf::ParseHeader(bytes, final), S_OK);
    EXPECT_EQ(final.size, provisional.size);
    EXPECT_EQ(final.indexParameters.has_value(), c.indexParameters.has_value());
    if (c.indexParameters && final.indexParameters) {
      EXPECT_EQ(final.indexParameters->value, *c.indexParameters);
      EXPECT_EQ(final.indexParameters->objectOffset, provisional.indexParameters->objectOffset);
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// The whole file's aspect ratio is recorded for each video stream too, where
// players look for it, reduced (one of them reads 16 bits of it).
TEST(HeaderAttributes, AspectRatioOfTheFileGoesToEachVideoStream) {
  auto dword = [](uint32_t v) { return std::vector<BYTE>{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; };
  struct Set {
    WORD stream;
    const char16_t* name;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
  };
  struct Record {
    std::u16string name;
    uint16_t stream;
    std::vector<uint8_t> value;
    bool operator==(const Record&) const = default;
  };
  struct Case {
    const char* what;
    std::vector<Set> set;
    std::vector<Record> metadata;
  };
  const Case cases[] = {
      {"16:9 on 320x240", {{0, u"AspectRatioX", WMT_TYPE_DWORD, dword(3840)}, {0, u"AspectRatioY", WMT_TYPE_DWORD, dword(2880)}},
       {{u"AspectRatioX", 3, dword(4)}, {u"AspectRatioY", 3, dword(3)}, {u"AspectRatioX", 4, dword(4)}, {u"AspectRatioY", 4, dword(3)}}},
      {"coprime values stay", {{0, u"AspectRatioX", WMT_TYPE_DWORD, dword(70001)}, {0, u"AspectRatioY", WMT_TYPE_DWORD, dword(70000)}},
       {{u"AspectRatioX", 3, dword(70001)}, {u"AspectRatioY", 3, dword(70000)}, {u"AspectRatioX", 4, dword(70001)}, {u"AspectRatioY", 4, dword(70000)}}},
      {"a stream's own values stay",
       {{0, u"AspectRatioX", WMT_TYPE_DWORD, dword(4)}, {0, u"AspectRatioY", WMT_TYPE_DWORD, dword(3)}, {3, u"AspectRatioY", WMT_TYPE_DWORD, dword(1)}},
       {{u"AspectRatioY", 3, dword(1)}, {u"AspectRatioX", 4, dword(4)}, {u"AspectRatioY", 4, dword(3)}}},
      {"zero is no ratio", {{0, u"AspectRatioX", WMT_TYPE_DWORD, dword(0)}, {0, u"AspectRatioY", WMT_TYPE_DWORD, dword(0)}}, {}},
      {"one of the two", {{0, u"AspectRatioX", WMT_TYPE_DWORD, dword(4)}}, {}},
      {"not numbers", {{0, u"AspectRatioX", WMT_TYPE_STRING, {'4', 0, 0, 0}}, {0, u"AspectRatioY", WMT_TYPE_DWORD, dword(3)}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::HeaderAttributes attributes;
    for (const Set& s : c.set)
      ASSERT_EQ(attributes.Set(s.stream, reinterpret_cast<const WCHAR*>(s.name), s.type, s.value.data(),
                               static_cast<WORD>(s.value.size())),
                S_OK);
    asf::HeaderObjects h;
    h.streams = {{asf::kVideoMedia, 3, 0, {1}}, {asf::kAudioMedia, 1, 0, {1}}, {asf::kVideoMedia, 4, 0, {1}}};
    attributes.ToHeader(h, {});
    std::vector<Record> metadata;
    for (const asf::ContentDescriptor& d : h.streamMetadata) {
      EXPECT_EQ(d.type, asf::ContentValueType::kDword);
      metadata.push_back({d.name, d.streamNumber, d.value});
    }
    EXPECT_EQ(metadata, c.metadata);
    // The whole file keeps what the host set.
    size_t fileWide = 0;
    for (const Set& s : c.set) fileWide += s.stream == 0;
    EXPECT_EQ(h.extendedContent.size(), fileWide);
  }
}

// The whole file's ratio describes the host's pictures; a stream coded at
// another size gets the ratio that keeps their display shape (display ratio
// = x * input width : y * input height), and one coded at the host's size
// gets the whole file's ratio, reduced, as before.
TEST(HeaderAttributes, StreamRatioKeepsTheDisplayShapeOfTheHostsPictures) {
  auto dword = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  struct Case {
    const char* what;
    uint32_t x, y;                  // the whole file's attributes
    rt::StreamPictureSizes sizes;   // of stream 3
    uint32_t shownX, shownY;        // stream 3's ratio
  };
  const Case cases[] = {
      {"16:9 of 1280x720 coded at 320x240", 11520, 11520, {3, 1280, 720, 320, 240}, 4, 3},
      {"4:3 of 720x480 coded at 320x240", 1920, 2160, {3, 720, 480, 320, 240}, 1, 1},
      {"square pixels of 640x480 coded at 720x480", 1, 1, {3, 640, 480, 720, 480}, 8, 9},
      {"16:9 of 640x480 coded at its size", 7680, 5760, {3, 640, 480, 640, 480}, 4, 3},
      {"coprime values at the same size stay", 70001, 70000, {3, 352, 240, 352, 240}, 70001, 70000},
      {"input size not known", 3840, 2880, {3, 0, 0, 320, 240}, 4, 3},
      {"sizes of another stream", 11520, 11520, {5, 1280, 720, 320, 240}, 1, 1},
      // 4294967291 * 4 : 4294967279 * 3 does not fit the attribute: the
      // nearest ratio that does.
      {"too large for a DWORD", 4294967291u, 4294967279u, {3, 1280, 720, 320, 240}, 4294967291u, 3221225460u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::HeaderAttributes attributes;
    const std::vector<uint8_t> x = dword(c.x), y = dword(c.y);
    ASSERT_EQ(attributes.Set(0, reinterpret_cast<const WCHAR*>(u"AspectRatioX"), WMT_TYPE_DWORD, x.data(), 4), S_OK);
    ASSERT_EQ(attributes.Set(0, reinterpret_cast<const WCHAR*>(u"AspectRatioY"), WMT_TYPE_DWORD, y.data(), 4), S_OK);
    asf::HeaderObjects h;
    h.streams = {{asf::kVideoMedia, 3, 0, {1}}, {asf::kVideoMedia, 4, 0, {1}}};
    // Stream 4 is coded at its host's size.
    attributes.ToHeader(h, {c.sizes, {4, 320, 240, 320, 240}});
    ASSERT_EQ(h.streamMetadata.size(), 4u);
    EXPECT_EQ(h.streamMetadata[0].value, dword(c.shownX));
    EXPECT_EQ(h.streamMetadata[1].value, dword(c.shownY));
    const uint32_t common = std::gcd(c.x, c.y);
    EXPECT_EQ(h.streamMetadata[2].value, dword(c.x / common));
    EXPECT_EQ(h.streamMetadata[3].value, dword(c.y / common));
    // The whole file keeps what the host set.
    ASSERT_EQ(h.extendedContent.size(), 2u);
    EXPECT_EQ(h.extendedContent[0].value, x);
    EXPECT_EQ(h.extendedContent[1].value, y);
  }
}

// Frames far past 2^32 units of 100 ns (429.5 s), where a 32-bit time wraps.
TEST(Muxer, TimesOfLongSavesDoNotWrap) {
  const std::string dir = interop::TempDir("muxer-long");
  const std::string file = dir + "/long.wmv";
  rt::MuxStream stream;
  stream.plan.isVideo = true;
  stream.plan.streamNumber = 1;
  stream.plan.bitrate = 100000;
  stream.plan.bufferWindowMs = 1000;
  stream.plan.video.fourcc = 0x32564D57;
  stream.plan.video.width = 64;
  stream.plan.video.height = 48;
  stream.frameTime = 333333;
  auto out = std::make_unique<rt::OutputFile>();
  const std::u16string name(file.begin(), file.end());
  ASSERT_EQ(out->Open(reinterpret_cast<const WCHAR*>(name.c_str())), S_OK);
  rt::SaveStatus status;
  rt::AsfMuxer muxer(status);
  std::vector<rt::MuxStream> streams = {stream};
  ASSERT_EQ(muxer.Begin(std::move(out), std::move(streams), rt::HeaderAttributes{}), S_OK);
  const int64_t seconds[] = {0, 300, 500, 1000, 5000, 86400};
  for (int64_t s : seconds) {
    std::vector<rt::EncodedFrame> frames(1);
    frames[0].data = Bytes(500, 1);
    frames[0].presentationTime = s * 10000000;
    frames[0].duration = 333333;
    frames[0].keyFrame = true;
    muxer.Submit(0, frames);
  }
  muxer.EndStream(0, 86400 * 10000000LL + 333333);
  ASSERT_EQ(muxer.Finish(), S_OK);

  std::string text;
  interop::RunCommand("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + interop::Quote(file), &text);
  std::istringstream lines(text);
  for (int64_t s : seconds) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NEAR(std::atof(line.c_str()), static_cast<double>(s), 0.001);
  }
  EXPECT_NEAR(std::atof(interop::ProbeFormat(file)["duration"].c_str()), 86400.033, 0.01);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
