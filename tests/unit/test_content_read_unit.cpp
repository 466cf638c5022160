// AsfGetAttributeFromFile through the fake metadata editor: the fields it
// fills, the caller's size rules, and what every failure leaves.
#include "fake_fixture.h"

#include "asf_api/library_state.h"
#include "asf_api/operations.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kUntouched = 0x5A;

void ScriptFile() {
  auto& attributes = fake::script().fileAttributes;
  attributes[u"Title"] = fake::StringAttribute(u"A title");
  attributes[u"Author"] = fake::StringAttribute(u"Somebody");
  attributes[u"Copyright"] = fake::StringAttribute(u"(c) 2026");
  attributes[u"Description"] = fake::StringAttribute(u"Words about it");
  attributes[u"Rating"] = fake::StringAttribute(u"5 stars");
}

// The caller's block inside a larger buffer, so writes past the block show.
class HostBlock {
 public:
  explicit HostBlock(DWORD size) : bytes_(sizeof(AsfContentDesc) + 512, kUntouched) {
    std::memcpy(bytes_.data(), &size, sizeof size);
  }
  AsfContentDesc* get() { return reinterpret_cast<AsfContentDesc*>(bytes_.data()); }
  bool UntouchedFrom(size_t offset) const {
    for (size_t i = offset; i < bytes_.size(); ++i)
      if (bytes_[i] != kUntouched) return false;
    return true;
  }

 private:
  std::vector<unsigned char> bytes_;
};

// True when the field holds nothing but zero bytes from `from` to its end.
bool ZeroFrom(const char* field, size_t from = 0) {
  for (size_t i = from; i < ASFSAVE_TEXT_FIELD; ++i)
    if (field[i] != 0) return false;
  return true;
}

class ContentReadTest : public fake::FakeRuntimeTest {
 protected:
  void SetUp() override {
    FakeRuntimeTest::SetUp();
    ScriptFile();
  }
};

TEST_F(ContentReadTest, AllFiveAttributesFillTheirFields) {
  HostBlock block(sizeof(AsfContentDesc));
  ASSERT_EQ(ReadContentDescFromFile("/media/clip.wmv", block.get()), 1);
  AsfContentDesc* desc = block.get();
  EXPECT_EQ(desc->size, sizeof(AsfContentDesc));
  EXPECT_STREQ(desc->title, "A title");
  EXPECT_STREQ(desc->author, "Somebody");
  EXPECT_STREQ(desc->copyright, "(c) 2026");
  EXPECT_STREQ(desc->description, "Words about it");
  EXPECT_STREQ(desc->rating, "5 stars");
  // Each field is zero behind its text.
  EXPECT_TRUE(ZeroFrom(desc->title, 8));
  EXPECT_TRUE(block.UntouchedFrom(sizeof(AsfContentDesc)));
  // The file is opened by its wide name, and each attribute asked at stream 0
  // with a 520-byte buffer.
  auto opens = fake::CallsOf(fake::Fn::IWMMetadataEditor_Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].text, u"/media/clip.wmv");
  std::vector<std::u16string> asked;
  for (const fake::Call& call : fake::CallsOf(fake::Fn::IWMMetadataEditor_GetAttributeByName)) {
    asked.push_back(call.text);
    EXPECT_EQ(call.args, (std::vector<long long>{0, 520, 1}));
  }
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"Title", u"Author", u"Copyright",
                                                u"Description", u"Rating"}));
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMMetadataEditor_Close), 1);
}

TEST_F(ContentReadTest, AttributesThatAreMissingOrDoNotFitLeaveTheirFieldEmpty) {
  struct Case {
    const char* what;
    void (*change)();
    std::string title;
    std::string rating;
  };
  const Case cases[] = {
      {"no rating", [] { fake::script().fileAttributes.erase(u"Rating"); }, "A title", ""},
      {"259-character title",
       [] { fake::script().fileAttributes[u"Title"] = fake::StringAttribute(std::u16string(259, u't')); },
       std::string(259, 't'), "5 stars"},
      {"260-character title needs 522 bytes",
       [] { fake::script().fileAttributes[u"Title"] = fake::StringAttribute(std::u16string(260, u't')); },
       "", "5 stars"},
      {"reading the rating fails",
       [] { fake::FailCall(fake::Fn::IWMMetadataEditor_GetAttributeByName, E_FAIL, 5); }, "A title", ""},
      {"a value of length zero", [] { fake::script().fileAttributes[u"Rating"].value.clear(); },
       "A title", ""},
      {"a value without its terminator",
       [] { fake::script().fileAttributes[u"Rating"].value.resize(2 * 3); }, "A title", "5 s"},
      // Text whose ANSI form needs more than 259 bytes is cut at a character
      // boundary (the system code page is UTF-8 here): 129 two-byte characters.
      {"title too long in ANSI",
       [] {
         fake::script().fileAttributes[u"Title"] = fake::StringAttribute(std::u16string(200, u'\u00E9'));
       },
       [] {
         std::string s;
         for (int i = 0; i < 129; ++i) s += "\xC3\xA9";
         return s;
       }(),
       "5 stars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    ScriptFile();
    c.change();
    HostBlock block(sizeof(AsfContentDesc));
    ASSERT_EQ(ReadContentDescFromFile("clip.wma", block.get()), 1);
    AsfContentDesc* desc = block.get();
    EXPECT_EQ(std::string(desc->title), c.title);
    EXPECT_EQ(std::string(desc->rating), c.rating);
    if (c.rating.empty()) {
      EXPECT_TRUE(ZeroFrom(desc->rating));
    }
    if (c.title.empty()) {
      EXPECT_TRUE(ZeroFrom(desc->title));
    }
    EXPECT_STREQ(desc->author, "Somebody");
    EXPECT_TRUE(block.UntouchedFrom(sizeof(AsfContentDesc)));
    fake::ExpectAllReleased();
  }
}

// The caller's block receives as many bytes as its size declares (at most the
// 1304 of the record) and keeps its size.
TEST_F(ContentReadTest, TheCallersSizeDecidesWhatIsWritten) {
  const DWORD sizes[] = {0, 2, 4, 100, 264, 300, 1303, 1304, 1305, 5000};
  for (DWORD size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    fake::Reset();
    ScriptFile();
    HostBlock block(size);
    ASSERT_EQ(ReadContentDescFromFile("clip.wma", block.get()), 1);
    const size_t written = std::max<size_t>(4, std::min<size_t>(size, sizeof(AsfContentDesc)));
    EXPECT_EQ(block.get()->size, size);
    EXPECT_TRUE(block.UntouchedFrom(written));
    if (size >= 264) {
      EXPECT_STREQ(block.get()->title, "A title");
    }
    if (size == 300) {
      EXPECT_EQ(std::memcmp(block.get()->author, "Somebody", 8), 0);
    }
    if (size >= 1304) {
      EXPECT_STREQ(block.get()->rating, "5 stars");
    }
  }
}

// Every refusal and failure returns 0 and leaves the block as it was; an
// editor once created is closed and released.
TEST_F(ContentReadTest, FailuresLeaveTheBlockAlone) {
  struct Case {
    const char* what;
    std::optional<fake::Fn> method;  // fails on its first call
    std::string fileName;
    bool editorCreated;
    bool opened;
  };
  const Case cases[] = {
      {"empty name", std::nullopt, "", false, false},
      {"editor cannot be created", fake::Fn::WMCreateEditor, "clip.wma", false, false},
      {"name too long for the runtime", std::nullopt, std::string(260, 'n'), true, false},
      {"file does not open", fake::Fn::IWMMetadataEditor_Open, "clip.wma", true, true},
      {"no header info", fake::Fn::IWMMetadataEditor_QueryInterface_IWMHeaderInfo, "clip.wma", true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    ScriptFile();
    if (c.method) fake::FailCall(*c.method, E_FAIL);
    HostBlock block(sizeof(AsfContentDesc));
    EXPECT_EQ(ReadContentDescFromFile(c.fileName.c_str(), block.get()), 0);
    EXPECT_TRUE(block.UntouchedFrom(4));
    EXPECT_EQ(block.get()->size, sizeof(AsfContentDesc));
    EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateEditor), c.editorCreated || c.method.has_value() ? 1 : 0);
    EXPECT_EQ(fake::CallCount(fake::Fn::IWMMetadataEditor_Open), c.opened ? 1 : 0);
    EXPECT_EQ(fake::CallCount(fake::Fn::IWMMetadataEditor_Close), c.editorCreated ? 1 : 0);
    fake::ExpectAllReleased();
  }
  // A 259-character name still fits.
  fake::Reset();
  ScriptFile();
  HostBlock block(sizeof(AsfContentDesc));
  EXPECT_EQ(ReadContentDescFromFile(std::string(259, 'n').c_str(), block.get()), 1);
  EXPECT_EQ(GetFailCode(), 0);
}

TEST_F(ContentReadTest, NullArgumentsCreateNothing) {
  HostBlock block(sizeof(AsfContentDesc));
  EXPECT_EQ(ReadContentDescFromFile(nullptr, block.get()), 0);
  EXPECT_EQ(ReadContentDescFromFile("clip.wma", nullptr), 0);
  EXPECT_TRUE(block.UntouchedFrom(4));
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateEditor), 0);
}

// Every call failing in turn: 0 with the block untouched, or 1; the editor
// is closed whenever it was created, and everything released.
TEST_F(ContentReadTest, FaultSweep) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    fake::Reset();
    ScriptFile();
    fake::FailNthCall(n);
    HostBlock block(sizeof(AsfContentDesc));
    int result = ReadContentDescFromFile("clip.wma", block.get());
    if (result == 0) {
      EXPECT_TRUE(block.UntouchedFrom(4));
    }
    else EXPECT_EQ(result, 1);
    if (fake::CallCount(fake::Fn::WMCreateEditor) == 1 && fake::FailedCall() &&
        fake::FailedCall()->method != fake::Fn::WMCreateEditor) {
      EXPECT_EQ(fake::CallCount(fake::Fn::IWMMetadataEditor_Close), 1);
    }
    fake::ExpectAllReleased();
    if (!fake::FailedCall()) {
      EXPECT_EQ(result, 1);
      break;
    }
    ASSERT_LT(n, 100) << "the sweep does not end";
  }
}

}  // namespace
