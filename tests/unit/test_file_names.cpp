// File names between the host's bytes and the runtime's wide names on Linux:
// every byte string comes back as it went in, bytes that are not UTF-8 travel
// as U+DC80-U+DCFF, and text for a file's header stays valid UTF-16.
#include "platform/file_name.h"
#include "platform/win_calls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string ToWide(const std::string& name) {
  WCHAR wide[ASFSAVE_TEXT_FIELD];
  const int units = wm::FileNameToWide(name.c_str(), wide, ASFSAVE_TEXT_FIELD);
  if (units <= 0) return u"<refused>";
  EXPECT_EQ(wide[units - 1], 0);  // terminated, and the count includes it
  return std::u16string(wide, static_cast<size_t>(units - 1));
}

TEST(FileNames, EveryByteStringComesBackAsItWentIn) {
  struct Case {
    const char* label;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"plain", "dir/out.wmv", u"dir/out.wmv"},
      {"valid UTF-8", "caf\xC3\xA9 \xF0\x9F\x8E\xA5.wmv", u"caf\u00E9 \U0001F3A5.wmv"},
      {"0xFE", "a\xFE.wmv", u"a\xDCFE.wmv"},
      {"0xFF", "a\xFF.wmv", u"a\xDCFF.wmv"},
      {"a continuation byte alone", "\x80x", u"\xDC80x"},
      {"a sequence cut short", "x\xC3", u"x\xDCC3"},
      {"an overlong form", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"an encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
      {"a code point past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"a real U+FFFD stays one", "\xEF\xBF\xBD", u"\xFFFD"},
      {"Latin-1 text", "\xE9t\xE9.wma", u"\xDCE9t\xDCE9.wma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ToWide(c.bytes), c.wide);
    std::string back;
    ASSERT_TRUE(wm::WideToFileName(reinterpret_cast<const WCHAR*>(c.wide.c_str()), back));
    EXPECT_EQ(back, c.bytes);
  }
  // Two names that differ only in bytes that are not text stay two names.
  EXPECT_NE(ToWide("a\xFE.wmv"), ToWide("a\xFF.wmv"));
}

TEST(FileNames, WideNamesNoByteStringGivesAreRefused) {
  const std::u16string refused[] = {
      u"",
      u"a\xD83D.wmv",  // a high surrogate alone
      u"\xDE00x",      // a low surrogate alone, outside the escapes
      u"a\xDC41.wmv",  // would be an ASCII byte, which never travels escaped
  };
  for (const std::u16string& wide : refused) {
    std::string bytes = "left over";
    EXPECT_FALSE(wm::WideToFileName(reinterpret_cast<const WCHAR*>(wide.c_str()), bytes));
  }
  std::string bytes;
  EXPECT_FALSE(wm::WideToFileName(nullptr, bytes));
}

TEST(FileNames, ANameThatDoesNotFitIsRefusedNotCut) {
  WCHAR wide[4];
  EXPECT_EQ(wm::FileNameToWide("abc", wide, 4), 4);
  EXPECT_EQ(wm::FileNameToWide("abcd", wide, 4), 0);
  EXPECT_EQ(wm::FileNameToWide("ab\xF0\x9F\x8E\xA5", wide, 4), 0);  // the pair needs two units
  EXPECT_EQ(wm::FileNameToWide(nullptr, wide, 4), 0);
}

TEST(FileNames, HeaderTextStaysValidUtf16) {
  // Text for a file's header goes through the code page: a byte that is not
  // text becomes U+FFFD there, never a lone surrogate.
  WCHAR wide[8] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xFE", -1, wide, 8), 3);
  EXPECT_EQ(wide[1], 0xFFFD);
}

}  // namespace
