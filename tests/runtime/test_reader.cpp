// The metadata editor: real files of other producers (the shared samples,
// checked against exiftool), the length protocol of GetAttributeByName, how
// Open fails, and attributes of every type written by our writer.
#include "runtime/asf/asf_guids.h"
#include "runtime/asf/byte_writer.h"
#include "platform/com_ptr.h"
#include "runtime/runtime_factories.h"
#include "reader_util.h"
#include "platform/wm_guids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace readertest;

namespace {

const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

struct OpenEditor {
  wm::ComPtr<IWMMetadataEditor> editor;
  wm::ComPtr<IWMHeaderInfo> info;
  HRESULT openResult = E_FAIL;
};

OpenEditor Open(const std::string& path) {
  OpenEditor e;
  EXPECT_EQ(rt::CreateEditor(e.editor.put()), S_OK);
  const std::u16string name = Wide(path);
  e.openResult = e.editor->Open(W(name));
  EXPECT_EQ(e.editor.queryTo(e.info), S_OK);
  return e;
}

// The attribute as text, or nullopt-like empty with found=false.
struct Text {
  bool found = false;
  std::string text;
};

Text ReadText(IWMHeaderInfo* info, const std::u16string& name) {
  WORD stream = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  WORD length = 0;
  Text t;
  if (FAILED(info->GetAttributeByName(&stream, W(name), &type, nullptr, &length))) return t;
  std::vector<BYTE> value(length);
  if (FAILED(info->GetAttributeByName(&stream, W(name), &type, value.data(), &length))) return t;
  EXPECT_EQ(type, WMT_TYPE_STRING) << Narrow(name);
  std::u16string wide;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    char16_t c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (c == 0) break;
    wide.push_back(c);
  }
  t.found = true;
  t.text = Narrow(wide);
  return t;
}

// exiftool's content attributes: tag -> value, for the tags it reports.
std::map<std::string, std::string> ExifContent(const std::string& path) {
  std::string output;
  RunCommand("exiftool -s -s -Title -Author -Copyright -Description -Rating " + Quote(path) + " 2>/dev/null", &output);
  std::map<std::string, std::string> tags;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      if (!line.empty() && line.back() == ':') tags[line.substr(0, line.size() - 1)] = "";
      continue;
    }
    tags[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return tags;
}

const char16_t* const kContentNames[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};

// ---- files of other producers ---------------------------------------------------

TEST(ReaderSamples, EverySampleOpensOrIsRefusedCleanly) {
  const std::vector<std::string> files = SampleFiles();
  if (files.empty()) GTEST_SKIP() << "no samples at " << SamplesDir();
  // Not ASF at all; every other sample opens.
  const std::set<std::string> refused = {"empty_file.wma", "invalid_file.asf"};
  for (const std::string& file : files) {
    OpenEditor e = Open(file);
    const std::string name = BaseName(file);
    if (refused.count(name)) {
      EXPECT_TRUE(FAILED(e.openResult)) << name;
      continue;
    }
    EXPECT_EQ(e.openResult, S_OK) << name;
    WORD count = 0;
    EXPECT_EQ(e.info->GetAttributeCount(0, &count), S_OK) << name;
    EXPECT_GT(count, 0) << name;
    EXPECT_EQ(e.editor->Close(), S_OK) << name;
  }
}

TEST(ReaderSamples, ContentAttributesAgreeWithExiftool) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const std::vector<std::string> files = SampleFiles();
  if (files.empty()) GTEST_SKIP() << "no samples at " << SamplesDir();
  int compared = 0;
  for (const std::string& file : files) {
    OpenEditor e = Open(file);
    if (FAILED(e.openResult)) continue;
    const std::map<std::string, std::string> exif = ExifContent(file);
    for (const char16_t* name : kContentNames) {
      const std::string tag = Narrow(name);
      const Text ours = ReadText(e.info.get(), name);
      auto it = exif.find(tag);
      if (it != exif.end() && !it->second.empty()) {
        EXPECT_TRUE(ours.found) << BaseName(file) << " " << tag;
        EXPECT_EQ(ours.text, it->second) << BaseName(file) << " " << tag;
        ++compared;
      } else {
        EXPECT_FALSE(ours.found && !ours.text.empty()) << BaseName(file) << " " << tag << ": " << ours.text;
      }
    }
  }
  EXPECT_GT(compared, 5);
}

// FFmpeg keeps a comment as "Description" in the Extended Content
// Description and leaves that slot of the Content Description empty.
TEST(ReaderSamples, FfmpegDescriptionIsReadFromTheExtendedObject) {
  if (!HaveTool("ffmpeg") || !HaveTool("exiftool")) GTEST_SKIP() << "ffmpeg or exiftool missing";
  const std::string dir = TempDir("ffmpeg-description");
  const std::string file = dir + "/described.wma";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a wmav2 -metadata title='The title' "
                "-metadata comment='Said in the extended object' -metadata author='Someone' " +
                Quote(file)),
            0);
  OpenEditor e = Open(file);
  ASSERT_EQ(e.openResult, S_OK);
  const std::map<std::string, std::string> exif = ExifContent(file);
  EXPECT_EQ(ReadText(e.info.get(), u"Title").text, "The title");
  EXPECT_EQ(ReadText(e.info.get(), u"Description").text, "Said in the extended object");
  ASSERT_TRUE(exif.count("Description"));
  EXPECT_EQ(exif.at("Description"), "Said in the extended object");
}

// ---- the length protocol ------------------------------------------------------------

class ReaderProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("protocol");
    file_ = dir_ + "/fixture.wma";
    WriteBytes(file_, Concat({HeaderObject({FilePropertiesObject(200), StreamPropertiesObject(1, asf::kAudioMedia),
                                            ContentDescriptionObject(u"A title", u"", u"", u"", u""),
                                            ExtendedContentDescriptionObject({{u"WM/Dword", 3, U32(42)}}),
                                            HeaderExtensionObject({MetadataObject(asf::kMetadataObject,
                                                                                  {{u"OnStream", 3, U32(7), 1}})})}),
                              DataObject(200, {})}));
    e_ = Open(file_);
    ASSERT_EQ(e_.openResult, S_OK);
  }
  std::string dir_, file_;
  OpenEditor e_;
};

TEST_F(ReaderProtocol, NullBufferAsksForTheLengthSmallBufferFailsAndIsNotWritten) {
  const std::u16string title = u"Title";
  const Bytes expected = Utf16z(u"A title");  // 16 bytes
  WORD stream = 0, length = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  ASSERT_EQ(e_.info->GetAttributeByName(&stream, W(title), &type, nullptr, &length), S_OK);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(type, WMT_TYPE_STRING);

  for (WORD offered : {WORD{0}, WORD{1}, static_cast<WORD>(expected.size() - 1)}) {
    Bytes buffer(64, 0xCC);
    length = offered;
    EXPECT_EQ(e_.info->GetAttributeByName(&stream, W(title), &type, buffer.data(), &length), ASF_E_BUFFERTOOSMALL);
    EXPECT_EQ(length, expected.size()) << "the length needed, for " << offered;
    EXPECT_EQ(buffer, Bytes(64, 0xCC)) << "nothing written for " << offered;
  }
  for (WORD offered : {static_cast<WORD>(expected.size()), WORD{64}}) {
    Bytes buffer(64, 0xCC);
    length = offered;
    ASSERT_EQ(e_.info->GetAttributeByName(&stream, W(title), &type, buffer.data(), &length), S_OK);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), expected);
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), Bytes(48, 0xCC)) << "nothing written past the value";
  }
}

TEST_F(ReaderProtocol, NamesStreamsAndArguments) {
  WORD stream = 0, length = 4;
  WMT_ATTR_DATATYPE type;
  DWORD value = 0;
  const std::u16string dword = u"WM/Dword", onStream = u"OnStream", missing = u"Missing";
  ASSERT_EQ(e_.info->GetAttributeByName(&stream, W(dword), &type, reinterpret_cast<BYTE*>(&value), &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_DWORD);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(e_.info->GetAttributeByName(&stream, W(missing), &type, nullptr, &length), ASF_E_NOTFOUND);
  // Names are exact, case included.
  const std::u16string lower = u"title";
  EXPECT_EQ(e_.info->GetAttributeByName(&stream, W(lower), &type, nullptr, &length), ASF_E_NOTFOUND);
  // A stream's attribute is found at its stream only.
  EXPECT_EQ(e_.info->GetAttributeByName(&stream, W(onStream), &type, nullptr, &length), ASF_E_NOTFOUND);
  stream = 1;
  length = 4;
  ASSERT_EQ(e_.info->GetAttributeByName(&stream, W(onStream), &type, reinterpret_cast<BYTE*>(&value), &length), S_OK);
  EXPECT_EQ(value, 7u);

  EXPECT_EQ(e_.info->GetAttributeByName(nullptr, W(dword), &type, nullptr, &length), E_INVALIDARG);
  EXPECT_EQ(e_.info->GetAttributeByName(&stream, nullptr, &type, nullptr, &length), E_INVALIDARG);
  EXPECT_EQ(e_.info->GetAttributeByName(&stream, W(dword), nullptr, nullptr, &length), E_INVALIDARG);
  EXPECT_EQ(e_.info->GetAttributeByName(&stream, W(dword), &type, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ReaderProtocol, ByIndexListsEachAttributeOfAStreamWithTheSameProtocol) {
  WORD count = 0;
  ASSERT_EQ(e_.info->GetAttributeCount(0, &count), S_OK);
  std::set<std::string> names;
  for (WORD i = 0; i < count; ++i) {
    WORD stream = 0, nameLength = 0, length = 0;
    WMT_ATTR_DATATYPE type;
    ASSERT_EQ(e_.info->GetAttributeByIndex(i, &stream, nullptr, &nameLength, &type, nullptr, &length), S_OK);
    std::vector<WCHAR> name(nameLength);
    Bytes value(length);
    if (nameLength > 1) {
      WORD tooShort = static_cast<WORD>(nameLength - 1);
      EXPECT_EQ(e_.info->GetAttributeByIndex(i, &stream, name.data(), &tooShort, &type, value.data(), &length),
                ASF_E_BUFFERTOOSMALL);
      EXPECT_EQ(tooShort, nameLength);
    }
    ASSERT_EQ(e_.info->GetAttributeByIndex(i, &stream, name.data(), &nameLength, &type, value.data(), &length), S_OK);
    EXPECT_EQ(name.back(), 0);
    names.insert(Narrow(std::u16string(name.begin(), name.end() - 1)));
  }
  EXPECT_TRUE(names.count("Title"));
  EXPECT_TRUE(names.count("WM/Dword"));
  EXPECT_TRUE(names.count("FileSize"));
  EXPECT_FALSE(names.count("OnStream"));
  WORD stream = 0, nameLength = 0, length = 0;
  WMT_ATTR_DATATYPE type;
  EXPECT_EQ(e_.info->GetAttributeByIndex(count, &stream, nullptr, &nameLength, &type, nullptr, &length), E_INVALIDARG);
}

TEST_F(ReaderProtocol, PropertiesOfTheFileAreAttributesToo) {
  WORD stream = 0, length = 8;
  WMT_ATTR_DATATYPE type;
  QWORD size = 0;
  const std::u16string name = u"FileSize";
  ASSERT_EQ(e_.info->GetAttributeByName(&stream, W(name), &type, reinterpret_cast<BYTE*>(&size), &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_QWORD);
  // The real size, not what the File Properties state (0 in this fixture).
  EXPECT_EQ(size, std::filesystem::file_size(file_));
  BOOL hasVideo = TRUE;
  length = sizeof hasVideo;
  const std::u16string video = u"HasVideo";
  ASSERT_EQ(e_.info->GetAttributeByName(&stream, W(video), &type, reinterpret_cast<BYTE*>(&hasVideo), &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_BOOL);
  EXPECT_FALSE(hasVideo);
}

// ---- Open and Close ------------------------------------------------------------

TEST(ReaderOpen, FilesThatCannotBeOpenedAndOnesThatCan) {
  const std::string dir = TempDir("open");
  const Bytes header = HeaderObject({FilePropertiesObject(200), ContentDescriptionObject(u"T", u"", u"", u"", u"")});
  const Bytes whole = Concat({header, DataObject(200, {Bytes(200, 0), Bytes(200, 0)})});
  WriteBytes(dir + "/not-asf.wma", Bytes(100, 'x'));
  WriteBytes(dir + "/header-cut.wma", Bytes(header.begin(), header.end() - 1));
  WriteBytes(dir + "/data-cut.wma", Bytes(whole.begin(), whole.end() - 250));
  WriteBytes(dir + "/header-only.wma", header);
  // The Header Object's size one byte too small: its last object runs past it.
  Bytes small = whole;
  asf::StoreU64(small.data() + 16, header.size() - 1);
  WriteBytes(dir + "/header-too-small.wma", small);
  struct Case {
    const char* what;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"missing file", dir + "/missing.wma", WM_E_FILE_NOT_FOUND},
      {"missing folder", dir + "/missing/x.wma", WM_E_FILE_NOT_FOUND},
      {"a folder", dir, E_ACCESSDENIED},
      {"not ASF", dir + "/not-asf.wma", ASF_E_INVALIDHEADER},
      {"header cut short", dir + "/header-cut.wma", ASF_E_INVALIDHEADER},
      {"header size too small", dir + "/header-too-small.wma", ASF_E_INVALIDHEADER},
      {"data cut short", dir + "/data-cut.wma", S_OK},
      {"no data at all", dir + "/header-only.wma", S_OK},
  };
  for (const Case& c : cases) {
    OpenEditor e = Open(c.path);
    EXPECT_EQ(e.openResult, c.expected) << c.what;
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(ReadText(e.info.get(), u"Title").text, "T") << c.what;
    }
  }
}

TEST(ReaderOpen, OneFileAtATime) {
  const std::string dir = TempDir("open-close");
  const std::string file = dir + "/f.wma";
  WriteBytes(file, HeaderObject({ContentDescriptionObject(u"T", u"", u"", u"", u"")}));
  wm::ComPtr<IWMMetadataEditor> editor;
  ASSERT_EQ(rt::CreateEditor(editor.put()), S_OK);
  wm::ComPtr<IWMHeaderInfo> info;
  ASSERT_EQ(editor.queryTo(info), S_OK);
  const std::u16string name = Wide(file);
  WORD count;
  EXPECT_EQ(info->GetAttributeCount(0, &count), NS_E_INVALID_REQUEST) << "nothing open yet";
  EXPECT_EQ(editor->Close(), NS_E_INVALID_REQUEST);
  EXPECT_EQ(editor->Open(nullptr), E_INVALIDARG);
  ASSERT_EQ(editor->Open(W(name)), S_OK);
  EXPECT_EQ(editor->Open(W(name)), NS_E_INVALID_REQUEST) << "already open";
  EXPECT_EQ(editor->Flush(), S_OK);
  EXPECT_EQ(info->SetAttribute(0, W(name), WMT_TYPE_STRING, nullptr, 0), E_NOTIMPL);
  ASSERT_EQ(editor->Close(), S_OK);
  EXPECT_EQ(ReadText(info.get(), u"Title").found, false) << "closed";
  // The file is not held between calls: it can go while the editor is open.
  ASSERT_EQ(editor->Open(W(name)), S_OK);
  std::filesystem::remove(file);
  EXPECT_EQ(ReadText(info.get(), u"Title").text, "T");
}

// ---- our own files --------------------------------------------------------------

TEST(ReaderRoundTrip, AttributesOfEveryTypeComeBackFromOurWriter) {
  const std::string dir = TempDir("round-trip");
  const std::string file = dir + "/typed.wma";
  const std::vector<TestAttribute> attributes = {
      {u"Title", WMT_TYPE_STRING, Utf16z(u"Round trip \u00e9\u4e2d")},
      {u"Author", WMT_TYPE_STRING, Utf16z(u"Us")},
      {u"Description", WMT_TYPE_STRING, Utf16z(u"every type")},
      {u"WM/Text", WMT_TYPE_STRING, Utf16z(u"free text")},
      {u"WM/Dword", WMT_TYPE_DWORD, U32(0x89ABCDEF)},
      {u"WM/Qword", WMT_TYPE_QWORD, U64(0x0123456789ABCDEFull)},
      {u"WM/Word", WMT_TYPE_WORD, U16(0xFEDC)},
      {u"WM/Bool", WMT_TYPE_BOOL, U32(1)},
      {u"WM/False", WMT_TYPE_BOOL, U32(0)},
      {u"WM/Binary", WMT_TYPE_BINARY, {0, 1, 2, 0xFF, 0x80}},
      {u"WM/Empty", WMT_TYPE_BINARY, {}},
      {u"WM/OfTheStream", WMT_TYPE_DWORD, U32(77), 1},  // an attribute of stream 1
  };
  ASSERT_EQ(WriteRuntimeFile(file, kAudioProfile, 1.0, attributes), S_OK);
  OpenEditor e = Open(file);
  ASSERT_EQ(e.openResult, S_OK);
  for (const TestAttribute& a : attributes) {
    WORD stream = a.stream, length = 0;
    WMT_ATTR_DATATYPE type;
    ASSERT_EQ(e.info->GetAttributeByName(&stream, W(a.name), &type, nullptr, &length), S_OK) << Narrow(a.name);
    Bytes value(length);
    ASSERT_EQ(e.info->GetAttributeByName(&stream, W(a.name), &type, value.data(), &length), S_OK);
    EXPECT_EQ(type, a.type) << Narrow(a.name);
    EXPECT_EQ(value, a.value) << Narrow(a.name);
  }
  if (HaveTool("exiftool")) {
    const auto exif = ExifContent(file);
    EXPECT_EQ(exif.at("Title"), "Round trip \xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(exif.at("Description"), "every type");
  }
}

// ---- the codecs a file names ------------------------------------------------------

struct Codec {
  WMT_CODEC_INFO_TYPE type = WMT_CODECINFO_UNKNOWN;
  std::string name, description;
  Bytes info;
};

// Every codec entry through IWMHeaderInfo2, each asked for its lengths first.
std::vector<Codec> ReadCodecs(IWMMetadataEditor* editor) {
  wm::ComPtr<IWMHeaderInfo2> info;
  EXPECT_EQ(wm::ComPtr<IWMMetadataEditor>::share(editor).queryTo(info), S_OK);
  std::vector<Codec> codecs;
  if (!info) return codecs;
  DWORD count = 0;
  EXPECT_EQ(info->GetCodecInfoCount(&count), S_OK);
  for (DWORD i = 0; i < count; ++i) {
    WORD nameLength = 0, descriptionLength = 0, infoLength = 0;
    Codec c;
    EXPECT_EQ(info->GetCodecInfo(i, &nameLength, nullptr, &descriptionLength, nullptr, &c.type, &infoLength,
                                 nullptr), S_OK);
    std::vector<WCHAR> name(nameLength), description(descriptionLength);
    c.info.resize(infoLength);
    EXPECT_EQ(info->GetCodecInfo(i, &nameLength, name.data(), &descriptionLength, description.data(), &c.type,
                                 &infoLength, c.info.data()), S_OK);
    c.name = Narrow(std::u16string(name.begin(), name.end() - 1));
    c.description = Narrow(std::u16string(description.begin(), description.end() - 1));
    codecs.push_back(c);
  }
  return codecs;
}

Bytes CodecEntryBytes(uint16_t type, const std::u16string& name, const std::u16string& description,
                      const Bytes& info) {
  return Concat({U16(type), U16(static_cast<uint16_t>(name.size() + 1)), Utf16z(name),
                 U16(static_cast<uint16_t>(description.size() + 1)), Utf16z(description),
                 U16(static_cast<uint16_t>(info.size())), info});
}

TEST(ReaderCodecs, TheCodecListComesBackEntryByEntry) {
  const std::string dir = TempDir("codecs");
  const GUID reserved{};
  const Bytes list = Object(asf::kCodecListObject,
                            Concat({GuidBytes(reserved), U32(3),
                                    CodecEntryBytes(2, u"Sound codec", u"64 kbps", U16(0x161)),
                                    CodecEntryBytes(1, u"Picture codec", u"", {'W', 'M', 'V', '2'}),
                                    CodecEntryBytes(0xFFFF, u"", u"", {})}));
  // A list whose count cannot fit, and one cut inside an entry: the file
  // still opens, without codecs.
  const Bytes tooMany = Object(asf::kCodecListObject, Concat({GuidBytes(reserved), U32(1000)}));
  const Bytes cut = Object(asf::kCodecListObject,
                           Concat({GuidBytes(reserved), U32(1), U16(2), U16(40), Utf16z(u"short")}));
  struct Case {
    const char* what;
    Bytes object;
    size_t codecs;
  } cases[] = {{"whole list", list, 3}, {"count too large", tooMany, 0}, {"entry cut short", cut, 0}};
  for (const Case& c : cases) {
    const std::string file = dir + "/codecs.wma";
    WriteBytes(file, HeaderObject({FilePropertiesObject(200), c.object,
                                   ContentDescriptionObject(u"T", u"", u"", u"", u"")}));
    OpenEditor e = Open(file);
    ASSERT_EQ(e.openResult, S_OK) << c.what;
    EXPECT_EQ(ReadText(e.info.get(), u"Title").text, "T") << c.what;
    const std::vector<Codec> codecs = ReadCodecs(e.editor.get());
    ASSERT_EQ(codecs.size(), c.codecs) << c.what;
    if (c.codecs == 3) {
      EXPECT_EQ(codecs[0].type, WMT_CODECINFO_AUDIO);
      EXPECT_EQ(codecs[0].name, "Sound codec");
      EXPECT_EQ(codecs[0].description, "64 kbps");
      EXPECT_EQ(codecs[0].info, U16(0x161));
      EXPECT_EQ(codecs[1].type, WMT_CODECINFO_VIDEO);
      EXPECT_EQ(codecs[1].description, "");
      EXPECT_EQ(codecs[2].type, WMT_CODECINFO_UNKNOWN);
    }
  }

  // The protocol: too small a buffer fails, tells every length and writes nothing.
  WriteBytes(dir + "/codecs.wma", HeaderObject({FilePropertiesObject(200), list}));
  OpenEditor e = Open(dir + "/codecs.wma");
  wm::ComPtr<IWMHeaderInfo2> info;
  ASSERT_EQ(e.editor.queryTo(info), S_OK);
  WORD nameLength = 3, descriptionLength = 100, infoLength = 100;
  WMT_CODEC_INFO_TYPE type;
  std::vector<WCHAR> name(3, 0x7777);
  EXPECT_EQ(info->GetCodecInfo(0, &nameLength, name.data(), &descriptionLength, nullptr, &type, &infoLength,
                               nullptr), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(nameLength, 12);
  EXPECT_EQ(descriptionLength, 8);
  EXPECT_EQ(infoLength, 2);
  EXPECT_EQ(name, std::vector<WCHAR>(3, 0x7777));
  EXPECT_EQ(info->GetCodecInfo(3, &nameLength, nullptr, &descriptionLength, nullptr, &type, &infoLength, nullptr),
            E_INVALIDARG);
  ASSERT_EQ(e.editor->Close(), S_OK);
  DWORD count = 0;
  EXPECT_EQ(info->GetCodecInfoCount(&count), NS_E_INVALID_REQUEST) << "closed";
}

TEST(ReaderCodecs, OurWriterNamesTheCodecOfEachStream) {
  const std::string dir = TempDir("codecs-ours");
  const std::string file = dir + "/video.wmv";
  ASSERT_EQ(WriteRuntimeFile(file, kVideoProfile, 1.0), S_OK);
  OpenEditor e = Open(file);
  ASSERT_EQ(e.openResult, S_OK);
  const std::vector<Codec> codecs = ReadCodecs(e.editor.get());
  ASSERT_EQ(codecs.size(), 2u);
  std::set<WMT_CODEC_INFO_TYPE> types;
  for (const Codec& c : codecs) {
    types.insert(c.type);
    EXPECT_FALSE(c.name.empty());
    EXPECT_NE(c.description.find("kbps"), std::string::npos) << c.description;
  }
  EXPECT_EQ(types, (std::set<WMT_CODEC_INFO_TYPE>{WMT_CODECINFO_AUDIO, WMT_CODECINFO_VIDEO}));
}

}  // namespace
