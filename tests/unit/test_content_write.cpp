// Header attributes written by a save: one attribute, the content
// description, the aspect ratio.
#include "save_test_fixture.h"

#include "content_desc/content_desc.h"
#include "platform/win_calls.h"

#include <cstring>

namespace {

// The tests share a saver that is already open. OpenedSaver clears the call log, so what a test
// finds there comes from its own writes.
class ContentWriteTest : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    saver = OpenedSaver();
  }
  void TearDown() override {
    // Without this the saver would live until the fixture object is destroyed, which is after the
    // base class has torn down.
    saver.reset();
    SaveTest::TearDown();
  }

  struct Written {
    std::u16string name;
    long long stream;
    long long type;
    std::vector<BYTE> value;
  };
  // Lists attempts, not successes: the log also holds calls the runtime refused. What was accepted
  // is read from fake::LastWriter().
  static std::vector<Written> Attributes() {
    std::vector<Written> result;
    for (const fake::Call& c : fake::CallsOf(fake::Fn::IWMWriter_SetAttribute)) {
      EXPECT_EQ(c.args[2], static_cast<long long>(c.bytes.size()));  // length matches the bytes
      result.push_back({c.text, c.args[0], c.args[1], c.bytes});
    }
    return result;
  }
  static std::vector<BYTE> Wide(const std::u16string& text) { return fake::StringAttribute(text).value; }
  static std::vector<BYTE> Dword(DWORD value) { return fake::DwordAttribute(value).value; }

  // Zeroing the record first ends each text with a terminator and clears the bytes behind it. The
  // size covers the whole record, so every field counts until a test lowers it.
  static AsfContentDesc FullBlock() {
    AsfContentDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.size = sizeof desc;
    std::strcpy(desc.title, "abc");
    std::strcpy(desc.author, "An Author");
    std::strcpy(desc.copyright, "(c) 2024");
    std::strcpy(desc.description, "A description");
    std::strcpy(desc.rating, "PG");
    return desc;
  }

  std::unique_ptr<AsfSaver> saver;
};

// The order in which a save writes the fields. Tests that fail the nth call depend on it: the
// fifth is Rating.
const char16_t* const kNames[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};

TEST_F(ContentWriteTest, AFullBlockWritesFiveWideStringsInOrder) {
  AsfContentDesc desc = FullBlock();
  EXPECT_EQ(saver->WriteContentDesc(&desc), S_OK);
  std::vector<Written> written = Attributes();
  ASSERT_EQ(written.size(), 5u);
  const char16_t* values[] = {u"abc", u"An Author", u"(c) 2024", u"A description", u"PG"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(written[i].name, kNames[i]);
    // Stream 0 stands for the file as a whole, not for one of its streams.
    EXPECT_EQ(written[i].stream, 0);
    EXPECT_EQ(written[i].type, WMT_TYPE_STRING);
    EXPECT_EQ(written[i].value, Wide(values[i]));
  }
  EXPECT_EQ(written[0].value.size(), 8u);  // three characters and the terminator
}

TEST_F(ContentWriteTest, FieldsBeyondTheBlocksSizeAreEmpty) {
  // The size counts from the start of the record, including its own 4 bytes. Size 6 leaves 6 - 4 =
  // 2 characters of the title; the author starts at 4 + 260 = 264, so 265 lets in one character.
  // Whatever the size, five attributes are written, the hidden ones empty.
  struct Case {
    DWORD size;
    std::u16string title;
    std::u16string author;
  } cases[] = {
      {0, u"", u""},
      {4, u"", u""},
      {6, u"ab", u""},  // a field cut by the size keeps what lies within it
      {264, u"abc", u""},
      {265, u"abc", u"A"},
      {5000, u"abc", u"An Author"},  // never read past the record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fake::ClearCalls();
    AsfContentDesc desc = FullBlock();
    // The texts stay in memory behind the declared size, so an empty result comes from the size
    // rule and not from blank fields.
    desc.size = c.size;
    EXPECT_EQ(saver->WriteContentDesc(&desc), S_OK);
    std::vector<Written> written = Attributes();
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[0].value, Wide(c.title));
    EXPECT_EQ(written[1].value, Wide(c.author));
    if (c.size <= 265) {
      EXPECT_EQ(written[4].value, Wide(u""));  // the empty string: 2 bytes
    }
  }
}

TEST_F(ContentWriteTest, AFieldWithoutTerminatorEndsAtTheFieldsEnd) {
  AsfContentDesc desc = FullBlock();
  // No zero is left in the title, and the author's text follows directly, so a reader looking only
  // for a terminator would run on into it. All 260 characters are kept and a terminator added, 522
  // bytes in wide form.
  std::memset(desc.title, 'x', sizeof desc.title);
  EXPECT_EQ(saver->WriteContentDesc(&desc), S_OK);
  std::vector<Written> written = Attributes();
  ASSERT_EQ(written.size(), 5u);
  EXPECT_EQ(written[0].value, Wide(std::u16string(ASFSAVE_TEXT_FIELD, u'x')));
  EXPECT_EQ(written[1].value, Wide(u"An Author"));
}

// A null argument is refused before the runtime is called at all.
TEST_F(ContentWriteTest, NoBlockWritesNothing) {
  EXPECT_EQ(saver->WriteContentDesc(nullptr), E_FAIL);
  EXPECT_EQ(saver->WriteAttribute(nullptr), E_FAIL);
  EXPECT_EQ(fake::CallNames().size(), 0u);
}

// Nothing is rolled back: the four attributes accepted before the refusal stay in the writer. The
// whole block reports E_FAIL rather than the failing call's result, and the fail code is -14.
TEST_F(ContentWriteTest, ARefusedAttributeLeavesTheOthersWritten) {
  fake::FailCall(fake::Fn::IWMWriter_SetAttribute, kInjected, 5);  // Rating
  AsfContentDesc desc = FullBlock();
  EXPECT_EQ(saver->WriteContentDesc(&desc), E_FAIL);
  EXPECT_EQ(GetFailCode(), -14);
  fake::WriterView writer = fake::LastWriter();
  EXPECT_EQ(writer.attributes.size(), 4u);
  EXPECT_EQ(writer.attributes.count(u"Rating"), 0u);
  EXPECT_EQ(writer.attributes.count(u"Description"), 1u);
}

TEST_F(ContentWriteTest, TextThatDoesNotConvertIsRefusedWithItsOwnCode) {
  // Zero conversions succeed before the failure, so the first text is hit and the later ones
  // convert again. The title never reaches the runtime, yet the other four are still written,
  // which shows that one bad field does not stop the rest.
  wm::platform_test::FailTextConversionAfter(0);  // the title
  AsfContentDesc desc = FullBlock();
  EXPECT_EQ(saver->WriteContentDesc(&desc), E_FAIL);
  EXPECT_EQ(GetFailCode(), -12);
  std::vector<Written> written = Attributes();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0].name, u"Author");
}

// A single attribute returns the result of the failing query itself. Unlike a refused write or a
// failed conversion, this leaves the fail code at zero.
TEST_F(ContentWriteTest, AWriterWithoutHeaderInfoRecordsNothing) {
  fake::FailEveryCall(fake::Fn::IWMWriter_QueryInterface_IWMHeaderInfo, E_NOINTERFACE);
  AsfAttrValue attr{WM_TEXT("Title"), WMT_TYPE_STRING, "abc"};
  EXPECT_EQ(saver->WriteAttribute(&attr), E_NOINTERFACE);
  EXPECT_EQ(GetFailCode(), 0);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetAttribute), 0);
}

// The first recorded code wins, so the refused write cannot replace -7, while its own result is
// still returned.
TEST_F(ContentWriteTest, AnEarlierCodeStays) {
  RecordFailCode(-7);
  fake::FailEveryCall(fake::Fn::IWMWriter_SetAttribute, kInjected);
  AsfAttrValue attr{WM_TEXT("Title"), WMT_TYPE_STRING, "abc"};
  EXPECT_EQ(saver->WriteAttribute(&attr), kInjected);
  EXPECT_EQ(GetFailCode(), -7);
}

// X is the height times the first number and Y the width times the second, not reduced: 720 x 480
// at 4:3 gives 480 * 4 = 1920 and 720 * 3 = 2160, the 8:9 shape of one pixel. In the last row
// 65536 * 65536 is 2 to the 32nd, which leaves 0 in 32 bits.
TEST_F(ContentWriteTest, AspectRatioFromTheSourceRectangle) {
  struct Case {
    LONG width;
    LONG height;
    int x;
    int y;
    DWORD ratioX;
    DWORD ratioY;
  } cases[] = {
      {720, 480, 4, 3, 1920, 2160},
      {0, 0, 4, 3, 0, 0},
      {640, 480, 1, 1, 480, 640},
      {65536, 65536, 65536, 1, 0, 65536},  // the 32-bit product wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    // One saver serves all the cases, so the log is emptied to keep the previous case's two
    // attributes out of the count.
    fake::ClearCalls();
    HostType type(fake::RgbVideoType(c.width, c.height));
    const int ratio[2] = {c.x, c.y};
    wm::ComPtr<IWMProfile> profile;
    profile.attach(fake::NewProfile(fake::AudioVideoProfile(u"AV")));
    EXPECT_EQ(saver->WriteAspectRatio(profile.get(), type.get(), ratio), S_OK);
    std::vector<Written> written = Attributes();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].name, u"AspectRatioX");
    EXPECT_EQ(written[0].type, WMT_TYPE_DWORD);
    EXPECT_EQ(written[0].stream, 0);
    EXPECT_EQ(written[0].value, Dword(c.ratioX));
    EXPECT_EQ(written[1].name, u"AspectRatioY");
    EXPECT_EQ(written[1].value, Dword(c.ratioY));
  }
}

TEST_F(ContentWriteTest, AspectRatioRefusesNullsAndIgnoresRefusedWrites) {
  HostType type(fake::RgbVideoType(720, 480));
  const int ratio[2] = {4, 3};
  wm::ComPtr<IWMProfile> profile;
  profile.attach(fake::NewProfile(fake::AudioVideoProfile(u"AV")));
  EXPECT_EQ(saver->WriteAspectRatio(nullptr, type.get(), ratio), E_FAIL);
  EXPECT_EQ(saver->WriteAspectRatio(profile.get(), nullptr, ratio), E_FAIL);
  EXPECT_EQ(saver->WriteAspectRatio(profile.get(), type.get(), nullptr), E_FAIL);
  // Checked before the refused writes below, which do add calls to the log.
  EXPECT_EQ(fake::CallNames().size(), 0u);

  fake::FailEveryCall(fake::Fn::IWMWriter_SetAttribute, kInjected);
  // Here refused writes do not matter to the result, unlike in WriteContentDesc, and Y is still
  // tried after X was refused.
  EXPECT_EQ(saver->WriteAspectRatio(profile.get(), type.get(), ratio), S_OK);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetAttribute), 2);
}

TEST_F(ContentWriteTest, AspectRatioWithoutASourceRectangleWritesNothing) {
  HostType bare(fake::RgbVideoType(720, 480));
  // Only the declared length shrinks; the block behind it keeps its rectangle. A RECT takes 16
  // bytes, so 8 must count as having none, which is a success with nothing to write.
  bare.record().cbFormat = 8;  // too short to hold the rectangle
  const int ratio[2] = {4, 3};
  wm::ComPtr<IWMProfile> profile;
  profile.attach(fake::NewProfile(fake::AudioVideoProfile(u"AV")));
  EXPECT_EQ(saver->WriteAspectRatio(profile.get(), bare.get(), ratio), S_OK);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetAttribute), 0);
}

}  // namespace
