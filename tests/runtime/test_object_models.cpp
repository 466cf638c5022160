// Every modelled ASF object rendered and parsed back: the bytes are exactly
// Size() long, the object's size field says so, the fields come back as they
// went in (edge values included), and a body cut short does not parse.
#include "runtime/asf/asf_guids.h"
#include "runtime/asf/asf_layout.h"
#include "runtime/asf/byte_reader.h"
#include "runtime/asf/header_writer.h"
#include "runtime/asf/objects/attribute_objects.h"
#include "runtime/asf/objects/codec_list.h"
#include "runtime/asf/objects/data_object.h"
#include "runtime/asf/objects/file_properties.h"
#include "runtime/asf/objects/header_extension.h"
#include "runtime/asf/objects/index_objects.h"
#include "runtime/asf/objects/stream_objects.h"
#include "runtime/asf/objects/stream_properties.h"
#include "platform/wm_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kMax16 = std::numeric_limits<uint16_t>::max();
constexpr GUID kAllOnes = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr GUID kSomeId = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// A model's body read back. The header is read as any producer's (its count
// of objects not trusted), so a header cut between two objects reads: as one
// we wrote, it must also validate.
template <class Model>
bool ReadBack(Model& model, asf::ByteReader& body) {
  return model.Parse(body);
}
bool ReadBack(asf::HeaderObjects& header, asf::ByteReader& body) { return header.Parse(body) && header.Validate(); }

// Renders `model` alone, checks its size and GUID, parses its body back and
// compares; then parses the body cut to shorter lengths, which must fail.
template <class Model>
void ExpectRoundTrip(const Model& model, const std::string& label) {
  SCOPED_TRACE(label);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(asf::RenderObject(model, bytes));
  ASSERT_EQ(bytes.size(), model.Size());
  EXPECT_TRUE(IsEqualGuid(asf::LoadGuid(bytes.data()), Model::Id()));
  EXPECT_EQ(asf::LoadU64(bytes.data() + 16), bytes.size());

  const std::span<const uint8_t> body = std::span(bytes).subspan(asf::kObjectHeaderSize);
  asf::ByteReader reader(body);
  Model back;
  ASSERT_TRUE(ReadBack(back, reader));
  EXPECT_EQ(reader.Remaining(), 0u) << "the fields fill the object";
  EXPECT_TRUE(back == model);

  // Every cut of a small body; of a large one (the longest texts) the first
  // and last kEdge lengths and a few hundred between, so the sweep stays
  // quick in the sanitizer builds too.
  constexpr size_t kEdge = 512;
  const size_t step = body.size() <= 4 * kEdge ? 1 : body.size() / kEdge;
  for (size_t cut = 0; cut < body.size(); cut += (cut < kEdge || cut + kEdge >= body.size()) ? 1 : step) {
    asf::ByteReader shortReader(body.first(cut));
    Model partial;
    EXPECT_FALSE(ReadBack(partial, shortReader)) << "body cut to " << cut << " bytes";
  }
}

TEST(ObjectModels, FilePropertiesRoundTrip) {
  asf::FileProperties empty;
  asf::FileProperties full;
  full.fileId = kAllOnes;
  full.fileSize = kMax64;
  full.creationDate = kMax64 - 1;
  full.dataPacketsCount = kMax64;
  full.playDuration = kMax64;
  full.sendDuration = 1;
  full.prerollMs = kMax64;
  full.flags = asf::kFileFlagBroadcast | asf::kFileFlagSeekable;
  full.minPacketSize = 1;  // minimum and maximum apart: not ours, but read as stored
  full.maxPacketSize = kMax32;
  full.maxBitrate = kMax32;
  asf::FileProperties ours;
  ours.fileId = kSomeId;
  ours.fileSize = 123456789;
  ours.dataPacketsCount = 42;
  ours.prerollMs = 3000;
  ours.flags = asf::kFileFlagSeekable;
  ours.minPacketSize = ours.maxPacketSize = asf::kDefaultPacketSize;
  ours.maxBitrate = 1128000;
  for (const auto& [label, model] : {std::pair{"zeros", empty}, {"edge values", full}, {"ours", ours}})
    ExpectRoundTrip(model, label);
  EXPECT_EQ(empty.Size(), 104u);
}

TEST(ObjectModels, ExtendedStreamPropertiesRoundTrip) {
  asf::ExtendedStreamProperties full;
  full.startTime = kMax64;
  full.endTime = kMax64 - 1;
  full.dataBitrate = kMax32;
  full.bufferSizeMs = 1;
  full.initialBufferFullnessMs = kMax32;
  full.alternateDataBitrate = 2;  // peak values apart from the average ones
  full.alternateBufferSizeMs = kMax32;
  full.alternateInitialBufferFullnessMs = 3;
  full.maxObjectSize = kMax32;
  full.flags = kMax32;
  full.streamNumber = 127;
  full.languageIndex = kMax16;
  full.avgTimePerFrame = kMax64;
  for (const auto& [label, model] : {std::pair{"zeros", asf::ExtendedStreamProperties{}}, {"edge values", full}})
    ExpectRoundTrip(model, label);
  EXPECT_EQ(full.Size(), 88u);
}

TEST(ObjectModels, ExtendedStreamPropertiesWithNamesOrExtensionsAreRefused) {
  // What we do not model is refused rather than read as something else.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(asf::RenderObject(asf::ExtendedStreamProperties{}, bytes));
  for (size_t countAt : {size_t{84}, size_t{86}}) {  // stream names, payload extension systems
    std::vector<uint8_t> changed = bytes;
    changed[countAt] = 1;
    asf::ByteReader reader{std::span(changed).subspan(asf::kObjectHeaderSize)};
    asf::ExtendedStreamProperties back;
    EXPECT_FALSE(back.Parse(reader)) << countAt;
  }
}

TEST(ObjectModels, StreamPropertiesRoundTrip) {
  asf::StreamProperties audio;
  audio.streamType = asf::kAudioMedia;
  audio.streamNumber = 1;
  audio.typeSpecificData = std::vector<uint8_t>(18 + 10, 0x61);
  asf::StreamProperties full;
  full.streamType = kAllOnes;
  full.streamNumber = 127;
  full.timeOffset = kMax64;
  full.typeSpecificData = std::vector<uint8_t>(70000, 0xAB);  // longer than a WORD can say
  full.errorCorrectionType = asf::kAudioSpread;
  full.errorCorrectionData = {1, 0, 1, 0, 0, 0, 0, 0};
  full.encrypted = true;
  for (const auto& [label, model] : {std::pair{"audio", audio}, {"edge values", full}}) ExpectRoundTrip(model, label);
  EXPECT_EQ(audio.Size(), 78u + 28);
}

TEST(ObjectModels, StreamPropertiesWithoutFormatOrNumberFail) {
  std::vector<uint8_t> bytes;
  asf::StreamProperties p;
  p.streamType = asf::kVideoMedia;
  p.typeSpecificData = {1};
  for (uint16_t number : {0, 128, 0xFFFF}) {
    p.streamNumber = number;
    EXPECT_FALSE(asf::RenderObject(p, bytes)) << number;
  }
  p.streamNumber = 1;
  p.typeSpecificData.clear();
  EXPECT_FALSE(asf::RenderObject(p, bytes));
}

TEST(ObjectModels, AttributeObjectsRoundTrip) {
  using T = asf::ContentValueType;
  const std::vector<asf::ContentDescriptor> descriptors = {
      {u"WM/Text", T::kString, {'w', 0, 0, 0}},
      {u"", T::kBinary, {}},  // empty name, empty value
      {u"WM/Bool", T::kBool, {1, 0, 0, 0}},
      {u"WM/Qword", T::kQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {std::u16string(200, u'n'), T::kGuid, std::vector<uint8_t>(16, 0xEE)},
      {u"Unknown", static_cast<T>(0xFFFF), {9}},  // a type we do not know is kept as stored
  };
  std::vector<asf::ContentDescriptor> records = descriptors;
  for (size_t i = 0; i < records.size(); ++i) records[i].streamNumber = static_cast<uint16_t>(i == 0 ? 127 : i);
  std::vector<asf::ContentDescriptor> library = records;
  for (size_t i = 0; i < library.size(); ++i) library[i].languageIndex = static_cast<uint16_t>(i == 1 ? kMax16 : i);
  library.push_back({u"Picture", T::kBinary, std::vector<uint8_t>(70000, 0x5A), 0, 0});  // DWORD value length

  for (const auto& [label, model] :
       {std::pair{"none", asf::ExtendedContentDescription{}}, {"some", asf::ExtendedContentDescription{descriptors}}})
    ExpectRoundTrip(model, std::string("Extended Content Description, ") + label);
  for (const auto& [label, model] : {std::pair{"none", asf::MetadataObject{}}, {"some", asf::MetadataObject{records}}})
    ExpectRoundTrip(model, std::string("Metadata, ") + label);
  for (const auto& [label, model] :
       {std::pair{"none", asf::MetadataLibraryObject{}}, {"some", asf::MetadataLibraryObject{library}}})
    ExpectRoundTrip(model, std::string("Metadata Library, ") + label);

  // The Metadata Object has no language index: its first field is reserved.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(asf::RenderObject(asf::MetadataObject{library}, bytes));
  asf::ByteReader reader{std::span(bytes).subspan(asf::kObjectHeaderSize)};
  asf::MetadataObject back;
  ASSERT_TRUE(back.Parse(reader));
  for (const asf::ContentDescriptor& r : back.records) EXPECT_EQ(r.languageIndex, 0u);
}

TEST(ObjectModels, ContentDescriptionRoundTrip) {
  asf::ContentDescription some;
  some.title = u"A title";
  some.author = u"";  // set and empty: a terminator alone
  some.rating = u"PG";
  asf::ContentDescription full;
  for (auto* field : {&full.title, &full.author, &full.copyright, &full.description, &full.rating})
    *field = std::u16string(32766, u't');  // the longest text a WORD length holds
  for (const auto& [label, model] :
       {std::pair{"nothing set", asf::ContentDescription{}}, {"some", some}, {"longest", full}})
    ExpectRoundTrip(model, label);
  EXPECT_EQ(some.Size(), 24u + 10 + 16 + 2 + 6);
  std::vector<uint8_t> bytes;
  full.title = std::u16string(32767, u't');
  EXPECT_FALSE(asf::RenderObject(full, bytes));
}

TEST(ObjectModels, AttributeValuesThatDoNotFitTheirFieldsFail) {
  std::vector<uint8_t> bytes;
  const asf::ContentDescriptor bigValue{u"Big", asf::ContentValueType::kBinary, std::vector<uint8_t>(65536, 1)};
  EXPECT_FALSE(asf::RenderObject(asf::ExtendedContentDescription{{bigValue}}, bytes)) << "a WORD value length";
  EXPECT_TRUE(asf::RenderObject(asf::MetadataObject{{bigValue}}, bytes)) << "a DWORD value length";
  const asf::ContentDescriptor longName{std::u16string(32767, u'n'), asf::ContentValueType::kString, {0, 0}};
  EXPECT_FALSE(asf::RenderObject(asf::ExtendedContentDescription{{longName}}, bytes));
  EXPECT_FALSE(asf::RenderObject(asf::MetadataObject{{longName}}, bytes));
  EXPECT_FALSE(asf::RenderObject(asf::MetadataLibraryObject{{longName}}, bytes));
  EXPECT_FALSE(asf::RenderObject(asf::LanguageList{{std::u16string(127, u'x')}}, bytes)) << "a BYTE length";
  EXPECT_TRUE(asf::RenderObject(asf::LanguageList{{std::u16string(126, u'x')}}, bytes));
}

TEST(ObjectModels, LanguageListRoundTrip) {
  const asf::LanguageList cases[] = {{}, {{u"en-us"}}, {{u"en-us", u"", u"de-de", std::u16string(126, u'x')}}};
  for (const asf::LanguageList& model : cases)
    ExpectRoundTrip(model, std::to_string(model.languages.size()) + " languages");
  EXPECT_EQ(cases[1].Size(), 24u + 2 + 1 + 12);
}

TEST(ObjectModels, CodecListRoundTrip) {
  const asf::CodecList ours{{{asf::kCodecTypeVideo, u"Video 9", u"320x240", {'W', 'M', 'V', '3'}},
                             {asf::kCodecTypeAudio, u"Audio 9.2", u"128 kbps, 44 kHz, stereo", {0x61, 0x01}}}};
  const asf::CodecList edges{{{kMax16, u"", u"", {}}, {0, std::u16string(1000, u'c'), std::u16string(3, u'd'),
                                                        std::vector<uint8_t>(kMax16, 7)}}};
  for (const auto& [label, model] : {std::pair{"none", asf::CodecList{}}, {"ours", ours}, {"edge values", edges}})
    ExpectRoundTrip(model, label);
  EXPECT_EQ(asf::CodecList{}.Size(), 24u + 16 + 4);
}

TEST(ObjectModels, StreamBitratePropertiesRoundTrip) {
  asf::StreamBitrateProperties many;
  for (uint16_t n = 1; n <= 127; ++n) many.records.push_back({n, n == 127 ? kMax32 : n * 1000u});
  const asf::StreamBitrateProperties cases[] = {{}, {{{1, 0}}}, {{{1, 128000}, {2, 500000}}}, many};
  for (const asf::StreamBitrateProperties& model : cases)
    ExpectRoundTrip(model, std::to_string(model.records.size()) + " records");
  EXPECT_EQ(many.Size(), 24u + 2 + 6 * 127);
}

TEST(ObjectModels, IndexParametersRoundTrip) {
  asf::IndexParameters many{kMax32, {}};
  for (uint16_t n = 1; n <= 127; ++n) many.specifiers.push_back({n, static_cast<uint16_t>(n % 3 + 1)});
  const asf::IndexParameters cases[] = {{1000, {{1, 1}}}, {0, {{kMax16, kMax16}}}, {1000, {{1, 1}, {3, 3}}}, many};
  for (const asf::IndexParameters& model : cases)
    ExpectRoundTrip(model, std::to_string(model.specifiers.size()) + " specifiers");
  EXPECT_EQ(many.Size(), 24u + 4 + 2 + 4 * 127);
}

TEST(ObjectModels, SimpleIndexRoundTrip) {
  asf::SimpleIndexObject full;
  full.fileId = kAllOnes;
  full.intervalTicks = kMax64;
  full.maxPacketCount = kMax16;
  for (uint32_t i = 0; i < 1000; ++i)
    full.entries.push_back({i == 999 ? kMax32 : i * 7, static_cast<uint16_t>(i == 500 ? kMax16 : i % 5)});
  asf::SimpleIndexObject one;
  one.fileId = kSomeId;
  one.intervalTicks = 10000000;
  one.maxPacketCount = 3;
  one.entries = {{0, 3}};
  for (const auto& [label, model] :
       {std::pair{"no entries", asf::SimpleIndexObject{}}, {"one entry", one}, {"edge values", full}})
    ExpectRoundTrip(model, label);
  EXPECT_EQ(full.Size(), 56u + 6 * 1000);
}

TEST(ObjectModels, IndexObjectRoundTrip) {
  asf::IndexObject one;
  one.intervalMs = 1000;
  one.specifiers = {{1, 1}};
  one.blocks = {{{0}, {0, 3200, 6400}}};
  asf::IndexObject two;  // two streams, a second block past 4 GiB, an empty block
  two.intervalMs = kMax32;
  two.specifiers = {{1, 1}, {2, 3}};
  two.blocks = {{{0, 100}, {0, 0, kMax32, kMax32}}, {{uint64_t{1} << 33, kMax64}, {1, 2}}, {{5, 6}, {}}};
  asf::IndexObject noBlocks;
  noBlocks.specifiers = {{kMax16, kMax16}};
  for (const auto& [label, model] : {std::pair{"one stream", one}, {"two streams", two}, {"no blocks", noBlocks}})
    ExpectRoundTrip(model, label);
  EXPECT_EQ(one.Size(), 24u + 4 + 2 + 4 + 4 + (4 + 8 + 3 * 4));

  std::vector<uint8_t> bytes;
  asf::IndexObject uneven = two;
  uneven.blocks[0].offsets.pop_back();  // not a whole entry for each stream
  EXPECT_FALSE(asf::RenderObject(uneven, bytes));
  asf::IndexObject noStreams;
  EXPECT_FALSE(asf::RenderObject(noStreams, bytes)) << "an Index Object indexes at least one stream";
}

TEST(ObjectModels, HeaderExtensionRoundTrip) {
  asf::HeaderExtension full;
  full.languages = {u"en-us", u"de-de"};
  for (uint16_t n : {1, 2, 127}) {
    asf::ExtendedStreamProperties e;
    e.streamNumber = n;
    e.languageIndex = n == 2 ? 1 : 0;
    e.avgTimePerFrame = n == 1 ? 333333 : 0;
    full.extendedStreams.push_back(e);
  }
  full.streamMetadata = {{u"S", asf::ContentValueType::kWord, {1, 0}, 2}, {u"T", asf::ContentValueType::kString, {0, 0}, 127}};
  full.indexParameters = asf::IndexParameters{1000, {{1, 1}, {2, 1}}};
  asf::HeaderExtension streamsOnly;
  streamsOnly.extendedStreams = {full.extendedStreams[0]};
  for (const auto& [label, model] :
       {std::pair{"empty", asf::HeaderExtension{}}, {"streams only", streamsOnly}, {"everything", full}})
    ExpectRoundTrip(model, label);
  EXPECT_EQ(asf::HeaderExtension{}.Size(), 46u);
  EXPECT_EQ(streamsOnly.Size(), 46u + 88);
}

TEST(ObjectModels, HeaderObjectRoundTrip) {
  asf::HeaderObjects full;
  full.file.fileId = kSomeId;
  full.file.minPacketSize = full.file.maxPacketSize = asf::kDefaultPacketSize;
  full.file.prerollMs = 3000;
  WAVEFORMATEX wave{};
  wave.wFormatTag = 0x0161;
  wave.nChannels = 2;
  const uint8_t extra[10] = {};
  BITMAPINFOHEADER bih{};
  bih.biWidth = 320;
  bih.biHeight = 240;
  full.streams.push_back({asf::kVideoMedia, 1, 0, asf::VideoTypeData(bih, {})});
  full.streams.push_back({asf::kAudioMedia, 2, 0, asf::AudioTypeData(wave, extra)});
  for (uint16_t n : {1, 2}) {
    asf::ExtendedStreamProperties e;
    e.streamNumber = n;
    full.extendedStreams.push_back(e);
  }
  full.languages = {u"en-us"};
  full.streamMetadata = {{u"S", asf::ContentValueType::kWord, {1, 0}, 2}};
  full.indexParameters = asf::IndexParameters{1000, {{2, 1}}};
  full.codecs = {{asf::kCodecTypeVideo, u"V", u"d", {'W', 'M', 'V', '3'}}, {asf::kCodecTypeAudio, u"A", u"", {0x61, 0x01}}};
  full.bitrates = {{1, 500000}, {2, 128000}};
  full.content.title = u"T";
  full.content.author = u"";
  full.extendedContent = {{u"AspectRatioX", asf::ContentValueType::kDword, {4, 0, 0, 0}}};
  asf::HeaderObjects least;  // File Properties and the Header Extension only
  for (const auto& [label, model] : {std::pair{"least", least}, {"everything", full}}) ExpectRoundTrip(model, label);
  EXPECT_EQ(least.ObjectCount(), 2u);
  EXPECT_EQ(full.ObjectCount(), 8u);
  EXPECT_EQ(least.Size(), 30u + 104 + 46);
}

TEST(ObjectModels, DataObjectHeaderRoundTrip) {
  const asf::DataObjectHeader cases[] = {{asf::kDataObjectHeaderSize, {}, 0},
                                         {asf::kDataObjectHeaderSize + 3200 * 7, kSomeId, 7},
                                         {kMax64, kAllOnes, kMax64}};
  for (const asf::DataObjectHeader& model : cases) {
    asf::ByteWriter out;
    model.Render(out);
    ASSERT_FALSE(out.Failed());
    ASSERT_EQ(out.Position(), model.Size());
    asf::ByteReader reader(out.Data());
    asf::DataObjectHeader back;
    ASSERT_TRUE(back.Parse(reader));
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(back.size, model.size);
    EXPECT_TRUE(IsEqualGuid(back.fileId, model.fileId));
    EXPECT_EQ(back.declaredPackets, model.declaredPackets);
    for (size_t cut = 0; cut < out.Position(); ++cut) {
      asf::ByteReader shortReader{std::span(out.Data()).first(cut)};
      asf::DataObjectHeader partial;
      EXPECT_FALSE(partial.Parse(shortReader)) << cut;
    }
  }
  // A declared size smaller than the header itself is no Data Object.
  asf::ByteWriter out;
  asf::DataObjectHeader{asf::kDataObjectHeaderSize - 1, {}, 0}.Render(out);
  asf::ByteReader reader(out.Data());
  asf::DataObjectHeader back;
  EXPECT_FALSE(back.Parse(reader));
}

// A model whose Size() disagrees with what it writes never reaches a file:
// the object writer checks every modelled object, in every build.
struct LyingModel {
  uint64_t claimed = 0;
  static const GUID& Id() { return asf::kPaddingObject; }
  uint64_t Size() const { return claimed; }
  void Render(asf::ObjectWriter& object) const { object.Out().Zeros(8); }
};

TEST(ObjectModels, SizeDisagreeingWithWhatIsWrittenFails) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(asf::RenderObject(LyingModel{24 + 8}, bytes));
  for (uint64_t claimed : {uint64_t{24 + 7}, uint64_t{24 + 9}, uint64_t{25}}) {
    bytes.clear();
    EXPECT_FALSE(asf::RenderObject(LyingModel{claimed}, bytes)) << claimed;
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(ObjectModels, ValuesThatDoNotFitTheirFieldsFail) {
  std::vector<uint8_t> bytes;
  asf::IndexParameters none{1000, {}};
  EXPECT_FALSE(asf::RenderObject(none, bytes)) << "an Index Object indexes at least one stream";
  asf::IndexParameters tooMany{1000, std::vector<asf::IndexSpecifier>(65536, {1, 1})};
  EXPECT_FALSE(asf::RenderObject(tooMany, bytes));
  asf::StreamBitrateProperties tooManyRecords{std::vector<asf::StreamBitrate>(65536, {1, 1})};
  EXPECT_FALSE(asf::RenderObject(tooManyRecords, bytes));
}

}  // namespace
